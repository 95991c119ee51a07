// The services the root hands the controller: an environment without a core has no connect
// service, which then fails as its core would.

#include <stdexcept>

#include "app/services/connect_service.h"
#include "tests/support/controller/controller_fixture.h"

namespace vostrel::controller_test {
namespace {

TEST(ControllerServicesWithoutCore, TheConnectServiceFailsAsTheCoreWould) {
    async::TestLoop loop;
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    fakes::FakeEnvironment environment;  // no core
    {
        ControlRoot root(*environment, harness::testPlatform());
        async::Future<void> started = root.state().initApp(0);
        loop.runUntilIdle();
        started.value();
        AppController& controller = root.makeController();
        EXPECT_THROW(controller.connectService(), std::logic_error);
        loop.runUntilIdle();
    }
    loop.runUntilIdle();
}

}  // namespace
}  // namespace vostrel::controller_test
