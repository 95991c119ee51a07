// The global state's start-up (stored or default configuration, migration of a legacy core patch,
// locale, SOCKS port, runtime state, dynamic colours), its accessors and safeRun.

#include <chrono>
#include <functional>
#include <stdexcept>

#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace std::chrono_literals;

// Starts a GlobalState over the fixture's in-memory store, clock and recorders and checks what
// start-up and the accessors make of them. Most tests are tables: each row prepares the store or
// the deps, calls start() for a new state and compares the result. The store and the recorded
// lines, notices and locales are shared by the rows, so they are cleared between them. The rest
// covers ObservableFlag, the start time, the user agent and safeRun, which turns a failed future
// into a notice and an empty result.
TEST_F(StateTest, StartUpTakesTheStoredConfigOrTheDefaultAndMigratesALegacyPatch) {
    ClashConfig legacy;
    // Differs from the stored 7111 below, so the port found after start-up tells which source won.
    legacy.mixedPort = 7999;
    Config stored;
    stored.currentProfileId = "p1";
    stored.patchClashConfig.mixedPort = 7111;

    struct Row {
        const char* name;
        std::function<void()> setup;
        std::int64_t mixedPort;
        std::optional<std::string> currentProfileId;
        // Whether start-up itself writes the configuration back; among these rows that happens
        // only when a legacy key was present and the store accepted the write.
        bool configSaved;
        // Whether the old key is still in the store afterwards. It goes only once the
        // configuration holding its content has been saved.
        bool legacyKeysRemain;
    };
    const std::vector<Row> rows = {
        {"empty store: defaults, nothing to migrate", [] {}, Config{}.patchClashConfig.mixedPort,
         std::nullopt, false, false},
        {"stored configuration", [&] { storeConfig(stored); }, 7111, "p1", false, false},
        {"legacy patch moves into the stored configuration",
         [&] {
             storeConfig(stored);
             // Both sources are present: the patch replaces the port, while the profile "p1" of
             // the stored configuration is kept.
             store_->values["clash_config"] = legacy.toJsonText();
         },
         7999, "p1", true, false},
        {"legacy patch stays when the save fails",
         [&] {
             store_->values["clash_config"] = legacy.toJsonText();
             // The patch still takes effect in memory, giving 7999, but its key stays because
             // nothing else holds the value yet.
             store_->refuse(true);
         },
         7999, std::nullopt, false, true},
        {"unreadable stored configuration: quarantined, defaults",
         [this] { store_->values["config"] = std::string("{\"profiles\": ["); },
         Config{}.patchClashConfig.mixedPort, std::nullopt, false, false},
        {"stored configuration with unknown fields",
         [this] {
             // A field the program does not know must not make the whole configuration count as
             // unreadable: "p9" is still loaded.
             store_->values["config"] =
                 std::string(R"({"currentProfileId": "p9", "futureField": {"x": 1}})");
         },
         Config{}.patchClashConfig.mixedPort, "p9", false, false},
        {"unreadable legacy patch is quarantined, then cleared after the save",
         [this] { store_->values["clash_config"] = std::string("[1, 2]"); },
         Config{}.patchClashConfig.mixedPort, std::nullopt, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store_->values.clear();
        // The row with the failing save leaves the store refusing, which would carry over into the
        // next row.
        store_->refuse(false);
        row.setup();
        // Counted after the row's setup, so writes made while preparing the store are not taken
        // for start-up's own.
        const int savesBefore = store_->writesOf("config");
        GlobalState& state = start();
        EXPECT_EQ(state.config().patchClashConfig.mixedPort, row.mixedPort);
        EXPECT_EQ(state.config().currentProfileId, row.currentProfileId);
        EXPECT_EQ(store_->writesOf("config") > savesBefore, row.configSaved);
        if (row.configSaved) {
            // Parsed back from the store to show that the migrated port was saved and not only
            // held in memory.
            Json saved = Json::parse(*store_->getString("config"));
            EXPECT_EQ(Config::fromJson(saved).patchClashConfig.mixedPort, row.mixedPort);
        }
        EXPECT_EQ(store_->containsKey("clash_config"), row.legacyKeysRemain);
        EXPECT_FALSE(store_->containsKey("clash_config_corrupt_backup"));
    }
}

// The stored text is split at underscores: one part is a language, two are language and country,
// three are language, script and country. With four parts, or nothing stored, the platform's de_DE
// is used.
TEST_F(StateTest, LocaleIsTheStoredSettingElseThePlatforms) {
    struct Row {
        std::optional<std::string> stored;
        Locale loaded;
    };
    const std::vector<Row> rows = {
        {std::nullopt, Locale{"de", std::nullopt, "DE"}},
        {"ja", Locale{"ja", std::nullopt, std::nullopt}},
        {"zh_CN", Locale{"zh", std::nullopt, "CN"}},
        {"zh_Hans_CN", Locale{"zh", "Hans", "CN"}},
        // A language without a message table is still the one handed to the load.
        {"xx", Locale{"xx", std::nullopt, std::nullopt}},
        {"a_b_c_d", Locale{"de", std::nullopt, "DE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.value_or("none"));
        Config config;
        config.appSetting.locale = row.stored;
        storeConfig(config);
        // Each start adds to this list; emptied so that the size check proves one load per start.
        loadedLocales_.clear();
        start();
        ASSERT_EQ(loadedLocales_.size(), 1u);
        EXPECT_EQ(loadedLocales_[0], row.loaded);
    }
}

TEST_F(StateTest, InitAppMakesTheRuntimeStateWithItsStartUpCapacities) {
    // Built directly and not through start(), so the accessors can be tried before initApp has
    // run.
    GlobalState state(deps());
    // Until start-up has finished there is no runtime state or configuration to return, and asking
    // is an error of the caller.
    EXPECT_THROW(state.appState(), std::logic_error);
    EXPECT_THROW(state.config(), std::logic_error);
    async::Future<void> started = state.initApp(42);
    async::runUntilIdle();
    // Rethrows a start-up error, so the checks below run only on a state that is ready.
    started.value();
    const AppState& app = state.appState();
    EXPECT_EQ(app.version, 42);
    EXPECT_EQ(app.requests->maxLength(), 150u);
    EXPECT_EQ(app.logs->maxLength(), 150u);
    EXPECT_EQ(app.traffics->maxLength(), 30u);
    EXPECT_EQ(app.pageLabel, PageLabel::dashboard);
    EXPECT_FALSE(app.runTime.has_value());
    EXPECT_EQ(state.coreVersion(), "1.19.31");
    EXPECT_EQ(state.packageInfo().version, "2.0.0");
}

// Palette and accent come from two separate optional services, and start-up must succeed whatever
// they answer. 0xFF15803D is the colour used when no accent is obtained.
TEST_F(StateTest, AccentColourFallsBackWhenTheDesktopHasNoneOrFails) {
    using Palette = std::optional<color::TonalPalette>;
    using Accent = std::optional<color::Argb>;
    const auto palette = [] {
        return async::Future<Palette>::ready(color::TonalPalette::fromHueAndChroma(200, 40));
    };
    const auto noPalette = [] { return async::Future<Palette>::ready(std::nullopt); };
    // The return type is written out and the error travels in the future, so the failure happens
    // while start-up waits, not when the function is called.
    const auto failingPalette = []() -> async::Future<Palette> {
        async::Completer<Palette> done;
        done.completeError(std::runtime_error("no portal"));
        return done.future();
    };
    const auto accent = [] { return async::Future<Accent>::ready(0xFF112233u); };
    const auto noAccent = [] { return async::Future<Accent>::ready(std::nullopt); };
    struct Row {
        const char* name;
        std::function<async::Future<Palette>()> palette;
        std::function<async::Future<Accent>()> accent;
        color::Argb expected;
        bool hasPalette;
    };
    // In the last row an accent is on offer but not used: a failing palette leads straight to the
    // fallback colour. An absent palette, as in the second row, does not stop the accent from
    // being used.
    const std::vector<Row> rows = {
        {"no services", {}, {}, 0xFF15803D, false},
        {"accent only", noPalette, accent, 0xFF112233, false},
        {"palette and no accent", palette, noAccent, 0xFF15803D, true},
        {"failing palette", failingPalette, accent, 0xFF15803D, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlobalStateDeps withDeps = deps();
        // In the first row both functions are empty, meaning the desktop offers no such service.
        withDeps.corePalette = row.palette;
        withDeps.accentColor = row.accent;
        GlobalState& state = start(std::move(withDeps));
        EXPECT_EQ(state.accentColor(), row.expected);
        EXPECT_EQ(state.corePalette().has_value(), row.hasPalette);
    }
}

TEST_F(StateTest, PersistedSocksPortIsLoadedAndLogged) {
    // Stored as a 64-bit integer, the type spelled out because the store's values can hold others,
    // such as text.
    store_->values["socks_port"] = std::int64_t{7891};
    GlobalState& state = start();
    EXPECT_EQ(state.persistedSocksPort(), 7891);
    EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                        "[vostrel] [SOCKS Port] Loaded persisted port: 7891"),
              lines_.end());

    // Without the key a new start has no port and says nothing about it in the log.
    store_->values.erase("socks_port");
    lines_.clear();
    EXPECT_EQ(start().persistedSocksPort(), std::nullopt);
    for (const std::string& line : lines_) {
        EXPECT_EQ(line.find("SOCKS Port"), std::string::npos) << line;
    }
}

TEST(ObservableFlag, TellsItsListenersAboutEachChangeOnly) {
    ObservableFlag flag(false);
    std::vector<bool> seen;
    const auto id = flag.addListener([&seen](bool value) { seen.push_back(value); });
    // Equal to the current value, so the listener is not called; the same holds for the second
    // true below.
    flag.set(false);
    flag.set(true);
    flag.set(true);
    flag.set(false);
    flag.removeListener(id);
    // Changes the value after the listener has gone: value() is true, yet `seen` ends with false.
    flag.set(true);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(flag.value());
}

// The comparison is strict: a start time equal to the present instant does not count as started
// yet.
TEST_F(StateTest, IsStartOnlyForAStartTimeInThePast) {
    GlobalState& state = start();
    // Read once; the virtual clock does not move during the loop, so "this instant" is exact.
    const async::WallTime now = loop_.clock().now();
    struct Row {
        const char* name;
        std::optional<async::WallTime> startTime;
        bool isStart;
    };
    const std::vector<Row> rows = {
        {"no start time", std::nullopt, false},
        {"started a second ago", now - 1s, true},
        {"starts in a second", now + 1s, false},
        {"starts this instant", now, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state.setStartTime(row.startTime);
        EXPECT_EQ(state.isStart(), row.isStart);
    }
}

// An empty text counts as configured and is returned as it is; only an absent value leads to the
// built-in agent.
TEST_F(StateTest, UserAgentIsTheConfiguredOneWheneverItIsSet) {
    GlobalState& state = start();
    struct Row {
        std::optional<std::string> globalUa;
        std::string ua;
    };
    const std::vector<Row> rows = {
        {std::nullopt, "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux"},
        {"", ""},
        {"curl/8", "curl/8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.globalUa.value_or("none"));
        // A copy is changed and handed back through setConfig, so everything else in the
        // configuration stays as loaded.
        Config config = state.config();
        config.patchClashConfig.globalUa = row.globalUa;
        state.setConfig(config);
        EXPECT_EQ(state.ua(), row.ua);
    }
}

// A failure gives no value, one log line with the raw error and one notice. The mapper may supply
// the wording of the notice, and without a match the general one is shown.
TEST_F(StateTest, SafeRunTurnsAFailureIntoOneNoticeAndNone) {
    struct Row {
        const char* name;
        // Gets the error text and returns the message to show, or nothing if it does not know the
        // error.
        std::function<std::optional<std::string>(std::string_view)> mapError;
        bool fails;
        std::vector<std::string> notices;
    };
    const std::vector<Row> rows = {
        {"success", {}, false, {}},
        {"unmapped failure", {}, true, {"Something went wrong."}},
        {"mapped failure",
         [](std::string_view text) {
             return text == "disk full" ? std::optional<std::string>("No space left.")
                                        : std::nullopt;
         },
         true,
         {"No space left."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlobalStateDeps withDeps = deps();
        // An empty function leaves the mapper of the fixture's deps in place.
        if (row.mapError) {
            withDeps.mapError = row.mapError;
        }
        GlobalState& state = start(std::move(withDeps));
        // Cleared after the start, so only the output of safeRun is compared.
        notices_.clear();
        lines_.clear();
        const bool fails = row.fails;
        async::Future<std::optional<int>> result =
            state.safeRun<int>([fails]() -> async::Future<int> {
                async::Completer<int> done;
                if (fails) {
                    // The failure comes through the future, not as an exception thrown by the
                    // function itself.
                    done.completeError(std::runtime_error("disk full"));
                } else {
                    done.complete(5);
                }
                return done.future();
            });
        async::runUntilIdle();
        ASSERT_TRUE(result.isCompleted());
        EXPECT_EQ(result.value(), fails ? std::nullopt : std::optional<int>(5));
        EXPECT_EQ(notices_, row.notices);
        // The log keeps "disk full" even when the notice says "No space left."
        EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "[vostrel] [safeRun] disk full"),
                  fails ? 1 : 0);
    }
}

TEST(UiNotReadyException, SaysTheInterfaceIsNotReady) {
    EXPECT_STREQ(UiNotReadyException().what(), "ui-not-ready");
}

}  // namespace
}  // namespace vostrel::state_test
