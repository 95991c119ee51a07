#include "runner/my_application.h"

#include <gdk/gdkx.h>

#include "platform/engine/vostrel_engine.h"
#include "runner/app_link_rule.h"
#include "runner/plugin_registrant.h"
#include "runner/title_bar_rule.h"

#define MY_APPLICATION_ID "app.vostrel"
#define MY_APPLICATION_TITLE "Vostrel"

struct _MyApplication {
    GtkApplication parent_instance;
    // The command line without the program name, NULL-terminated; owned, freed at dispose.
    char** entry_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window icon lives in the bundle's assets beside the executable. Every failure on the way
// is dropped: the window then simply has no icon.
//
// The asset is 256 px; the window manager is handed copies at the sizes it draws instead: at 256
// px GDK sent half a megabyte of icon property and painted a 256 px icon pixmap while realizing
// the window.
static void my_application_set_icon(GtkWindow* window) {
    g_autofree gchar* exe = g_file_read_link("/proc/self/exe", NULL);
    if (exe == NULL) {
        return;
    }
    g_autofree gchar* dir = g_path_get_dirname(exe);
    g_autofree gchar* icon_path = g_build_filename(dir, "data", VOSTREL_ENGINE_ASSET_DIR, "assets",
                                                   "images", "icon.png", NULL);
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path, NULL);
    if (icon == NULL) {
        return;
    }
    static const int sizes[] = {16, 32, 48, 64, 128};
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    GList* icons = NULL;
    for (guint i = 0; i < G_N_ELEMENTS(sizes); ++i) {
        // The longer side gets the size; a square asset stays square.
        const int side = sizes[i];
        const int scaledWidth = width >= height ? side : MAX(1, side * width / height);
        const int scaledHeight = height >= width ? side : MAX(1, side * height / width);
        GdkPixbuf* scaled =
            gdk_pixbuf_scale_simple(icon, scaledWidth, scaledHeight, GDK_INTERP_BILINEAR);
        if (scaled != NULL) {
            icons = g_list_append(icons, scaled);
        }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
    g_object_unref(icon);
}

static void my_application_set_title_bar(GtkWindow* window) {
    GdkScreen* screen = gtk_window_get_screen(window);
    gboolean is_x11 = FALSE;
    const gchar* wm_name = NULL;
#ifdef GDK_WINDOWING_X11
    if (screen != NULL && GDK_IS_X11_SCREEN(screen)) {
        is_x11 = TRUE;
        wm_name = gdk_x11_screen_get_window_manager_name(screen);
    }
#endif
    if (my_application_use_header_bar(is_x11, wm_name)) {
        GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
        gtk_widget_show(GTK_WIDGET(header_bar));
        gtk_header_bar_set_title(header_bar, MY_APPLICATION_TITLE);
        gtk_header_bar_set_show_close_button(header_bar, TRUE);
        gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
    } else {
        gtk_window_set_title(window, MY_APPLICATION_TITLE);
    }
}

// Presents the existing window, or creates the window and the view on the first activation.
static void my_application_activate(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);

    GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
    if (windows != NULL) {
        gtk_window_present(GTK_WINDOW(windows->data));
        return;
    }

    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
    my_application_set_icon(window);
    my_application_set_title_bar(window);
    // The application's own fixed size: a larger first map showed a window that shrank a moment
    // later, once the application library had set its size.
    gtk_window_set_default_size(window, 450, 720);

    VostrelEngineProject* project = vostrel_engine_project_new();
    vostrel_engine_project_set_entry_arguments(project, self->entry_arguments);

    VostrelEngineView* view = vostrel_engine_view_new(project);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // The window stays unmapped here: the application library shows it once it has placed it,
    // or keeps it hidden for a silent start; the engine shows it when the library cannot start.

    register_plugins(view);

    gtk_widget_grab_focus(GTK_WIDGET(view));

    vostrel_engine_project_release(project);
}

// In the running instance: links that a later launch handed over. The application library
// takes them from the "open" signal (its handlers run before this one); the window comes
// forward as it does for a plain later launch.
static void my_application_open(GApplication* application, GFile** files, gint n_files,
                                const gchar* hint) {
    (void)files;
    (void)n_files;
    (void)hint;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
    if (windows != NULL) {
        gtk_window_present(GTK_WINDOW(windows->data));
    } else {
        g_application_activate(application);
    }
}

// The deep links among the arguments, as files for g_application_open().
static GPtrArray* my_application_link_files(char** arguments) {
    GPtrArray* files = g_ptr_array_new_with_free_func(g_object_unref);
    for (char** argument = arguments; *argument != NULL; ++argument) {
        if (my_application_is_app_link(*argument)) {
            g_ptr_array_add(files, g_file_new_for_uri(*argument));
        }
    }
    return files;
}

// Runs in the launching process. Returning TRUE keeps GApplication from sending the command
// line to a primary instance: a later launch only activates (raises) the first window, or, when
// it was started with deep links, hands just those links to the first instance. The first
// instance keeps its own links in its entry arguments.
static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
    MyApplication* self = MY_APPLICATION(application);
    // Strip out the first argument as it is the program name.
    self->entry_arguments = g_strdupv(*arguments + 1);

    g_autoptr(GError) error = NULL;
    if (!g_application_register(application, NULL, &error)) {
        g_warning("Failed to register: %s", error->message);
        *exit_status = 1;
        return TRUE;
    }

    g_autoptr(GPtrArray) links = my_application_link_files(self->entry_arguments);
    if (g_application_get_is_remote(application) && links->len > 0) {
        g_application_open(application, (GFile**)links->pdata, (gint)links->len, "");
    } else {
        g_application_activate(application);
    }
    *exit_status = 0;

    return TRUE;
}

static void my_application_startup(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
    // Not earlier: while a library loads, glibc holds every other thread's thread creation and
    // dlopen, and GTK's own start creates GLib's worker threads and loads the GIO modules. From
    // here the load runs beside the activation, which needs neither.
    vostrel_engine_preload_app_library();
}

static void my_application_shutdown(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
    MyApplication* self = MY_APPLICATION(object);
    g_clear_pointer(&self->entry_arguments, g_strfreev);
    G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
    G_APPLICATION_CLASS(klass)->startup = my_application_startup;
    G_APPLICATION_CLASS(klass)->activate = my_application_activate;
    G_APPLICATION_CLASS(klass)->open = my_application_open;
    G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
    G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
}

static void my_application_init(MyApplication* self) {
    (void)self;
}

MyApplication* my_application_new(void) {
    // The program name also names the window class the desktop matches with the application.
    g_set_prgname(MY_APPLICATION_ID);

    // Unique per desktop session; a later launch may hand deep links to the running instance.
    // Registered with the session manager, so logging out asks the application to end first.
    return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                       MY_APPLICATION_ID, "flags", G_APPLICATION_HANDLES_OPEN,
                                       "register-session", TRUE, NULL));
}
