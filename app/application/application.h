#pragma once
// Application: the root view of the client, inside the rendering view of the runner's window.
// It holds the application controller, the root's state (timers and the post-frame start, see
// app/startup/application_state.h) and the application frame: a root overlay with the navigator,
// whose first page is the home page's scaffold, and the dialog layers above it. The dialog
// layers become the environment's dialog host while the root lives.
//
// Not here yet: the managers that wrap the content (window, tray, system proxy, lifecycle, core
// events, connectivity), the window header, the message manager (toasts) and the theme manager
// belong to later work; the root has no caller for the pause and resume of its group refresh
// until the lifecycle manager exists, and notices are not shown until the message manager does.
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

namespace vostrel {

class AppController;
class AppEnvironment;
class ApplicationState;
class DialogLayers;
class GlobalState;

namespace reactive {
class Container;
}
namespace widgets {
class CommonScaffold;
struct CommonScaffoldOptions;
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

  private:
    void createController();
    void build();
    // The home page: the home scaffold with the page view, the connect circle and adding a
    // profile; `options` carries the loading run's effects.
    widgets::CommonScaffold* mountHomePage(widgets::CommonScaffoldOptions options);
    // Runs `callback` once after the next frame has been painted, asking for that frame.
    void afterNextFrame(std::function<void()> callback);
    void copyLogs(std::optional<std::string> phase);
    // The UI kit's texts and the password prompt on the modal layers.
    void mountModalLayers();

    Deps deps_;
    Gtk::Bin& view_;
    Gtk::Overlay root_;
    widgets::CommonScaffold* home_ = nullptr;
    std::unique_ptr<widgets::Navigator> navigator_;
    std::unique_ptr<DialogLayers> dialogs_;
    std::unique_ptr<AppController> controller_;
    std::unique_ptr<ApplicationState> rootState_;
    std::vector<std::function<void()>> afterFrame_;
    guint frameTick_ = 0;
    // Expires with the root, so an idle callback queued by a frame finds nothing.
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace vostrel
