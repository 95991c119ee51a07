// Device-limit recovery episodes on the virtual clock: start, ticks in the foreground and the
// background, the cap at the 21st tick, resume, the in-flight guard and the ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/hwid_recovery.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Drives HwidRecoveryService on a virtual clock, with its four callbacks answered from plain
// fields of the fixture. A test calls make(), reports a device limit with onHwidLimit, then
// advances loop_ in steps of the 30-second interval and reads the recorded retries, the log lines
// and the service's own tick count. Changing foreground_ or current_ during an episode takes
// effect at the next tick or resume, since the callbacks read the fields when called. With
// holdRetries_ set, a retry stays open until the test completes it through held_.
class HwidRecoveryTest : public ::testing::Test {
  public:
    // Replaces any earlier service, so a reference returned by a previous call dangles after this
    // one.
    HwidRecoveryService& make() {
        HwidRecoveryService::Deps deps;
        deps.retry = [this](std::string id) -> Future<void> {
            // Recorded when the retry starts, not when it ends, so held retries are counted too.
            retries_.push_back(id);
            if (holdRetries_) {
                // The completer is kept in held_ so the test can end the retry later with a result
                // or an error of its choice.
                held_.emplace_back();
                return held_.back().future();
            }
            return Future<void>::ready();
        };
        deps.isForeground = [this] { return foreground_; };
        deps.isActiveProfile = [this](const std::string& id) { return id == current_; };
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        service_ = std::make_unique<HwidRecoveryService>(std::move(deps));
        return *service_;
    }
    bool logged(std::string_view text) const {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }

    async::TestLoop loop_;
    std::string current_ = "p1";
    bool foreground_ = true;
    bool holdRetries_ = false;
    std::vector<async::Completer<void>> held_;
    std::vector<std::string> retries_;
    std::vector<std::string> lines_;
    std::unique_ptr<HwidRecoveryService> service_;
};

TEST_F(HwidRecoveryTest, LimitOnAnInactiveProfileStartsNothing) {
    auto& hwid = make();
    EXPECT_FALSE(hwid.onHwidLimit("other"));
    EXPECT_EQ(hwid.episodeProfileId(), std::nullopt);
    EXPECT_TRUE(logged("[hwid] device limit on inactive other, ignored"));
    // Two full intervals pass, enough for a wrongly started timer to show itself.
    loop_.advance(60s);
    EXPECT_TRUE(retries_.empty());
}

TEST_F(HwidRecoveryTest, EpisodeRetriesEveryIntervalUntilTheTwentyFirstTick) {
    auto& hwid = make();
    EXPECT_TRUE(hwid.onHwidLimit("p1"));
    EXPECT_TRUE(logged("[hwid] device-limit episode started for p1"));
    EXPECT_TRUE(retries_.empty());  // no retry at the start
    // A second report of the same limit starts nothing new and keeps the count.
    loop_.advance(30s);
    EXPECT_FALSE(hwid.onHwidLimit("p1"));
    EXPECT_EQ(hwid.tickCount(), 1);
    // One tick has passed already, so 19 more make 20 ticks and 20 retries, with the episode still
    // open.
    loop_.advance(30s * 19);
    EXPECT_EQ(retries_.size(), 20u);
    EXPECT_EQ(hwid.episodeProfileId(), "p1");
    // The 21st tick, at 630 seconds, ends the episode instead of retrying, so the number of
    // retries stays at 20.
    loop_.advance(30s);
    EXPECT_EQ(retries_.size(), 20u);
    EXPECT_EQ(hwid.episodeProfileId(), std::nullopt);
    EXPECT_TRUE(logged("[hwid] recovery poll capped, stopping"));
    // Ten more intervals without a retry show that the timer stopped with the episode.
    loop_.advance(300s);
    EXPECT_EQ(retries_.size(), 20u);
}

TEST_F(HwidRecoveryTest, BackgroundTicksCountWithoutDownloads) {
    auto& hwid = make();
    foreground_ = false;
    hwid.onHwidLimit("p1");
    // In the background a tick skips the retry but still counts, so the cap is reached after the
    // same 21 ticks and an app left in the background does not poll without end.
    loop_.advance(30s * 21);
    EXPECT_TRUE(retries_.empty());
    EXPECT_EQ(hwid.episodeProfileId(), std::nullopt);
    EXPECT_TRUE(logged("[hwid] recovery poll capped, stopping"));
}

TEST_F(HwidRecoveryTest, ResumeRetriesAtOnceAndInFlightRetriesAreNotDoubled) {
    auto& hwid = make();
    holdRetries_ = true;
    hwid.onHwidLimit("p1");
    // Resuming retries without waiting for the next tick; the clock has not moved yet.
    hwid.onAppResumed();
    EXPECT_EQ(retries_.size(), 1u);
    EXPECT_TRUE(hwid.retryInFlight());
    // Both this tick and the resume after it find the first retry still open and start no second
    // one.
    loop_.advance(30s);
    hwid.onAppResumed();
    EXPECT_EQ(retries_.size(), 1u);
    EXPECT_EQ(hwid.tickCount(), 1);  // the tick still counted
    // A failed retry is logged and clears the in-flight mark but does not end the episode, so the
    // resume further down may retry again.
    held_.front().completeError(std::runtime_error("offline"));
    loop_.runUntilIdle();
    EXPECT_FALSE(hwid.retryInFlight());
    EXPECT_TRUE(logged("[hwid] recovery retry failed: offline"));
    hwid.onAppResumed();
    EXPECT_EQ(retries_.size(), 2u);
}

TEST_F(HwidRecoveryTest, EpisodeEnds) {
    struct Row {
        const char* name;
        // The actions reach the fixture through a HwidRecoveryTest reference, which compiles
        // because its members are public; protected members could not be reached that way from a
        // derived test class.
        std::function<void(HwidRecoveryService&, HwidRecoveryTest&)> act;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"a download without the limit",
         [](HwidRecoveryService& h, HwidRecoveryTest&) { EXPECT_TRUE(h.onRecovered("p1")); },
         "[hwid] device-limit episode resolved for p1"},
        {"another profile became current, seen at the next tick",
         [](HwidRecoveryService&, HwidRecoveryTest& t) {
             t.current_ = "p2";
             t.loop_.advance(30s);
         },
         "[hwid] p1 no longer active, episode dropped"},
        {"another profile became current, seen at resume",
         [](HwidRecoveryService& h, HwidRecoveryTest& t) {
             t.current_ = "p2";
             h.onAppResumed();
         },
         "[hwid] p1 no longer active, episode dropped"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        current_ = "p1";
        retries_.clear();
        lines_.clear();
        // A new service per row, so no episode or timer from the row before carries over.
        auto& hwid = make();
        hwid.onHwidLimit("p1");
        row.act(hwid, *this);
        EXPECT_EQ(hwid.episodeProfileId(), std::nullopt);
        EXPECT_TRUE(logged(row.line));
        // In the two rows with a changed profile, the tick or resume would normally have retried.
        // An empty list shows that the active profile is checked first.
        EXPECT_TRUE(retries_.empty());
        // Told once: the next download without the limit tells nothing.
        EXPECT_FALSE(hwid.onRecovered("p1"));
        loop_.advance(120s);
        EXPECT_TRUE(retries_.empty());
    }
}

TEST_F(HwidRecoveryTest, LimitOnAnotherCurrentProfileStartsAFreshEpisode) {
    auto& hwid = make();
    hwid.onHwidLimit("p1");
    loop_.advance(90s);
    EXPECT_EQ(hwid.tickCount(), 3);
    current_ = "p2";
    // Unlike a repeated report for the same profile, a limit on the new current profile returns
    // true, takes over the episode and sets the count back to 0.
    EXPECT_TRUE(hwid.onHwidLimit("p2"));
    EXPECT_EQ(hwid.episodeProfileId(), "p2");
    EXPECT_EQ(hwid.tickCount(), 0);
    retries_.clear();
    loop_.advance(30s);
    // Exactly one entry: the new episode ticks once in 30 seconds, and the timer of the p1 episode
    // no longer adds retries.
    EXPECT_EQ(retries_, std::vector<std::string>{"p2"});
}

}  // namespace
}  // namespace vostrel
