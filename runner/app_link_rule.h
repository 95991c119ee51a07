#pragma once
// Which command-line arguments are the client's deep links: a later launch hands these to the
// running instance. A pure function so it can be checked without a bus.

#include <glib.h>

G_BEGIN_DECLS

// TRUE when the argument is a URI whose scheme is clash, pumvale or vostrel (in any letter case,
// as URI schemes are). Anything else, a path or an option among them, is FALSE.
gboolean my_application_is_app_link(const gchar* argument);

G_END_DECLS
