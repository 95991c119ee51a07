/*
 * Asks three desktop sources in turn and returns the first colour found. Each helper fetches the
 * raw setting, leaves its interpretation to the matching parser, and releases what it acquired
 * before returning. An absent source and an unusable value both come back as none, which sends
 * control on to the next helper.
 */
#include "app/theme/gtk/desktop_accent_reader.h"

#include <gio/gio.h>

#include <string>

#include "app/theme/desktop_accent.h"

namespace vostrel::theme {

namespace {

constexpr int kPortalTimeoutMs = 500;

std::optional<Color> fromPortal() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    // The no-auto-start flag keeps this call from launching a portal that is not running. A reply
    // of another type than "(v)" counts as an error and gives null.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "ReadOne",
        g_variant_new("(ss)", "org.freedesktop.appearance", "accent-color"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return std::nullopt;
    std::optional<Color> accent;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // g_variant_get needs a value of exactly the format's type, so the content is checked before
    // it is unpacked.
    if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE("(ddd)"))) {
        double r = -1, g = -1, b = -1;
        g_variant_get(boxed, "(ddd)", &r, &g, &b);
        accent = accentFromPortal(r, g, b);
    }
    if (boxed)
        g_variant_unref(boxed);
    g_variant_unref(reply);
    return accent;
}

std::optional<Color> fromGnomeSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    // Looked up first because creating GSettings for a schema that is not installed aborts the
    // process. The default source above is borrowed and is not released; the schema is owned.
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema)
        return std::nullopt;
    std::optional<Color> accent;
    // Older GNOME releases have no accent key; asking GSettings for it would abort.
    if (g_settings_schema_has_key(schema, "accent-color")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* name = g_settings_get_string(settings, "accent-color");
        accent = accentFromGnomeName(name ? name : "");
        g_free(name);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return accent;
}

std::optional<Color> fromKdeGlobals() {
    const std::string path = std::string(g_get_user_config_dir()) + "/kdeglobals";
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr))
        return std::nullopt;
    // The view points into the buffer, so parsing has to finish before g_free.
    const auto accent = accentFromKdeGlobals(std::string_view(text, length));
    g_free(text);
    return accent;
}

}  // namespace

std::optional<Color> readDesktopAccentColor() {
    if (auto accent = fromPortal())
        return accent;
    if (auto accent = fromGnomeSettings())
        return accent;
    return fromKdeGlobals();
}

}  // namespace vostrel::theme
