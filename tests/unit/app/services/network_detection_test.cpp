// The exit-address detection over a scripted lookup and the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "app/services/network_detection.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using IpResult = Result<std::shared_ptr<const IpInfo>>;

// Drives DetectionState by hand, with lookups that stay open until completed and a clock that
// moves only when told. A startCheck leads to a lookup after a quiet period of 1200 ms, while
// forceCheck needs no such wait but is refused soon after an accepted one. Each lookup that begins
// is appended to `lookups_` with its token and completer; a test completes it, runs the loop and
// then reads the state. `init_` and `connected_` are read through callbacks at the time of use, so
// a test may change them between two checks.
class DetectionTest : public ::testing::Test {
  protected:
    // Each lookup waits until the test answers it.
    struct Lookup {
        // Kept so that a test can see whether the detection cancelled this lookup.
        async::CancelToken token;
        async::Completer<IpResult> answer;
    };

    // The callbacks capture the fixture, and the clock is the loop's own, so the delays follow
    // advance() and not real time.
    DetectionState::Deps deps() {
        return DetectionState::Deps{
            .checkIp =
                [this](async::CancelToken token) {
                    // The lookup is stored before its future is handed out, since the future
                    // belongs to the stored completer. Holding it by pointer keeps its address
                    // when the vector grows.
                    lookups_.push_back(std::make_unique<Lookup>(Lookup{token, {}}));
                    return lookups_.back()->answer.future();
                },
            .isInit = [this] { return init_; },
            .connected = [this] { return connected_; },
            .debouncer = debouncer_,
            .clock = loop_.clock(),
        };
    }
    static IpResult address(const char* ip) {
        return IpResult::success(std::make_shared<const IpInfo>(ip, "DE"));
    }
    // The cancelled lookup ends as the HTTP helper ends it.
    void endCancelled(Lookup& lookup) { lookup.answer.complete(IpResult::error("cancelled")); }

    async::TestLoop loop_;
    Debouncer debouncer_;
    bool init_ = true;
    bool connected_ = false;
    std::vector<std::unique_ptr<Lookup>> lookups_;
    // Must stay the last member: deps() uses the loop and the debouncer, which are initialised in
    // declaration order, and the detection is destroyed before them.
    std::unique_ptr<DetectionState> detection_ = std::make_unique<DetectionState>(deps());
};

TEST_F(DetectionTest, TwoRequests500msApartGiveOneLookup1200msAfterTheSecond) {
    detection_->startCheck();
    loop_.advance(500ms);
    detection_->startCheck();
    // The requests come at 0 and 500 ms. The first alone would be due at 1200 ms, yet nothing has
    // started at 1699 ms; the lookup begins at 1700 ms, which is 500 + 1200.
    loop_.advance(1199ms);
    EXPECT_TRUE(lookups_.empty());
    loop_.advance(1ms);
    ASSERT_EQ(lookups_.size(), 1u);
    EXPECT_TRUE(detection_->state().isTesting);
    lookups_[0]->answer.complete(address("203.0.113.7"));
    loop_.runUntilIdle();
    const NetworkDetectionState& shown = detection_->state();
    EXPECT_FALSE(shown.isLoading);
    EXPECT_FALSE(shown.isTesting);
    ASSERT_NE(shown.ipInfo, nullptr);
    EXPECT_EQ(shown.ipInfo->ip(), "203.0.113.7");
}

TEST_F(DetectionTest, AForcedCheckIsRefusedWithin15SecondsOfTheLastAcceptedOne) {
    struct Step {
        std::chrono::milliseconds after;
        bool accepted;
    };
    // Times from the previous step; the refused ones do not move the window.
    const std::vector<Step> steps = {{0ms, true}, {10s, false}, {4999ms, false}, {1ms, true}};
    // Connected, so that every accepted check looks up again.
    connected_ = true;
    std::size_t expectedLookups = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        loop_.advance(steps[i].after);
        EXPECT_EQ(detection_->forceCheck(), steps[i].accepted);
        loop_.runUntilIdle();
        expectedLookups += steps[i].accepted ? 1 : 0;
        EXPECT_EQ(lookups_.size(), expectedLookups);
        if (steps[i].accepted) {
            // Answered at once, so that no lookup is still open when the next step asks.
            lookups_.back()->answer.complete(address("203.0.113.7"));
            loop_.runUntilIdle();
        }
    }
}

TEST_F(DetectionTest, WhileDisconnectedAShownAddressStaysUntilTheConnectionChanges) {
    EXPECT_TRUE(detection_->forceCheck());
    loop_.runUntilIdle();
    lookups_[0]->answer.complete(address("198.51.100.1"));
    loop_.runUntilIdle();

    // The connection is as it was at the last check and an address is shown, so the delay passes
    // without a second lookup.
    detection_->startCheck();
    loop_.advance(1200ms);
    EXPECT_EQ(lookups_.size(), 1u);
    ASSERT_NE(detection_->state().ipInfo, nullptr);

    // The changed connection makes the shown address out of date, so this request does look up.
    connected_ = true;
    detection_->startCheck();
    loop_.advance(1200ms);
    ASSERT_EQ(lookups_.size(), 2u);
    // The old address is cleared while the new lookup runs.
    EXPECT_TRUE(detection_->state().isLoading);
    EXPECT_EQ(detection_->state().ipInfo, nullptr);
}

TEST_F(DetectionTest, ALookupWithoutAnAddressShowsLoadingFor300msMoreThenNothing) {
    detection_->forceCheck();
    loop_.runUntilIdle();
    // The lookup ends without an address. Testing stops at once, but loading stays on through 299
    // ms and goes off at 300 ms.
    lookups_[0]->answer.complete(IpResult{});
    loop_.runUntilIdle();
    EXPECT_TRUE(detection_->state().isLoading);
    EXPECT_FALSE(detection_->state().isTesting);
    loop_.advance(299ms);
    EXPECT_TRUE(detection_->state().isLoading);
    loop_.advance(1ms);
    EXPECT_FALSE(detection_->state().isLoading);
    EXPECT_EQ(detection_->state().ipInfo, nullptr);
}

TEST_F(DetectionTest, ANewerCheckCancelsTheRunningLookupAndItsResultIsNeverShown) {
    struct Row {
        const char* name;
        // Whether the replaced lookup answers with an address instead of ending as cancelled.
        bool answersAnyway;
    };
    const std::vector<Row> rows = {{"ends as cancelled", false}, {"answers anyway", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied so that indexes 0 and 1 mean this row's lookups. The new detection also forgets
        // the last accepted check: the rows are only 1200 ms apart on the shared clock, so the
        // 15-second window would otherwise refuse the second row's forced check.
        lookups_.clear();
        connected_ = false;
        detection_ = std::make_unique<DetectionState>(deps());
        std::vector<std::string> shownAddresses;
        // Records each notification that carries an address, so even a stale one shown for a
        // moment would appear in the list.
        detection_->addListener([&shownAddresses](const NetworkDetectionState& state) {
            if (state.ipInfo) {
                shownAddresses.push_back(state.ipInfo->ip());
            }
        });
        detection_->forceCheck();
        loop_.runUntilIdle();
        connected_ = true;
        detection_->startCheck();
        loop_.advance(1200ms);
        ASSERT_EQ(lookups_.size(), 2u);
        EXPECT_TRUE(lookups_[0]->token.isCancelled());
        if (row.answersAnyway) {
            lookups_[0]->answer.complete(address("192.0.2.1"));
        } else {
            endCancelled(*lookups_[0]);
        }
        loop_.runUntilIdle();
        // The end of the replaced lookup must not switch off the loading that now belongs to the
        // newer one.
        EXPECT_TRUE(detection_->state().isLoading);
        lookups_[1]->answer.complete(address("192.0.2.2"));
        loop_.runUntilIdle();
        EXPECT_EQ(shownAddresses, std::vector<std::string>{"192.0.2.2"});
        EXPECT_FALSE(detection_->state().isLoading);
    }
}

TEST_F(DetectionTest, ChecksBeforeTheStartHasFinishedAreIgnored) {
    init_ = false;
    detection_->startCheck();
    // Longer than the 1200 ms delay, so the request has had its chance to start a lookup.
    loop_.advance(2s);
    // True here means only that the 15-second window let the check in; no lookup follows and the
    // state stays loading.
    EXPECT_TRUE(detection_->forceCheck());
    loop_.runUntilIdle();
    EXPECT_TRUE(lookups_.empty());
    EXPECT_TRUE(detection_->state().isLoading);
}

}  // namespace
}  // namespace vostrel
