#pragma once
// ScreenPorts: what a screen reaches outside the provider container and the application
// controller: the dialogs and notices of the application frame, the desktop's effects (links,
// clipboard, cues, the logs folder, leaving), the platform's facts, the log and the clock, and
// the few reads of the core and the last configuration that a screen shows. Screens receive it
// in their deps and reach nothing else beyond the providers and the controller.
//
// The client implements it once over its environment and global state (AppScreenPorts,
// app/startup/app_screen_ports.h); tests use FakeScreenPorts (tests/support/fakes).
//
// Lifetime: outlives every screen that holds it. Threading: main thread only; results arrive
// through futures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/core_reports.h"
#include "app/models/json_fwd.h"
#include "app/models/setup_snapshot.h"
#include "app/ports/desktop_ports.h"
#include "app/ports/dialog_host.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

class Preferences;

// The application's facts as the platform reports them (empty texts where it reports none).
struct AppFacts {
    std::string appName;
    std::string version;
    std::string buildNumber;
    // The core's version, shown on the about screen.
    std::string coreVersion;
    // True on a television build (the phone hand-off); never on the desktop.
    bool television = false;
};

class ScreenPorts {
  public:
    virtual ~ScreenPorts() = default;

    // ---- dialogs and notices ----
    // They need the application frame: before it exists the dialogs fail with std::logic_error.
    // The value of the button that closed the dialog; none when dismissed.
    virtual async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) = 0;
    // True when confirmed, false when cancelled, none when dismissed.
    virtual async::Future<std::optional<bool>> showMessage(MessageRequest request) = 0;
    // An error dialog with "Copy logs" (the support bundle of `diagnosticPhase`) and "OK".
    virtual async::Future<void> showErrorMessage(
        std::string text, std::optional<std::string> title = std::nullopt,
        std::optional<std::string> diagnosticPhase = std::nullopt) = 0;
    // A short notice; an empty text, or no frame to show it in, shows nothing. Never fails.
    virtual void showNotifier(const std::string& text) = 0;
    // Awaits the task; on any error logs "[safeRun] " with it and shows the mapped sentence (or
    // the generic one) as a notice. Never fails.
    virtual async::Future<void> safeRun(std::function<async::Future<void>()> task) = 0;

    // ---- desktop effects ----
    // The desktop's ports; each is null where the platform has none.
    virtual const DesktopPorts& desktop() const = 0;
    // Asks first ("External link", "Go"); opens the link only when confirmed.
    virtual async::Future<void> openUrl(std::string url) = 0;
    // Makes the logs folder under the home directory and opens it in the file manager; a failure
    // is logged ("Failed to open logs folder: ..."), never thrown.
    virtual async::Future<void> openLogsFolder() = 0;
    // Ends the process.
    virtual void exitApp() = 0;
    // The preference store (the VPN consent, the device headers).
    virtual Preferences& preferences() = 0;

    // ---- the core and the configuration a screen shows ----
    // Whether a core exists here (none in a client without one, or before it is made).
    virtual bool hasCore() const = 0;
    // Asks the core to collect its garbage; nothing where no core exists.
    virtual void requestCoreGc() = 0;
    // The delay of `proxyName` at `testUrl` as the core measures it. Fails with std::logic_error
    // where no core exists.
    virtual async::Future<Delay> testDelay(std::string testUrl, std::string proxyName) = 0;
    // The core's memory in bytes; 0 where no core exists.
    virtual async::Future<std::int64_t> coreMemory() = 0;
    // Asks the core to crash (the developer page); nothing where no core exists.
    virtual void crashCore() = 0;
    // The profile's configuration as the core parses its file, the rule list under "rules".
    // Fails with the core's error text.
    virtual async::Future<Json> profileConfig(std::string profileId) = 0;
    // The last runtime configuration handed to the core, and when; none before the first.
    virtual std::optional<SetupSnapshot> lastSetupParams() const = 0;
    virtual std::optional<async::WallTime> lastSetupTime() const = 0;
    // A check of the exit address now; false when the last forced check was less than 15 s ago
    // (true where there is no detection).
    virtual bool forceExitAddressCheck() = 0;

    // ---- facts, paths, clock and log ----
    virtual AppFacts facts() const = 0;
    virtual async::Future<std::string> homeDirPath() const = 0;
    virtual async::Future<std::string> downloadDirPath() const = 0;
    virtual async::WallTime now() const = 0;
    virtual void log(std::string_view line) = 0;
};

}  // namespace vostrel
