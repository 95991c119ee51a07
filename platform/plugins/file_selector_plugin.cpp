/*
 * Lets the C runner create and register a FileSelectorPlugin through the shared template.
 */
#include "platform/plugins/file_selector_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void file_selector_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::FileSelectorPlugin>(registrar);
}
