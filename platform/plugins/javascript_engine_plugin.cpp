/*
 * Offers the C runner one function that creates a JavaScriptEnginePlugin and registers it.
 */
#include "platform/plugins/javascript_engine_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void javascript_engine_plugin_register_with_registrar(
    VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::JavaScriptEnginePlugin>(registrar);
}
