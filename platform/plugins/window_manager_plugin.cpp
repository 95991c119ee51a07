/*
 * Exports, with C linkage, the entry point that passes a registrar to the shared template for
 * WindowManagerPlugin.
 */
#include "platform/plugins/window_manager_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void window_manager_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::WindowManagerPlugin>(registrar);
}
