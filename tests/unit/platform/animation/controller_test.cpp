/*
 * Drives AnimationController with a fake ticker whose frames come only when a test calls advance,
 * so values can be checked at exact times. Tests start a run, advance the clock and read value,
 * status and the number of active tickers. The first frame after a start counts as 0 elapsed,
 * which is why many tests advance 10 ms before they measure. The later tests cover disabled
 * animations, destruction during a run and odd input.
 */
#include "platform/animation/controller.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace vostrel::animation {
namespace {

using std::chrono::milliseconds;

struct ControllerTest : ::testing::Test {
    // One frame every 10 ms of advanced time, so advance(50 ms) delivers five frames.
    FakeTickerProvider tickers{milliseconds(10)};
    std::vector<AnimationStatus> statuses;

    // Builds a controller that records its status changes in statuses. The listener holds a
    // pointer to the fixture, so the controller must not outlive the test.
    std::unique_ptr<AnimationController> make(milliseconds duration, double value = 0) {
        AnimationController::Options options;
        options.duration = duration;
        options.value = value;
        auto controller = std::make_unique<AnimationController>(tickers, options);
        controller->addStatusListener([this](AnimationStatus s) { statuses.push_back(s); });
        return controller;
    }
};

TEST_F(ControllerTest, ForwardRunsLinearlyOverItsDurationAndCompletes) {
    auto controller = make(milliseconds(200));
    int changes = 0;
    controller->addListener([&] { ++changes; });
    controller->forward();
    EXPECT_EQ(controller->status(), AnimationStatus::forward);
    tickers.advance(milliseconds(10));  // first frame: 0 elapsed
    EXPECT_DOUBLE_EQ(controller->value(), 0);
    tickers.advance(milliseconds(50));
    EXPECT_NEAR(controller->value(), 0.25, 1e-9);
    tickers.advance(milliseconds(150));
    EXPECT_EQ(controller->value(), 1);
    EXPECT_EQ(controller->status(), AnimationStatus::completed);
    EXPECT_FALSE(controller->isAnimating());
    EXPECT_EQ(tickers.activeTickers(), 0);
    EXPECT_EQ(statuses, (std::vector{AnimationStatus::forward, AnimationStatus::completed}));
    // 10, 50 and 150 ms of advance make 1 + 5 + 15 = 21 frames. Starting the run does not notify
    // by itself.
    EXPECT_EQ(changes, 21);  // one per frame, the first at 0 elapsed
}

TEST_F(ControllerTest, ReverseFromTheMiddleTakesItsShareOfTheReverseDuration) {
    AnimationController::Options options;
    options.duration = milliseconds(100);
    // From 0.5 only half the way is left, so the run takes 200 of the 400 ms: 0.25 after 100 ms
    // and 0 after 200. The forward duration of 100 ms plays no part.
    options.reverseDuration = milliseconds(400);
    options.value = 0.5;
    AnimationController controller(tickers, options);
    controller.reverse();
    tickers.advance(milliseconds(10));
    tickers.advance(milliseconds(100));
    EXPECT_NEAR(controller.value(), 0.25, 1e-9);
    tickers.advance(milliseconds(100));
    EXPECT_EQ(controller.value(), 0);
    EXPECT_EQ(controller.status(), AnimationStatus::dismissed);
}

TEST_F(ControllerTest, AnimateToFollowsItsCurve) {
    auto controller = make(milliseconds(300));
    // The duration given here replaces the controller's 300 ms, so 50 ms after the first frame is
    // the halfway point of the curve.
    controller->animateTo(1, milliseconds(100), curves::easeOut);
    tickers.advance(milliseconds(10));
    tickers.advance(milliseconds(50));
    EXPECT_NEAR(controller->value(), curves::easeOut.transform(0.5), 1e-9);
}

TEST_F(ControllerTest, ReversingMidwayTurnsBackFromWhereTheValueStands) {
    auto controller = make(milliseconds(200));
    controller->forward();
    tickers.advance(milliseconds(110));  // 0.5
    // A new run begins with its own frame at 0 elapsed, so the value still stands at 0.5 after the
    // next 10 ms. The remaining half then takes 100 ms.
    controller->reverse();
    tickers.advance(milliseconds(10));
    EXPECT_NEAR(controller->value(), 0.5, 1e-9);
    tickers.advance(milliseconds(100));
    EXPECT_EQ(controller->value(), 0);
    EXPECT_EQ(statuses.back(), AnimationStatus::dismissed);
}

TEST_F(ControllerTest, RepeatWithReversePingPongsUntilStopped) {
    auto controller = make(milliseconds(100));
    controller->repeat(true);
    tickers.advance(milliseconds(10));
    // 150 ms is one and a half periods, halfway down the return leg; another 100 ms is halfway up
    // again. The value is 0.5 both times, so only the status tells the directions apart.
    tickers.advance(milliseconds(150));
    EXPECT_NEAR(controller->value(), 0.5, 1e-9);
    EXPECT_EQ(controller->status(), AnimationStatus::reverse);
    tickers.advance(milliseconds(100));
    EXPECT_NEAR(controller->value(), 0.5, 1e-9);
    EXPECT_EQ(controller->status(), AnimationStatus::forward);
    controller->stop();
    tickers.advance(milliseconds(100));
    EXPECT_NEAR(controller->value(), 0.5, 1e-9);
    EXPECT_EQ(tickers.activeTickers(), 0);
}

TEST_F(ControllerTest, DisabledAnimationsJumpToTheEndWithoutTicking) {
    // With animations off, forward and reverse reach their end inside the call, with no frame
    // needed. repeat settles at 1 instead of looping, since it would never finish.
    tickers.setAnimationsEnabled(false);
    auto controller = make(milliseconds(300));
    controller->forward();
    EXPECT_EQ(controller->value(), 1);
    EXPECT_EQ(controller->status(), AnimationStatus::completed);
    EXPECT_EQ(tickers.activeTickers(), 0);
    controller->reverse();
    EXPECT_EQ(controller->value(), 0);
    controller->repeat();
    EXPECT_EQ(controller->value(), 1);
    EXPECT_FALSE(controller->isAnimating());
}

TEST_F(ControllerTest, DestroyingTheControllerFromItsOwnListenerMidRunIsSafe) {
    auto controller = make(milliseconds(100));
    int calls = 0;
    controller->addListener([&] {
        // The third frame destroys the controller while its listener is still being called and the
        // advance has 17 frames to go. Neither the controller nor the ticker may touch it
        // afterwards, so the count stays at 3.
        if (++calls == 3) {
            controller.reset();
        }
    });
    controller->forward();
    tickers.advance(milliseconds(200));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(tickers.activeTickers(), 0);
}

TEST_F(ControllerTest, DestroyingARunningControllerLeavesNoTicker) {
    auto controller = make(milliseconds(100));
    controller->forward();
    EXPECT_EQ(tickers.activeTickers(), 1);
    controller.reset();
    EXPECT_EQ(tickers.activeTickers(), 0);
    // Frames after the destruction must not reach a callback of the controller that is gone.
    tickers.advance(milliseconds(50));
}

TEST_F(ControllerTest, OddValuesAreClampedOrReplaced) {
    auto controller = make(milliseconds(100));
    controller->setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(controller->value(), 0);
    controller->setValue(4);
    EXPECT_EQ(controller->value(), 1);
    EXPECT_EQ(controller->status(), AnimationStatus::completed);
    controller->forward(std::numeric_limits<double>::quiet_NaN());
    tickers.advance(milliseconds(200));
    EXPECT_EQ(controller->value(), 1);
    // A run of zero length would divide by zero if progress were elapsed over duration; it has to
    // complete within forward itself.
    auto zero = make(milliseconds(0));
    zero->forward();
    EXPECT_EQ(zero->value(), 1);
    EXPECT_EQ(zero->status(), AnimationStatus::completed);
}

TEST_F(ControllerTest, CurvedValueUsesTheReverseCurveOnlyWhileReversing) {
    auto controller = make(milliseconds(100), 0.5);
    Flipped flipped(curves::easeIn);
    controller->setValue(0.3);
    EXPECT_DOUBLE_EQ(curvedValue(*controller, curves::easeIn, &flipped),
                     curves::easeIn.transform(0.3));
    controller->reverse();
    // This single frame is at 0 elapsed, so the value is still 0.3 and only the status has
    // changed. That makes the two expectations differ by curve alone.
    tickers.advance(milliseconds(10));
    EXPECT_DOUBLE_EQ(curvedValue(*controller, curves::easeIn, &flipped), flipped.transform(0.3));
}

}  // namespace
}  // namespace vostrel::animation
