#pragma once
// `appUpdateProvider`: the keep-alive notifier `AppUpdate` that checks the release manifests
// (automatically at most once an hour while automatic checks are on, or at the user's request),
// decides with the update resolver whether a newer build exists for this platform, postpones an
// offer for a day when the user closes it, and opens the maker's download page. The client never
// downloads or installs a release itself.
//
// What it reads and changes of the application comes in explicitly (AppUpdatePorts): the
// application settings, whether the core is connected, the current profile's update header, the
// package build number, the manifest race and the URL opener.
//
// Threading: main thread only, like the container. A check still running when the notifier goes
// ends without touching it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/common/update_resolver.h"
#include "app/models/app_setting.h"
#include "app/models/app_update.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

struct AppUpdatePorts {
    using Manifest = std::optional<nlohmann::ordered_json>;
    // The application settings as they are now.
    std::function<AppSettingProps()> settings;
    // Changes the application settings (through the settings notifier).
    std::function<void(std::function<AppSettingProps(const AppSettingProps&)>)> updateSettings;
    // Whether the core runs (its run time is known): manifests then go through its port first.
    std::function<bool()> connected;
    // The current profile's "pumvale-update-url" header, if any.
    std::function<std::optional<std::string>()> providerUpdateUrl;
    // The package's build number as the platform gives it.
    std::function<std::string()> buildNumber;
    // The freshest valid manifest of `urls`, through the core's port or directly.
    std::function<async::Future<Manifest>(std::vector<std::string> urls, bool viaProxy)>
        fetchManifest;
    // Opens a web page in the browser.
    std::function<void(const std::string& url)> openUrl;
    const async::Clock* clock = nullptr;
    UpdateEndpoints endpoints{};
};

class AppUpdate final : public reactive::Notifier<AppUpdateState> {
  public:
    explicit AppUpdate(AppUpdatePorts ports);
    ~AppUpdate() override;

    // Checks the manifests; answers whether the check ran.
    async::Future<bool> check(bool manual = false);
    // The automatic check; answers whether the update should be offered now.
    async::Future<bool> autoCheck();
    // Postpones the offer of the pending release for a day.
    void snoozeIfPending();
    // Opens the maker's download page (never the release's own file).
    void openDownloadUrl();

    const AppUpdatePorts& ports() const noexcept { return ports_; }
    std::int64_t nowMs() const;

  protected:
    AppUpdateState build(reactive::Ref& ref) override;

  private:
    AppUpdatePorts ports_;
    async::Lifeline lifeline_;
};

class AppUpdateProviders {
  public:
    explicit AppUpdateProviders(AppUpdatePorts ports);

    reactive::NotifierProvider<AppUpdate> appUpdateProvider;
};

}  // namespace vostrel
