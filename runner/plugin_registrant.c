/*
 * Walks a fixed table that pairs each plugin's name with its registration function, fetching a
 * registrar from the view by name and passing it to that function.
 */
#include "runner/plugin_registrant.h"

#include "platform/plugins/vostrel_plugins.h"

typedef struct {
    const char* class_name;
    void (*register_with_registrar)(VostrelPluginRegistrar* registrar);
} PluginEntry;

// The order is part of the contract with the application library: keep it.
static const PluginEntry kPlugins[] = {
    {VOSTREL_ACCENT_COLOR_PLUGIN, accent_color_plugin_register_with_registrar},
    {VOSTREL_FILE_SELECTOR_PLUGIN, file_selector_plugin_register_with_registrar},
    {VOSTREL_JAVASCRIPT_ENGINE_PLUGIN, javascript_engine_plugin_register_with_registrar},
    {VOSTREL_SECURE_STORAGE_PLUGIN, secure_storage_plugin_register_with_registrar},
    {VOSTREL_APPLICATION_NOTIFIER_PLUGIN, application_notifier_plugin_register_with_registrar},
    {VOSTREL_HOT_KEYS_PLUGIN, hot_keys_plugin_register_with_registrar},
    {VOSTREL_DISPLAYS_PLUGIN, displays_plugin_register_with_registrar},
    {VOSTREL_TRAY_PLUGIN, tray_plugin_register_with_registrar},
    {VOSTREL_URL_LAUNCHER_PLUGIN, url_launcher_plugin_register_with_registrar},
    {VOSTREL_WINDOW_MANAGER_PLUGIN, window_manager_plugin_register_with_registrar},
};

void register_plugins(VostrelEngineView* view) {
    // An enum constant is a constant expression in C, which a const variable is not, so the array
    // below has a fixed size. It follows the table: a new row needs no change here.
    enum { kCount = G_N_ELEMENTS(kPlugins) };
    VostrelPluginRegistrar* registrars[kCount];
    for (gsize i = 0; i < kCount; ++i) {
        registrars[i] = vostrel_engine_view_get_registrar_for_plugin(view, kPlugins[i].class_name);
        kPlugins[i].register_with_registrar(registrars[i]);
    }
    // A separate pass keeps each registrar held until the last plugin has registered. Slot i was
    // filled from row i, so each one is released once.
    for (gsize i = 0; i < kCount; ++i) {
        vostrel_plugin_registrar_release(registrars[i]);
    }
}
