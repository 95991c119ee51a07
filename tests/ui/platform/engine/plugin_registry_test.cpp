/*
 * Registers plugins with a PluginRegistry and checks the order, the names and the objects it
 * keeps. A plugin gets in through a PluginRegistrar, which is made for one registry and one class
 * name; the registry then lists the entries in the order they came. The last test takes the same
 * path for the native plugins, through their C registration functions.
 */
#include "platform/engine/plugin_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/plugins/vostrel_plugins.h"

namespace vostrel::engine {
namespace {

class NamedPlugin final : public Plugin {
  public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    // The view points into name_, so it must not be used after the plugin is gone.
    std::string_view className() const override { return name_; }

  private:
    std::string name_;
};

TEST(PluginRegistryTest, PluginsKeepTheOrderTheyRegisteredIn) {
    const auto registry = std::make_shared<PluginRegistry>(nullptr);
    const auto second = std::make_shared<NamedPlugin>("Second");
    // Not in alphabetical order, so a registry that sorted its names would fail here.
    for (const char* name : {"Second", "First", "Third"}) {
        PluginRegistrar registrar{registry, name};
        ASSERT_TRUE(registrar.registerPlugin(
            name == std::string("Second") ? second : std::make_shared<NamedPlugin>(name)));
    }
    EXPECT_EQ(registry->registeredClassNames(),
              (std::vector<std::string>{"Second", "First", "Third"}));
    // Compares pointers: the registry has to keep the very object it was given, not a copy.
    EXPECT_EQ(registry->entries().front().plugin, second);
}

TEST(PluginRegistryTest, SecondRegistrationUnderOneNameIsRefusedAndTheFirstStays) {
    const auto registry = std::make_shared<PluginRegistry>(nullptr);
    const auto first = std::make_shared<NamedPlugin>("TrayPlugin");
    PluginRegistrar registrar{registry, "TrayPlugin"};
    ASSERT_TRUE(registrar.registerPlugin(first));
    EXPECT_FALSE(registrar.registerPlugin(std::make_shared<NamedPlugin>("TrayPlugin")));
    // A null plugin is refused as well, and neither refusal may leave an entry behind, so the size
    // below stays at 1.
    EXPECT_FALSE(registrar.registerPlugin(nullptr));
    ASSERT_EQ(registry->entries().size(), 1u);
    EXPECT_EQ(registry->entries().front().plugin, first);
}

TEST(PluginRegistryTest, RegistrarOutlivingItsRegistryRegistersNothing) {
    auto registry = std::make_shared<PluginRegistry>(nullptr);
    PluginRegistrar registrar{registry, "TrayPlugin"};
    // Drops the last owner. The registrar must not keep the registry alive, or the registration
    // below would succeed.
    registry.reset();
    EXPECT_FALSE(registrar.registerPlugin(std::make_shared<NamedPlugin>("TrayPlugin")));
    EXPECT_EQ(registrar.view(), nullptr);
}

TEST(PluginRegistryTest, EveryNativePluginRegistersItselfUnderItsClassName) {
    struct Row {
        const char* className;
        // A C function that knows nothing of the C++ registrar; it gets the opaque pointer from
        // handle().
        void (*registerWithRegistrar)(VostrelPluginRegistrar*);
    };
    const Row rows[] = {
        {VOSTREL_ACCENT_COLOR_PLUGIN, accent_color_plugin_register_with_registrar},
        {VOSTREL_FILE_SELECTOR_PLUGIN, file_selector_plugin_register_with_registrar},
        {VOSTREL_JAVASCRIPT_ENGINE_PLUGIN, javascript_engine_plugin_register_with_registrar},
        {VOSTREL_SECURE_STORAGE_PLUGIN, secure_storage_plugin_register_with_registrar},
        {VOSTREL_APPLICATION_NOTIFIER_PLUGIN, application_notifier_plugin_register_with_registrar},
        {VOSTREL_HOT_KEYS_PLUGIN, hot_keys_plugin_register_with_registrar},
        {VOSTREL_DISPLAYS_PLUGIN, displays_plugin_register_with_registrar},
        {VOSTREL_TRAY_PLUGIN, tray_plugin_register_with_registrar},
        {VOSTREL_URL_LAUNCHER_PLUGIN, url_launcher_plugin_register_with_registrar},
        {VOSTREL_WINDOW_MANAGER_PLUGIN, window_manager_plugin_register_with_registrar},
    };
    const auto registry = std::make_shared<PluginRegistry>(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        // Each plugin gets a registrar under its own name, while all of them share one registry.
        PluginRegistrar registrar{registry, row.className};
        row.registerWithRegistrar(registrar.handle());
        // Stops here on an empty list, because back() on it would be undefined.
        ASSERT_FALSE(registry->entries().empty());
        EXPECT_EQ(registry->entries().back().className, row.className);
        // The entry's name comes from the registrar and this one from the plugin itself; the two
        // have to agree.
        EXPECT_EQ(registry->entries().back().plugin->className(), row.className);
    }
    // As many entries as rows: no plugin has added a second one along the way.
    EXPECT_EQ(registry->entries().size(), std::size(rows));
}

}  // namespace
}  // namespace vostrel::engine
