// The tray plugin's indicator on the test desktop's private session bus. A stand-in
// StatusNotifierWatcher (on a connection of its own, as a panel would be) takes the indicator's
// registration; the test then reads the item and its exported menu over D-Bus and clicks items,
// as the desktop's tray host does.

#include "platform/plugins/tray_plugin.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ui/main_loop.h"
#include "tests/support/ui/status_notifier_host.h"

namespace vostrel::plugins {
namespace {

using engine::testing::runLoopUntil;

using test_support::parseLayout;
using test_support::Registration;
using test_support::ShownItem;
using test_support::WatcherStandIn;

std::string englishText(std::string_view key) {
    static const std::map<std::string, std::string, std::less<>> texts = {
        {"show", "Show"},
        {"start", "Start"},
        {"stop", "Stop"},
        {"autoLaunch", "Auto launch"},
        {"exit", "Exit"}};
    const auto found = texts.find(key);
    return found != texts.end() ? found->second : std::string(key);
}

// One plugin for the whole suite, as in the application: the indicator is created once and every
// test changes it in place. Each test starts from the disconnected menu in English, registered
// with the watcher.
class TrayPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        suiteWatcher() = std::make_unique<WatcherStandIn>();
        suiteTray() = std::make_unique<TrayPlugin>(imagesDir());
    }

    // A plugin that is gone takes its tray entry off the bus.
    static void TearDownTestSuite() {
        suiteTray().reset();
        if (!suiteWatcher() || suiteWatcher()->registrations().empty()) {
            return;
        }
        const Registration item = itemOf(suiteWatcher()->registrations().front());
        const bool gone = runLoopUntil([&item] {
            WatcherStandIn::Reply reply = suiteWatcher()->tryCall(
                item.sender, item.service, "org.freedesktop.DBus.Properties", "GetAll",
                g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
            if (reply.value == nullptr) {
                return true;
            }
            g_variant_unref(reply.value);
            return false;
        });
        EXPECT_TRUE(gone) << "the indicator stayed on the bus after the plugin was gone";
        suiteWatcher().reset();
    }

    static std::unique_ptr<WatcherStandIn>& suiteWatcher() {
        static std::unique_ptr<WatcherStandIn> watcher;
        return watcher;
    }
    static std::unique_ptr<TrayPlugin>& suiteTray() {
        static std::unique_ptr<TrayPlugin> tray;
        return tray;
    }
    // Where the registered item lives: an item registers either its object path (on the bus
    // name it called from) or a bus name of its own (with the standard path).
    static Registration itemOf(const Registration& registration) {
        if (!registration.service.empty() && registration.service.front() == '/') {
            return registration;
        }
        return {registration.service, "/StatusNotifierItem"};
    }
    static std::filesystem::path imagesDir() {
        return std::filesystem::path(std::getenv("VOSTREL_SOURCE_DIR")) / "assets" / "images";
    }

    void SetUp() override {
        ASSERT_TRUE(suiteWatcher() && suiteTray());
        ASSERT_TRUE(watcher_.ready()) << watcher_.failure();
        tray_.setListener(nullptr);
        show();
        ASSERT_NO_FATAL_FAILURE(waitForItem());
    }

    // Shows the menu for the state the way the application's tray update does.
    void show() { tray_.update(trayMenu(isStart_, autoLaunch_, text_)); }

    // The listener only records what was clicked.
    void recordClicks() {
        tray_.setListener([this](TrayAction action) { actions_.push_back(action); });
    }

    // The listener acts as the application does: it flips the state the action names and hands
    // the new menu back.
    void followClicks() {
        tray_.setListener([this](TrayAction action) {
            actions_.push_back(action);
            if (action == TrayAction::updateStart) {
                isStart_ = !isStart_;
            } else if (action == TrayAction::updateAutoLaunch) {
                autoLaunch_ = !autoLaunch_;
            }
            show();
        });
    }

    // Clicks the item and waits until its action has been delivered.
    void clickAndWait(int id) {
        const std::size_t before = actions_.size();
        click(id);
        ASSERT_TRUE(runLoopUntil([&] { return actions_.size() > before; }))
            << "no action for item " << id;
    }

    // Waits for the indicator to register and answers where its item lives.
    void waitForItem() {
        ASSERT_TRUE(runLoopUntil([this] { return !watcher_.registrations().empty(); }))
            << "the indicator never registered with the watcher";
        const Registration item = itemOf(watcher_.registrations().front());
        itemBusName_ = item.sender;
        itemPath_ = item.service;
    }

    std::string itemProperty(const char* name) {
        GVariant* reply =
            watcher_.call(itemBusName_, itemPath_, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (reply == nullptr) {
            return {};
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(value, nullptr)
                               : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    std::vector<ShownItem> layout() {
        if (menuPath_.empty()) {
            menuPath_ = itemProperty("Menu");
            // The indicator may register before its menu is on the bus; a host retries.
            runLoopUntil([this] { return menuExported(); });
        }
        GVariant* reply = watcher_.call(itemBusName_, menuPath_, "com.canonical.dbusmenu",
                                        "GetLayout", layoutArguments(), "(u(ia{sv}av))");
        if (reply == nullptr) {
            return {};
        }
        auto items = parseLayout(reply);
        g_variant_unref(reply);
        return items;
    }

    static GVariant* layoutArguments() { return g_variant_new_parsed("(0, -1, @as [])"); }

    bool menuExported() {
        auto reply = watcher_.tryCall(itemBusName_, menuPath_, "com.canonical.dbusmenu",
                                      "GetLayout", layoutArguments(), "(u(ia{sv}av))");
        if (reply.value == nullptr) {
            return false;
        }
        g_variant_unref(reply.value);
        return true;
    }

    // Clicks the item as the tray host does when the user picks it from the menu.
    void click(int id) {
        GVariant* reply =
            watcher_.call(itemBusName_, menuPath_, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U), "()");
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

    WatcherStandIn& watcher_ = *suiteWatcher();
    TrayPlugin& tray_ = *suiteTray();
    const std::filesystem::path images_ = imagesDir();
    bool isStart_ = false;
    bool autoLaunch_ = false;
    TrayTextLookup text_ = englishText;
    std::vector<TrayAction> actions_;
    std::string itemBusName_;
    std::string itemPath_;
    std::string menuPath_;
};

TEST_F(TrayPluginTest, ExportsTheMenuAndTheInactiveIcon) {
    EXPECT_EQ(itemProperty("Status"), "Active");
    EXPECT_EQ(itemProperty("IconName"), (images_ / "icon_inactive.png").string());

    const auto items = layout();
    ASSERT_EQ(items.size(), 6U);
    const struct {
        const char* type;
        const char* label;
        const char* toggleType;
        int toggleState;
        bool enabled;
    } expected[] = {
        {"standard", "Show", "", -1, true}, {"standard", "Start", "", -1, true},
        {"separator", "", "", -1, false},   {"standard", "Auto launch", "checkmark", 0, true},
        {"separator", "", "", -1, false},   {"standard", "Exit", "", -1, true},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].type, expected[i].type);
        EXPECT_EQ(items[i].label, expected[i].label);
        EXPECT_EQ(items[i].toggleType, expected[i].toggleType);
        if (expected[i].toggleState >= 0) {
            EXPECT_EQ(items[i].toggleState, expected[i].toggleState);
        }
        EXPECT_EQ(items[i].enabled, expected[i].enabled);
        EXPECT_TRUE(items[i].visible);
    }
}

TEST_F(TrayPluginTest, ClickedItemsReachTheListenerWithTheirActions) {
    recordClicks();
    const auto items = layout();
    ASSERT_EQ(items.size(), 6U);

    // A separator carries no action; clicks are handled in order, so had it delivered one, it
    // would show up before the next item's action.
    click(items[2].id);
    for (std::size_t index : {0U, 1U, 3U, 5U}) {
        ASSERT_NO_FATAL_FAILURE(clickAndWait(items[index].id));
    }
    const std::vector<TrayAction> expected = {TrayAction::show, TrayAction::updateStart,
                                              TrayAction::updateAutoLaunch, TrayAction::handleExit};
    EXPECT_EQ(actions_, expected);

    // Nothing answered with a new menu, so nothing changed: the check box is not ticked by the
    // click alone and the start item still says Start.
    const auto after = layout();
    ASSERT_EQ(after.size(), 6U);
    EXPECT_EQ(after[3].toggleState, 0);
    EXPECT_EQ(after[1].label, "Start");
}

TEST_F(TrayPluginTest, UpdatesChangeTheOneIndicatorInPlace) {
    followClicks();
    const auto before = layout();
    ASSERT_EQ(before.size(), 6U);

    ASSERT_NO_FATAL_FAILURE(clickAndWait(before[1].id));
    ASSERT_NO_FATAL_FAILURE(clickAndWait(before[3].id));
    EXPECT_TRUE(isStart_);
    EXPECT_TRUE(autoLaunch_);

    auto after = layout();
    ASSERT_EQ(after.size(), 6U);
    EXPECT_EQ(after[1].label, "Stop");
    EXPECT_EQ(after[3].toggleState, 1);
    EXPECT_EQ(itemProperty("IconName"), (images_ / "icon.png").string());

    // Another language: new texts on the same items.
    text_ = [](std::string_view key) { return "[" + std::string(key) + "]"; };
    show();
    after = layout();
    ASSERT_EQ(after.size(), 6U);
    EXPECT_EQ(after[0].label, "[show]");
    EXPECT_EQ(after[1].label, "[stop]");
    EXPECT_EQ(after[3].label, "[autoLaunch]");
    EXPECT_EQ(after[5].label, "[exit]");

    // Disconnecting from the tray brings Start and the inactive icon back.
    ASSERT_NO_FATAL_FAILURE(clickAndWait(after[1].id));
    after = layout();
    ASSERT_EQ(after.size(), 6U);
    EXPECT_EQ(after[1].label, "[start]");
    EXPECT_EQ(itemProperty("IconName"), (images_ / "icon_inactive.png").string());

    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].id, before[i].id) << "the item was replaced, not updated";
    }
    ASSERT_EQ(watcher_.registrations().size(), 1U) << "the indicator was created again";
    EXPECT_EQ(watcher_.registrations().front().sender, itemBusName_);
}

// A desktop without a tray: the plugin says once that the host is missing and waits; a host that
// arrives later gets the item, with the newest menu. (After the suite above, whose plugin and
// watcher are gone.)
TEST(TrayPluginLateHostTest, TheItemIsMadeWhenATrayHostArrives) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto images = std::filesystem::path(source) / "assets" / "images";
    std::vector<std::string> lines;
    TrayPlugin tray(images);
    tray.setLog([&lines](std::string_view line) { lines.emplace_back(line); });
    tray.update(trayMenu(false, false, englishText));
    ASSERT_TRUE(runLoopUntil([&lines] { return !lines.empty(); }));
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[tray] no tray host on the session bus; the tray icon waits for one"});
    // The newest menu while waiting: connected, so the active icon.
    tray.update(trayMenu(true, false, englishText));

    WatcherStandIn watcher;
    ASSERT_TRUE(runLoopUntil([&watcher] { return watcher.ready() || !watcher.failure().empty(); }));
    ASSERT_TRUE(watcher.ready()) << watcher.failure();
    ASSERT_TRUE(runLoopUntil([&watcher] { return !watcher.registrations().empty(); }))
        << "the indicator never registered with the host that arrived";
    ASSERT_EQ(watcher.registrations().size(), 1U);
    Registration item = watcher.registrations().front();
    if (item.service.empty() || item.service.front() != '/') {
        item = {item.service, "/StatusNotifierItem"};
    }
    GVariant* reply =
        watcher.call(item.sender, item.service, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"), "(v)");
    ASSERT_NE(reply, nullptr);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    EXPECT_STREQ(g_variant_get_string(value, nullptr), (images / "icon.png").c_str());
    g_variant_unref(value);
    g_variant_unref(reply);
    EXPECT_EQ(lines.size(), 1U) << "the missing host was reported again";
}

}  // namespace
}  // namespace vostrel::plugins
