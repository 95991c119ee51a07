/*
 * Keeps plugins in registration order, one per class name. A registrar is bound to one name and
 * reaches the registry through a weak pointer, so it does not keep the registry alive; each call
 * locks it afresh.
 */
#include "platform/engine/plugin_registry.h"

#include <algorithm>
#include <utility>

namespace vostrel::engine {

bool PluginRegistry::add(std::string className, std::shared_ptr<Plugin> plugin) {
    const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.className == className;
    });
    // A duplicate name leaves the first plugin in place, and a null plugin does not take up the
    // name.
    if (known || !plugin) {
        return false;
    }
    entries_.push_back(Entry{std::move(className), std::move(plugin)});
    return true;
}

std::vector<std::string> PluginRegistry::registeredClassNames() const {
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& entry : entries_) {
        names.push_back(entry.className);
    }
    return names;
}

PluginRegistrar::PluginRegistrar(std::weak_ptr<PluginRegistry> registry, std::string className)
    : registry_(std::move(registry)), className_(std::move(className)) {}

RenderingView* PluginRegistrar::view() const {
    const auto registry = registry_.lock();
    return registry ? registry->view() : nullptr;
}

bool PluginRegistrar::registerPlugin(std::shared_ptr<Plugin> plugin) {
    // Once the registry is gone the lock is null and this returns false.
    const auto registry = registry_.lock();
    return registry && registry->add(className_, std::move(plugin));
}

}  // namespace vostrel::engine
