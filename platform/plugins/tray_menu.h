#pragma once
// What the tray shows, as plain values: the context menu (items with their kind, label, check
// state and action) and which icon goes with it. Deciding the menu is kept apart from the
// indicator that displays it, so it is tested without a display or a bus. No GTK.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::plugins {

// What a click on a menu item asks the application to do.
enum class TrayAction { show, updateStart, updateAutoLaunch, handleExit };

struct TrayMenuItem {
    enum class Kind { normal, checkbox, separator };
    Kind kind = Kind::normal;
    std::string label;
    // Only meaningful for a checkbox.
    bool checked = false;
    // Separators carry no action and are shown disabled.
    std::optional<TrayAction> action;

    bool operator==(const TrayMenuItem&) const = default;
};

enum class TrayIcon { active, inactive };

struct TrayMenu {
    std::vector<TrayMenuItem> items;
    TrayIcon icon = TrayIcon::inactive;

    bool operator==(const TrayMenu&) const = default;
};

// The text of a message key in the current language.
using TrayTextLookup = std::function<std::string(std::string_view key)>;

// The tray's menu: Show; Stop while connected, else Start; a separator; the "Auto launch" check
// box; a separator; Exit. The icon is the active one while connected.
TrayMenu trayMenu(bool isStart, bool autoLaunch, const TrayTextLookup& text);

// The icon's file name under the assets' "images" directory.
std::string_view trayIconFileName(TrayIcon icon);

// True when `next` has the same items in the same kinds as `current`, so a menu showing
// `current` can take `next` by changing labels and check marks alone.
bool sameMenuShape(const TrayMenu& current, const TrayMenu& next);

}  // namespace vostrel::plugins
