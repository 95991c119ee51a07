#pragma once
// The desktop's accent colour in the forms desktops publish it. Pure parsers; the reading itself
// (settings portal, GNOME settings, KDE's kdeglobals) is in gtk/desktop_accent_reader.

#include <optional>
#include <string>
#include <string_view>

#include "app/theme/color_ext.h"

namespace vostrel::theme {

// The settings portal's "accent-color": red, green and blue in 0..1; any component outside that
// range means "no accent set".
std::optional<Color> accentFromPortal(double red, double green, double blue);

// GNOME's named accent colours ("blue", "teal", ... "slate").
std::optional<Color> accentFromGnomeName(std::string_view name);

// The AccentColor of the [General] group of a kdeglobals file: "r,g,b" in 0..255 or "#RRGGBB".
std::optional<Color> accentFromKdeGlobals(std::string_view fileText);

}  // namespace vostrel::theme
