#pragma once
// Native side of global hot keys. One object per rendering view, created by its registration
// function and kept by the view's plugin registry until the view is gone. Main thread only.
// A shell for now: it registers its class name with the registry and offers no service yet.

#include <string_view>

#include "platform/engine/plugin_registry.h"
#include "platform/plugins/vostrel_plugins.h"

namespace vostrel::plugins {

class HotKeysPlugin final : public engine::Plugin {
  public:
    static constexpr std::string_view kClassName = VOSTREL_HOT_KEYS_PLUGIN;
    std::string_view className() const override { return kClassName; }
};

}  // namespace vostrel::plugins
