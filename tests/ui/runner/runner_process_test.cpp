// The runner as a program: test bundles around a copy of the built runner, with the report
// application library in the place of the real one, each test on a session bus of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ui/process_harness.h"

namespace vostrel::runner::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The plugin classes in the order the runner registers them.
const std::vector<std::string> kPluginOrder = {
    "AccentColorPlugin",
    "FileSelectorPlugin",
    "JavaScriptEnginePlugin",
    "SecureStoragePlugin",
    "ApplicationNotifierPlugin",
    "HotKeysPlugin",
    "DisplaysPlugin",
    "TrayPlugin",
    "UrlLauncherPlugin",
    "WindowManagerPlugin",
};

// Fixture for tests that start the runner as a real process. A test builds a bundle under its own
// temporary directory, launches the runner from it with a private bus address, and then judges it
// by exit status, output and the JSON events that the report library wrote. A script name passed
// through the environment tells that library how to behave.
class RunnerProcessTest : public ::testing::Test {
  protected:
    // The bus is set up inside the temporary directory, so temp_ must already exist when bus_ is
    // constructed.
    RunnerProcessTest() : bus_(temp_.path()) {}

    // Answers an empty path when the variable is unset, so nothing fails here; the trouble shows
    // only once a caller uses the path.
    fs::path builtBundle() const {
        const char* dir = std::getenv("VOSTREL_BUNDLE_DIR");
        return dir != nullptr ? fs::path(dir) : fs::path();
    }

    // The copy lands in a subdirectory called `name`, so bundles with different contents in one
    // test need different names, as "broken-0" and "broken-1" have.
    fs::path bundle(const std::string& name, const BundleOptions& options) {
        return makeBundle(builtBundle(), temp_.path() / name, options);
    }
    fs::path reportBundle(const std::string& name, bool icon = true) {
        return bundle(name, {VOSTREL_TEST_REPORT_APP, icon});
    }

    // Starts the runner on this test's bus; the report app writes to `report`.
    std::unique_ptr<Process> launch(const fs::path& runner, const std::vector<std::string>& args,
                                    const fs::path& report, const std::string& script,
                                    const std::string& name,
                                    std::map<std::string, std::string> extra = {}) {
        // Defaults for a run: this test's own bus, the X11 backend, and the two variables that
        // steer the report library.
        std::map<std::string, std::string> environment{
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"GDK_BACKEND", "x11"},
            {"VOSTREL_TEST_REPORT", report.string()},
            {"VOSTREL_TEST_SCRIPT", script},
        };
        // Applied last, so a caller's value replaces a default with the same key. The
        // refused-registration test swaps the bus address this way. The loop variable is a
        // non-const reference so that the values can be moved out.
        for (auto& [key, value] : extra) {
            environment[key] = std::move(value);
        }
        return std::make_unique<Process>(runner, args, environment, temp_.path(), name);
    }

    // Runs the runner once with the "quit" script and answers its one entry report.
    json runToEnd(const fs::path& runner, const std::vector<std::string>& args,
                  const std::string& name, std::map<std::string, std::string> extra = {}) {
        // The report is named after the run, which keeps several runs in one test apart and lets a
        // caller find the file again afterwards.
        const fs::path report = temp_.path() / (name + ".jsonl");
        auto process = launch(runner, args, report, "quit", name, std::move(extra));
        const auto status = process->waitForExit();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A missing status fails as well, since an empty optional never equals 0.
        EXPECT_EQ(status, std::optional<int>(0)) << process->standardError();
        const auto entries = eventsNamed(readReport(report), "entry");
        EXPECT_EQ(entries.size(), 1u) << process->standardError();
        // Without an entry, front() would be undefined, so an empty object is returned. Every
        // value() lookup then yields its default, and for that reason callers pass defaults that
        // differ from what they expect, such as true for "windowVisible" when false is right.
        return entries.empty() ? json::object() : entries.front();
    }

    // An unset DISPLAY becomes an empty string, because a std::string must not be built from a
    // null pointer.
    static std::string display() {
        const char* name = std::getenv("DISPLAY");
        return name != nullptr ? name : "";
    }

    // Keep this before bus_. Members are constructed in declaration order and destroyed in
    // reverse, so the directory is there before the bus starts and outlasts it.
    TempDir temp_;
    PrivateBus bus_;
};

// Runs the same bundle once per row and compares the whole argument list, so a lost empty
// argument, a split blank or an added program name would each fail.
TEST_F(RunnerProcessTest, EntryArgumentsArriveInOrderWithoutTheProgramName) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"no arguments", {}},
        {"flags, a blank inside and an empty one",
         {"--ci-e2e-plan", "/tmp/plan one.json", "", "--silent"}},
        {"non-ASCII", {"\xd0\xbf\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c"}},
    };
    const fs::path runner = reportBundle("bundle");
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter gives the runs the names args-0, args-1 and args-2, and with them separate
        // report files.
        const json entry = runToEnd(runner, row.args, "args-" + std::to_string(run++));
        // The default is a JSON null, while the row without arguments expects an empty array. A
        // report that lacks "args" therefore fails even there.
        EXPECT_EQ(entry.value("args", json()), json(row.args));
        EXPECT_EQ(entry.value("argvTerminated", false), true);
    }
}

// One run is enough, because the report describes the state the application finds at the moment
// its entry function is called.
TEST_F(RunnerProcessTest, WindowViewAndPluginsAreSetUpBeforeTheApplicationStarts) {
    const json entry = runToEnd(reportBundle("bundle"), {}, "window");
    EXPECT_EQ(entry.value("applicationType", ""), "MyApplication");
    EXPECT_EQ(entry.value("applicationId", ""), "app.vostrel");
    EXPECT_EQ(entry.value("programName", ""), "app.vostrel");
    EXPECT_EQ(entry.value("windows", 0), 1);
    // Mapped at 1280 x 720, the window visibly shrank to the application's 450 x 720 a moment
    // later: it has that size from the start.
    EXPECT_EQ(entry.value("defaultSize", json()), json({450, 720}));
    // The application library shows the window once it has placed it (or keeps it hidden).
    EXPECT_EQ(entry.value("windowVisible", true), false);
    EXPECT_EQ(entry.value("viewIsChild", false), true);
    EXPECT_EQ(entry.value("viewVisible", false), true);
    EXPECT_EQ(entry.value("viewHasFocus", false), true);
    EXPECT_EQ(entry.value("icon", false), true);
    // The 256 px asset goes to the window manager at the sizes it draws, not whole.
    EXPECT_EQ(entry.value("iconSizes", json()), json({16, 32, 48, 64, 128}));
    // Compared as arrays, so the order counts as well as the set of names; a change to the
    // runner's registration order needs the same change in kPluginOrder.
    EXPECT_EQ(entry.value("plugins", json()), json(kPluginOrder));
    EXPECT_EQ(entry.value("pluginNamesMatch", false), true);
    // Xvfb runs no window manager: X11 without "GNOME Shell" keeps the plain title.
    EXPECT_EQ(entry.value("headerBar", true), false);
    EXPECT_EQ(entry.value("title", json()), "Vostrel");
}

// The argument is there to show that the start still reaches the application in full, not merely
// that the process survives.
TEST_F(RunnerProcessTest, MissingIconLeavesTheProgramWorkingWithoutAnIcon) {
    const json entry = runToEnd(reportBundle("no-icon", /*icon=*/false), {"--x"}, "no-icon");
    EXPECT_EQ(entry.value("icon", true), false);
    EXPECT_EQ(entry.value("windowVisible", true), false);
    EXPECT_EQ(entry.value("title", json()), "Vostrel");
    EXPECT_EQ(entry.value("args", json()), json({"--x"}));
}

// Both processes write to the same report file, so a single "entry" event in it proves that the
// second one never started the application.
TEST_F(RunnerProcessTest, SecondLaunchPresentsTheFirstWindowAndKeepsItsArguments) {
    const fs::path runner = reportBundle("bundle");
    const fs::path report = temp_.path() / "single.jsonl";
    auto first = launch(runner, {"--first"}, report, "hide-until-presented", "first");
    // The second launch must wait until the first window is really hidden, otherwise the later
    // "map" event would not show that the activation brought it back.
    ASSERT_TRUE(pollUntil([&] { return !eventsNamed(readReport(report), "hidden").empty(); }))
        << first->standardError();

    auto second = launch(runner, {"--second"}, report, "quit", "second");
    EXPECT_EQ(second->waitForExit(), std::optional<int>(0)) << second->standardError();

    // The hidden window comes back; the first process then closes it and ends normally.
    ASSERT_TRUE(pollUntil([&] { return !eventsNamed(readReport(report), "map").empty(); }))
        << first->standardError();
    EXPECT_EQ(first->waitForExit(), std::optional<int>(0)) << first->standardError();

    const auto events = readReport(report);
    const auto entries = eventsNamed(events, "entry");
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().value("args", json()), json({"--first"}));
    const auto activations = eventsNamed(events, "activate");
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations.front().value("windows", 0), 1);
    // Searches the raw text and not just the parsed entry, so the second process's argument is
    // caught in whatever event it might turn up.
    EXPECT_EQ(readFile(report).find("--second"), std::string::npos);
}

// The second launch mixes four arguments: a flag, a vostrel link, an ordinary https address and a
// clash link. Only the two links with an application scheme may reach the first process, which
// must not see a second entry.
TEST_F(RunnerProcessTest, LaterLaunchHandsOnlyItsLinksToTheRunningInstance) {
    const std::string vostrelLink = "vostrel://install-config?url=https%3A%2F%2Fsub.example%2Fa";
    // Near the kernel's limit for one argument, so the link travels the bus in one piece.
    const std::string longClashLink =
        "clash://install-config?url=https%3A%2F%2Fsub.example%2F" + std::string(120000, 'b');
    const fs::path runner = reportBundle("bundle");
    const fs::path report = temp_.path() / "links.jsonl";
    auto first = launch(runner, {"--first"}, report, "hide-until-presented", "first");
    // As in the test above, the links have to meet a window that is already hidden, so that "map"
    // can only come from their arrival.
    ASSERT_TRUE(pollUntil([&] { return !eventsNamed(readReport(report), "hidden").empty(); }))
        << first->standardError();

    auto second = launch(runner, {"--second", vostrelLink, "https://plain.example/", longClashLink},
                         report, "quit", "second");
    EXPECT_EQ(second->waitForExit(), std::optional<int>(0)) << second->standardError();

    // The hidden window comes forward for the links; the first process then ends normally.
    ASSERT_TRUE(pollUntil([&] { return !eventsNamed(readReport(report), "map").empty(); }))
        << first->standardError();
    EXPECT_EQ(first->waitForExit(), std::optional<int>(0)) << first->standardError();

    const auto events = readReport(report);
    ASSERT_EQ(eventsNamed(events, "entry").size(), 1u);
    EXPECT_EQ(eventsNamed(events, "entry").front().value("args", json()), json({"--first"}));
    std::vector<std::string> links;
    for (const auto& event : eventsNamed(events, "link")) {
        links.push_back(event.value("link", ""));
    }
    // Comparing the whole vector checks three things at once: the order given on the command line,
    // no duplicates, and the long link arriving without being cut.
    EXPECT_EQ(links, (std::vector<std::string>{vostrelLink, longClashLink}));
    const std::string text = readFile(report);
    EXPECT_EQ(text.find("--second"), std::string::npos);
    EXPECT_EQ(text.find("plain.example"), std::string::npos);
}

// A link on the first launch shows up twice: it stays in the entry arguments, and it is also
// delivered as a "link" event.
TEST_F(RunnerProcessTest, LinkOnTheFirstLaunchWaitsForTheApplicationsListener) {
    const std::string link = "pumvale://install-config?url=https%3A%2F%2Fsub.example%2Fp";
    const json entry = runToEnd(reportBundle("bundle"), {"--x", link}, "first-link");
    EXPECT_EQ(entry.value("args", json()), json({"--x", link}));
    // This is the path runToEnd made from the run name "first-link"; the two have to change
    // together.
    const auto linkEvents = eventsNamed(readReport(temp_.path() / "first-link.jsonl"), "link");
    ASSERT_EQ(linkEvents.size(), 1u);
    EXPECT_EQ(linkEvents.front().value("link", ""), link);
}

// A second bus that denies the application name stands beside the fixture's ordinary one, and the
// override in the environment sends the runner to it.
TEST_F(RunnerProcessTest, FailedBusRegistrationWarnsAndExitsWithStatus1) {
    const PrivateBus refusingBus(temp_.path(), /*denyApplicationName=*/true);
    const fs::path report = temp_.path() / "refused.jsonl";
    auto process = launch(reportBundle("bundle"), {"--x"}, report, "quit", "refused",
                          {{"DBUS_SESSION_BUS_ADDRESS", refusingBus.address()}});
    // An exact status, so a crash or a run that never ends does not pass for the orderly failure.
    EXPECT_EQ(process->waitForExit(), std::optional<int>(1));
    const std::string error = process->standardError();
    EXPECT_NE(error.find("Failed to register: "), std::string::npos) << error;
    EXPECT_NE(error.find("app.vostrel"), std::string::npos) << error;
    // No window, no application library.
    EXPECT_FALSE(fs::exists(report));
}

// Two ways for the application to be unusable: no library at all, and one that loads but lacks the
// entry function. In both the runner has to say so on standard error, still show its titled window
// and keep running.
TEST_F(RunnerProcessTest, BrokenApplicationLibraryIsReportedAndTheWindowStays) {
    struct Row {
        const char* name;
        std::optional<fs::path> appLibrary;
        const char* message;
    };
    const Row rows[] = {
        {"library missing", std::nullopt, "cannot load the application library: "},
        {"no entry function", fs::path(VOSTREL_TEST_BROKEN_APP),
         "has no entry function vostrel_app_entry"},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "broken-" + std::to_string(run++);
        const fs::path runner = bundle(name, {row.appLibrary, true});
        // The script is empty because no application code gets as far as reading it.
        auto process = launch(runner, {}, temp_.path() / (name + ".jsonl"), "", name);
        // Polled, since the process does not end and its output can come at any time after the
        // launch.
        EXPECT_TRUE(pollUntil([&] {
            return process->standardError().find(row.message) != std::string::npos;
        })) << process->standardError();
        // Waits only until some window title is there; the exact text is compared afterwards, so a
        // wrong title is reported as a mismatch and not as a time-out.
        EXPECT_TRUE(
            pollUntil([&] { return shownWindowTitle(display(), process->pid()).has_value(); }));
        EXPECT_EQ(shownWindowTitle(display(), process->pid()),
                  std::optional<std::string>("Vostrel"));
        EXPECT_TRUE(process->running());
        // The runner would otherwise stay open, as nothing in this run tells it to quit.
        process->terminate();
    }
}

// Each row publishes a different window manager name on a separate display and starts the runner
// against it, so the name is read from X11 and not passed in.
TEST_F(RunnerProcessTest, TitleBarFollowsTheX11WindowManager) {
    struct Row {
        const char* name;
        std::optional<std::string> windowManager;
        bool headerBar;
    };
    const Row rows[] = {
        {"GNOME Shell keeps the header bar", "GNOME Shell", true},
        {"another window manager gets the plain title", "KWin", false},
        {"a window manager without a name gets the plain title", std::nullopt, false},
    };
    // A display of its own keeps the invented window manager names away from the one the other
    // tests use.
    const PrivateDisplay privateDisplay(temp_.path());
    const fs::path runner = reportBundle("bundle");
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for one row only, so it is gone before the next row sets up its own name.
        const FakeWindowManagerName windowManager(privateDisplay.name(), row.windowManager);
        const json entry = runToEnd(runner, {}, "wm-" + std::to_string(run++),
                                    {{"DISPLAY", privateDisplay.name()}});
        // The default is the opposite of the expected value, so a report without "headerBar" fails
        // in the rows that expect true and in those that expect false.
        EXPECT_EQ(entry.value("headerBar", !row.headerBar), row.headerBar);
        // With a header bar the title is read from the bar itself, otherwise from the window.
        if (row.headerBar) {
            EXPECT_EQ(entry.value("headerBarTitle", json()), "Vostrel");
            EXPECT_EQ(entry.value("closeButton", false), true);
        } else {
            EXPECT_EQ(entry.value("title", json()), "Vostrel");
        }
    }
}

// The one test that runs the built bundle in place, without a copy and without the report library.
// It therefore looks from outside: at the window title and at standard output.
TEST_F(RunnerProcessTest, BuiltBundleShowsTheVostrelWindowAndStartsTheApplication) {
#ifndef VOSTREL_TEST_HAS_APP_LIBRARY
    // Returns from the test at once, so nothing below runs in a build without the application
    // library.
    GTEST_SKIP() << "the app area is not configured, so the bundle has no application library";
#endif
    auto process =
        launch(builtBundle() / "vostrel", {"--x", "y z"}, temp_.path() / "real.jsonl", "", "real");
    EXPECT_TRUE(pollUntil([&] { return shownWindowTitle(display(), process->pid()).has_value(); }))
        << process->standardError();
    EXPECT_EQ(shownWindowTitle(display(), process->pid()), std::optional<std::string>("Vostrel"));
    // The count and the quotes show that "y z" arrived as one argument; split at the blank it
    // would be logged as three.
    const std::string expected = R"([vostrel] [boot] entry arguments (2): "--x" "y z")";
    EXPECT_TRUE(pollUntil([&] {
        return process->standardOutput().find(expected) != std::string::npos;
    })) << process->standardOutput();
    EXPECT_TRUE(process->running());
    process->terminate();
}

}  // namespace
}  // namespace vostrel::runner::testing
