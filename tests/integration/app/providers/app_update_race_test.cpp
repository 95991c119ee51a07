// The app-update check through the real manifest race against loopback HTTPS manifest servers
// (older, newer, wrong, slow), directly and, while connected, through the core's port first.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib-object.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/common/http.h"
#include "app/common/request.h"
#include "app/providers/app_update.h"
#include "platform/async/test_loop.h"
#include "tests/support/http/test_servers.h"

namespace vostrel::testing {
namespace {

using namespace std::chrono_literals;

// The tests run an update check from the notifier down to real HTTPS answers and then look at the
// state and settings it leaves. A check calls the fetchManifest port, which swaps in the test's
// built-in URL and hands the list to Request, whose race reaches the loopback server. The ports
// and HTTP hook read the fixture's fields through lambdas at call time, so the sources and the
// connected state must be set before check() is called. Timers run on the virtual clock of loop_,
// which a test moves by hand.
class AppUpdateRaceTest : public ::testing::Test {
  protected:
    AppUpdateRaceTest()
        : certificate_(makeCertificate()),
          manifests_("127.0.0.1", certificate_),
          hook_(std::make_shared<VostrelHttpOverrides>(HttpStateReaders{
              .userAgent = [] { return std::string("vostrel-test"); },
              .startTime = [this] { return startTime_; },
              .mixedPort = [this] { return proxyPort_; },
              .coreRunning = [this] { return startTime_.has_value(); },
          })),
          request_(std::make_unique<Request>(hook_, loop_.clock())),
          providers_(AppUpdatePorts{
              .settings = [this] { return settings_; },
              .updateSettings =
                  [this](const std::function<AppSettingProps(const AppSettingProps&)>& change) {
                      settings_ = change(settings_);
                  },
              .connected = [this] { return startTime_.has_value(); },
              .providerUpdateUrl = [] { return std::optional<std::string>(); },
              .buildNumber = [] { return std::string("100"); },
              .fetchManifest =
                  [this](std::vector<std::string> urls, bool viaProxy) {
                      // The built-in URL is a deployment value; a test server stands in for it.
                      for (std::string& url : urls) {
                          // Only the default endpoint is replaced; mirrors from the settings pass
                          // through unchanged, which is why they can be given as server URLs
                          // directly.
                          if (url == UpdateEndpoints{}.manifestUrl) {
                              url = builtIn_;
                          }
                      }
                      return request_->fetchFirstUpdateManifest(std::move(urls), viaProxy);
                  },
              .openUrl = {},
              .clock = &loop_.clock(),
              .endpoints = {},
          }) {
        // The running build is 100, so build 99 is a valid manifest that offers no update, while
        // build 101 below does.
        manifests_.serve(
            "/older.json",
            Reply{
                200,
                R"({"version":"1.9","build":99,"platforms":{"linux-amd64":{"url":"https://dl.example/a"}}})"});
        // The leading "v", the mirror list and the object in place of a digest text are all there
        // to be checked after the check has finished.
        manifests_.serve(
            "/newer.json",
            Reply{
                200,
                R"({"version":"v2.0","build":101,"mirrors":["https://m.example/u.json"],"platforms":{"linux-amd64":{"url":"https://dl.example/b","sha256":{"not":"text"}}}})"});
        // The status is 200, so this source can only be turned down by its content.
        manifests_.serve("/wrong.json", Reply{200, "<html>not a manifest</html>"});
        manifests_.serve("/slow.json", Reply{.hang = true});
    }
    ~AppUpdateRaceTest() override { g_object_unref(certificate_); }

    AppUpdate& update() { return container_.read(providers_.appUpdateProvider.notifier()); }
    std::string url(const char* path, const char* host = "") { return manifests_.url(path, host); }
    void useSources(const std::string& builtIn, std::vector<std::string> mirrors) {
        builtIn_ = builtIn;
        settings_.updateMirrors = List<std::string>(std::move(mirrors));
    }

    // Declared first and so destroyed last, because request_ and the ports in providers_ refer to
    // its clock.
    async::TestLoop loop_;
    GTlsCertificate* certificate_;
    TestServer manifests_;
    // A value means connected; both the HTTP hook and the update ports derive their answer from
    // it, so they cannot disagree.
    std::optional<async::WallTime> startTime_;
    std::int64_t proxyPort_ = 1;
    std::string builtIn_;
    std::shared_ptr<VostrelHttpOverrides> hook_;
    std::unique_ptr<Request> request_;
    AppSettingProps settings_;
    AppUpdateProviders providers_;
    reactive::Container container_;
};

TEST_F(AppUpdateRaceTest, TheFreshestManifestAmongOlderWrongAndNewerWins) {
    useSources(url("/older.json"), {url("/wrong.json"), url("/newer.json")});
    auto checking = update().check(true);
    async::runUntilCompleted(checking);
    EXPECT_TRUE(checking.value());
    const AppUpdateState& state = update().state();
    EXPECT_EQ(state.status, AppUpdateStatus::available);
    ASSERT_TRUE(state.info);
    EXPECT_EQ(state.info->build, 101);
    EXPECT_EQ(state.info->version, "2.0");
    EXPECT_EQ(state.info->sha256, std::nullopt) << "a digest that is not a text is none";
    // The winner's list replaces both configured mirrors, written back through the updateSettings
    // port.
    EXPECT_EQ(settings_.updateMirrors.vector(),
              std::vector<std::string>{"https://m.example/u.json"});
}

TEST_F(AppUpdateRaceTest, ASlowSourceIsNotAwaitedPastTheWindow) {
    useSources(url("/newer.json"), {url("/slow.json")});
    auto checking = update().check(true);
    // Time may move only once the slow server holds its request and a timer is due within 3
    // seconds; advancing earlier could pass before the window's timer exists.
    async::runUntil([&] {
        auto due = loop_.clock().nextDue();
        return manifests_.requestCount("/slow.json") == 1 && due && *due <= 3s;
    });
    EXPECT_EQ(update().state().status, AppUpdateStatus::checking);
    // Ends the window on the virtual clock, so the hanging source costs no real waiting.
    loop_.advance(3s);
    async::runUntilCompleted(checking);
    EXPECT_EQ(update().state().status, AppUpdateStatus::available);
}

TEST_F(AppUpdateRaceTest, WhileConnectedTheCoresPortIsAskedFirstThenTheServersDirectly) {
    RawServer proxy("", false);  // a core port that drops every connection
    proxyPort_ = proxy.port();
    // Any start time marks the core as running; it must be set before the check begins.
    startTime_ = loop_.clock().now() - 1min;
    useSources(url("/older.json", "localhost"), {url("/newer.json", "localhost")});
    auto checking = update().check(true);
    async::runUntilCompleted(checking);
    EXPECT_GE(proxy.connections(), 1) << "the race went through the core's port first";
    // The dropped proxy connections never reach the manifest server, so the single request counted
    // here is the direct one.
    EXPECT_EQ(manifests_.requestCount("/newer.json"), 1u) << "then directly";
    EXPECT_EQ(update().state().status, AppUpdateStatus::available);
}

TEST_F(AppUpdateRaceTest, NoValidManifestEndsAsAFailedCheck) {
    // Three ways to fail: a body that is no manifest, a path with no reply set up, and a plain
    // HTTP address on port 1.
    useSources(url("/wrong.json"), {url("/missing.json"), "http://127.0.0.1:1/plain.json"});
    auto checking = update().check(true);
    async::runUntilCompleted(checking);
    EXPECT_EQ(update().state().status, AppUpdateStatus::checkFailed);
    // A failed check records no check time.
    EXPECT_EQ(settings_.lastUpdateCheckMs, 0);
    EXPECT_EQ(manifests_.requestCount("/missing.json"), 1u);
}

}  // namespace
}  // namespace vostrel::testing
