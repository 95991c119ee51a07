// The connect circle's moving values on a stepped clock: the iris and aura through a connect,
// a stop while connecting and a connection that comes up and rests; the jelly's springs; reduced
// motion.

#include "app/pages/home/connect_circle_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/support/fakes/fake_desktop.h"

namespace vostrel::pages {
namespace {

using std::chrono::milliseconds;

class ConnectCircleMotionTest : public ::testing::Test {
  protected:
    // Starts the frames of everything just started (their first frame reports 0 elapsed).
    void settleStart() { tickers.frame(); }

    animation::FakeTickerProvider tickers{milliseconds(10)};
    fakes::FakeUiCues cues;
    ConnectCircleMotion motion{tickers, &cues};
};

TEST_F(ConnectCircleMotionTest, ConnectingOpensTheIrisAndRepeatsTheAuraEvery2600Ms) {
    motion.setConnection(false, false);
    motion.setConnection(false, true);
    settleStart();
    tickers.advance(milliseconds(210));
    EXPECT_NEAR(motion.iris(), 0.5, 1e-9);
    tickers.advance(milliseconds(210));
    EXPECT_EQ(motion.iris(), 1);
    tickers.advance(milliseconds(230));  // 650 ms: a quarter of the cycle
    EXPECT_NEAR(motion.aura(), 0.25, 1e-9);
    tickers.advance(milliseconds(2600));
    EXPECT_NEAR(motion.aura(), 0.25, 1e-9);
    EXPECT_TRUE(motion.isAnimating());
    EXPECT_EQ(motion.auraRun(), AuraRun::repeating);
    EXPECT_TRUE(cues.haptics.empty());
}

TEST_F(ConnectCircleMotionTest, StopWhileConnectingFreezesTheAuraAndClosesTheIris) {
    motion.setConnection(false, true);
    settleStart();
    tickers.advance(milliseconds(1300));
    ASSERT_NEAR(motion.aura(), 0.5, 1e-9);
    motion.setConnection(false, false);
    settleStart();
    tickers.advance(milliseconds(180));
    EXPECT_NEAR(motion.iris(), 0.5, 1e-9);
    EXPECT_TRUE(blobsVisible(motion.iris()));
    tickers.advance(milliseconds(180));
    EXPECT_EQ(motion.iris(), 0);
    EXPECT_FALSE(blobsVisible(motion.iris()));
    // The aura kept its phase, and nothing asks for frames any more.
    EXPECT_NEAR(motion.aura(), 0.5, 1e-9);
    EXPECT_FALSE(motion.isAnimating());
    EXPECT_EQ(tickers.activeTickers(), 0);
}

TEST_F(ConnectCircleMotionTest, AConnectionThatComesUpSettlesRestsAndCuesSuccessOnce) {
    motion.setConnection(false, false);
    motion.setConnection(false, true);
    settleStart();
    tickers.advance(milliseconds(1950));  // aura at 0.75
    // The run time appears first, then the start ends.
    motion.setConnection(true, true);
    motion.setConnection(true, false);
    settleStart();
    tickers.advance(milliseconds(175));
    EXPECT_NEAR(motion.aura(), 0.875, 1e-9);
    tickers.advance(milliseconds(175));  // the rest of the way takes 350 ms of the 1400
    EXPECT_EQ(motion.aura(), 1);
    EXPECT_EQ(motion.iris(), 1);
    EXPECT_FALSE(motion.isAnimating());
    EXPECT_EQ(tickers.activeTickers(), 0);
    // A later report of the same state starts nothing.
    motion.setConnection(true, false);
    EXPECT_EQ(tickers.activeTickers(), 0);
    EXPECT_EQ(cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::success});
}

TEST_F(ConnectCircleMotionTest, ARunningConnectionAtTheFirstReportIsNoArrival) {
    motion.setConnection(true, false);
    settleStart();
    tickers.advance(milliseconds(1400));
    EXPECT_EQ(motion.aura(), 1);
    EXPECT_EQ(motion.iris(), 1);
    EXPECT_TRUE(cues.haptics.empty());
}

TEST_F(ConnectCircleMotionTest, QuickPressAndReleaseOvershootsAndWobblesBackToRest) {
    motion.setPressed(true);
    motion.setPressed(true);  // the same flag changes nothing
    settleStart();
    tickers.advance(milliseconds(60));
    EXPECT_GT(motion.jelly(), 0.3);
    EXPECT_GT(motion.jellyVelocity(), 0);
    motion.setPressed(false);
    settleStart();
    double lowest = motion.jelly();
    int signChanges = 0;
    double previous = motion.jelly();
    for (int frame = 0; frame < 150 && motion.isAnimating(); ++frame) {
        tickers.advance(milliseconds(10));
        lowest = std::min(lowest, motion.jelly());
        if ((previous < 0) != (motion.jelly() < 0)) {
            ++signChanges;
        }
        previous = motion.jelly();
    }
    // The softer release spring carries the squash past rest and back at least once.
    EXPECT_LT(lowest, -0.02);
    EXPECT_GE(signChanges, 2);
    EXPECT_EQ(motion.jelly(), 0);
    EXPECT_EQ(motion.jellyVelocity(), 0);
    EXPECT_EQ(motion.press(), 0);
    EXPECT_EQ(tickers.activeTickers(), 0);
}

TEST_F(ConnectCircleMotionTest, PressValueFollowsThePressedFlagOver180Ms) {
    motion.setPressed(true);
    settleStart();
    tickers.advance(milliseconds(90));
    // Ease-out cubic: well past half-way at half the time.
    EXPECT_GT(motion.press(), 0.7);
    EXPECT_LT(motion.press(), 1);
    tickers.advance(milliseconds(90));
    EXPECT_EQ(motion.press(), 1);
}

TEST(ConnectCircleReducedMotionTest, IrisJumpsAuraNeverRunsJellyStaysAtRest) {
    animation::FakeTickerProvider tickers{milliseconds(10)};
    tickers.setAnimationsEnabled(false);
    fakes::FakeUiCues cues;
    ConnectCircleMotion motion(tickers, &cues);
    motion.setConnection(false, true);
    EXPECT_EQ(motion.iris(), 1);
    EXPECT_EQ(motion.aura(), 0);
    motion.setPressed(true);
    EXPECT_EQ(motion.press(), 1);
    EXPECT_EQ(motion.jelly(), 0);
    EXPECT_EQ(tickers.activeTickers(), 0);
    motion.setConnection(true, false);
    EXPECT_EQ(motion.aura(), 0);
    motion.setConnection(false, false);
    EXPECT_EQ(motion.iris(), 0);
    EXPECT_EQ(tickers.activeTickers(), 0);
    // The cue of an arrival plays with or without animations.
    EXPECT_EQ(cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::success});
}

}  // namespace
}  // namespace vostrel::pages
