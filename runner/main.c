#include "platform/engine/vostrel_engine.h"
#include "runner/my_application.h"

// GLib 2.74's slice allocator keeps magazines of freed blocks for every thread that used it, which
// the client's worker threads hold on to at idle (about a megabyte); later GLib allocates slices
// with malloc and ignores this setting. GLib reads it once, when its first library starts, so it
// is made here, before any library starts (the environment is not in place yet at this point, so
// G_SLICE cannot carry it; a G_SLICE the user sets still applies on top).
static void allocate_slices_with_malloc(void) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}
__attribute__((section(".preinit_array"),
               used)) static void (*const slices_with_malloc)(void) = allocate_slices_with_malloc;

int main(int argc, char** argv) {
    g_autoptr(MyApplication) app = my_application_new();
    return g_application_run(G_APPLICATION(app), argc, argv);
}
