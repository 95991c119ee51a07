/*
 * Binds DisplaysPlugin to the shared registration template behind an unmangled C name.
 */
#include "platform/plugins/displays_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void displays_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::DisplaysPlugin>(registrar);
}
