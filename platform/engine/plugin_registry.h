#pragma once
// The view's plugin registry: the native plugins in the order they registered. A plugin's
// registration function receives a PluginRegistrar for its class name and hands it the plugin
// object; the registry keeps that object as long as the view lives. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/vostrel_engine.h"

namespace vostrel::engine {

class RenderingView;

// One native plugin. Its services are added by the plugin's own class.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view className() const = 0;
};

class PluginRegistry {
  public:
    struct Entry {
        std::string className;
        std::shared_ptr<Plugin> plugin;
    };

    // `view` owns the registry and outlives it.
    explicit PluginRegistry(RenderingView* view) : view_(view) {}

    // Adds the plugin under `className`. A class name registers once: a second registration
    // under the same name is refused (false) and the first plugin stays.
    bool add(std::string className, std::shared_ptr<Plugin> plugin);

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> registeredClassNames() const;
    RenderingView* view() const { return view_; }

  private:
    RenderingView* view_;
    std::vector<Entry> entries_;
};

// Handed to one plugin's registration function; owned by whoever asked the view for it (the
// runner releases it after the registration function returned). It refers to the registry
// weakly, so a registrar that outlives its view registers nothing.
class PluginRegistrar {
  public:
    PluginRegistrar(std::weak_ptr<PluginRegistry> registry, std::string className);

    static PluginRegistrar* fromHandle(VostrelPluginRegistrar* handle) {
        return reinterpret_cast<PluginRegistrar*>(handle);
    }
    VostrelPluginRegistrar* handle() { return reinterpret_cast<VostrelPluginRegistrar*>(this); }

    const std::string& className() const { return className_; }
    // The view the plugin serves; nullptr once the view is gone.
    RenderingView* view() const;
    // Registers the plugin under this registrar's class name; false when the view is gone or
    // the name is already registered.
    bool registerPlugin(std::shared_ptr<Plugin> plugin);

  private:
    std::weak_ptr<PluginRegistry> registry_;
    std::string className_;
};

}  // namespace vostrel::engine
