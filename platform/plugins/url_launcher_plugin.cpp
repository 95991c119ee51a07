/*
 * Exports the C-linkage entry point that hands UrlLauncherPlugin to the shared registration
 * template.
 */
#include "platform/plugins/url_launcher_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void url_launcher_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::UrlLauncherPlugin>(registrar);
}
