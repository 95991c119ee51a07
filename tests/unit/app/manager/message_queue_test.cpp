// The toasts' queue on the virtual clock: one notice per second, each visible for four seconds
// from its appearance, only the newest drawn, a flicked notice uncovering an older one, a flood
// that stays bounded, and a queue that goes away with notices still waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/manager/message_queue.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Runs a MessageQueue on a TestLoop, so that times of appearance and removal can be checked to the
// millisecond without waiting. A text handed to message() is shown at once when nothing holds it
// back, and otherwise waits among the pending ones until its turn. The tests follow it through the
// listener, newest() and visibleMessages(), while logs_ collects what the queue logs. Each queue
// is a local of its test, so it is gone before the loop and the fixture members its callbacks use.
class MessageQueueTest : public ::testing::Test {
  protected:
    // Both callbacks capture the fixture, so a queue built from them must not outlive it. The log
    // receives the text of each notice as well as the queue's own line about drops, so tests that
    // count lines must tell the two apart.
    MessageQueue::Deps deps() {
        return MessageQueue::Deps{[this] { return "id" + std::to_string(++ids_); },
                                  [this](std::string_view line) { logs_.emplace_back(line); }};
    }

    // The texts of the visible list, oldest first.
    static std::vector<std::string> texts(const MessageQueue& queue) {
        std::vector<std::string> out;
        for (const CommonMessage& message : queue.visibleMessages()) {
            out.push_back(message.text);
        }
        return out;
    }
    // The placeholder keeps "nothing is drawn" distinct from a notice whose text is empty.
    static std::string drawn(const MessageQueue& queue) {
        auto newest = queue.newest();
        return newest ? newest->text : std::string("<none>");
    }

    async::TestLoop loop_;
    int ids_ = 0;
    std::vector<std::string> logs_;
};

TEST_F(MessageQueueTest, ThreeNoticesAtOnceAppearOnePerSecondAndLeaveFourSecondsAfterAppearing) {
    MessageQueue queue(deps());
    int publications = 0;
    queue.setListener([&publications](const std::vector<CommonMessage>&) { ++publications; });
    queue.message("a");
    queue.message("b");
    queue.message("c");

    struct Row {
        std::chrono::milliseconds at;
        std::vector<std::string> visible;
        std::string drawn;
    };
    // a, b and c appear at 0, 1 and 2 s and leave at 4, 5 and 6 s. The rows one millisecond before
    // a boundary prove that nothing moves early: at 3999 ms a is still there, at 4000 ms it is
    // gone.
    const std::vector<Row> rows = {
        {0ms, {"a"}, "a"},
        {999ms, {"a"}, "a"},
        {1000ms, {"a", "b"}, "b"},
        {2000ms, {"a", "b", "c"}, "c"},
        {3999ms, {"a", "b", "c"}, "c"},
        {4000ms, {"b", "c"}, "c"},
        {5000ms, {"c"}, "c"},
        {5999ms, {"c"}, "c"},
        {6000ms, {}, "<none>"},
    };
    std::chrono::milliseconds now = 0ms;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at.count());
        // The row times are absolute, so only the difference from the previous row is advanced.
        // The first row advances by 0 ms and so shows that a needs no waiting.
        loop_.advance(row.at - now);
        now = row.at;
        EXPECT_EQ(texts(queue), row.visible);
        EXPECT_EQ(drawn(queue), row.drawn);
    }
    // Three appearances and three removals, each a new list.
    EXPECT_EQ(publications, 6);
    EXPECT_FALSE(queue.isShowing());
    EXPECT_EQ(logs_, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MessageQueueTest, FiveNoticesWithinOneSecondAreShownOnePerSecondInArrivalOrder) {
    MessageQueue queue(deps());
    std::vector<std::pair<std::chrono::milliseconds, std::string>> shown;
    std::chrono::milliseconds now = 0ms;
    std::string lastDrawn;
    const auto start = loop_.clock().monotonicNow();
    // The listener is told of removals too. Comparing the newest text with the last one recorded
    // keeps appearances only: when n1 leaves at 5 s, n4 is still the newest and nothing is added.
    queue.setListener([&](const std::vector<CommonMessage>& visible) {
        if (!visible.empty() && visible.back().text != lastDrawn) {
            lastDrawn = visible.back().text;
            shown.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   loop_.clock().monotonicNow() - start),
                               lastDrawn);
        }
    });
    // The notices arrive at 0, 200, 400, 600 and 800 ms but must appear at 0, 1000, 2000, 3000 and
    // 4000 ms, which is the 1000 * i checked below.
    for (int i = 0; i < 5; ++i) {
        queue.message(std::string("n").append(std::to_string(i)));
        loop_.advance(200ms);
        now += 200ms;
    }
    while (now < 10s) {
        loop_.advance(100ms);
        now += 100ms;
    }
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].second, std::string("n").append(std::to_string(i)));
        EXPECT_EQ(shown[i].first, std::chrono::milliseconds(1000 * i));
    }
    // The last appeared at 4 s and left at 8 s.
    EXPECT_TRUE(queue.visibleMessages().empty());
    // Once the list is empty neither a removal nor the one-per-second pacing may leave a timer
    // armed.
    EXPECT_EQ(loop_.clock().pendingTimers(), 0u);
}

TEST_F(MessageQueueTest, FlickingTheNewestAwayUncoversTheOlderOneUntilItsOwnTimeIsUp) {
    MessageQueue queue(deps());
    queue.message("old");
    queue.message("new");
    // At 1.5 s both are visible: "old" since 0 s and "new" since 1 s, so their own times end at 4
    // s and 5 s.
    loop_.advance(1500ms);
    ASSERT_EQ(drawn(queue), "new");
    queue.remove(queue.newest()->id);
    EXPECT_EQ(drawn(queue), "old");
    // The removal timer of the flicked notice finds nothing to do later.
    loop_.advance(2400ms);  // 3.9 s
    EXPECT_EQ(drawn(queue), "old");
    loop_.advance(100ms);  // 4 s: the old one's time is up
    EXPECT_EQ(drawn(queue), "<none>");
    // This moves the clock from 4 s to 6 s, past the 5 s at which the flicked notice would have
    // left.
    loop_.advance(2s);
    EXPECT_TRUE(queue.visibleMessages().empty());
}

TEST_F(MessageQueueTest, AHundredNoticesInOneSecondKeepTheQueueBoundedAndLogTheDropOnce) {
    MessageQueue queue(deps());
    for (int i = 0; i < 100; ++i) {
        queue.message("flood " + std::to_string(i));
        loop_.advance(10ms);
        EXPECT_LE(queue.pendingCount(), MessageQueue::kMaxPending);
    }
    // rfind with position 0 can match only at the start, so this counts lines that begin with the
    // prefix and passes over the logged notice texts.
    const auto dropped = std::count_if(logs_.begin(), logs_.end(), [](const std::string& line) {
        return line.rfind("[toast]", 0) == 0;
    });
    EXPECT_EQ(dropped, 1);
    // The newest notice still comes; the backlog drains within kMaxPending seconds.
    std::vector<std::string> drawnTexts;
    queue.setListener([&drawnTexts](const std::vector<CommonMessage>& visible) {
        if (!visible.empty()) {
            drawnTexts.push_back(visible.back().text);
        }
    });
    // At one notice per second the last pending one appears within kMaxPending seconds and stays
    // for four more, which leaves one second to spare.
    loop_.advance(std::chrono::seconds(MessageQueue::kMaxPending + 5));
    ASSERT_FALSE(drawnTexts.empty());
    EXPECT_EQ(drawnTexts.back(), "flood 99");
    EXPECT_TRUE(queue.visibleMessages().empty());
    EXPECT_FALSE(queue.isShowing());
    // A later burst is logged again.
    logs_.clear();
    // The clock stands still during this burst. Equal texts are not merged in the log, so 20
    // notices and one line about the drop make the 21 entries expected below.
    for (int i = 0; i < 20; ++i) {
        queue.message("again");
    }
    EXPECT_EQ(std::count(logs_.begin(), logs_.end(), "again"), 20);
    EXPECT_EQ(logs_.size(), 21u);
}

TEST_F(MessageQueueTest, AnEmptyTextIsShownAndAGoneQueueLeavesNoTimerBehind) {
    {
        // The inner scope destroys the queue while one notice is visible and another is waiting,
        // the moment at which timers are still due.
        MessageQueue queue(deps());
        queue.message("");
        queue.message("waiting");
        ASSERT_TRUE(queue.newest().has_value());
        EXPECT_EQ(queue.newest()->text, "");
        EXPECT_EQ(queue.newest()->duration, std::chrono::seconds(3));
        EXPECT_EQ(queue.pendingCount(), 1u);
    }
    EXPECT_EQ(loop_.clock().pendingTimers(), 0u);
    // Runs past the times at which the destroyed queue would have acted, so a callback left behind
    // would have its chance to fire here.
    loop_.advance(10s);
}

}  // namespace
}  // namespace vostrel
