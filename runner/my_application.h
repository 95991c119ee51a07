#pragma once
// The runner's application object: a single-instance GtkApplication that owns the window and
// the rendering view and hands its command line on to the application library.

#include <gtk/gtk.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// Sets the program name and creates the application ("app.vostrel", default flags: unique per
// desktop session). The caller owns the returned reference.
MyApplication* my_application_new(void);

G_END_DECLS
