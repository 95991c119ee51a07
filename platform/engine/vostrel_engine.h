#pragma once
// The engine's C interface: what the runner (written in C) uses to create the project and the
// rendering view and to register the native plugins, and the one entry function that the
// application library exports. Everything here runs on the GTK main thread.
//
// Bundle layout the project expects beside the running executable:
//   lib/libvostrel_app.so                    the application library
//   data/vostrel_assets/assets/...           the application's assets
//
// Start of the application library: vostrel_engine_view_new() schedules it on the main loop, so
// it runs once the runner's activation has returned (the window is shown, the plugins are
// registered and the view has the focus by then) and before the first frame is painted. The
// engine loads the library with dlopen(RTLD_NOW | RTLD_LOCAL), never unloads it, and calls its
// entry function once:
//
//   int vostrel_app_entry(VostrelEngineView* view, int argc, const char* const* argv);
//
// argv holds the entry arguments (the command line without the program name), NULL-terminated,
// valid only during the call. A return value other than 0 means the application could not
// start. A missing library, a library that does not load, a missing entry function, a non-zero
// status or an exception thrown by the entry are reported on stderr; the window stays up.

#include <gtk/gtk.h>

G_BEGIN_DECLS

// Name of the asset directory under "data" beside the executable.
#define VOSTREL_ENGINE_ASSET_DIR "vostrel_assets"
// File name of the application library under "lib" beside the executable.
#define VOSTREL_ENGINE_APP_LIBRARY "libvostrel_app.so"
// Name of the entry function the application library exports.
#define VOSTREL_ENGINE_APP_ENTRY "vostrel_app_entry"

#if defined(__GNUC__)
#define VOSTREL_APP_EXPORT __attribute__((visibility("default")))
#else
#define VOSTREL_APP_EXPORT
#endif

// Where the bundle's parts are and what the application library is started with.
typedef struct _VostrelEngineProject VostrelEngineProject;
// The rendering view. It is a GtkWidget: GTK_WIDGET(view) is valid.
typedef struct _VostrelEngineView VostrelEngineView;
// What a plugin's registration function receives; names the plugin class it was asked for.
typedef struct _VostrelPluginRegistrar VostrelPluginRegistrar;

typedef int (*VostrelAppEntryFunc)(VostrelEngineView* view, int argc, const char* const* argv);

// Starts loading the application library of the bundle around the running executable on a
// thread of its own, and reading the font configuration on another, while the window and the
// view are made: the view's start then finds both done. Call it once the toolkit has started
// (see my_application_startup); a library that cannot be loaded is reported by the view's start.
void vostrel_engine_preload_app_library(void);

// A project for the bundle around the running executable (located through "/proc/self/exe").
// The caller owns the returned handle and releases it with vostrel_engine_project_release().
VostrelEngineProject* vostrel_engine_project_new(void);

// Copies the NULL-terminated vector as the entry arguments (NULL is an empty list).
void vostrel_engine_project_set_entry_arguments(VostrelEngineProject* project, char** arguments);

// Releases the caller's handle; a view created from the project keeps the project alive.
void vostrel_engine_project_release(VostrelEngineProject* project);

// A new rendering view for the project, floating like any new GtkWidget. Schedules the start of
// the application library (see above).
VostrelEngineView* vostrel_engine_view_new(VostrelEngineProject* project);

// A registrar for the plugin class of that name. The caller owns it and releases it with
// vostrel_plugin_registrar_release() once the plugin's registration function has run.
VostrelPluginRegistrar* vostrel_engine_view_get_registrar_for_plugin(VostrelEngineView* view,
                                                                     const char* class_name);

void vostrel_plugin_registrar_release(VostrelPluginRegistrar* registrar);

G_END_DECLS
