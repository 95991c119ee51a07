// The client's start-up as a program: the built bundle (runner, application library, stand-in
// core) under Xvfb with a private home, each launch on a session bus of its own so that only the
// client's own single-instance lock decides between two launches.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ui/process_harness.h"

namespace vostrel::runner::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShown = "[vostrel] [boot] application shown";

// The processes whose environment hands the core `home` as its only safe path.
std::vector<int> coresServing(const fs::path& home) {
    const std::string wanted = "SAFE_PATHS=" + home.string();
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == wanted) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

class StartupProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("VOSTREL_BUNDLE_DIR");
        ASSERT_NE(dir, nullptr);
        program_ = fs::path(dir) / "vostrel";
        ASSERT_TRUE(fs::exists(program_)) << program_;
        ASSERT_TRUE(fs::exists(fs::path(dir) / "VostrelCore"));
        const char* display = std::getenv("DISPLAY");
        ASSERT_NE(display, nullptr) << "runs under scripts/with-desktop";
        display_ = display;
        fs::create_directories(home());
    }

    fs::path home() const { return temp_.path() / "home"; }
    // The client's application-support directory under the private home.
    fs::path supportDir() const { return home() / ".local/share/app.vostrel"; }

    // Starts the bundle's program on a bus of its own with the private home.
    Process& launch(const std::string& name, std::map<std::string, std::string> extra = {}) {
        const fs::path busDir = temp_.path() / ("bus-" + name);
        fs::create_directories(busDir);
        buses_.push_back(std::make_unique<PrivateBus>(busDir));
        std::map<std::string, std::string> environment{
            {"DBUS_SESSION_BUS_ADDRESS", buses_.back()->address()},
            {"GDK_BACKEND", "x11"},
            {"HOME", home().string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_CACHE_HOME", (home() / ".cache").string()},
        };
        for (auto& [key, value] : extra) {
            environment[key] = std::move(value);
        }
        processes_.push_back(std::make_unique<Process>(program_, std::vector<std::string>{},
                                                       environment, temp_.path(), name));
        return *processes_.back();
    }

    bool printed(Process& process, const std::string& text) {
        return pollUntil([&] { return process.standardOutput().find(text) != std::string::npos; });
    }

    bool windowShown(Process& process) {
        return pollUntil([&] { return shownWindowTitle(display_, process.pid()).has_value(); });
    }

    TempDir temp_;
    fs::path program_;
    std::string display_;
    std::vector<std::unique_ptr<PrivateBus>> buses_;
    std::vector<std::unique_ptr<Process>> processes_;
};

TEST_F(StartupProcessTest, TheStartLogsItsStepsInOrderAndShowsTheWindowWithTheCoreRunning) {
    Process& client = launch("first");
    ASSERT_TRUE(printed(client, kShown)) << client.standardOutput() << client.standardError();
    EXPECT_TRUE(windowShown(client));
    EXPECT_EQ(shownWindowTitle(display_, client.pid()), std::optional<std::string>("Vostrel"));

    const std::string out = client.standardOutput();
    const std::vector<std::string> inOrder = {
        "[vostrel] [boot] entry arguments (0):",
        "[vostrel] [core-bridge] generation=1 bridge=0",
        kShown,
    };
    std::size_t from = 0;
    for (const auto& line : inOrder) {
        SCOPED_TRACE(line);
        const auto at = out.find(line, from);
        ASSERT_NE(at, std::string::npos) << out;
        from = at + line.size();
    }
    EXPECT_EQ(out.find("core bridge not ready"), std::string::npos) << out;
    EXPECT_TRUE(pollUntil([&] { return coresServing(supportDir()).size() == 1; }))
        << "the core process starts with the client";
    EXPECT_TRUE(fs::exists(supportDir() / "vostrel.lock"));
    EXPECT_TRUE(client.running());
    client.terminate();
}

// The window used to appear with every start: the runner showed it before the application had
// read the setting.
TEST_F(StartupProcessTest, ASilentStartKeepsTheWindowHiddenThroughTheWholeStart) {
    fs::create_directories(supportDir());
    std::ofstream(supportDir() / "shared_preferences.json")
        << R"({"config":"{\"appSetting\":{\"silentLaunch\":true,\"disclaimerAccepted\":true}}"})";
    Process& client = launch("silent");
    // The controller's start has passed the step that shows the window and brought up the core.
    ASSERT_TRUE(printed(client, "[vostrel] [boot] core-init"))
        << client.standardOutput() << client.standardError();
    EXPECT_EQ(shownWindowTitle(display_, client.pid()), std::nullopt);
    EXPECT_TRUE(pollUntil([&] { return coresServing(supportDir()).size() == 1; }));
    EXPECT_TRUE(client.running());
    client.terminate();
}

TEST_F(StartupProcessTest, ACoreThatNeverConnectsBackDoesNotKeepTheWindowFromShowing) {
    Process& client = launch("silent-core", {{"VOSTREL_CORE_SCENARIO", "connect=never"}});
    ASSERT_TRUE(printed(client, kShown)) << client.standardOutput() << client.standardError();
    EXPECT_TRUE(windowShown(client));
    EXPECT_TRUE(client.running());
    client.terminate();
}

TEST_F(StartupProcessTest, AStartWithTheCoreProgramMissingStillShowsTheWindow) {
    const fs::path built = program_.parent_path();
    program_ = makeBundle(built, temp_.path() / "coreless",
                          BundleOptions{built / "lib/libvostrel_app.so", true});
    ASSERT_FALSE(fs::exists(program_.parent_path() / "VostrelCore"));
    Process& client = launch("coreless");
    ASSERT_TRUE(printed(client, kShown)) << client.standardOutput() << client.standardError();
    EXPECT_TRUE(windowShown(client));
    EXPECT_TRUE(coresServing(supportDir()).empty());
    EXPECT_TRUE(client.running());
    client.terminate();
}

TEST_F(StartupProcessTest, ASecondLaunchWhileTheFirstRunsEndsWithStatusZeroBeforeTheCore) {
    Process& first = launch("first");
    ASSERT_TRUE(printed(first, kShown)) << first.standardOutput() << first.standardError();
    ASSERT_TRUE(pollUntil([&] { return coresServing(supportDir()).size() == 1; }));

    Process& second = launch("second");
    EXPECT_EQ(second.waitForExit(), std::optional<int>(0)) << second.standardError();
    const std::string out = second.standardOutput();
    EXPECT_NE(out.find("[vostrel] [boot] entry arguments"), std::string::npos) << out;
    EXPECT_EQ(out.find("[core-bridge]"), std::string::npos) << out;
    EXPECT_EQ(out.find(kShown), std::string::npos) << out;
    EXPECT_EQ(coresServing(supportDir()).size(), 1u) << "the second launch started no core";
    EXPECT_TRUE(first.running());
    first.terminate();
}

// A SIGTERM in the first moments of a start, after the core was spawned and before the window
// was up, used to end the client by the signal's default action: the core stayed behind for a
// while and its socket file for good. Now the start completes and the exit path runs.
TEST_F(StartupProcessTest, ASignalDuringTheStartEndsItWithStatusZeroAndLeavesNoCoreOrSocket) {
    Process& client = launch("signalled", {{"VOSTREL_TEST_STARTUP_SIGNAL", "initApp"}});
    const auto status = client.waitForExit();
    const std::string out = client.standardOutput();
    EXPECT_EQ(status, std::optional<int>(0)) << out << client.standardError();
    // The core's first argument is its socket.
    const std::string marker = "spawn gen=1 attempt=1 arg=";
    const auto at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    const auto from = at + marker.size();
    const std::string socket = out.substr(from, out.find(' ', from) - from);
    EXPECT_FALSE(fs::exists(socket)) << socket;
    EXPECT_TRUE(pollUntil([&] { return coresServing(supportDir()).empty(); }))
        << "no core left behind";

    Process& next = launch("next");
    EXPECT_TRUE(printed(next, kShown)) << next.standardOutput() << next.standardError();
    next.terminate();
}

// A later step that failed used to leave a process without a window that held the lock, so every
// new launch ended at once as a second instance.
TEST_F(StartupProcessTest, AFailingLaterStepEndsTheProcessWithAFailureAndFreesTheLockAndTheCore) {
    for (const std::string step : {"initApp", "initWindow", "showApplication"}) {
        SCOPED_TRACE(step);
        Process& failing = launch("failing-" + step, {{"VOSTREL_TEST_STARTUP_FAULT", step}});
        const auto status = failing.waitForExit();
        ASSERT_TRUE(status.has_value()) << failing.standardOutput();
        EXPECT_EQ(*status, 1) << failing.standardOutput() << failing.standardError();
        EXPECT_NE(failing.standardOutput().find(
                      "[vostrel] [boot] start-up failed, ending the process: fault injected into " +
                      step),
                  std::string::npos)
            << failing.standardOutput();
        EXPECT_EQ(failing.standardOutput().find(kShown), std::string::npos);
        EXPECT_TRUE(pollUntil([&] { return coresServing(supportDir()).empty(); }))
            << "no core left behind";
    }

    Process& next = launch("next");
    EXPECT_TRUE(printed(next, kShown)) << next.standardOutput() << next.standardError();
    EXPECT_TRUE(next.running());
    next.terminate();
}

}  // namespace
}  // namespace vostrel::runner::testing
