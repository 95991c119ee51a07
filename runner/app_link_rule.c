#include "runner/app_link_rule.h"

gboolean my_application_is_app_link(const gchar* argument) {
    static const gchar* const schemes[] = {"clash", "pumvale", "vostrel"};
    if (argument == NULL) {
        return FALSE;
    }
    // Lower-cased and interned by GLib, NULL when the text does not start with a scheme.
    const gchar* scheme = g_uri_peek_scheme(argument);
    if (scheme == NULL) {
        return FALSE;
    }
    for (gsize i = 0; i < G_N_ELEMENTS(schemes); ++i) {
        if (g_strcmp0(scheme, schemes[i]) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}
