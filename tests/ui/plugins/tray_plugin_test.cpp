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

namespace vostrel::plugins {
namespace {

using engine::testing::runLoopUntil;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Who registered (the caller's unique bus name) and what (an object path or a bus name).
struct Registration {
    std::string sender;
    std::string service;
};

// Owns the watcher's well-known name on a private connection to the session bus and records every
// item that registers. The test talks to the item through the same connection.
class WatcherStandIn {
  public:
    WatcherStandIn() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address != nullptr) {
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (bus_ == nullptr) {
            failure_ = error != nullptr ? error->message : "no session bus";
            g_clear_error(&error);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
        objectId_ = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        nameId_ = g_bus_own_name_on_connection(
            bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<WatcherStandIn*>(self)->owned_ = true;
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<WatcherStandIn*>(self)->failure_ = "the watcher name is taken";
            },
            this, nullptr);
        runLoopUntil([this] { return owned_ || !failure_.empty(); });
    }
    ~WatcherStandIn() {
        if (bus_ == nullptr) {
            return;
        }
        g_bus_unown_name(nameId_);
        g_dbus_connection_unregister_object(bus_, objectId_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    WatcherStandIn(const WatcherStandIn&) = delete;
    WatcherStandIn& operator=(const WatcherStandIn&) = delete;

    bool ready() const { return owned_; }
    const std::string& failure() const { return failure_; }
    const std::vector<Registration>& registrations() const { return registrations_; }

    struct Reply {
        GVariant* value = nullptr;  // owned by the caller; null on error
        std::string error;
    };

    // Calls a method and runs the loop until it answers (the item lives in this process, on the
    // same loop).
    Reply tryCall(const std::string& destination, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType) {
        struct Pending {
            Reply reply;
            bool done = false;
        };
        auto pending = std::make_shared<Pending>();
        g_dbus_connection_call(
            bus_, destination.c_str(), path.c_str(), interface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Pending>> held(
                    static_cast<std::shared_ptr<Pending>*>(data));
                GError* error = nullptr;
                (*held)->reply.value =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (error != nullptr) {
                    (*held)->reply.error = error->message;
                    g_error_free(error);
                }
                (*held)->done = true;
            },
            new std::shared_ptr<Pending>(pending));
        runLoopUntil([&] { return pending->done; });
        return pending->reply;
    }

    // As tryCall; a failed call fails the test and answers null.
    GVariant* call(const std::string& destination, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters, const char* replyType) {
        Reply reply = tryCall(destination, path, interface, method, parameters, replyType);
        EXPECT_TRUE(reply.error.empty()) << method << ": " << reply.error;
        return reply.value;
    }

  private:
    static void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*,
                             const gchar*, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<WatcherStandIn*>(data);
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            self->registrations_.push_back({sender, service});
            g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName,
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", service), nullptr);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<WatcherStandIn*>(data);
        if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
            for (const auto& registration : self->registrations_) {
                g_variant_builder_add(&items, "s", registration.service.c_str());
            }
            return g_variant_builder_end(&items);
        }
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(TRUE);
        }
        return g_variant_new_int32(0);
    }

    GDBusConnection* bus_ = nullptr;
    guint objectId_ = 0;
    guint nameId_ = 0;
    bool owned_ = false;
    std::string failure_;
    std::vector<Registration> registrations_;
};

// One exported menu item as the tray host sees it.
struct ShownItem {
    int id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
    std::string toggleType;
    int toggleState = -1;
    bool enabled = true;
    bool visible = true;
};

std::string stringProperty(GVariant* properties, const char* name, const char* fallback) {
    const gchar* value = nullptr;
    return g_variant_lookup(properties, name, "&s", &value) ? value : fallback;
}

std::vector<ShownItem> parseLayout(GVariant* reply) {
    std::vector<ShownItem> items;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        ShownItem item;
        g_variant_get_child(child, 0, "i", &item.id);
        GVariant* properties = g_variant_get_child_value(child, 1);
        item.type = stringProperty(properties, "type", "standard");
        item.label = stringProperty(properties, "label", "");
        item.toggleType = stringProperty(properties, "toggle-type", "");
        gint32 state = -1;
        if (g_variant_lookup(properties, "toggle-state", "i", &state)) {
            item.toggleState = state;
        }
        gboolean flag = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &flag)) {
            item.enabled = flag != FALSE;
        }
        flag = TRUE;
        if (g_variant_lookup(properties, "visible", "b", &flag)) {
            item.visible = flag != FALSE;
        }
        items.push_back(item);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return items;
}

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

}  // namespace
}  // namespace vostrel::plugins
