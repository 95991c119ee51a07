// The tray manager with the real tray: the plugin's indicator on the test desktop's session bus,
// read and clicked through a stand-in tray host as the desktop's panel would. A click on Start
// connects through the controller (fake core, virtual clock) and the exported menu follows with
// Stop. A host that leaves the bus is logged once, and the tray goes on without it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/gtk/desktop_adapters.h"
#include "app/manager/tray_manager.h"
#include "app/providers/app.h"
#include "platform/engine/plugin_registry.h"
#include "platform/plugins/tray_plugin.h"
#include "tests/support/manager/manager_fixture.h"
#include "tests/support/ui/status_notifier_host.h"

namespace vostrel::state_test {
namespace {

using test_support::ShownItem;
using test_support::WatcherStandIn;

std::filesystem::path imagesDir() {
    return std::filesystem::path(std::getenv("VOSTREL_SOURCE_DIR")) / "assets" / "images";
}

// One tray host and one plugin for the suite, as on a desktop: the indicator is created once and
// every test changes it in place.
class TrayManagerUiTest : public ManagerTest {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        suiteHost() = std::make_unique<WatcherStandIn>();
        suitePlugin() = std::make_shared<plugins::TrayPlugin>(imagesDir());
    }
    static void TearDownTestSuite() {
        suitePlugin().reset();
        suiteHost().reset();
    }
    static std::unique_ptr<WatcherStandIn>& suiteHost() {
        static std::unique_ptr<WatcherStandIn> host;
        return host;
    }
    static std::shared_ptr<plugins::TrayPlugin>& suitePlugin() {
        static std::shared_ptr<plugins::TrayPlugin> plugin;
        return plugin;
    }

    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_TRUE(suiteHost() && suitePlugin());
        ASSERT_TRUE(suiteHost()->ready()) << suiteHost()->failure();
        ASSERT_TRUE(registry_->add(std::string(plugins::TrayPlugin::kClassName), suitePlugin()));
        port_ = std::make_unique<PluginTrayPort>(
            *registry_, [this](std::string_view line) { trayLog_.emplace_back(line); });
        environment.tray.forwardTo = port_.get();
        manager_ =
            std::make_unique<TrayManager>(TrayManager::Deps{*environment, *state_, container()});
        manager_->start();
    }
    void TearDown() override {
        manager_.reset();
        environment.tray.forwardTo = nullptr;
        port_.reset();
        registry_.reset();
        suitePlugin()->setListener(nullptr);
        suitePlugin()->setLog(nullptr);
        ManagerTest::TearDown();
    }

    // The controller's start shows the first menu.
    void showFirstMenu() {
        async::spawn(controller->updateTray());
        async::runUntilIdle();
    }

    bool waitFor(const std::function<bool()>& done) {
        try {
            async::runUntil(done, std::chrono::seconds(15));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // Where the registered item and its menu live, as a host finds them.
    void findItem(WatcherStandIn& host) {
        ASSERT_TRUE(waitFor([&host] { return !host.registrations().empty(); }))
            << "the indicator never registered with the tray host";
        const auto& registration = host.registrations().front();
        if (!registration.service.empty() && registration.service.front() == '/') {
            itemBus_ = registration.sender;
            itemPath_ = registration.service;
        } else {
            itemBus_ = registration.service;
            itemPath_ = "/StatusNotifierItem";
        }
        GVariant* reply =
            host.call(itemBus_, itemPath_, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        ASSERT_NE(reply, nullptr);
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        menuPath_ = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    std::vector<ShownItem> layout(WatcherStandIn& host) {
        WatcherStandIn::Reply reply;
        // The indicator may register before its menu is on the bus; a host retries.
        waitFor([&] {
            reply = host.tryCall(itemBus_, menuPath_, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new_parsed("(0, -1, @as [])"), "(u(ia{sv}av))");
            return reply.value != nullptr;
        });
        if (reply.value == nullptr) {
            return {};
        }
        auto items = test_support::parseLayout(reply.value);
        g_variant_unref(reply.value);
        return items;
    }
    void click(WatcherStandIn& host, int id) {
        GVariant* reply =
            host.call(itemBus_, menuPath_, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), "()");
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

    std::shared_ptr<engine::PluginRegistry> registry_ =
        std::make_shared<engine::PluginRegistry>(nullptr);
    std::unique_ptr<PluginTrayPort> port_;
    std::vector<std::string> trayLog_;
    std::unique_ptr<TrayManager> manager_;
    std::string itemBus_;
    std::string itemPath_;
    std::string menuPath_;
};

TEST_F(TrayManagerUiTest, AClickOnStartFromTheTrayHostStartsTheConnection) {
    WatcherStandIn& host = *suiteHost();
    showFirstMenu();
    ASSERT_NO_FATAL_FAILURE(findItem(host));
    auto items = layout(host);
    ASSERT_EQ(items.size(), 6U);
    ASSERT_EQ(items[1].label, "Start");

    click(host, items[1].id);
    ASSERT_TRUE(waitFor([this] {
        return container().read(providers::runTimeProvider).has_value();
    })) << "the click did not connect";
    ASSERT_TRUE(waitFor([&] {
        items = layout(host);
        return items.size() == 6U && items[1].label == "Stop";
    })) << "the menu did not follow the connection";

    click(host, items[1].id);
    ASSERT_TRUE(
        waitFor([this] { return !container().read(providers::runTimeProvider).has_value(); }));
    ASSERT_TRUE(waitFor([&] {
        items = layout(host);
        return items.size() == 6U && items[1].label == "Start";
    }));
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
    EXPECT_TRUE(trayLog_.empty()) << ::testing::PrintToString(trayLog_);
}

TEST_F(TrayManagerUiTest, ATrayHostThatLeavesIsLoggedOnceAndTheMenuStillFollows) {
    WatcherStandIn& host = *suiteHost();
    showFirstMenu();
    ASSERT_NO_FATAL_FAILURE(findItem(host));
    // The port tells whether a host shows the icon (minimise-on-exit hides the window only then).
    auto present = port_->hasHost();
    ASSERT_TRUE(waitFor([&present] { return present.isCompleted(); }));
    EXPECT_TRUE(present.value());
    // The host goes away: one log line, and the tray's updates neither fail nor wait.
    suiteHost().reset();
    ASSERT_TRUE(waitFor([this] { return !trayLog_.empty(); })) << "the departure was not logged";
    auto gone = port_->hasHost();
    ASSERT_TRUE(waitFor([&gone] { return gone.isCompleted(); }));
    EXPECT_FALSE(gone.value());
    ASSERT_NO_FATAL_FAILURE(connect());
    auto stopped = controller->connectService().updateStatus(false);
    ASSERT_TRUE(waitFor([&stopped] { return stopped.isCompleted(); }));
    async::runUntilIdle();
    EXPECT_EQ(environment.tray.menus.size(), 3U);
    EXPECT_EQ(environment.tray.menus.back().icon, plugins::TrayIcon::inactive);
    EXPECT_EQ(trayLog_.size(), 1U) << ::testing::PrintToString(trayLog_);
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

}  // namespace
}  // namespace vostrel::state_test
