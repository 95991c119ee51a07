#pragma once
// Application: the root view of the client, inside the rendering view of the runner's window.
// It holds the application controller, the root's state (timers and the post-frame start, see
// app/startup/application_state.h) and the application frame: a root overlay with the navigator,
// whose first page is the home page's scaffold, and the dialog layers above it. The dialog
// layers become the environment's dialog host while the root lives.
//
// Over the navigator: the 40 px window header (as the top layer of the root overlay, the content
// below it), the toasts (above every other layer; the dialog layers' notices go to them) and the
// theme manager (text scale, view size). The window manager follows the window's events. The
// tray, system-proxy, lifecycle and connectivity managers and the core's event listener start with
// the root (after the controller) and stop before it goes; the lifecycle manager pauses and resumes
// the group refresh.
//
// Lifetime: made once by the entry after the start-up steps and kept until the process ends;
// destroying it runs dispose. Main thread only.

#include <gtkmm/bin.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppController;
class AppScreenPorts;
class AppEnvironment;
class ApplicationState;
class AppStateManager;
class ClashManager;
class ConnectivityManager;
class ProxyManager;
class RootServices;
class SystemProxyOwner;
class TrayManager;
class DialogLayers;
class GlobalState;
class GtkWindowControls;
class MessageManager;
class OverlayTopLayers;
class ThemeManagerView;
class WindowHeader;
class WindowExtManager;
namespace pages {
class SharedImageFetches;
}  // namespace pages
class WindowManager;

namespace reactive {
class Container;
}
namespace widgets {
class CommonScaffold;
struct CommonScaffoldOptions;
class FirstPageRouteWatch;
class Navigator;
}  // namespace widgets

class Application {
  public:
    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        reactive::Container& ref;
        // The automation plan path the entry found, if any.
        std::optional<std::string> planPath;
    };

    // Starts the root (its state's initState) and builds the frame into `view`, whose one child
    // it becomes.
    Application(Deps deps, Gtk::Bin& view);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    DialogLayers& dialogs() { return *dialogs_; }
    widgets::Navigator& navigator() { return *navigator_; }
    ApplicationState& rootState() { return *rootState_; }
    // The toasts; null before the frame is built.
    MessageManager* messages() { return messages_.get(); }
    // The window header; null where the view has no window of its own.
    WindowHeader* windowHeader() { return windowHeader_.get(); }
    // The account, app-update and exit-address services; null before the controller exists.
    RootServices* rootServices() { return rootServices_.get(); }
    // Runs the window manager's terminate request (the exit path), as the session's end and
    // SIGTERM do; nothing where the view has no window of its own.
    void requestTerminate();

  private:
    void createController();
    void build();
    // The home page: the home scaffold with the page view, the connect circle and adding a
    // profile; `options` carries the loading run's effects.
    widgets::CommonScaffold* mountHomePage(widgets::CommonScaffoldOptions options);
    // Runs `callback` once after the next frame has been painted, asking for that frame. While
    // the window is hidden (a silent start) it paints no frames: the callback then runs at idle.
    void afterNextFrame(std::function<void()> callback);
    void copyLogs(std::optional<std::string> phase);
    // The UI kit's own texts in the current language.
    void installKitTexts();
    // A change of the stored locale loads the interface language it names (the platform's
    // when none) and then tells every widget that reads texts once ("texts changed").
    void followStoredLocale();
    // The administrator-password question of the TUN mode: over the dialog layers, or answered
    // as dismissed in an automation run.
    void bindPasswordPrompt();
    // The tray, system-proxy, lifecycle and connectivity managers, once the controller exists;
    // the destructor stops them first.
    void startManagers();
    void stopManagers();
    // The one owner of the desktop's system proxy (the proxy manager sets it, the exit clears it).
    SystemProxyOwner& systemProxyOwner();
    // The window manager, the window header, the toasts and the theme manager of the frame.
    void startWindowManager();
    void mountWindowHeader();
    void mountToasts();
    void mountThemeManager();
    // The window manager hears the terminate request through it.
    void startWindowExt();

    Deps deps_;
    Gtk::Bin& view_;
    Gtk::Overlay root_;
    widgets::CommonScaffold* home_ = nullptr;
    std::unique_ptr<widgets::Navigator> navigator_;
    std::unique_ptr<DialogLayers> dialogs_;
    // The account and app-update notifiers the controller's start reaches.
    std::unique_ptr<RootServices> rootServices_;
    // Stops the home page's mesh while a pushed page or a dialog covers it.
    std::unique_ptr<widgets::FirstPageRouteWatch> homeRoute_;
    std::unique_ptr<AppController> controller_;
    // What the screens reach beside the providers and the controller.
    std::unique_ptr<AppScreenPorts> screenPorts_;
    std::unique_ptr<ApplicationState> rootState_;
    std::unique_ptr<SystemProxyOwner> systemProxy_;
    std::unique_ptr<TrayManager> trayManager_;
    std::unique_ptr<ProxyManager> proxyManager_;
    std::unique_ptr<AppStateManager> appStateManager_;
    std::unique_ptr<ConnectivityManager> connectivityManager_;
    std::unique_ptr<ClashManager> clashManager_;
    std::unique_ptr<GtkWindowControls> windowControls_;
    std::unique_ptr<WindowManager> windowManager_;
    std::unique_ptr<WindowExtManager> windowExt_;
    std::unique_ptr<WindowHeader> windowHeader_;
    // The header and the toasts above every other layer of the root overlay.
    std::unique_ptr<OverlayTopLayers> topLayers_;
    reactive::Subscription runTimeWatch_;
    reactive::Subscription localeWatch_;
    std::unique_ptr<MessageManager> messages_;
    std::unique_ptr<ThemeManagerView> themeManager_;
    // The screens' image downloads, one per address; made with the first home page.
    std::shared_ptr<pages::SharedImageFetches> imageFetches_;
    std::vector<std::function<void()>> afterFrame_;
    guint frameTick_ = 0;
    sigc::connection frameIdle_;
    // Expires with the root, so an idle callback queued by a frame finds nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
