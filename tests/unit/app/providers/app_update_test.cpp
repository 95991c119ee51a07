// The app-update notifier with a scripted manifest race, in a container on the virtual clock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/providers/app_update.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Manifest = AppUpdatePorts::Manifest;
using Urls = std::vector<std::string>;

const UpdateEndpoints kEndpoints{"https://maker.example/update.json", "https://maker.example/"};

// The text is joined by hand, so extra must be a bare JSON member without a leading comma:
// "mandatory":true ends up as ,"mandatory":true before the closing brace. The only platform entry
// is linux-amd64.
Json release(int build, const std::string& version, const std::string& extra = "") {
    return Json::parse(R"({"version":")" + version + R"(","build":)" + std::to_string(build) +
                       R"(,"platforms":{"linux-amd64":{"url":"https://dl.example/x"}})" +
                       (extra.empty() ? "" : "," + extra) + "}");
}

// Each port is a lambda over the fixture's fields and reads them when it is called, so a test
// steers a check by changing a field beforehand, or even while the check runs. The fields are
// declared before providers_ and the container, and so outlive both.
class AppUpdateTest : public ::testing::Test {
  protected:
    struct Call {
        Urls urls;
        bool viaProxy;
    };

    AppUpdateTest()
        : providers_(AppUpdatePorts{
              .settings = [this] { return settings_; },
              .updateSettings =
                  [this](const std::function<AppSettingProps(const AppSettingProps&)>& change) {
                      // The throw comes before the assignment, so a failed update leaves settings_
                      // as it was.
                      if (throwOnUpdate_) {
                          throw std::runtime_error("settings are gone");
                      }
                      settings_ = change(settings_);
                  },
              .connected = [this] { return connected_; },
              .providerUpdateUrl =
                  [this] {
                      ++providerHeaderReads_;
                      return providerHeader_;
                  },
              .buildNumber = [] { return std::string("100"); },
              .fetchManifest =
                  [this](Urls urls, bool viaProxy) {
                      // The call is recorded before any answer is chosen, so calls_ also counts
                      // fetches that are still open or that throw.
                      calls_.push_back({urls, viaProxy});
                      // An emplaced pending_ takes precedence over answer_, and the fetch stays
                      // open until the test completes it.
                      if (pending_) {
                          return pending_->future();
                      }
                      // An answer_ that throws does so right here, out of the port call itself,
                      // and not through a failed future.
                      return async::Future<Manifest>::ready(answer_(calls_.back()));
                  },
              .openUrl = [this](const std::string& url) { opened_.push_back(url); },
              .clock = &loop_.clock(),
              .endpoints = kEndpoints,
          }) {
        settings_.lastUpdateCheckMs = 0;
    }

    AppUpdate& update() { return container_.read(providers_.appUpdateProvider.notifier()); }
    const AppUpdateState& state() { return update().state(); }
    // Draining the loop first lets the check finish before value() is read. A check that is still
    // waiting on pending_ must not be passed in before pending_ is completed.
    bool run(async::Future<bool> future) {
        loop_.runUntilIdle();
        return future.value();
    }

    async::TestLoop loop_;
    AppSettingProps settings_;
    bool connected_ = false;
    bool throwOnUpdate_ = false;
    std::optional<std::string> providerHeader_;
    int providerHeaderReads_ = 0;
    std::vector<Call> calls_;
    // By default no source answers: an empty Manifest stands for a fetch that brought nothing.
    std::function<Manifest(const Call&)> answer_ = [](const Call&) { return Manifest(); };
    std::optional<async::Completer<Manifest>> pending_;
    std::vector<std::string> opened_;
    AppUpdateProviders providers_;
    reactive::Container container_;
};

TEST_F(AppUpdateTest, WhileConnectedTheRaceGoesThroughTheCoreFirstAndThenDirect) {
    struct Row {
        const char* name;
        bool connected;
        bool proxyAnswers;
        bool directAnswers;
        std::vector<bool> viaProxy;
        AppUpdateStatus status;
    };
    // The viaProxy column lists the expected fetches in order. {true, false} means the core's port
    // was tried, gave nothing, and a direct fetch followed; {true} means the first answer ended
    // the race.
    const Row rows[] = {
        {"connected, the core's port answers",
         true,
         true,
         false,
         {true},
         AppUpdateStatus::available},
        {"connected, only direct answers",
         true,
         false,
         true,
         {true, false},
         AppUpdateStatus::available},
        {"connected, nothing answers",
         true,
         false,
         false,
         {true, false},
         AppUpdateStatus::checkFailed},
        {"disconnected: direct only", false, false, true, {false}, AppUpdateStatus::available},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The notifier is shared by all rows, so only the recorded calls start afresh. The third
        // row therefore also shows that a failed check replaces an earlier "available".
        calls_.clear();
        connected_ = row.connected;
        answer_ = [&row](const Call& call) {
            return (call.viaProxy ? row.proxyAnswers : row.directAnswers)
                       ? Manifest(release(101, "2.0"))
                       : Manifest();
        };
        // The result says that the check ran, not that it found something: it is true for the row
        // where nothing answers as well.
        EXPECT_TRUE(run(update().check(true)));
        std::vector<bool> via;
        for (const Call& call : calls_) {
            via.push_back(call.viaProxy);
            EXPECT_EQ(call.urls, Urls{kEndpoints.manifestUrl});
        }
        EXPECT_EQ(via, row.viaProxy);
        EXPECT_EQ(state().status, row.status);
    }
}

TEST_F(AppUpdateTest, ManifestsWithLowerEqualAndHigherBuildsAndMirrorRewrites) {
    settings_.updateMirrors = List<std::string>({"https://old.example/u.json"});
    struct Row {
        const char* name;
        Json manifest;
        AppUpdateStatus status;
        std::vector<std::string> mirrors;
    };
    // The installed build is 100, so 99 and 100 are up to date and 101 is available. The rows
    // depend on their order, because the mirrors left by one are the starting mirrors of the next:
    // the third replaces the old mirror and drops the http one, and the fourth keeps the result.
    // Build 300 is not offered because it has no linux entry.
    const Row rows[] = {
        {"lower", release(99, "1.0"), AppUpdateStatus::upToDate, {"https://old.example/u.json"}},
        {"equal, without mirrors",
         release(100, "1.0"),
         AppUpdateStatus::upToDate,
         {"https://old.example/u.json"}},
        {"higher, with mirrors",
         release(101, "2.0", R"("mirrors":["https://new.example/u.json","http://x.example"])"),
         AppUpdateStatus::available,
         {"https://new.example/u.json"}},
        {"higher without a linux entry",
         Json::parse(R"({"version":"3","build":300,"platforms":{"windows-amd64":{"url":"u"}}})"),
         AppUpdateStatus::upToDate,
         {"https://new.example/u.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer_ = [&row](const Call&) { return Manifest(row.manifest); };
        // Moving the clock gives each row its own check time, so a stale lastUpdateCheckMs from
        // the row before would be noticed.
        loop_.advance(1min);
        // The expected URLs are collected before the check, since the check itself may replace the
        // mirrors. The built-in URL comes first, then the stored mirrors in their order.
        Urls asked{kEndpoints.manifestUrl};
        for (const std::string& mirror : settings_.updateMirrors) {
            asked.push_back(mirror);
        }
        EXPECT_TRUE(run(update().check(true)));
        EXPECT_EQ(calls_.back().urls, asked);
        EXPECT_EQ(state().status, row.status);
        EXPECT_EQ(settings_.lastUpdateCheckMs, update().nowMs());
        EXPECT_EQ(settings_.updateMirrors.vector(), row.mirrors);
    }
}

TEST_F(AppUpdateTest, TheProviderHeaderIsAskedAloneWhenNoTrustedSourceAnswers) {
    // The spaces around the URL are deliberate: the expected second call holds it trimmed.
    providerHeader_ = " https://provider.example/u.json ";
    answer_ = [](const Call& call) {
        return call.urls.front() == "https://provider.example/u.json"
                   ? Manifest(release(101, "2.0", R"("mirrors":["https://p.example/m.json"])"))
                   : Manifest();
    };
    EXPECT_TRUE(run(update().check(true)));
    // The client is not connected, so the first call is the direct race over the built-in URL and
    // the second asks the provider's URL by itself.
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].urls, Urls{"https://provider.example/u.json"});
    EXPECT_EQ(state().status, AppUpdateStatus::available);
    EXPECT_TRUE(settings_.updateMirrors.empty()) << "a provider's manifest never sets mirrors";

    calls_.clear();
    providerHeader_ = kEndpoints.manifestUrl;
    EXPECT_TRUE(run(update().check(true)));
    EXPECT_EQ(calls_.size(), 1u) << "the built-in URL named by a provider is not asked again";
}

// Regression: a check whose owner went while its fetch was out went on into the client's ports
// (in the client, a read of the disposed provider container).
TEST_F(AppUpdateTest, ACheckWhoseOwnerIsGoneCallsNoPortWhenItsFetchEnds) {
    // Being connected matters: after an empty answer through the core, a living owner would go on
    // to a direct fetch and then to the provider header. Both steps must stay away here.
    connected_ = true;
    providerHeader_ = "https://provider.example/u.json";
    pending_.emplace();
    // A container of its own, apart from the fixture's, can be destroyed while the fetch is open.
    auto owner = std::make_unique<reactive::Container>();
    async::Future<bool> checking = owner->read(providers_.appUpdateProvider.notifier()).check(true);
    loop_.runUntilIdle();
    ASSERT_EQ(calls_.size(), 1u);
    owner.reset();
    pending_->complete(Manifest());
    loop_.runUntilIdle();
    EXPECT_EQ(calls_.size(), 1u) << "no direct fetch after the owner went";
    EXPECT_EQ(providerHeaderReads_, 0);
}

// Regression: an error inside a check left the state "checking" for ever.
TEST_F(AppUpdateTest, FailedChecksKeepThePreviousInfoAndNeverStayChecking) {
    // A first successful check supplies the info and the check time that the failures below have
    // to leave alone.
    answer_ = [](const Call&) { return Manifest(release(101, "2.0")); };
    EXPECT_TRUE(run(update().check(true)));
    const auto found = state().info;
    ASSERT_TRUE(found);
    const std::int64_t checkedAt = settings_.lastUpdateCheckMs;

    struct Row {
        const char* name;
        std::function<Manifest(const Call&)> answer;
    };
    // The three rows fail at different points: no answer at all, a throw out of the fetch, and a
    // throw while the result is being stored. The last one sets the flag from inside the fetch, so
    // that the manifest arrives and only the settings update fails; build 102 must then not
    // replace the info about 101.
    const Row rows[] = {
        {"no manifest", [](const Call&) { return Manifest(); }},
        {"the race fails", [](const Call&) -> Manifest { throw std::runtime_error("boom"); }},
        {"the settings cannot be read back",
         [this](const Call&) {
             throwOnUpdate_ = true;
             return Manifest(release(102, "2.1"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        answer_ = row.answer;
        // Two hours pass so that a failed check that did store its time would differ from
        // checkedAt.
        loop_.advance(2h);
        EXPECT_TRUE(run(update().check(true)));
        EXPECT_EQ(state().status, AppUpdateStatus::checkFailed);
        EXPECT_EQ(state().info, found);
        EXPECT_EQ(settings_.lastUpdateCheckMs, checkedAt) << "a failed check is not counted";
        // The flag is cleared again so that the failure does not leak into the steps after the
        // loop.
        throwOnUpdate_ = false;
    }
    // A check that was ready to install stays so when the next one fails.
    AppUpdateState ready;
    ready.status = AppUpdateStatus::readyToInstall;
    ready.info = found;
    // The state is set directly, because no check in this test leads to readyToInstall.
    update().setState(ready);
    answer_ = [](const Call&) { return Manifest(); };
    EXPECT_TRUE(run(update().check(true)));
    EXPECT_EQ(state().status, AppUpdateStatus::readyToInstall);
}

TEST_F(AppUpdateTest, AutomaticChecksRunHourlyWhileOnAndNeverTwiceAtOnce) {
    answer_ = [](const Call&) { return Manifest(release(99, "1.0")); };
    // With the setting off, both the unforced check and autoCheck return false before any fetch is
    // made.
    settings_.autoCheckUpdate = false;
    EXPECT_FALSE(run(update().check()));
    EXPECT_FALSE(run(update().autoCheck()));
    EXPECT_TRUE(calls_.empty());

    settings_.autoCheckUpdate = true;
    // 60000 ms is one minute, well inside the hour that has to pass between unforced checks.
    settings_.lastUpdateCheckMs = update().nowMs() - 60000;
    EXPECT_FALSE(run(update().check())) << "the last check was a minute ago";
    EXPECT_TRUE(run(update().check(true))) << "a manual check runs anyway";
    EXPECT_EQ(calls_.size(), 1u);

    // The manual check has just stored its time, so a full hour must go by before the unforced
    // check below is due.
    loop_.advance(1h);
    pending_.emplace();
    auto first = update().check();
    // The state is already "checking" before the loop has run, which is what lets the second check
    // see the first and return false.
    EXPECT_EQ(state().status, AppUpdateStatus::checking);
    EXPECT_FALSE(run(update().check(true))) << "a check in flight is not joined by another";
    pending_->complete(Manifest(release(101, "2.0")));
    EXPECT_TRUE(run(first));
    EXPECT_EQ(state().status, AppUpdateStatus::available);
    // One fetch came from the manual check and one from the held check; the refused one added
    // none.
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(AppUpdateTest, ASnoozedReleaseIsNotOfferedForADayUnlessMandatoryOrNewer) {
    // The manifest is captured by value because answer_ outlives this call. The clock moves an
    // hour each time, so that a refusal comes from the snooze and not from the hourly limit.
    auto offered = [this](Json manifest) {
        answer_ = [manifest](const Call&) { return Manifest(manifest); };
        loop_.advance(1h);
        return run(update().autoCheck());
    };
    EXPECT_TRUE(offered(release(101, "2.0")));
    update().snoozeIfPending();
    EXPECT_EQ(settings_.updateSnoozedVersion, "2.0");
    // 86400000 ms are 24 hours, counted from the moment of the snooze.
    EXPECT_EQ(settings_.updateSnoozedUntilMs, update().nowMs() + 86400000);
    EXPECT_FALSE(offered(release(101, "2.0")));
    EXPECT_TRUE(offered(release(101, "2.0", R"("mandatory":true)")));
    EXPECT_TRUE(offered(release(102, "2.1")));
    // Offering 2.1 in between has not lifted the snooze of 2.0.
    EXPECT_FALSE(offered(release(101, "2.0")));
    // Four calls of offered have moved the clock 4 hours past the snooze. These 20 make it 24, and
    // the hour added by the next call makes it 25.
    loop_.advance(20h);
    EXPECT_TRUE(offered(release(101, "2.0"))) << "a day after the snooze";

    answer_ = [](const Call&) { return Manifest(); };
    loop_.advance(1h);
    run(update().check(true));
    const std::string snoozed = settings_.updateSnoozedVersion;
    // Build 99 is older than the installed 100, so this check leaves no release to snooze.
    answer_ = [](const Call&) { return Manifest(release(99, "1.0")); };
    run(update().check(true));
    update().snoozeIfPending();
    EXPECT_EQ(settings_.updateSnoozedVersion, snoozed) << "nothing pending, nothing snoozed";
}

TEST_F(AppUpdateTest, TheDownloadPageIsOpenedNeverTheReleaseFile) {
    answer_ = [](const Call&) { return Manifest(release(101, "2.0")); };
    run(update().check(true));
    update().openDownloadUrl();
    EXPECT_EQ(opened_, std::vector<std::string>{kEndpoints.downloadPage});
}

}  // namespace
}  // namespace vostrel
