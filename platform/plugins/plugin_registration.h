#pragma once
// The body every plugin's registration function shares: create the plugin and hand it to the
// registrar. A null registrar (a failed lookup) registers nothing.

#include <memory>

#include "platform/engine/plugin_registry.h"

namespace vostrel::plugins {

template <typename PluginType>
void registerWithRegistrar(VostrelPluginRegistrar* handle) {
    if (auto* registrar = engine::PluginRegistrar::fromHandle(handle)) {
        registrar->registerPlugin(std::make_shared<PluginType>());
    }
}

}  // namespace vostrel::plugins
