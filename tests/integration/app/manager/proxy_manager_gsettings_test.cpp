// The system-proxy manager against the desktop's real gsettings (the key-file backend under the
// test's private home): connecting with the setting on sets the desktop proxy, disconnecting and
// the exit clear it, and each is read back with gsettings as the desktop would.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/common/proxy.h"
#include "app/manager/proxy_manager.h"
#include "app/providers/config.h"
#include "app/proxy/proxy.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

// What `gsettings get` prints for the key, without the line end; empty when it failed.
std::string desktopSetting(const std::string& schema, const std::string& key) {
    const std::string command = "gsettings get " + schema + " " + key;
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr)) {
        return {};
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return status == 0 ? text : std::string();
}

std::string mode() {
    return desktopSetting("org.gnome.system.proxy", "mode");
}

class ProxyManagerGsettingsTest : public ManagerTest {
  protected:
    void SetUp() override {
        // Not KDE: the GNOME keys are the ones written.
        g_unsetenv("XDG_CURRENT_DESKTOP");
        ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "keyfile");
        ManagerTest::SetUp();
        proxy = std::make_shared<proxy::Proxy>(services::makeProcessCommandRunner(),
                                               environment->logSink());
        owner = std::make_unique<SystemProxyOwner>(proxy);
        controller->setLifecycleServices(
            AppController::LifecycleServices{.systemProxy = owner.get()});
        desktopSettingSet("mode", "none");
    }
    void TearDown() override {
        manager.reset();
        // The owner's chain may still wait for its last command after the desktop shows the
        // change; a step queued behind it ends after it.
        auto drained = owner->clear(false);
        async::runUntilCompleted(drained);
        ManagerTest::TearDown();
    }

    void desktopSettingSet(const std::string& key, const std::string& value) {
        const std::string command = "gsettings set org.gnome.system.proxy " + key + " " + value;
        ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
    }
    void startManager() {
        manager = std::make_unique<ProxyManager>(
            ProxyManager::Deps{container(), *owner, environment->print()});
        manager->start();
    }
    void setSystemProxy(bool on) {
        container()
            .read(providers::networkSettingProvider.notifier())
            .updateState([on](NetworkProps props) {
                props.systemProxy = on;
                props.bypassDomain = List<std::string>{"localhost", "*.lan"};
                return props;
            });
    }
    // Runs the loop until the desktop's proxy mode reads `expected`.
    bool modeBecomes(const std::string& expected) {
        try {
            async::runUntil([&expected] { return mode() == expected; }, std::chrono::seconds(15));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    std::shared_ptr<proxy::Proxy> proxy;
    std::unique_ptr<SystemProxyOwner> owner;
    std::unique_ptr<ProxyManager> manager;
};

TEST_F(ProxyManagerGsettingsTest, ConnectSetsTheDesktopProxyAndDisconnectClearsIt) {
    setSystemProxy(true);
    startManager();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(modeBecomes("'manual'")) << mode();
    const std::string port = std::to_string(state_->config().patchClashConfig.mixedPort);
    const char* const schemas[] = {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                   "org.gnome.system.proxy.socks"};
    // The mode may be shown before the commands that follow it have run; wait for the last.
    const auto allShown = [&] {
        for (const char* schema : schemas) {
            if (desktopSetting(schema, "host") != "'127.0.0.1'" ||
                desktopSetting(schema, "port") != port) {
                return false;
            }
        }
        return desktopSetting("org.gnome.system.proxy", "ignore-hosts") == "['localhost', '*.lan']";
    };
    try {
        async::runUntil(allShown, std::chrono::seconds(15));
    } catch (const std::exception&) {
        // The expectations below name what is missing.
    }
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        EXPECT_EQ(desktopSetting(schema, "host"), "'127.0.0.1'");
        EXPECT_EQ(desktopSetting(schema, "port"), port);
    }
    EXPECT_EQ(desktopSetting("org.gnome.system.proxy", "ignore-hosts"), "['localhost', '*.lan']");

    auto stopped = controller->connectService().updateStatus(false);
    async::runUntilCompleted(stopped);
    stopped.value();
    EXPECT_TRUE(modeBecomes("'none'")) << mode();
}

TEST_F(ProxyManagerGsettingsTest, TheExitLeavesNoDesktopProxySet) {
    setSystemProxy(true);
    startManager();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(modeBecomes("'manual'")) << mode();

    auto exiting = controller->handleExit();
    async::runUntilCompleted(exiting);
    EXPECT_TRUE(environment.window.closed) << "the exit did not end";
    EXPECT_EQ(mode(), "'none'");
}

TEST_F(ProxyManagerGsettingsTest, WithTheSettingOffTheDesktopProxyIsLeftAsItWas) {
    desktopSettingSet("mode", "auto");
    startManager();
    ASSERT_NO_FATAL_FAILURE(connect());
    auto stopped = controller->connectService().updateStatus(false);
    async::runUntilCompleted(stopped);
    auto exiting = controller->handleExit();
    async::runUntilCompleted(exiting);
    EXPECT_EQ(mode(), "'auto'");
}

}  // namespace
}  // namespace vostrel::state_test
