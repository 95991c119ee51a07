#pragma once
// Reads the desktop's accent colour where the desktop offers one: the settings portal's
// "accent-color", then GNOME's interface setting "accent-color", then KDE's AccentColor in
// kdeglobals. None when no desktop gives one; never fails (each source that is absent or
// unreadable is skipped quietly). Blocks for at most about half a second on the session bus;
// called once at start-up on the main thread.

#include <optional>

#include "app/theme/color_ext.h"

namespace vostrel::theme {

std::optional<Color> readDesktopAccentColor();

}  // namespace vostrel::theme
