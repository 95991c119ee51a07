// The application root's account and app-update notifiers, reached by the controller's start:
// over the fake environment (its secret store and HTTP fake) and a manifest source of the test.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "app/manager/app_state_manager.h"
#include "app/providers/app.h"
#include "app/services/account/account_store.h"
#include "app/startup/root_services.h"
#include "tests/support/controller/controller_fixture.h"

namespace vostrel::controller_test {
namespace {

using namespace std::chrono_literals;

// The tests fill the fake environment, start a controller and let bindTo build the root services
// over it, then run the work by moving the test loop's time on by hand. Results are read back from
// the provider container, the HTTP fake's list of sent requests and manifestAsks_. Sign-in and
// address requests pass through the HTTP fake, while update checks go to the fetchManifest
// callback, so the two are counted apart.
class RootServicesTest : public ControllerTest {
  protected:
    // Builds the root's services over the started controller and hands it their hooks.
    RootServices& bindTo(AppController& controller) {
        services_ = std::make_unique<RootServices>(RootServices::Deps{
            .environment = *env_.environment,
            .state = *state_,
            .ref = *container_,
            .systemLocale = [] { return std::string("de_DE"); },
            .fetchManifest =
                [this](std::vector<std::string> urls, bool viaProxy) {
                    // One entry per call, so the size of manifestAsks_ is the number of checks
                    // made.
                    manifestAsks_.push_back(urls);
                    static_cast<void>(viaProxy);
                    // The future is already completed, so a check needs no extra loop time for a
                    // download. The adjacent raw strings join into one JSON object.
                    return async::Future<AppUpdatePorts::Manifest>::ready(AppUpdatePorts::Manifest(
                        nlohmann::ordered_json::parse(R"({"version":"v2.0","build":101,)"
                                                      R"("platforms":{"linux-amd64":)"
                                                      R"({"url":"https://dl.example/b"}}})")));
                },
        });
        AppController::LifecycleServices lifecycle;
        // bind fills lifecycle before it is moved into the controller. Tests call bindTo before
        // init(), so that the start finds these hooks.
        services_->bind(controller, lifecycle);
        controller.setLifecycleServices(std::move(lifecycle));
        return *services_;
    }
    std::size_t requestsTo(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& sent : env_.http.sent) {
            count += sent.request.url.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::vector<std::vector<std::string>> manifestAsks_;
    // Destroyed before the ControllerTest members it was built from, because members of a derived
    // class go first.
    std::unique_ptr<RootServices> services_;
};

TEST_F(RootServicesTest, TheStartRestoresTheStoredSignInAndChecksForAnUpdateOnce) {
    // The assignment replaces the whole store, so these three values are the only secrets the
    // start can find.
    env_.secrets->values() = {{AccountStore::kRefreshToken, "refresh-0"},
                              {AccountStore::kApiBases, "https://api.example"},
                              {AccountStore::kImportedUrl, "https://sub.example/x"}};
    AppController& controller = start();
    RootServices& services = bindTo(controller);
    ASSERT_TRUE(controller.onProfileUpdateFailed) << "the account's hook after a failed download";

    async::Future<void> starting = controller.init();
    loop_.advance(30s);
    ASSERT_TRUE(starting.isCompleted());
    starting.value();

    // The restore refreshed the stored sign-in at its base, with the account's client.
    EXPECT_GE(requestsTo("https://api.example/"), 1u);
    Account& account = container_->read(services.account().accountProvider.notifier());
    EXPECT_TRUE(account.hasController());
    // The base was stored as a plain string and comes back as a list of one.
    EXPECT_EQ(account.controller().accountBases(), std::vector<std::string>{"https://api.example"});
    // The automatic check asked the built-in manifest and found the newer build.
    ASSERT_EQ(manifestAsks_.size(), 1u);
    EXPECT_EQ(manifestAsks_[0].front(), UpdateEndpoints{}.manifestUrl);
    const AppUpdateState update = container_->read(services.appUpdate().appUpdateProvider);
    EXPECT_EQ(update.status, AppUpdateStatus::available);
    ASSERT_TRUE(update.info.has_value());
    // The manifest says "v2.0"; the state carries the version without the leading "v".
    EXPECT_EQ(update.info->version, "2.0");

    // A resume within the hour does not ask again; the automatic check is at most hourly.
    loop_.advance(10min);
    controller.checkAppUpdateOnResume();
    loop_.runUntilIdle();
    EXPECT_EQ(manifestAsks_.size(), 1u);
    // 10 and 61 minutes make 71 since the first check. The 61 alone also exceed the hour, so the
    // second ask is due even if counted from the resume that did not ask.
    loop_.advance(61min);
    controller.checkAppUpdateOnResume();
    loop_.runUntilIdle();
    EXPECT_EQ(manifestAsks_.size(), 2u);
}

TEST_F(RootServicesTest, WithoutAStoredSignInOrWithChecksOffNothingGoesOut) {
    Config config = accepted();
    // One run covers both conditions: no sign-in is stored here and the automatic check is off.
    config.appSetting.autoCheckUpdate = false;
    AppController& controller = start(config);
    bindTo(controller);
    async::Future<void> starting = controller.init();
    loop_.advance(30s);
    ASSERT_TRUE(starting.isCompleted());
    starting.value();
    EXPECT_TRUE(manifestAsks_.empty());
    // The bare scheme matches an https request to any host. Manifest asks do not pass through the
    // HTTP fake, hence the separate check above.
    EXPECT_EQ(requestsTo("https://"), 0u);
    EXPECT_FALSE(logged("[account] restore failed"));
}

TEST_F(RootServicesTest, TheLifecycleManagersCheckRequestsReachTheExitAddressDetection) {
    env_.http.reply("https://ipwho.is/",
                    fakes::FakeHttpReply{200, {}, R"({"ip":"203.0.113.7","country_code":"NL"})"});
    for (const bool tileShown : {true, false}) {
        SCOPED_TRACE(tileShown ? "the tile on the dashboard" : "no tile on the dashboard");
        Config config = accepted();
        config.appSetting.dashboardWidgets =
            tileShown ? List<DashboardWidget>({DashboardWidget::networkDetection})
                      : List<DashboardWidget>({DashboardWidget::metainfo});
        AppController& controller = start(config);
        RootServices& services = bindTo(controller);
        // init() is not called in this test, so the flag is set by hand.
        container_->read(providers::initProvider.notifier()).setState(true);
        AppStateManager manager(AppStateManager::Deps{*env_.environment, *state_, *container_,
                                                      services.startIpCheck()});
        // Taken anew in each round, so that requests sent in the earlier round do not enter the
        // difference.
        const std::size_t before = requestsTo("https://ipwho.is/");
        manager.start();
        // The listener fires at start, and three counter changes in a burst give one more check.
        loop_.advance(2s);
        controller.addCheckIpNumDebounce();
        loop_.advance(100ms);
        controller.addCheckIpNumDebounce();
        loop_.advance(5s);
        const NetworkDetectionState shown = services.detection().state();
        // The dashboard's tile reads the same state through its provider.
        EXPECT_TRUE(container_->read(providers::exitAddressProvider) == shown);
        if (tileShown) {
            EXPECT_EQ(requestsTo("https://ipwho.is/") - before, 1u)
                << "disconnected, a second check keeps the address it found";
            EXPECT_FALSE(shown.isLoading);
            ASSERT_NE(shown.ipInfo, nullptr);
            EXPECT_EQ(shown.ipInfo->ip(), "203.0.113.7");
            EXPECT_EQ(shown.ipInfo->countryCode(), "NL");
        } else {
            EXPECT_EQ(requestsTo("https://ipwho.is/") - before, 0u);
            // No check ran, so the state never left loading.
            EXPECT_TRUE(shown.isLoading);
        }
        // The manager outlives the controller until the end of the round, so it is stopped before
        // the controller is dropped.
        manager.stop();
        root_->dropController();
    }
}

}  // namespace
}  // namespace vostrel::controller_test
