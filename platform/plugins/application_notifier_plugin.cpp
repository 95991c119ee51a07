/*
 * Exposes the shared registration template, instantiated for ApplicationNotifierPlugin, as a
 * function the C runner can call.
 */
#include "platform/plugins/application_notifier_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void application_notifier_plugin_register_with_registrar(
    VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::ApplicationNotifierPlugin>(registrar);
}
