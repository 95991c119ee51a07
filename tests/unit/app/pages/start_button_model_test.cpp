// The start button's look for each connection state, its tweens, and the connect or disconnect
// action with its consent check, cues, trace and controller call (not awaited).

#include "app/pages/home/start_button_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/common/connect_trace.h"
#include "app/pages/home/connect_circle_model.h"
#include "app/providers/app.h"
#include "platform/async/test_loop.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/fakes/fake_desktop.h"

namespace vostrel::pages {
namespace {

using std::chrono::milliseconds;

constexpr Argb kButtonPrimary = 0xFF15803D;

TEST(StartButtonLookTest, EachConnectionStateHasItsGlyphColourScaleAndTaps) {
    // The colour expected for a button that has a profile but is not running: 28 percent of the
    // way from the idle base to the primary.
    const Argb dark = lerpColor(kStartButtonIdleBase, kButtonPrimary, 0.28);
    // Fades a colour to an alpha of 153 out of 255, which is 60 percent, and leaves red, green and
    // blue as they are.
    const auto at153 = [](Argb c) { return drawing::withAlpha255(c, 153); };
    // The rows follow a few rules. Having a profile while not running gives the dark colour and
    // scale 0.94; otherwise the colour is the primary and the scale 1.0. Starting up or connecting
    // fades whichever colour applies. The glyph is add without a profile and power with one.
    const struct {
        const char* name;
        StartButtonSelectorState selector;
        bool running;
        bool connecting;
        StartButtonLook expected;
    } rows[] = {
        {"starting up without a profile",
         {false, false, false},
         false,
         false,
         {false, true, false, at153(kButtonPrimary), StartGlyph::add, 1.0, false}},
        {"starting up with a profile",
         {false, true, false},
         false,
         false,
         {true, true, true, at153(dark), StartGlyph::power, 0.94, false}},
        {"no profile",
         {true, false, false},
         false,
         false,
         {false, false, false, kButtonPrimary, StartGlyph::add, 1.0, false}},
        {"disconnected",
         {true, true, true},
         false,
         false,
         {true, false, true, dark, StartGlyph::power, 0.94, false}},
        {"connecting",
         {true, true, true},
         false,
         true,
         {true, true, true, at153(dark), StartGlyph::power, 0.94, false}},
        {"connected",
         {true, true, true},
         true,
         false,
         {false, false, true, kButtonPrimary, StartGlyph::power, 1.0, true}},
        {"reconnecting while running",
         {true, true, true},
         true,
         true,
         {false, true, true, at153(kButtonPrimary), StartGlyph::power, 1.0, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Running and connecting are passed apart from the selector because they combine:
        // connecting while running keeps the connected glyph and scale and only fades the colour.
        EXPECT_EQ(startButtonLook(row.selector, row.running, row.connecting, kButtonPrimary),
                  row.expected);
    }
    // 28 % of the way from the dark base to this primary.
    EXPECT_EQ(dark, 0xFF153326u);
}

TEST(StartButtonLookTest, StrokeThickensAtOnceWhilePressed) {
    EXPECT_EQ(startGlyphStroke(0), 1.7);
    // The stroke is a switch, not a blend: interpolating from 1.7 to 3.0 would give about 1.7013
    // at this point.
    EXPECT_EQ(startGlyphStroke(0.001), 3.0);
    EXPECT_EQ(startGlyphStroke(1), 3.0);
}

TEST(StartButtonMotionTest, ColourAndScaleTweenFromWhereTheyStandAndPressShrinksTheButton) {
    animation::FakeTickerProvider tickers{milliseconds(10)};
    const StartButtonLook idle = startButtonLook({true, true, true}, false, false, kButtonPrimary);
    const StartButtonLook connected =
        startButtonLook({true, true, true}, true, false, kButtonPrimary);
    StartButtonMotion motion(tickers, idle);
    EXPECT_EQ(motion.glyphColor(), idle.targetColor);
    // A new motion stands on its first look at once, with no tween leading up to it.
    EXPECT_EQ(motion.glyphScale(), 0.94);
    motion.setLook(connected);
    tickers.frame();
    // Half of the 180 ms tween. A linear scale would now be (0.94 + 1.0) / 2 = 0.97, so a value
    // above that shows the easing.
    tickers.advance(milliseconds(90));
    const Argb halfway = motion.glyphColor();
    EXPECT_NE(halfway, idle.targetColor);
    EXPECT_NE(halfway, connected.targetColor);
    EXPECT_GT(motion.glyphScale(), 0.97);  // ease-out: most of the way at half the time
    // A new target midway starts from the colour shown, not from the old target.
    motion.setLook(idle);
    // Read before another frame runs: setting a new look must not make the colour jump.
    EXPECT_EQ(motion.glyphColor(), halfway);
    tickers.frame();
    tickers.advance(milliseconds(180));
    EXPECT_EQ(motion.glyphColor(), idle.targetColor);
    EXPECT_EQ(motion.glyphScale(), 0.94);

    motion.pressDown();
    tickers.frame();
    tickers.advance(milliseconds(100));
    // The pressed scale is compared with a tolerance because it is a computed fraction, while the
    // release below has to land on exactly 1.0.
    EXPECT_NEAR(motion.buttonScale(), 0.96, 1e-12);
    motion.pressUp();
    tickers.frame();
    tickers.advance(milliseconds(100));
    EXPECT_EQ(motion.buttonScale(), 1.0);
    // Once the tweens have reached their ends, nothing may keep asking for frames.
    EXPECT_FALSE(motion.isAnimating());
}

// Records the order of what the action reaches.
class SwitchStartTest : public ::testing::Test {
  protected:
    // Builds ports that note their step when called and, apart from updateStatus, answer with a
    // future that is already complete. The consent answer is fixed here, but the disclosure and
    // storing answers are read from the fixture at the time of the call. The ports hold pointers
    // into the fixture and must not outlive it.
    SwitchStartPorts ports(bool accepted) {
        SwitchStartPorts p;
        p.isConsentAccepted = [this, accepted] {
            steps.push_back("consent?");
            return async::Future<bool>::ready(accepted);
        };
        p.showDisclosure = [this] {
            steps.push_back("disclosure");
            return async::Future<std::optional<bool>>::ready(disclosureAnswer);
        };
        p.markConsentAccepted = [this] {
            steps.push_back("mark");
            return async::Future<bool>::ready(markStored);
        };
        // Adds no step itself: the trace's own line is written to steps by its sink, which puts it
        // in order among the other calls.
        p.startTrace = [this] { trace.start(); };
        // Cues are kept in their own lists and do not appear in steps, so the tests check them
        // separately.
        p.cues = &cues;
        p.updateStatus = [this](bool start) {
            steps.push_back(start ? "update(true)" : "update(false)");
            // The controller's work outlives the tap.
            return pending.future();
        };
        return p;
    }

    async::TestLoop loop;
    std::vector<std::string> steps;
    std::vector<std::string> log;
    // Needs the loop's clock when it is constructed, so the loop has to be declared before it.
    // Each line goes to the log and also to steps, where its place among the calls can be checked.
    ConnectTrace trace{[this](std::string_view line) {
                           log.emplace_back(line);
                           steps.emplace_back(line);
                       },
                       loop.clock()};
    fakes::FakeUiCues cues;
    // Three answers are possible: accepted, cancelled, or absent when the disclosure is dismissed.
    std::optional<bool> disclosureAnswer = true;
    bool markStored = true;
    // Stays open until a test completes it, so an action that waited for the controller could not
    // finish before then.
    async::Completer<void> pending;
};

TEST_F(SwitchStartTest, ConnectPassesConsentTracesCuesAndSendsWithoutWaiting) {
    // The first argument is whether the connection is running now, and the request sent is its
    // opposite: false leads to update(true).
    auto done = handleSwitchStart(false, ports(true));
    async::runUntilIdle();
    // The controller's future is still open at this point, so a completed action proves that it
    // did not wait for it.
    ASSERT_TRUE(done.isCompleted());
    done.value();
    // The trace starts after consent and before the controller is called, so the controller's work
    // falls inside the traced time.
    EXPECT_EQ(steps, (std::vector<std::string>{"consent?", "[trace] connect tap", "update(true)"}));
    EXPECT_EQ(cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::confirm});
    EXPECT_EQ(cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::powerOn});
    pending.complete();
    async::runUntilIdle();
}

TEST_F(SwitchStartTest, DisconnectSkipsConsentAndTrace) {
    // These ports would refuse consent, so asking would add "consent?" and the disclosure to the
    // steps. A single update step shows that disconnecting never asks.
    auto done = handleSwitchStart(true, ports(false));
    async::runUntilIdle();
    ASSERT_TRUE(done.isCompleted());
    EXPECT_EQ(steps, std::vector<std::string>{"update(false)"});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::confirm});
    EXPECT_EQ(cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::powerOff});
    pending.complete();
    async::runUntilIdle();
}

TEST_F(SwitchStartTest, ConsentNotYetGivenAsksTheDisclosureAndStoresTheAnswer) {
    // Each row lists how far the action gets. Accepting is not enough: if the answer cannot be
    // stored, the action ends after "mark" and does not connect. A cancelled or dismissed
    // disclosure stores nothing.
    const struct {
        const char* name;
        std::optional<bool> answer;
        bool stored;
        bool unmounted;
        std::vector<std::string> steps;
    } rows[] = {
        {"accepted and stored",
         true,
         true,
         false,
         {"consent?", "disclosure", "mark", "[trace] connect tap", "update(true)"}},
        {"accepted but not stored", true, false, false, {"consent?", "disclosure", "mark"}},
        {"cancelled", false, true, false, {"consent?", "disclosure"}},
        {"dismissed", std::nullopt, true, false, {"consent?", "disclosure"}},
        {"the button is gone", true, true, true, {"consent?"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One fixture serves all the rows, so the records of the previous row have to go first.
        steps.clear();
        cues.haptics.clear();
        cues.sounds.clear();
        disclosureAnswer = row.answer;
        markStored = row.stored;
        SwitchStartPorts p = ports(false);
        if (row.unmounted) {
            // An empty port means there is no longer a place to show the disclosure. The action
            // must test for that before calling it, and ends without connecting.
            p.showDisclosure = {};
        }
        auto done = handleSwitchStart(false, std::move(p));
        async::runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        EXPECT_EQ(steps, row.steps);
        // The sound belongs to a request that was really sent, so it is expected only where the
        // row ends in the update. Each row starts with "consent?", so back() has an element to
        // read.
        const bool sent = row.steps.back() == "update(true)";
        EXPECT_EQ(cues.sounds.size(), sent ? 1u : 0u);
    }
    pending.complete();
    async::runUntilIdle();
}

// The ports of the application reach the real controller over the fake core.
class SwitchStartControllerTest : public controller_test::ControllerTest {};

TEST_F(SwitchStartControllerTest, ConnectReachesTheControllerAndStampsItsTrace) {
    start();
    SwitchStartPorts p = switchStartPortsFor(*controller_, *screenPorts_, [] { return true; });
    auto done = handleSwitchStart(false, std::move(p));
    // Draining the loop lets the controller finish its connect as well, so its results can be
    // checked below even though the action did not wait for them.
    async::runUntilIdle();
    ASSERT_TRUE(done.isCompleted());
    EXPECT_TRUE(logged("[trace] connect tap"));
    EXPECT_EQ(env_.cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::powerOn});
    // The connect ran through the controller: the listeners started and the run time is set.
    EXPECT_TRUE(container_->read(providers::runTimeProvider).has_value());
    EXPECT_FALSE(state_->isConnecting().value());

    // The last argument is left empty here, and the disconnect still goes through without it.
    auto stopped = handleSwitchStart(true, switchStartPortsFor(*controller_, *screenPorts_, {}));
    async::runUntilIdle();
    ASSERT_TRUE(stopped.isCompleted());
    // An absent run time is the stopped state, the reverse of the check after connecting.
    EXPECT_FALSE(container_->read(providers::runTimeProvider).has_value());
    // The cues add up over both taps, so the list shows one sound for each, in order.
    EXPECT_EQ(env_.cues.sounds,
              (std::vector<VostrelSoundCue>{VostrelSoundCue::powerOn, VostrelSoundCue::powerOff}));
}

}  // namespace
}  // namespace vostrel::pages
