// The C interface of vostrel_engine.h over the C++ engine.

#include "platform/engine/vostrel_engine.h"

#include <gtkmm/main.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/app_library.h"
#include "platform/engine/project.h"
#include "platform/engine/rendering_view.h"

// The C handle holds one shared reference, so deleting it leaves the Project to any view that
// still shares it.
struct _VostrelEngineProject {
    std::shared_ptr<vostrel::engine::Project> project;
};

extern "C" {

void vostrel_engine_preload_app_library(void) {
    const auto project = vostrel::engine::Project::forRunningExecutable();
    // An unknown directory is passed over silently here; the view's start() reports it.
    if (project->isLocated()) {
        vostrel::engine::preloadAppLibrary(project->appLibraryPath());
    }
}

VostrelEngineProject* vostrel_engine_project_new(void) {
    return new _VostrelEngineProject{vostrel::engine::Project::forRunningExecutable()};
}

void vostrel_engine_project_set_entry_arguments(VostrelEngineProject* project, char** arguments) {
    g_return_if_fail(project != nullptr);
    std::vector<std::string> copy;
    // {"a", "b", NULL} gives two strings, while a NULL vector skips the loop and stores an empty
    // list in place of earlier arguments.
    for (char** argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
        copy.emplace_back(*argument);
    }
    // The view shares this Project and reads the arguments in start(), so a change made before
    // that callback runs still reaches the library.
    project->project->setEntryArguments(std::move(copy));
}

void vostrel_engine_project_release(VostrelEngineProject* project) {
    delete project;
}

VostrelEngineView* vostrel_engine_view_new(VostrelEngineProject* project) {
    g_return_val_if_fail(project != nullptr, nullptr);
    // The runner is plain GTK; the engine's widgets are gtkmm objects.
    Gtk::Main::init_gtkmm_internals();
    auto* view = Gtk::manage(new vostrel::engine::RenderingView(project->project));
    // This only queues the start, so the caller gets the handle and can register plugins before
    // the library runs.
    view->scheduleStart();
    return view->handle();
}

VostrelPluginRegistrar* vostrel_engine_view_get_registrar_for_plugin(VostrelEngineView* view,
                                                                     const char* class_name) {
    auto* renderingView = vostrel::engine::RenderingView::fromHandle(view);
    g_return_val_if_fail(renderingView != nullptr, nullptr);
    g_return_val_if_fail(class_name != nullptr, nullptr);
    // release() gives up the unique_ptr's ownership. The handle is the same pointer under another
    // type, which is how the release function below can delete it.
    return renderingView->registrarFor(class_name).release()->handle();
}

void vostrel_plugin_registrar_release(VostrelPluginRegistrar* registrar) {
    delete vostrel::engine::PluginRegistrar::fromHandle(registrar);
}

}  // extern "C"
