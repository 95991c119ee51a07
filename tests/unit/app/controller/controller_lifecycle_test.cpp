// The application controller's start sequence, its disclaimer, deep links and small forwards,
// over the fake environment and the virtual clock.

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/common/utils.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "tests/support/controller/controller_fixture.h"

namespace vostrel::controller_test {
namespace {

using namespace std::chrono_literals;

// Asks for both signs of a finished start: the future has completed and the init provider is set.
// While the core is still awaited neither holds, and a start that ended without setting the
// provider would not count.
bool initDone(reactive::Container& container, const async::Future<void>& running) {
    return running.isCompleted() && container.read(providers::initProvider);
}

TEST_F(ControllerTest, InitShowsTrayAndWindowBeforeWaitingForTheCoreThenFinishes) {
    AppController& controller = start();
    // Collects the after-frame callbacks instead of running them, so the test decides when the
    // next frame happens and can see that none was requested early.
    std::vector<std::function<void()>> afterFrame;
    controller.setLifecycleServices(AppController::LifecycleServices{
        .afterNextFrame = [&afterFrame](std::function<void()> run) { afterFrame.push_back(run); },
    });
    // Holds the core's readiness open, which freezes the start at its fourth step while the
    // earlier ones are inspected.
    async::Completer<void> coreReady;
    core_->reply("ensureCoreReady", coreReady.future());

    async::Future<void> running = controller.init();
    loop_.runUntilIdle();
    // Steps 1 to 3 ran; step 4 waits for the core.
    EXPECT_EQ(env_.tray.menus.size(), 1u);
    EXPECT_EQ(env_.window.calls, std::vector<std::string>{"show"});
    const auto operations = core_->operations();
    // Guards the two index reads below. It is a lower bound, as the order of the first two
    // operations is what matters here.
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[0], "setHost");
    EXPECT_EQ(operations[1], "ensureCoreReady");
    EXPECT_FALSE(running.isCompleted());
    EXPECT_FALSE(container_->read(providers::initProvider));
    EXPECT_TRUE(afterFrame.empty());

    coreReady.complete();
    loop_.runUntilIdle();
    EXPECT_TRUE(initDone(*container_, running));
    // The core step ended (with its setup line, or the failure of a part joined later) before the
    // status step, and nothing asked the user anything.
    const long core = std::max(lineOf("[boot] core-init"), lineOf("init: _initCore failed"));
    // lineOf is negative for a line that was not printed, so the larger of the two positions picks
    // whichever ending the core step had; if both are absent the test stops here.
    ASSERT_GE(core, 0);
    const long status = lineOf("init: _initStatus failed/timed out");
    // This line is printed when the status step fails or times out, so there is an order to
    // compare just in that case.
    if (status >= 0) {
        EXPECT_LT(core, status);
    }
    EXPECT_TRUE(env_.dialogs.commonDialogs.empty());
    EXPECT_TRUE(env_.dialogs.messages.empty());
    EXPECT_FALSE(env_.window.closed);

    // The move of the subscription secrets waits for the frame after the start.
    ASSERT_EQ(afterFrame.size(), 1u);
    // Plays the frame by hand. The deferred work starts here and gets its own run of the loop
    // before the log is checked.
    afterFrame[0]();
    loop_.runUntilIdle();
    EXPECT_FALSE(logged("[migrateProfileUrlsIfNeeded] deferred: "));
}

TEST_F(ControllerTest, SilentLaunchKeepsTheWindowHiddenThroughTheWholeStart) {
    Config config = accepted();
    config.appSetting.silentLaunch = true;
    AppController& controller = start(config);
    async::Future<void> running = controller.init();
    // Virtual time, so the long wait costs nothing; it lets the timers of the start run out before
    // the window is judged.
    loop_.advance(30s);
    EXPECT_TRUE(initDone(*container_, running));
    EXPECT_TRUE(env_.window.calls.empty());
    EXPECT_FALSE(env_.window.visible);
}

TEST_F(ControllerTest, ABootFailureShowsTheErrorDialogWithItsPhaseAndTheStartGoesOn) {
    AppController& controller = start();
    // The cause is wrapped in a boot exception that carries the phase, which is how the phase can
    // reach the copied log text.
    core_->fail("ensureCoreReady",
                std::make_exception_ptr(CoreBootException(
                    CoreBootPhase::spawning, 1, 1,
                    std::make_exception_ptr(std::runtime_error("no such file")))));
    // Queued before the start, since the dialog opens during it. Both presses go to the same
    // dialog: one dialog is counted below, so copying does not close it.
    env_.dialogs.presses.push_back({"Copy logs", "OK"});

    async::Future<void> running = controller.init();
    loop_.advance(30s);
    EXPECT_TRUE(initDone(*container_, running));
    EXPECT_TRUE(logged("init: CoreBootException core readiness failed (UI stays usable): "));
    // A boot failure is handled inside the core step: it reaches neither the step's general
    // failure line nor the line for a completed setup.
    EXPECT_FALSE(logged("init: _initCore failed"));
    EXPECT_FALSE(logged("[boot] core-init"));
    ASSERT_EQ(env_.dialogs.commonDialogs.size(), 1u);
    EXPECT_EQ(env_.dialogs.commonDialogs[0].title, "Error");
    // The copied bundle names the phase that failed.
    async::Future<std::optional<std::string>> copied = env_.clipboard.readText();
    const std::optional<std::string> bundle = copied.value();
    ASSERT_TRUE(bundle.has_value());
    EXPECT_NE(bundle->find("spawn"), std::string::npos) << *bundle;
    // The tray still works without a core.
    EXPECT_EQ(env_.tray.menus.size(), 1u);
}

// On a machine with only loopback nothing ever reports a network change: the intranet card spun
// for good. The start reads the address once; after the settle time the card has its value (the
// "no network" text for an empty one).
TEST_F(ControllerTest, TheStartReadsTheLocalAddressOnceWithoutWaitingForANetworkChange) {
    AppController& controller = start();
    // Without this check, an address already present before the start would make the test pass for
    // the wrong reason.
    ASSERT_EQ(container_->read(providers::localIpProvider), std::nullopt);
    async::Future<void> running = controller.init();
    // Advances by the settle time alone, so the address has to be there at that point and not
    // merely by the end of the start.
    loop_.advance(AppController::kLocalIpSettle);
    EXPECT_EQ(container_->read(providers::localIpProvider),
              std::optional<std::string>(env_->utils().getLocalIpAddress()));
    loop_.advance(30s);
    EXPECT_TRUE(initDone(*container_, running));
}

TEST_F(ControllerTest, WithAutoRunOffTheStartDisconnectsAndAsksForOneExitAddressCheck) {
    AppController& controller = start();
    async::Future<void> running = controller.init();
    loop_.advance(30s);
    EXPECT_TRUE(initDone(*container_, running));
    EXPECT_FALSE(logged("init: _initStatus failed/timed out"));
    // Exactly one: the disconnect at the start and the start itself must not each ask for a check.
    EXPECT_EQ(container_->read(providers::checkIpNumProvider), 1);
    EXPECT_FALSE(container_->read(providers::runTimeProvider).has_value());
}

TEST_F(ControllerTest, TheDisclaimerComesAfterTheCoreAndStatusStepsAndDecidesTheStart) {
    struct Row {
        const char* name;
        std::vector<std::string> presses;
        bool accepted;
        bool exited;
    };
    const std::vector<Row> rows = {
        {"Agree stores the acceptance", {"Agree"}, true, false},
        {"Exit ends the application", {"Exit"}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A plain Config has not accepted the disclaimer, so the start has to ask.
        Config config;
        // Fixes the language for the labels checked below, and serves as a second setting that
        // must survive when the acceptance is stored.
        config.appSetting.locale = "en";
        AppController& controller = start(config);
        env_.window.calls.clear();
        env_.window.closed = false;
        env_.dialogs.commonDialogs.clear();
        // With the core held back, the empty dialog list below shows that the disclaimer waits for
        // the core step and does not just happen to come later.
        async::Completer<void> coreReady;
        core_->reply("ensureCoreReady", coreReady.future());
        env_.dialogs.presses.push_back(row.presses);

        async::Future<void> running = controller.init();
        loop_.runUntilIdle();
        EXPECT_TRUE(env_.dialogs.commonDialogs.empty());
        coreReady.complete();
        loop_.advance(30s);

        ASSERT_EQ(env_.dialogs.commonDialogs.size(), 1u);
        const CommonDialogRequest& dialog = env_.dialogs.commonDialogs[0];
        EXPECT_EQ(dialog.title, "Disclaimer");
        // It cannot be closed by tapping outside, so the start goes on through one of the two
        // answers.
        EXPECT_FALSE(dialog.dismissible);
        ASSERT_EQ(dialog.actions.size(), 2u);
        EXPECT_EQ(dialog.actions[0].label, "Exit");
        EXPECT_EQ(dialog.actions[1].label, "Agree");
        EXPECT_EQ(state_->config().appSetting.disclaimerAccepted, row.accepted);
        // Only the acceptance changed.
        EXPECT_EQ(state_->config().appSetting.locale, std::optional<std::string>("en"));
        EXPECT_EQ(env_.window.closed, row.exited);
        // "destroy" as the last core operation shows that the full exit ran, not just a window
        // close. The list cannot be empty, as the start has already called the core.
        EXPECT_EQ(core_->operations().back() == "destroy", row.exited);
        EXPECT_TRUE(running.isCompleted());
        root_.reset();
    }
}

TEST_F(ControllerTest, TheReadOnlyDisclaimerAnswersTrueAndChangesNothing) {
    // Starts from a configuration without the acceptance, so a read-only view that stored it by
    // mistake would be noticed.
    AppController& controller = start(Config{});
    struct Row {
        const char* name;
        std::vector<std::string> presses;
    };
    const std::vector<Row> rows = {{"closed with Close", {"Close"}}, {"tapped outside", {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty list of presses stands for a tap outside, which this form allows because it is
        // dismissible.
        env_.dialogs.presses.push_back(row.presses);
        async::Future<bool> shown = controller.showDisclaimer(true);
        loop_.runUntilIdle();
        // True in both rows, so in read-only mode the answer is no sign of consent; the stored
        // setting is checked separately below.
        EXPECT_TRUE(shown.value());
        EXPECT_TRUE(env_.dialogs.commonDialogs.back().dismissible);
        EXPECT_EQ(env_.dialogs.commonDialogs.back().actions.size(), 1u);
        EXPECT_FALSE(state_->config().appSetting.disclaimerAccepted);
    }
}

TEST_F(ControllerTest, ADeepLinkShowsTheWindowFirstThenAsksAndARefusalAddsNothing) {
    AppController& controller = start();
    // The link handler has to be installed before the first link is delivered.
    controller.initLink();
    env_.dialogs.answers.push_back(false);
    env_.links.deliver("vostrel://install-config?url=https%3A%2F%2Fsub.example%2Fa");
    loop_.runUntilIdle();
    EXPECT_EQ(env_.window.calls, std::vector<std::string>{"show"});
    ASSERT_EQ(env_.dialogs.messages.size(), 1u);
    EXPECT_EQ(env_.dialogs.messages[0].title, std::optional<std::string>("Add Profile"));
    EXPECT_EQ(env_.dialogs.messages[0].text, "Adding profile from https://sub.example/a");
    // A refusal is a normal outcome and must not be logged as a failure.
    EXPECT_FALSE(logged("[link] adding the profile failed"));
    EXPECT_TRUE(state_->config().profiles.empty());

    // A link that is not a web address never reaches the question.
    env_.links.deliver("vostrel://install-config?url=file%3A%2F%2F%2Fetc%2Fpasswd");
    loop_.runUntilIdle();
    EXPECT_EQ(env_.dialogs.messages.size(), 1u);
}

TEST_F(ControllerTest, ALinkDeliveredAgainWhileItsQuestionIsOpenAsksOnce) {
    AppController& controller = start();
    controller.initLink();
    // Keeps each question unanswered, so the repeated deliveries below arrive while the first one
    // is still open.
    env_.dialogs.messagesStayOpen = true;
    const std::string link = "vostrel://install-config?url=https%3A%2F%2Fsub.example%2Fa";
    // The loop runs after every delivery, so each repeat is handled on its own and is not merged
    // with others still waiting in the queue.
    for (int i = 0; i < 50; ++i) {
        env_.links.deliver(link);
        loop_.runUntilIdle();
    }
    // Another link is its own question.
    env_.links.deliver("vostrel://install-config?url=https%3A%2F%2Fsub.example%2Fb");
    loop_.runUntilIdle();
    // Fifty deliveries of the first link give one question and the second link gives another: 2 in
    // all.
    EXPECT_EQ(env_.dialogs.messages.size(), 2u);
    EXPECT_TRUE(logged("[link] already asking about this link"));

    // Once answered, the same link asks again.
    env_.dialogs.answerOpenMessages(false);
    loop_.runUntilIdle();
    env_.links.deliver(link);
    loop_.runUntilIdle();
    // Two earlier questions plus this one. Answering must forget the link, or a user who refused
    // once could not open it again.
    EXPECT_EQ(env_.dialogs.messages.size(), 3u);
    EXPECT_TRUE(state_->config().profiles.empty());
}

TEST_F(ControllerTest, SmallForwardsSetTheirRuntimeProviders) {
    AppController& controller = start();
    controller.backBlock();
    EXPECT_TRUE(container_->read(providers::backBlockProvider));
    controller.unBackBlock();
    EXPECT_FALSE(container_->read(providers::backBlockProvider));
    controller.toPage(PageLabel::tools);
    EXPECT_EQ(container_->read(providers::currentPageLabelProvider), PageLabel::tools);
    controller.updateBrightness(Brightness::dark);
    EXPECT_EQ(container_->read(providers::appBrightnessProvider),
              std::optional<Brightness>(Brightness::dark));
    controller.addLog(Log::app("hello"));
    EXPECT_EQ(state_->appState().logs->size(), 1u);

    // The autostart toggle changes that setting alone.
    const AppSettingProps before = state_->config().appSetting;
    controller.updateAutoLaunch();
    // A copy of the old settings with one field flipped; comparing the whole struct catches a
    // change to any other setting.
    AppSettingProps expected = before;
    expected.autoLaunch = !before.autoLaunch;
    EXPECT_EQ(state_->config().appSetting, expected);
}

TEST_F(ControllerTest, SavePreferencesDebounceWritesOnce600msAfterTheLastCall) {
    AppController& controller = start();
    // The start may already have written to the store, so later counts are compared with this
    // baseline.
    const int writesBefore = env_.preferenceStore->writes;
    controller.savePreferencesDebounce();
    loop_.advance(400ms);
    // Restarts the wait. The first call alone would have fired at 600 ms; the second, made at 400
    // ms, moves the write to 1000 ms, so at 999 ms there is still none.
    controller.savePreferencesDebounce();
    loop_.advance(599ms);
    EXPECT_EQ(env_.preferenceStore->writes, writesBefore);
    EXPECT_FALSE(logged("save preferences"));
    loop_.advance(1ms);
    EXPECT_TRUE(logged("save preferences"));
    EXPECT_GT(env_.preferenceStore->writes, writesBefore);
    EXPECT_TRUE(env_.preferenceStore->values().count("config") > 0);
}

TEST_F(ControllerTest, CheckAppUpdateOnResumeWaitsForTheEndOfTheStart) {
    AppController& controller = start();
    int checks = 0;
    controller.setLifecycleServices(AppController::LifecycleServices{
        .appUpdateAutoCheck =
            [&checks] {
                ++checks;
                return async::Future<bool>::ready(false);
            },
    });
    // A resume before the start has finished is dropped, not queued: after the start the count is
    // 1, where a remembered request would have made it 2.
    controller.checkAppUpdateOnResume();
    EXPECT_EQ(checks, 0);
    async::Future<void> running = controller.init();
    loop_.advance(30s);
    ASSERT_TRUE(running.isCompleted());
    EXPECT_EQ(checks, 1);  // the start's own check
    controller.checkAppUpdateOnResume();
    // Counted without running the loop again, so after the start the check is launched directly
    // within the call.
    EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace vostrel::controller_test
