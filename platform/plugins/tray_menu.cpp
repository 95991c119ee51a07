/*
 * Turns two flags and a text lookup into a menu value, and compares two such values to tell
 * whether existing menu widgets can be kept.
 */
#include "platform/plugins/tray_menu.h"

#include <algorithm>

namespace vostrel::plugins {

TrayMenu trayMenu(bool isStart, bool autoLaunch, const TrayTextLookup& text) {
    using Kind = TrayMenuItem::Kind;
    TrayMenu menu;
    // Start and Stop share the action updateStart, so connecting changes a label and the icon but
    // not the menu's shape.
    menu.items = {
        {Kind::normal, text("show"), false, TrayAction::show},
        {Kind::normal, text(isStart ? "stop" : "start"), false, TrayAction::updateStart},
        {Kind::separator, {}, false, std::nullopt},
        {Kind::checkbox, text("autoLaunch"), autoLaunch, TrayAction::updateAutoLaunch},
        {Kind::separator, {}, false, std::nullopt},
        {Kind::normal, text("exit"), false, TrayAction::handleExit},
    };
    menu.icon = isStart ? TrayIcon::active : TrayIcon::inactive;
    return menu;
}

std::string_view trayIconFileName(TrayIcon icon) {
    return icon == TrayIcon::active ? "icon.png" : "icon_inactive.png";
}

bool sameMenuShape(const TrayMenu& current, const TrayMenu& next) {
    // Passing both end iterators makes menus of different length unequal. Labels and check marks
    // are left out, since they can change in place.
    return std::equal(current.items.begin(), current.items.end(), next.items.begin(),
                      next.items.end(), [](const TrayMenuItem& a, const TrayMenuItem& b) {
                          return a.kind == b.kind && a.action == b.action;
                      });
}

}  // namespace vostrel::plugins
