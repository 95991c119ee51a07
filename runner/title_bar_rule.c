/*
 * Display type decides first; the name matters only on X11, where g_strcmp0 accepts NULL.
 */
#include "runner/title_bar_rule.h"

gboolean my_application_use_header_bar(gboolean is_x11, const gchar* wm_name) {
    if (!is_x11) {
        return TRUE;
    }
    return g_strcmp0(wm_name, MY_APPLICATION_HEADER_BAR_WM) == 0;
}
