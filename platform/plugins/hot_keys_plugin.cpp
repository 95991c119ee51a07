/*
 * Makes a HotKeysPlugin and hands it to the registrar through the shared template.
 */
#include "platform/plugins/hot_keys_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void hot_keys_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::HotKeysPlugin>(registrar);
}
