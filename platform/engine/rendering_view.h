#pragma once
// The rendering view: the GTK widget inside the runner's window that hosts what the application
// library shows (its root widget is the view's one child). It owns the plugin registry and the
// frame dispatcher and shares the project. Created by vostrel_engine_view_new() as a managed
// widget: the window it is added to owns it, and it lives until that window is destroyed.
// Main thread only.

#include <gtkmm/eventbox.h>

#include <memory>

#include "platform/engine/frame_dispatcher.h"
#include "platform/engine/plugin_registry.h"
#include "platform/engine/project.h"
#include "platform/engine/vostrel_engine.h"

namespace vostrel::engine {

class RenderingView : public Gtk::EventBox {
  public:
    explicit RenderingView(std::shared_ptr<const Project> project);
    ~RenderingView() override;

    // The view behind a handle; nullptr when the handle is not a rendering view.
    static RenderingView* fromHandle(VostrelEngineView* handle);
    VostrelEngineView* handle() { return reinterpret_cast<VostrelEngineView*>(gobj()); }

    const Project& project() const { return *project_; }
    PluginRegistry& pluginRegistry() { return *registry_; }
    const PluginRegistry& pluginRegistry() const { return *registry_; }
    // A registrar for one plugin class; see PluginRegistrar for its lifetime.
    std::unique_ptr<PluginRegistrar> registrarFor(std::string className);
    FrameDispatcher& frameDispatcher() { return frameDispatcher_; }

    // Starts the application library from the main loop once the current dispatch has returned.
    // The library shows the window itself; a library that cannot start is reported on stderr and
    // the view's window is shown empty, so the program does not run on unseen.
    void scheduleStart();

  private:
    void start();
    void showWindow();

    std::shared_ptr<const Project> project_;
    std::shared_ptr<PluginRegistry> registry_;
    FrameDispatcher frameDispatcher_;
    sigc::connection startConnection_;
};

}  // namespace vostrel::engine
