/*
 * Plays the panel's side of a tray item over D-Bus, on the same main loop as the code under test.
 * The constructor claims the watcher's object and bus name and runs the loop for the name to be
 * won or refused, so a test looks at ready() before going on. Items then register through
 * onMethodCall, and an entry in registrations() tells the test where to send tryCall or call. A
 * menu layout that comes back goes through parseLayout, which turns the root's direct children
 * into ShownItem values. Registrations arrive only while the loop is being run.
 */
#pragma once
// A stand-in for the desktop's tray host on the test desktop's session bus: it owns the
// StatusNotifierWatcher name on a connection of its own (as a panel would), records every item
// that registers, and calls the items' methods; ShownItem and parseLayout read an exported menu
// as the host sees it. Header only; main thread only.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ui/main_loop.h"

namespace vostrel::test_support {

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
    // Calls to the item go to this name when service holds just an object path.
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
            // g_bus_get shares one connection per process; a connection of its own makes the
            // watcher a separate peer with its own unique name. MESSAGE_BUS_CONNECTION makes GDBus
            // say Hello to the bus, without which no name could be owned.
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
        // The object is in place before the name is requested, so a client that sees the name
        // appear can call it at once.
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
        // Without a connection nothing was registered, and there is nothing to undo. Otherwise the
        // name goes first, while the connection can still carry the request, and the connection is
        // closed last.
        if (bus_ == nullptr) {
            return;
        }
        g_bus_unown_name(nameId_);
        g_dbus_connection_unregister_object(bus_, objectId_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    // GDBus holds this object's address as callback data, and its ids may be released only once,
    // so it must not be copied.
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
        // Held by this frame and by the callback, so an answer that arrives after the method has
        // returned still finds live memory.
        auto pending = std::make_shared<Pending>();
        // Has to be asynchronous: a blocking call would stop the loop the item needs to answer on,
        // and would end in the 5000 ms timeout. A reply whose type is not replyType comes back as
        // an error.
        g_dbus_connection_call(
            bus_, destination.c_str(), path.c_str(), interface, method, parameters,
            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Frees the heap copy of the shared pointer made for the callback data, whichever
                // way the callback ends.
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
        // EXPECT_TRUE records the failure and lets the test run on, so the caller still has to
        // expect null.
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
            // An item at :1.7 that registers "/StatusNotifierItem" is stored as sender :1.7 and
            // that path. The text behind service belongs to parameters, so Registration keeps
            // copies. Registering a host is answered but not recorded.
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
    // Stays -1 when the item sends no toggle-state.
    int toggleState = -1;
    bool enabled = true;
    bool visible = true;
};

// A property that is missing or isn't a string gives the fallback, which must not be null. The
// looked-up text is borrowed from properties and copied into the result.
inline std::string stringProperty(GVariant* properties, const char* name, const char* fallback) {
    const gchar* value = nullptr;
    return g_variant_lookup(properties, name, "&s", &value) ? value : fallback;
}

// Expects a non-null reply of type (u(ia{sv}av)), which stays the caller's to release. Submenus
// are not descended into. A child (3, {'label': <'Quit'>}, []) becomes id 3, type "standard",
// label "Quit", toggleState -1, enabled and visible.
inline std::vector<ShownItem> parseLayout(GVariant* reply) {
    std::vector<ShownItem> items;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children travel as an array of variants, so each has to be unwrapped before its
        // (ia{sv}av) tuple can be read.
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
        // GLib writes a gboolean, which is int-sized; passing the address of a bool field would
        // overwrite its neighbours.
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

}  // namespace vostrel::test_support
