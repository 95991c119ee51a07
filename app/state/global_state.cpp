/*
 * Holds the state the running client shares and fills it at start-up. initApp creates the runtime
 * state, settles the accent colour and then awaits init, which loads the package information, the
 * stored configuration, the localizations and the SOCKS port. The accessors that check for a value
 * throw std::logic_error when read too early. Listener flags and the reporting of caught errors
 * are here as well.
 */
#include "app/state/global_state.h"

#include <string>
#include <vector>

#include "app/common/http.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/utils.h"

namespace vostrel {

void ObservableFlag::set(bool value) {
    if (value == value_) {
        return;
    }
    // Stored before the listeners run. Since they are called from a copy, one removed by an
    // earlier listener in the same round is still called.
    value_ = value;
    // A copy: a listener may add or remove listeners.
    std::vector<std::function<void(bool)>> listeners;
    listeners.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) {
        listeners.push_back(listener);
    }
    for (const auto& listener : listeners) {
        listener(value);
    }
}

ObservableFlag::ListenerId ObservableFlag::addListener(std::function<void(bool)> listener) const {
    const ListenerId id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

GlobalState::GlobalState(GlobalStateDeps deps) : deps_(std::move(deps)) {}

void GlobalState::requireAppState() const {
    if (!appState_) {
        throw std::logic_error("runtime state used before start-up created it");
    }
}

const AppState& GlobalState::appState() const {
    requireAppState();
    return *appState_;
}

const PackageInfo& GlobalState::packageInfo() const {
    if (!packageInfo_) {
        throw std::logic_error("package information read before start-up loaded it");
    }
    return *packageInfo_;
}

async::Future<void> GlobalState::initApp(std::int64_t version) {
    coreVersion_ = deps_.coreVersion;
    // The bounded lists start at their start-up capacities (150 connections, 150 log lines,
    // 30 traffic samples); AppState's defaults are exactly the start-up state.
    AppState state;
    state.version = version;
    appState_ = std::move(state);

    // A failure of either call leaves the fallback accent.
    accentColor_ = kFallbackAccentColor;
    try {
        if (deps_.corePalette) {
            async::Future<std::optional<color::TonalPalette>> palette = deps_.corePalette();
            std::optional<color::TonalPalette> found = co_await palette;
            corePalette_ = std::move(found);
        }
        if (deps_.accentColor) {
            async::Future<std::optional<color::Argb>> accent = deps_.accentColor();
            std::optional<color::Argb> found = co_await accent;
            accentColor_ = found.value_or(kFallbackAccentColor);
        }
    } catch (...) {
        // A palette found before the accent call failed is kept; only the accent falls back.
        accentColor_ = kFallbackAccentColor;
    }

    // Outside the try block, so a failure to load the package information or the configuration
    // reaches the caller.
    async::Future<void> initialised = init();
    co_await initialised;
}

async::Future<void> GlobalState::init() {
    async::Future<PackageInfo> package = deps_.packageInfo();
    PackageInfo info = co_await package;
    packageInfo_ = std::move(info);

    async::Future<std::optional<Config>> reading = deps_.preferences.getConfig();
    std::optional<Config> stored = co_await reading;
    configRepository_.setConfig(stored ? std::move(*stored) : Config{});

    // Runs before the locale is read below, so the rest of start-up sees the migrated
    // configuration.
    async::Future<void> migration = migrateOldData(config());
    co_await migration;

    // A locale text of more than three parts reads as none: the desktop's locale then.
    std::optional<Locale> locale = Utils().getLocaleForString(config().appSetting.locale);
    deps_.loadLocalizations(locale ? *locale : deps_.platformLocale());

    async::Future<std::optional<std::int64_t>> socks = deps_.preferences.getSocksPort();
    std::optional<std::int64_t> port = co_await socks;
    persistedSocksPort_ = port;
    if (port) {
        deps_.print.log("[SOCKS Port] Loaded persisted port: " + std::to_string(*port));
    }
}

// Takes the configuration by value, so the coroutine keeps its own copy across the awaits. With a
// legacy patch, the patch goes into that copy and the repository; with only a backup, the
// configuration is saved unchanged. With neither, nothing is written.
async::Future<void> GlobalState::migrateOldData(Config config) {
    async::Future<std::optional<ClashConfig>> reading = deps_.preferences.getClashConfig();
    std::optional<ClashConfig> legacy = co_await reading;
    if (!legacy) {
        // Without a legacy patch only a quarantined one still needs clearing.
        async::Future<bool> checking = deps_.preferences.hasClashConfigBackup();
        const bool hasBackup = co_await checking;
        if (!hasBackup) {
            co_return;
        }
    } else {
        config.patchClashConfig = std::move(*legacy);
        configRepository_.setConfig(config);
    }
    async::Future<bool> saving = deps_.preferences.saveConfig(config);
    const bool saved = co_await saving;
    // When the save fails the legacy data stays, and the migration runs again next start.
    if (saved) {
        // Clearing waits for the save, so the old patch is not deleted before its new copy is
        // stored.
        async::Future<void> clearing = deps_.preferences.clearClashConfig();
        co_await clearing;
    }
}

std::string GlobalState::ua() const {
    return applicationUserAgent(config().patchClashConfig.globalUa, packageInfo().version);
}

bool GlobalState::isStart() const {
    // The comparison is strict: a start time equal to the clock's present reading, or ahead of it,
    // does not count as started.
    return startTime_.has_value() && *startTime_ < deps_.clock.now();
}

// Rethrows the error to get at its text, so `error` must not be null. The log gets the raw text;
// the user sees the mapped sentence, else the generic one, else the raw text. With "timeout", no
// mapping and no generic message, the notifier shows "timeout".
void GlobalState::reportSafeRunError(std::exception_ptr error) {
    std::string text = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    // C++ exceptions carry no stack trace; the line names the error alone.
    deps_.print.log("[safeRun] " + text);
    std::optional<std::string> sentence;
    if (deps_.mapError) {
        sentence = deps_.mapError(text);
    }
    if (!sentence && deps_.genericErrorMessage) {
        sentence = deps_.genericErrorMessage();
    }
    if (deps_.showNotifier) {
        deps_.showNotifier(sentence.value_or(text));
    }
}

}  // namespace vostrel
