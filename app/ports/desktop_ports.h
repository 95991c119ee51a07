#pragma once
// The desktop as the control layer sees it: one small interface per outside effect (the main
// window, the tray, the application lifecycle, network connectivity, opening URLs, the
// clipboard; deep links and running programs use the interfaces they already have), gathered in
// DesktopPorts. The GTK adapters implement them in the application library; tests use the fakes
// in tests/support/fakes. Nothing here needs a display.
//
// Threading: main thread only. Listeners are called on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/window_props.h"
#include "app/ports/connectivity_kind.h"
#include "app/ports/handoff_server_port.h"
#include "app/ports/link_source.h"
#include "platform/async/future.h"
#include "platform/plugins/tray_menu.h"

namespace vostrel {

// The client's main window.
class WindowPort {
  public:
    virtual ~WindowPort() = default;
    // Size and saved position; ends the process when another instance holds the lock.
    virtual async::Future<void> init(WindowProps props) = 0;
    virtual async::Future<void> show() = 0;
    virtual async::Future<void> hide() = 0;
    // Iconifies the window: it stays in the taskbar, where the user finds it again.
    virtual void minimize() = 0;
    // Ends the process with status 0.
    virtual void close() = 0;
    // False where the window system has no keep-above.
    virtual bool setKeepAbove(bool above) = 0;
    // A close request from the window system runs `listener` instead of closing.
    virtual void setCloseRequestListener(std::function<void()> listener) = 0;
};

// The tray icon and its menu.
class TrayPort {
  public:
    virtual ~TrayPort() = default;
    // Shows `menu` (creating the icon on first use).
    virtual void update(const plugins::TrayMenu& menu) = 0;
    // Receives the action of each clicked item; an empty function stops listening.
    virtual void setListener(std::function<void(plugins::TrayAction)> listener) = 0;
    // Whether a tray host (a StatusNotifier host on the session bus) is there to show the icon
    // now; false when it cannot be asked.
    virtual async::Future<bool> hasHost() = 0;
};

// The application's lifecycle as the desktop reports it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
// The desktop's light or dark preference.
enum class PlatformBrightness { light, dark };

class LifecyclePort {
  public:
    struct Listener {
        std::function<void(AppLifecycleState)> lifecycle{};
        std::function<void(PlatformBrightness)> brightness{};
    };
    virtual ~LifecyclePort() = default;
    virtual AppLifecycleState state() const = 0;
    virtual PlatformBrightness brightness() const = 0;
    // Answers a handle for removeListener.
    virtual std::uint64_t addListener(Listener listener) = 0;
    virtual void removeListener(std::uint64_t handle) = 0;
};

// The kinds of the active network connections.
class ConnectivityPort {
  public:
    using Listener = std::function<void(const std::vector<ConnectivityKind>& kinds)>;
    virtual ~ConnectivityPort() = default;
    // The last list read; nothing before the first read.
    virtual std::optional<std::vector<ConnectivityKind>> current() const = 0;
    // Hears each change of the list (not the first list found). Answers a handle for cancel.
    virtual std::uint64_t listen(Listener listener) = 0;
    virtual void cancel(std::uint64_t handle) = 0;
};

// Hands URLs to the desktop's handler. Only http and https URLs are opened; others fail.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Completes once the desktop took the URL; fails when it refused or the URL is not allowed.
    virtual async::Future<void> openUrl(std::string url) = 0;
};

// The desktop clipboard's text.
class ClipboardPort {
  public:
    virtual ~ClipboardPort() = default;
    // The clipboard's text; none when it holds none.
    virtual async::Future<std::optional<std::string>> readText() = 0;
    virtual void writeText(std::string text) = 0;
};

// The short sound and haptic cues of the user's actions (an import that succeeded or failed, a
// gesture, a confirmation, the connection switched on or off and come up, a subscription
// refreshed). How they sound, if at all, is the adapter's choice.
enum class VostrelSoundCue { importSuccess, importError, powerOn, powerOff, subscriptionRefresh };
enum class VostrelHapticCue { gestureStart, confirm, success };

class UiCuePort {
  public:
    virtual ~UiCuePort() = default;
    // Both return at once and never fail.
    virtual void playUiSound(VostrelSoundCue cue) = 0;
    virtual void performHapticFeedback(VostrelHapticCue cue) = 0;
};

// The desktop ports the environment hands out; each is null while its adapter does not exist.
// Deep links come through an AppLinkSource (link_source.h); programs run through the
// environment's command runner (argument vectors, never a shell).
struct DesktopPorts {
    WindowPort* window = nullptr;
    TrayPort* tray = nullptr;
    LifecyclePort* lifecycle = nullptr;
    ConnectivityPort* connectivity = nullptr;
    AppLinkSource* links = nullptr;
    UrlOpener* urls = nullptr;
    ClipboardPort* clipboard = nullptr;
    UiCuePort* cues = nullptr;
    // The phone hand-off's server of a television build; empty: none can be started.
    HandoffServerFactory handoffServers{};
};

}  // namespace vostrel
