/*
 * Wraps the shared registration template for SecureStoragePlugin in a function with C linkage.
 */
#include "platform/plugins/secure_storage_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void secure_storage_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::SecureStoragePlugin>(registrar);
}
