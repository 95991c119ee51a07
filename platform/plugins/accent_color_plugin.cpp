/*
 * C linkage lets the runner call the shared registration template for AccentColorPlugin.
 */
#include "platform/plugins/accent_color_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void accent_color_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::AccentColorPlugin>(registrar);
}
