/*
 * Hosts the application library in a GTK widget. scheduleStart() queues one main loop callback,
 * and start() then passes the library this view's handle and the project's entry arguments. The
 * window is shown from here only when that start fails.
 */
#include "platform/engine/rendering_view.h"

#include <glibmm/main.h>

#include <utility>

#include "platform/engine/app_library.h"

namespace vostrel::engine {

RenderingView::RenderingView(std::shared_ptr<const Project> project)
    : Glib::ObjectBase("VostrelRenderingView"),
      project_(std::move(project)),
      registry_(std::make_shared<PluginRegistry>(this)),
      frameDispatcher_(GTK_WIDGET(gobj())) {
    set_can_focus(true);
}

// The queued callback captures `this`, so it must not outlive the view.
RenderingView::~RenderingView() {
    startConnection_.disconnect();
}

RenderingView* RenderingView::fromHandle(VostrelEngineView* handle) {
    if (handle == nullptr || !GTK_IS_WIDGET(handle)) {
        return nullptr;
    }
    // Glib::wrap() yields the C++ object behind the GTK widget; the cast turns any other kind of
    // widget into nullptr.
    return dynamic_cast<RenderingView*>(Glib::wrap(GTK_WIDGET(handle)));
}

std::unique_ptr<PluginRegistrar> RenderingView::registrarFor(std::string className) {
    return std::make_unique<PluginRegistrar>(registry_, std::move(className));
}

void RenderingView::scheduleStart() {
    // A second call while a start is pending does nothing. The callback returns false, which
    // removes it after one run.
    if (startConnection_.connected()) {
        return;
    }
    // Default priority: after the runner's activation has returned, before the first paint.
    startConnection_ = Glib::signal_idle().connect(
        [this] {
            start();
            return false;
        },
        Glib::PRIORITY_DEFAULT);
}

void RenderingView::start() {
    if (!project_->isLocated()) {
        g_printerr(
            "vostrel engine: cannot locate the application library: the executable's directory "
            "is unknown\n");
        showWindow();
        return;
    }
    const auto result =
        startAppLibrary(project_->appLibraryPath(), handle(), project_->entryArguments());
    if (!result.started) {
        g_printerr("vostrel engine: %s\n", result.error.c_str());
        showWindow();
    }
}

void RenderingView::showWindow() {
    // Without a window around it, get_toplevel() returns the view itself, hence the second test.
    if (Gtk::Widget* window = get_toplevel(); window != nullptr && window->get_is_toplevel()) {
        window->show();
    }
}

}  // namespace vostrel::engine
