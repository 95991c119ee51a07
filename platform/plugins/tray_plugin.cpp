#include "platform/plugins/tray_plugin.h"

#include "platform/plugins/plugin_registration.h"

extern "C" void tray_plugin_register_with_registrar(VostrelPluginRegistrar* registrar) {
    vostrel::plugins::registerWithRegistrar<vostrel::plugins::TrayPlugin>(registrar);
}
