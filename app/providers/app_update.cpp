/*
 * Runs the update check as coroutines and publishes its progress as the notifier's state. A check
 * passes its gates, sets the state to checking, searches the manifest sources and settles on a
 * resolved result or a failure; the automatic variant awaits that same check and then decides
 * whether to make an offer. Since the notifier can be destroyed while a coroutine is suspended,
 * code resuming after an await must consult the life watch before touching it or calling a port.
 */
#include "app/providers/app_update.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

namespace vostrel {

namespace {

using Manifest = AppUpdatePorts::Manifest;

bool busy(AppUpdateStatus status) {
    return status == AppUpdateStatus::checking || status == AppUpdateStatus::downloading ||
           status == AppUpdateStatus::verifying;
}

// A release already readyToInstall survives a failed check unchanged. From other states the status
// becomes checkFailed and the known info is carried over, while the remaining fields go back to
// their defaults.
AppUpdateState failedFrom(const AppUpdateState& previous) {
    if (previous.status == AppUpdateStatus::readyToInstall) {
        return previous;
    }
    AppUpdateState next;
    next.status = AppUpdateStatus::checkFailed;
    next.info = previous.info;
    return next;
}

// Through the core's port first while connected, then directly. The ports reach into the client:
// once its owner is gone (`life`), none is called again.
async::Future<Manifest> race(AppUpdatePorts ports, std::vector<std::string> urls, bool viaProxy,
                             async::LifeWatch life) {
    auto first = ports.fetchManifest(urls, viaProxy);
    Manifest manifest = co_await first;
    if (!manifest && viaProxy && life.alive()) {
        auto direct = ports.fetchManifest(urls, false);
        manifest = co_await direct;
    }
    co_return manifest;
}

struct Found {
    Manifest manifest;
    bool trusted = false;
};

// Tries the sources built from the stored mirrors and the main manifest URL first, and the address
// from the profile's header only if they yield nothing. Parameters are held by value because the
// coroutine frame must keep them across the awaits.
async::Future<Found> findManifest(AppUpdatePorts ports, AppSettingProps settings,
                                  async::LifeWatch life) {
    const bool viaProxy = ports.connected && ports.connected();
    auto trusted = race(
        ports, trustedManifestSources(settings.updateMirrors.vector(), ports.endpoints.manifestUrl),
        viaProxy, life);
    Found found;
    found.manifest = co_await trusted;
    found.trusted = found.manifest.has_value();
    if (!found.manifest && life.alive()) {
        std::optional<std::string> source = providerManifestSource(
            ports.providerUpdateUrl ? ports.providerUpdateUrl() : std::nullopt,
            ports.endpoints.manifestUrl);
        if (source) {
            std::vector<std::string> urls{*source};
            auto fallback = race(ports, std::move(urls), viaProxy, life);
            found.manifest = co_await fallback;
        }
    }
    co_return found;
}

async::Future<bool> runCheck(AppUpdate* self, async::LifeWatch life, bool manual) {
    const AppUpdatePorts& ports = self->ports();
    const AppSettingProps settings = ports.settings();
    // A manual check skips this switch and the schedule below, but not the busy test: two checks
    // running together would overwrite each other's state.
    if (!manual && !settings.autoCheckUpdate) {
        co_return false;
    }
    if (!manual && !shouldRunScheduledCheck(settings.lastUpdateCheckMs, false, self->nowMs())) {
        co_return false;
    }
    if (busy(self->state().status)) {
        co_return false;
    }
    const AppUpdateState previous = self->state();
    AppUpdateState checking;
    checking.status = AppUpdateStatus::checking;
    checking.info = previous.info;
    self->setState(checking);

    // Whatever goes wrong ends the check as failed: the state never stays "checking".
    std::optional<AppUpdateState> next;
    try {
        AppUpdatePorts copy = ports;
        auto finding = findManifest(std::move(copy), settings, life);
        Found found = co_await finding;
        if (!life.alive()) {
            co_return true;
        }
        if (found.manifest) {
            const Manifest manifest = found.manifest;
            const std::int64_t now = self->nowMs();
            std::optional<std::vector<std::string>> mirrors;
            // Only a manifest from the first search may replace the stored mirror list; one found
            // through the profile's header leaves it alone.
            if (found.trusted) {
                mirrors = parseManifestMirrors(*manifest);
            }
            // The change is applied to the settings current at this moment, not to the copy read
            // before the awaits, so edits made meanwhile survive. The check time is stored only
            // when a manifest arrived, so a check that found none does not move it.
            self->ports().updateSettings([now, mirrors](const AppSettingProps& current) {
                AppSettingProps updated = current;
                updated.lastUpdateCheckMs = now;
                if (mirrors) {
                    updated.updateMirrors = List<std::string>(*mirrors);
                }
                return updated;
            });
            const std::int64_t ownBuild =
                parseBuildNumber(self->ports().buildNumber ? self->ports().buildNumber() : "");
            next = applyCheckResult(previous, resolveAppUpdate(ownBuild, *manifest));
        }
    } catch (...) {
        next.reset();
    }
    // Needed again here: an exception can arrive after the notifier has gone, and it bypasses the
    // test inside the try block.
    if (!life.alive()) {
        co_return true;
    }
    self->setState(next ? *next : failedFrom(previous));
    co_return true;
}

async::Future<bool> runAutoCheck(AppUpdate* self, async::LifeWatch life) {
    if (!self->ports().settings().autoCheckUpdate) {
        co_return false;
    }
    auto checking = self->check(false);
    const bool ran = co_await checking;
    // A check reports true even if the notifier went away during it, so the life test must come
    // before the settings and state are read.
    if (!ran || !life.alive()) {
        co_return false;
    }
    const AppSettingProps settings = self->ports().settings();
    std::optional<std::string> snoozed;
    if (!settings.updateSnoozedVersion.empty()) {
        snoozed = settings.updateSnoozedVersion;
    }
    co_return shouldAutoOfferUpdate(self->state().info, self->nowMs(),
                                    settings.updateSnoozedUntilMs, snoozed, self->state().status);
}

}  // namespace

AppUpdate::AppUpdate(AppUpdatePorts ports) : ports_(std::move(ports)) {
    if (ports_.clock == nullptr) {
        ports_.clock = &async::currentClock();
    }
}

// Makes the watches held by suspended checks report dead before the members are destroyed.
AppUpdate::~AppUpdate() {
    lifeline_.revoke();
}

AppUpdateState AppUpdate::build(reactive::Ref&) {
    return AppUpdateState{};
}

std::int64_t AppUpdate::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               ports_.clock->now().time_since_epoch())
        .count();
}

async::Future<bool> AppUpdate::check(bool manual) {
    return runCheck(this, lifeline_.watch(), manual);
}

async::Future<bool> AppUpdate::autoCheck() {
    return runAutoCheck(this, lifeline_.watch());
}

void AppUpdate::snoozeIfPending() {
    const AppUpdateState& current = state();
    if (!current.info || (current.status != AppUpdateStatus::available &&
                          current.status != AppUpdateStatus::readyToInstall &&
                          current.status != AppUpdateStatus::error)) {
        return;
    }
    const std::string version = current.info->version;
    // An absolute time: at 5,000 ms a one-day snooze ends at 86,405,000 ms.
    const std::int64_t until =
        nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateSnooze).count();
    ports_.updateSettings([version, until](const AppSettingProps& settings) {
        AppSettingProps updated = settings;
        updated.updateSnoozedVersion = version;
        updated.updateSnoozedUntilMs = until;
        return updated;
    });
}

void AppUpdate::openDownloadUrl() {
    if (ports_.openUrl) {
        ports_.openUrl(ports_.endpoints.downloadPage);
    }
}

// The factory copies the ports for each notifier it builds, so its own set stays intact.
AppUpdateProviders::AppUpdateProviders(AppUpdatePorts ports)
    : appUpdateProvider(
          "appUpdateProvider",
          [ports = std::move(ports)] { return std::make_unique<AppUpdate>(ports); },
          reactive::Lifetime::KeepAlive) {}

}  // namespace vostrel
