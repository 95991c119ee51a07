// The services the root hands the controller: every port of the apply pipeline is bound (an
// unbound one would fail only when that step first runs), and an environment without a core
// has no connect service, which then fails as its core would.

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/profile_apply_pipeline.h"
#include "app/services/connect_service.h"
#include "tests/support/controller/controller_fixture.h"

namespace vostrel::controller_test {
namespace {

TEST_F(ControllerTest, TheRootBindsEveryPortOfTheApplyPipeline) {
    AppController& controller = start();
    const ProfileApplyPipeline::Ports& ports = controller.applyPipeline().ports;
    const std::vector<std::pair<std::string, bool>> bound = {
        {"checkAndUpdateProfile", static_cast<bool>(ports.checkAndUpdateProfile)},
        {"requestAdmin", static_cast<bool>(ports.requestAdmin)},
        {"resetCoreRealignBudget", static_cast<bool>(ports.resetCoreRealignBudget)},
        {"initForegroundCache", static_cast<bool>(ports.initForegroundCache)},
        {"restartCore", static_cast<bool>(ports.restartCore)},
        {"currentProfileNeedsGeodata", static_cast<bool>(ports.currentProfileNeedsGeodata)},
        {"ensureGeoFilesIfNeeded", static_cast<bool>(ports.ensureGeoFilesIfNeeded)},
        {"resetSubscriptionTheme", static_cast<bool>(ports.resetSubscriptionTheme)},
        {"applyAllHeaderSettings", static_cast<bool>(ports.applyAllHeaderSettings)},
        {"updateGeoFilesAfterProfileUpdate",
         static_cast<bool>(ports.updateGeoFilesAfterProfileUpdate)},
        {"addCheckIpNumDebounce", static_cast<bool>(ports.addCheckIpNumDebounce)},
        {"showErrorMessage", static_cast<bool>(ports.showErrorMessage)},
    };
    for (const auto& [name, isBound] : bound) {
        EXPECT_TRUE(isBound) << name;
    }
    // The connect service came with the other services, the same one on every use.
    EXPECT_EQ(&controller.connectService(), &controller.connectService());
}

TEST(ControllerServicesWithoutCore, TheConnectServiceFailsAsTheCoreWould) {
    async::TestLoop loop;
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    fakes::FakeEnvironment environment;  // no core
    {
        ControlRoot root(*environment, fakes::testPlatform());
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
