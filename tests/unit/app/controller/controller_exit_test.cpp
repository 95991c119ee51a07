// Exit (once, step order, the watchdog), back-or-exit and the two halves of Clear Data that run
// after the core is stopped.

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/common/proxy.h"
#include "app/common/single_instance_lock.h"
#include "app/controller/data_reset.h"
#include "app/ports/proxy_platform.h"
#include "app/providers/config.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/fakes/recording_proxy_platform.h"
#include "tests/support/temp_files.h"

namespace vostrel::controller_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using fakes::RecordingProxyPlatform;

// Adds a system proxy owner over a recording platform, so the exit tests can see whether the proxy
// was stopped without touching the real desktop settings. Window, core and console calls are
// recorded by the base fixture's fakes, and the tests compare those records after running the
// loop.
class ExitTest : public ControllerTest {
  protected:
    // The services are handed over after the start and before any exit request. They hold a plain
    // pointer to the fixture's owner_, which is not transferred.
    AppController& startWithProxy(Config config = accepted()) {
        AppController& controller = start(std::move(config));
        controller.setLifecycleServices(AppController::LifecycleServices{.systemProxy = &owner_});
        return controller;
    }
    std::shared_ptr<RecordingProxyPlatform> platform_ = std::make_shared<RecordingProxyPlatform>();
    // Must stay below platform_: members are initialised in declaration order, and the other way
    // round the owner would copy a pointer that is not yet constructed.
    SystemProxyOwner owner_{platform_};
};

TEST_F(ExitTest, ExitRunsItsStepsInOrderOnceAndEndsWithTheWindowClose) {
    Config config = accepted();
    // With the setting on, the exit stops the proxy although this test never set it. The next test
    // leaves the setting off and expects no platform call.
    config.networkProps.systemProxy = true;
    AppController& controller = startWithProxy(config);

    async::Future<void> first = controller.handleExit();
    // Requested before the loop has run, so the first exit is still under way. The guard therefore
    // has to be set synchronously inside the first call.
    async::Future<void> second = controller.handleExit();
    // The second request returns at once and runs nothing.
    EXPECT_TRUE(second.isCompleted());
    loop_.runUntilIdle();
    ASSERT_TRUE(first.isCompleted());

    // The lists are compared whole: a second pass through the steps would show up as an extra
    // hide, stop or shutdown.
    EXPECT_EQ(env_.window.calls, (std::vector<std::string>{"hide", "close"}));
    EXPECT_TRUE(env_.window.closed);
    EXPECT_TRUE(logged("save preferences"));
    EXPECT_EQ(platform_->calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(core_->operations(), (std::vector<std::string>{"shutdown", "destroy"}));
    // Nothing fires later.
    loop_.advance(10s);
    // Ten seconds reach past the 5 s watchdog of the next test. If a normal exit left it armed,
    // its close would be a third window call.
    EXPECT_EQ(env_.window.calls.size(), 2u);
}

TEST_F(ExitTest, EachStepWaitsForThePreviousOneAndTheWatchdogEndsAHangingExitAfter5s) {
    AppController& controller = startWithProxy();
    // Never completed, so the core's shutdown stays pending for the whole test.
    async::Completer<bool> shutdown;
    core_->reply("shutdown", shutdown.future());

    async::Future<void> exiting = controller.handleExit();
    loop_.runUntilIdle();
    // Hidden, saved, the proxy left alone (never set, setting off), and the shutdown hangs.
    EXPECT_EQ(env_.window.calls, std::vector<std::string>{"hide"});
    EXPECT_TRUE(logged("save preferences"));
    EXPECT_TRUE(platform_->calls.empty());
    // No "destroy" yet: it comes after the shutdown has ended.
    EXPECT_EQ(core_->operations(), std::vector<std::string>{"shutdown"});

    // Running the loop until idle did not move the clock, so the limit is tested on both sides:
    // still open at 4999 ms, closed at 5000 ms.
    loop_.advance(4999ms);
    EXPECT_FALSE(env_.window.closed);
    loop_.advance(1ms);
    EXPECT_TRUE(env_.window.closed);
    // The watchdog closes the window but does not complete the hung exit, so nothing may rely on
    // this future to end after a hang.
    EXPECT_FALSE(exiting.isCompleted());
}

TEST_F(ExitTest, AFailingStepDoesNotStopTheOthers) {
    struct Row {
        const char* name;
        std::string failing;
    };
    const std::vector<Row> rows = {{"shutdown fails", "shutdown"}, {"destroy fails", "destroy"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppController& controller = startWithProxy();
        // The fakes' records outlive a row, so the window calls are cleared here; for the core,
        // the size taken below marks where this row's operations begin.
        env_.window.calls.clear();
        core_->fail(row.failing, std::make_exception_ptr(std::runtime_error("socket gone")));
        const std::size_t before = core_->operations().size();
        async::Future<void> exiting = controller.handleExit();
        loop_.runUntilIdle();
        ASSERT_TRUE(exiting.isCompleted());
        // The core's error is swallowed by the exit and does not come back through the future.
        EXPECT_NO_THROW(exiting.value());
        const auto operations = core_->operations();
        // Compares the tail recorded since this row began. The failing operation is recorded too,
        // so both rows expect the same pair, whichever of the two fails.
        EXPECT_EQ(std::vector<std::string>(operations.begin() + static_cast<long>(before),
                                           operations.end()),
                  (std::vector<std::string>{"shutdown", "destroy"}));
        EXPECT_EQ(env_.window.calls, (std::vector<std::string>{"hide", "close"}));
        // A controller exits once, and a further request on it would run nothing, so the next row
        // has to begin with a new one.
        root_->dropController();
    }
}

TEST_F(ExitTest, BackOrExitFollowsTheBackBlockAndTheMinimiseSetting) {
    // With no tray host (plain GNOME) the hidden client vanished while it stayed connected: it
    // is minimised there instead.
    struct Row {
        const char* name;
        bool blocked;
        bool minimizeOnExit;
        bool trayHost;
        std::vector<std::string> windowCalls;
        // True for the exit rows as well: there the line is written during the exit itself, and is
        // simply still present after 600 ms.
        bool saveAfter600ms;
    };
    const std::vector<Row> rows = {
        {"blocked: nothing", true, true, true, {}, false},
        {"minimise: hide, save later, keep running", false, true, true, {"hide"}, true},
        {"minimise without a tray host: iconify", false, true, false, {"minimize"}, true},
        {"no minimise: exit", false, false, true, {"hide", "close"}, true},
        {"no minimise, no tray host: exit", false, false, false, {"hide", "close"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config config = accepted();
        config.appSetting.minimizeOnExit = row.minimizeOnExit;
        env_.tray.host = row.trayHost;
        AppController& controller = startWithProxy(config);
        env_.window.calls.clear();
        // A "save preferences" line left by the row before would satisfy, or break, the checks
        // below.
        env_.console.clear();
        if (row.blocked) {
            // That row also has minimise switched on, so it shows that the block wins over the
            // setting: no window call and no save.
            controller.backBlock();
        }
        async::Future<void> closing = controller.handleBackOrExit();
        loop_.runUntilIdle();
        EXPECT_TRUE(closing.isCompleted());
        EXPECT_EQ(env_.window.calls, row.windowCalls);
        // Minimising saves through the delayed path, so nothing is written yet at this point. The
        // exit flag stays false, which leaves a later real exit possible.
        if (row.minimizeOnExit && !row.blocked) {
            EXPECT_FALSE(logged("save preferences"));
            EXPECT_FALSE(controller.isExiting);
        }
        loop_.advance(600ms);
        EXPECT_EQ(logged("save preferences"), row.saveAfter600ms);
        root_.reset();
    }
}

TEST_F(ExitTest, ClearDataStopsShutsDownPausesThenWipesAndResetsInOrder) {
    Config old = accepted();
    // The profile exists both in the configuration and as a file, so the file wipe and the
    // configuration reset each have something to remove.
    Profile profile;
    profile.id = "p1";
    old.profiles = List<Profile>{profile};
    AppController& controller = start(old);
    const fs::path home = env_.home.path();
    fs::create_directories(home / "profiles");
    std::ofstream(home / "profiles" / "p1.yaml") << "proxies: []";
    std::ofstream(home / "cache.db") << "x";
    // Taken beforehand, so the wipe meets a lock file that this process holds, the case in which
    // it must leave the file in place.
    async::Future<bool> locking = env_->instanceLock().acquire();
    loop_.runUntilIdle();
    ASSERT_TRUE(locking.value());

    async::Future<void> clearing = controller.handleClear();
    loop_.runUntilIdle();
    EXPECT_TRUE(logged("stopped proxy/VPN"));
    EXPECT_TRUE(logged("shutdown core"));
    // The wipe begins 500 ms after the core's shutdown: nothing is cleared at 499 ms, and one more
    // millisecond finishes the whole job.
    loop_.advance(499ms);
    EXPECT_FALSE(logged("cleared preferences"));
    loop_.advance(1ms);
    ASSERT_TRUE(clearing.isCompleted());
    clearing.value();
    const std::vector<std::string> order = {
        "stopped proxy/VPN",    "shutdown core",
        "cleared preferences",  "deleted profiles directory",
        "deleted cache.db",     "kept vostrel.lock: this instance holds it",
        "handleClear completed"};
    // Starts at -1 so that a line at index 0 passes. Each wanted line must come strictly after the
    // one before it; unrelated lines may lie in between, so positions 3, 5, 9 pass and 3, 9, 5
    // fail.
    long previous = -1;
    for (const std::string& line : order) {
        SCOPED_TRACE(line);
        const long at = lineOf(line);
        EXPECT_GT(at, previous);
        previous = at;
    }
    EXPECT_TRUE(fs::exists(home / "vostrel.lock"));
    EXPECT_FALSE(fs::exists(home / "profiles"));
    // Compared as a whole with a default Config, so any setting that survived the reset fails
    // here, not just the profile list.
    EXPECT_EQ(state_->config(), Config{});
}

// Tests the two halves of the reset directly, without the stop, shutdown and pause around them:
// deleteStoredData for the files and resetConfiguration for the live state. log_ collects what the
// wipe reports when a test supplies its own sink.
class DataResetTest : public ControllerTest {
  protected:
    // Creates the missing parents first, as opening a file for writing does not, and leaves a
    // one-byte file behind.
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    std::vector<std::string> log_;
};

TEST_F(DataResetTest, TheWipeRemovesProfilesAndCachesButKeepsTheLockThisInstanceHolds) {
    struct Row {
        const char* name;
        bool withProfiles;
        bool holdsLock;
        bool lockRemains;
    };
    // The lock's fate follows holdsLock alone, and a missing profiles directory is skipped without
    // an error or a log line.
    const std::vector<Row> rows = {
        {"running instance keeps its lock", true, true, true},
        {"a lock nobody holds goes", true, false, false},
        {"no profiles directory: no line for it", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory per row: the lock file kept by one row must not be found by the next.
        test_support::TempDir home;
        const fs::path dir = home.path();
        if (row.withProfiles) {
            touch(dir / "profiles" / "p1.yaml");
            // A file several levels down, so the profiles directory has to be removed recursively.
            touch(dir / "profiles" / "providers" / "p1" / "proxies" / "abc");
        }
        // Files to delete and files to keep lie side by side, so a wipe of the whole home
        // directory would fail the checks below.
        for (const char* name : {"cache.db", "libCachedImageData.json", "vostrel.lock", "GeoIP.dat",
                                 "shared_preferences.json"}) {
            touch(dir / name);
        }
        fs::create_directories(dir / "logs");
        touch(dir / "logs" / "vostrel_2024-05-01.log");
        log_.clear();

        const std::string home_text = dir.string();
        // Locations, lock state and log sink come in as callbacks, so the wipe runs here without a
        // controller. The lock callback refers to the loop's row, which is why the wipe must
        // finish within this pass.
        async::Future<void> wiping = deleteStoredData(StoredDataPaths{
            .homeDirPath = [home_text] { return async::Future<std::string>::ready(home_text); },
            .profilesPath =
                [home_text] { return async::Future<std::string>::ready(home_text + "/profiles"); },
            .holdsInstanceLock = [&row] { return async::Future<bool>::ready(row.holdsLock); },
            .log = [this](std::string_view line) { log_.emplace_back(line); },
        });
        loop_.runUntilIdle();
        ASSERT_TRUE(wiping.isCompleted());
        wiping.value();

        EXPECT_FALSE(fs::exists(dir / "profiles"));
        EXPECT_FALSE(fs::exists(dir / "cache.db"));
        EXPECT_FALSE(fs::exists(dir / "libCachedImageData.json"));
        EXPECT_EQ(fs::exists(dir / "vostrel.lock"), row.lockRemains);
        // Geodata and logs are not the reset's; the preference file is cleared through its store.
        EXPECT_TRUE(fs::exists(dir / "GeoIP.dat"));
        EXPECT_TRUE(fs::exists(dir / "logs" / "vostrel_2024-05-01.log"));
        std::vector<std::string> expected;
        if (row.withProfiles) {
            expected.push_back("deleted profiles directory");
        }
        expected.push_back("deleted cache.db");
        expected.push_back("deleted libCachedImageData.json");
        expected.push_back(row.lockRemains ? "kept vostrel.lock: this instance holds it"
                                           : "deleted vostrel.lock");
        // The whole log is compared, so order counts and extra lines fail. The row without
        // profiles expects three lines: two deleted caches, then the kept lock.
        EXPECT_EQ(log_, expected);
    }
}

TEST_F(DataResetTest, TheRunningInstanceHoldsItsLockSoClearDataKeepsIt) {
    // The lock check that handleClear hands to the wipe: this process's single-instance lock.
    start();
    async::Future<bool> acquiring = env_->instanceLock().acquire();
    loop_.runUntilIdle();
    ASSERT_TRUE(acquiring.value());
    AppEnvironment& env = *env_;
    // acquire() doubles as the question "is it ours?": asked again on the lock object that already
    // holds it, it answers true, and the wipe keeps the file.
    async::Future<void> wiping = deleteStoredData(StoredDataPaths{
        .homeDirPath = [&env] { return env.paths().homeDirPath(); },
        .profilesPath = [&env] { return env.paths().profilesPath(); },
        .holdsInstanceLock = [&env] { return env.instanceLock().acquire(); },
        .log = env.logSink(),
    });
    loop_.runUntilIdle();
    wiping.value();
    EXPECT_TRUE(fs::exists(env_.home.path() / "vostrel.lock"));
    // A second instance is still refused.
    SingleInstanceLock second(env.paths(), env.print());
    // The file being there does not prove that it is still locked; a separate lock object on the
    // same paths has to be turned away.
    async::Future<bool> again = second.acquire();
    loop_.runUntilIdle();
    EXPECT_FALSE(again.value());
}

TEST_F(DataResetTest, AfterTheResetNoSettingsNotifierWritesAStaleSliceBack) {
    // Before: a settings change after Clear Data wrote the notifier's old slice (here the old
    // locale and proxy port) back into the fresh configuration, and the next save stored it.
    Config old = accepted();
    // Locale, port and profile all differ from the defaults, so any of them coming back after the
    // reset is visible.
    old.appSetting.locale = "ru";
    old.patchClashConfig.mixedPort = 7111;
    Profile profile;
    profile.id = "p1";
    old.profiles = List<Profile>{profile};
    old.currentProfileId = "p1";
    AppController& controller = start(old);
    // Live notifiers hold the old slices, as the open screens do.
    EXPECT_EQ(container_->read(providers::appSettingProvider).locale,
              std::optional<std::string>("ru"));
    EXPECT_EQ(container_->read(providers::patchClashConfigProvider).mixedPort, 7111);
    EXPECT_EQ(container_->read(providers::profilesProvider).size(), 1u);

    resetConfiguration(*state_, *container_);
    EXPECT_EQ(state_->config(), Config{});

    // A screen changes one setting and one port afterwards.
    container_->read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps settings) {
            // Flipped rather than set, so it is a real change whatever the default is; the
            // expected configuration below flips the same fields.
            settings.autoLaunch = !settings.autoLaunch;
            return settings;
        });
    container_->read(providers::patchClashConfigProvider.notifier())
        .updateState([](ClashConfig patch) {
            patch.allowLan = !patch.allowLan;
            return patch;
        });
    Config expected;
    expected.appSetting.autoLaunch = !expected.appSetting.autoLaunch;
    expected.patchClashConfig.allowLan = !expected.patchClashConfig.allowLan;
    // A notifier that still held its old slice would write "ru" or port 7111 together with the
    // flipped field, and this whole comparison would fail.
    EXPECT_EQ(state_->config(), expected);

    async::Future<void> saving = controller.savePreferences();
    loop_.runUntilIdle();
    saving.value();
    // Read back from the store, because a clean configuration in memory does not prove that the
    // saved one is clean too.
    async::Future<std::optional<Config>> reading = env_->preferences().getConfig();
    loop_.runUntilIdle();
    const std::optional<Config> stored = reading.value();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->appSetting.locale, std::nullopt);
    EXPECT_TRUE(stored->profiles.empty());
    EXPECT_EQ(stored->currentProfileId, std::nullopt);
    EXPECT_EQ(stored->patchClashConfig.mixedPort, Config{}.patchClashConfig.mixedPort);
}

}  // namespace
}  // namespace vostrel::controller_test
