#pragma once
// Which title bar the window gets: GTK's header bar, or a plain title under the window
// manager's own decorations. A pure function so it can be checked without a display.

#include <glib.h>

G_BEGIN_DECLS

// The window manager name under which X11 keeps the header bar.
#define MY_APPLICATION_HEADER_BAR_WM "GNOME Shell"

// TRUE for the header bar: on every display that is not X11, and on X11 under a window manager
// named exactly "GNOME Shell". FALSE (plain title) on X11 under any other window manager,
// including one that reports no name (wm_name NULL).
gboolean my_application_use_header_bar(gboolean is_x11, const gchar* wm_name);

G_END_DECLS
