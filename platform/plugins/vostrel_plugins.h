#pragma once
// Class names and registration functions of the ten native plugins, in the order the runner
// registers them. Each registration function creates its plugin object and registers it with
// the registrar it is given (main thread, once per view).

#include "platform/engine/vostrel_engine.h"

G_BEGIN_DECLS

#define VOSTREL_ACCENT_COLOR_PLUGIN "AccentColorPlugin"
#define VOSTREL_FILE_SELECTOR_PLUGIN "FileSelectorPlugin"
#define VOSTREL_JAVASCRIPT_ENGINE_PLUGIN "JavaScriptEnginePlugin"
#define VOSTREL_SECURE_STORAGE_PLUGIN "SecureStoragePlugin"
#define VOSTREL_APPLICATION_NOTIFIER_PLUGIN "ApplicationNotifierPlugin"
#define VOSTREL_HOT_KEYS_PLUGIN "HotKeysPlugin"
#define VOSTREL_DISPLAYS_PLUGIN "DisplaysPlugin"
#define VOSTREL_TRAY_PLUGIN "TrayPlugin"
#define VOSTREL_URL_LAUNCHER_PLUGIN "UrlLauncherPlugin"
#define VOSTREL_WINDOW_MANAGER_PLUGIN "WindowManagerPlugin"

void accent_color_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void file_selector_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void javascript_engine_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void secure_storage_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void application_notifier_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void hot_keys_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void displays_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void tray_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void url_launcher_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);
void window_manager_plugin_register_with_registrar(VostrelPluginRegistrar* registrar);

G_END_DECLS
