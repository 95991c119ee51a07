/*
 * Clears stored data in two independent passes, one on disk and one in memory. The disk pass is a
 * coroutine that awaits its paths from the callbacks it was given, removes the profiles tree and
 * then three named files, and collects filesystem errors in an error_code, so one failed deletion
 * does not stop the rest. The memory pass replaces the repository's configuration first and then
 * pushes slices of the same default object into the notifiers that already exist.
 */
#include "app/controller/data_reset.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/common/app_path.h"
#include "app/models/config.h"
#include "app/providers/config.h"
#include "app/state/global_state.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

namespace {

constexpr std::string_view kLockFileName = "vostrel.lock";

template <class N, class T>
void reseed(reactive::Container& container, const reactive::NotifierProvider<N>& provider,
            const T& value) {
    // A notifier that does not exist builds itself from the repository when next read.
    if (container.exists(provider)) {
        container.read(provider.notifier()).setState(value);
    }
}

}  // namespace

Future<void> deleteStoredData(StoredDataPaths paths) {
    Future<std::string> locatingProfiles = paths.profilesPath();
    const std::string profiles = co_await locatingProfiles;
    std::error_code error;
    // A check that itself fails returns false here, so the directory is then passed over without a
    // log line.
    if (std::filesystem::exists(profiles, error)) {
        std::filesystem::remove_all(profiles, error);
        if (error) {
            paths.log("failed to delete profiles directory: " + error.message());
        } else {
            paths.log("deleted profiles directory");
        }
    }

    Future<std::string> locatingHome = paths.homeDirPath();
    const std::string home = co_await locatingHome;
    Future<bool> asking = paths.holdsInstanceLock();
    // Asked once, before the loop, so that one answer decides the fate of the lock file.
    const bool holdsLock = co_await asking;
    const std::array<std::string_view, 3> names{"cache.db", "libCachedImageData.json",
                                                kLockFileName};
    for (std::string_view name : names) {
        const std::string path = joinPath(home, std::string(name));
        error.clear();
        // A missing file is the normal case on a fresh installation and is skipped without
        // logging.
        if (!std::filesystem::exists(path, error)) {
            continue;
        }
        if (name == kLockFileName && holdsLock) {
            paths.log("kept vostrel.lock: this instance holds it");
            continue;
        }
        std::filesystem::remove(path, error);
        if (error) {
            paths.log("failed to delete " + std::string(name) + ": " + error.message());
        } else {
            paths.log("deleted " + std::string(name));
        }
    }
}

void resetConfiguration(GlobalState& state, reactive::Container& container) {
    const Config defaults{};
    // Must come before the reseeding: a notifier that does not exist yet is skipped below and
    // later builds itself from the repository, which therefore has to hold the defaults already.
    state.setConfig(defaults);
    using namespace providers;
    reseed(container, appSettingProvider, defaults.appSetting);
    reseed(container, windowSettingProvider, defaults.windowProps);
    reseed(container, networkSettingProvider, defaults.networkProps);
    reseed(container, vpnSettingProvider, defaults.vpnProps);
    reseed(container, themeSettingProvider, defaults.themeProps);
    reseed(container, proxiesStyleSettingProvider, defaults.proxiesStyle);
    reseed(container, patchClashConfigProvider, defaults.patchClashConfig);
    reseed(container, hotKeyActionsProvider, defaults.hotKeyActions);
    reseed(container, scriptStateProvider, defaults.scriptProps);
    reseed(container, overrideDnsProvider, defaults.overrideDns);
    reseed(container, currentProfileIdProvider, defaults.currentProfileId);
    reseed(container, profilesProvider, defaults.profiles);
}

}  // namespace vostrel
