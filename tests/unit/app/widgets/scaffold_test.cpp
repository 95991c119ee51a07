// The page scaffold's decisions and loadingRun, without a display, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/widgets/scaffold_model.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"

namespace vostrel::widgets {
namespace {

using namespace std::chrono_literals;

// A slot is either a control index with width 0 or a gap without an index. The given space goes
// between controls and a gap of 8 follows the last, so n controls give 2n slots, while no controls
// still give the one closing gap.
TEST(GenActionsLayout, SeparatesControlsAndEndsWithAnEightWideGap) {
    using S = ActionSlot;
    struct Row {
        const char* name;
        std::size_t controls;
        double space;
        std::vector<ActionSlot> expected;
    };
    // NaN has its own row because it compares false with every number: a test such as space < 0
    // would let it through into the layout.
    const Row rows[] = {
        {"no controls", 0, 4, {S{std::nullopt, 8}}},
        {"one control", 1, 4, {S{0, 0}, S{std::nullopt, 8}}},
        {"two with space 8", 2, 8, {S{0, 0}, S{std::nullopt, 8}, S{1, 0}, S{std::nullopt, 8}}},
        {"three with default space",
         3,
         4,
         {S{0, 0}, S{std::nullopt, 4}, S{1, 0}, S{std::nullopt, 4}, S{2, 0}, S{std::nullopt, 8}}},
        {"negative space counts as none",
         2,
         -5,
         {S{0, 0}, S{std::nullopt, 0}, S{1, 0}, S{std::nullopt, 8}}},
        {"NaN space counts as none",
         2,
         std::nan(""),
         {S{0, 0}, S{std::nullopt, 0}, S{1, 0}, S{std::nullopt, 8}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(genActionsLayout(row.controls, row.space), row.expected);
    }
}

TEST(ScaffoldLook, FollowsThemeBackgroundImageAndPlainBackground) {
    struct Row {
        const char* name;
        ScaffoldLookInput input;
        ScaffoldLook expected;
    };
    // The expected fields are, in order, page colour, mesh, image, transparent bar and body behind
    // the bar. A dark page takes kDarkPageColor even when a colour is given, as in the first row.
    // The third row differs from the second in its second input alone, and that drops both the
    // mesh and the image.
    const Row rows[] = {
        {"dark page: page colour, mesh, transparent bar, body behind it",
         {true, false, std::nullopt, 0xFF112233},
         {kDarkPageColor, true, false, true, true}},
        {"dark with an image: opaque page over the image, only the mesh seen",
         {true, false, std::string("https://example.invalid/bg.png"), std::nullopt},
         {kDarkPageColor, true, true, true, true}},
        {"dark opened from a settings row: no mesh, no image",
         {true, true, std::string("https://example.invalid/bg.png"), std::nullopt},
         {kDarkPageColor, false, false, true, true}},
        {"light plain: the given colour, default bar",
         {false, false, std::nullopt, 0xFF112233},
         {Argb{0xFF112233}, false, false, false, false}},
        {"light with an image: transparent page and bar over the image",
         {false, false, std::string(""), 0xFF112233},
         {std::nullopt, false, true, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scaffoldLook(row.input), row.expected);
    }
}

// The order is builder, fixed title, empty string. A builder that returns nullopt falls through to
// the fixed title just as a missing builder does.
TEST(ResolveTitle, BuilderTextWinsOverTheFixedTitle) {
    EXPECT_EQ(resolveTitle("Fixed", [] { return std::optional<std::string>("Built"); }), "Built");
    EXPECT_EQ(resolveTitle("Fixed", [] { return std::optional<std::string>(); }), "Fixed");
    EXPECT_EQ(resolveTitle("Fixed", {}), "Fixed");
    EXPECT_EQ(resolveTitle(std::nullopt, {}), "");
}

// Records what loadingRun does to the outside.
struct Recorder {
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> dialogs;
    std::vector<bool> loadingChanges;

    // The callbacks capture this, so the Recorder must stay in place and outlive the runner that
    // holds them. The tests declare it before the runner, which is therefore destroyed first.
    LoadingRunEffects effects() {
        LoadingRunEffects e;
        e.log = [this](const std::string& line) { log.push_back(line); };
        e.showError = [this](const std::string& title, const std::string& message) {
            dialogs.emplace_back(title, message);
        };
        e.errorTitle = [] { return std::string("Error"); };
        e.genericErrorMessage = [] { return std::string("Something went wrong"); };
        // Recognises one kind of error. For anything else nullopt tells the runner to show
        // genericErrorMessage.
        e.mapError = [](const std::string& raw) -> std::optional<std::string> {
            if (raw.find("SocketException") != std::string::npos) {
                return std::string("Network unreachable");
            }
            return std::nullopt;
        };
        return e;
    }
};

async::Future<int> valueAfter(async::Duration wait, int value) {
    co_await async::delay(wait);
    co_return value;
}

// The message is taken by value so that it lives in the coroutine frame; a reference could dangle
// by the time the delay ends and the throw reads it.
async::Future<int> failAfter(async::Duration wait, std::string message) {
    co_await async::delay(wait);
    throw std::runtime_error(message);
}

TEST(LoadingRun, SuccessShowsTheBarLogsAndReturnsTheValue) {
    async::TestLoop loop;
    Recorder rec;
    LoadingRunner runner(rec.effects());
    runner.setOnLoadingChanged([&](bool on) { rec.loadingChanges.push_back(on); });

    auto result = runner.loadingRun<int>([] { return valueAfter(2s, 42); }, "Import");
    // The flag is already set when loadingRun returns, before the loop has advanced at all.
    EXPECT_TRUE(runner.loading());
    loop.advance(2s);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value(), std::optional<int>(42));
    EXPECT_FALSE(runner.loading());
    EXPECT_EQ(rec.loadingChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(rec.log, (std::vector<std::string>{"[loadingRun] start: Import",
                                                 "[loadingRun] done: Import"}));
    EXPECT_TRUE(rec.dialogs.empty());
}

TEST(LoadingRun, FailuresEndInTheDialogAndNothing) {
    struct Row {
        const char* name;
        std::optional<std::string> title;
        std::string error;
        std::string expectedLabel;
        std::pair<std::string, std::string> expectedDialog;
    };
    const Row rows[] = {
        {"unknown error without a title",
         std::nullopt,
         "boom",
         "loadingRun",
         {"Error", "Something went wrong"}},
        {"known error with a title",
         std::string("Update"),
         "SocketException: refused",
         "Update",
         {"Update", "Network unreachable"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        async::TestLoop loop;
        Recorder rec;
        LoadingRunner runner(rec.effects());
        std::string error = row.error;
        auto result = runner.loadingRun<int>([error] { return failAfter(1s, error); }, row.title);
        loop.advance(1s);
        ASSERT_TRUE(result.isCompleted());
        // A failed task completes the run with an empty optional and not with an error, so the
        // caller checks for a value and has nothing to catch.
        EXPECT_FALSE(result.hasError());
        EXPECT_EQ(result.value(), std::nullopt);
        EXPECT_FALSE(runner.loading());
        // The log keeps the raw error text, while the dialog shows the mapped or generic message.
        // Without a title, the log label falls back to loadingRun and the dialog title to
        // errorTitle.
        EXPECT_EQ(rec.log, (std::vector<std::string>{"[loadingRun] start: " + row.expectedLabel,
                                                     "[loadingRun] error/timeout: " +
                                                         row.expectedLabel + " -> " + row.error}));
        ASSERT_EQ(rec.dialogs.size(), 1u);
        EXPECT_EQ(rec.dialogs[0], row.expectedDialog);
    }
}

TEST(LoadingRun, TaskThrowingAtOnceIsAFailureNotAnEscape) {
    async::TestLoop loop;
    Recorder rec;
    LoadingRunner runner(rec.effects());
    // This lambda has no co_ keyword, so it is an ordinary function and throws during the call,
    // before any future exists. The runner has to catch around the call as well as around the
    // wait.
    auto result = runner.loadingRun<int>(
        []() -> async::Future<int> { throw std::runtime_error("refused at once"); });
    loop.runUntilIdle();
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value(), std::nullopt);
    ASSERT_EQ(rec.dialogs.size(), 1u);
    EXPECT_FALSE(runner.loading());
}

TEST(LoadingRun, TaskPastThreeHundredSecondsTimesOutAndItsLateResultIsIgnored) {
    async::TestLoop loop;
    Recorder rec;
    LoadingRunner runner(rec.effects());
    // Completed by hand further down, so the task can answer after its run has timed out.
    async::Completer<int> late;
    auto result = runner.loadingRun<int>([late] { return late.future(); }, "Sync");
    // 299 s is still inside the limit; the next second reaches 300 and ends the run.
    loop.advance(299s);
    EXPECT_FALSE(result.isCompleted());
    EXPECT_TRUE(runner.loading());
    loop.advance(1s);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value(), std::nullopt);
    EXPECT_FALSE(runner.loading());
    ASSERT_EQ(rec.dialogs.size(), 1u);
    ASSERT_EQ(rec.log.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves the wording of the timeout error
    // after the arrow open.
    EXPECT_EQ(rec.log[1].rfind("[loadingRun] error/timeout: Sync -> ", 0), 0u) << rec.log[1];

    // A second run is in progress when the first task finally answers: nothing changes.
    auto second = runner.loadingRun<int>([] { return valueAfter(10s, 2); }, "Next");
    late.complete(7);
    loop.runUntilIdle();
    // If the late answer still ended its own run, it would clear the flag that now belongs to the
    // second one. The three log lines are the start and timeout of Sync and the start of Next.
    EXPECT_TRUE(runner.loading());
    EXPECT_EQ(rec.dialogs.size(), 1u);
    EXPECT_EQ(rec.log.size(), 3u);
    loop.advance(10s);
    EXPECT_EQ(second.value(), std::optional<int>(2));
}

TEST(LoadingRun, OverlappingRunsShareOnePlainFlag) {
    async::TestLoop loop;
    Recorder rec;
    LoadingRunner runner(rec.effects());
    auto first = runner.loadingRun<int>([] { return valueAfter(1s, 1); }, "A");
    auto second = runner.loadingRun<int>([] { return valueAfter(3s, 2); }, "B");
    // A ends after 1 s and B after 3 s. The flag is a single bool and not a count of running
    // tasks, so the end of A clears it while B is still going; B delivers its value all the same.
    loop.advance(1s);
    EXPECT_FALSE(runner.loading()) << "the first to finish hides the bar";
    EXPECT_FALSE(second.isCompleted());
    loop.advance(2s);
    EXPECT_EQ(second.value(), std::optional<int>(2));
    EXPECT_EQ(first.value(), std::optional<int>(1));
}

TEST(LoadingRun, RunOutlivingItsRunnerCompletesWithNothingAndTouchesNothing) {
    async::TestLoop loop;
    Recorder rec;
    async::Future<std::optional<int>> result;
    {
        LoadingRunner runner(rec.effects());
        // The future is declared outside the block, so it outlives the runner, which is destroyed
        // while the task is still waiting.
        result = runner.loadingRun<int>([] { return valueAfter(1s, 5); }, "Gone");
    }
    // The task itself still finishes with 5, but its runner is gone, so the value is dropped and
    // no done line is logged. A run must therefore notice that its runner has been destroyed
    // before it touches the flag or the effects.
    loop.advance(1s);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value(), std::nullopt);
    EXPECT_EQ(rec.log.size(), 1u) << "only the start line";
}

}  // namespace
}  // namespace vostrel::widgets
