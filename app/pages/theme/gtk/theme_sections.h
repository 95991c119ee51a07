#pragma once
// What the theme page's section files share: the texts, the two settings writers, the section
// card, and one builder per section (presets, accent colours, background orbs). Main thread
// only; the widgets are managed.

#include <gtkmm/box.h>

#include <functional>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/models/app_setting.h"
#include "app/models/theme.h"
#include "app/pages/screens.h"

namespace vostrel::pages::theme_page {

const AppLocalizations& texts();
// Replaces the theme settings (or the app settings) with `change` of them.
void updateTheme(const ScreenDeps& deps, std::function<ThemeProps(ThemeProps)> change);
void updateAppSetting(const ScreenDeps& deps,
                      std::function<AppSettingProps(AppSettingProps)> change);

// A section of cards: the header (title, icon, actions) above the body, 16 apart; the body with
// 16 of margin left and right.
Gtk::Box* itemCard(const std::string& title, const std::string& icon, Gtk::Widget& body,
                   std::vector<Gtk::Widget*> actions = {});

// The preset tiles.
Gtk::Widget* presetsSection(const ScreenDeps& deps);
// The accent colours with their delete mode, inside the back guard that leaves the delete mode.
Gtk::Widget* accentSection(const ScreenDeps& deps);
// The two orb colours and the blur.
Gtk::Widget* orbsSection(const ScreenDeps& deps);

}  // namespace vostrel::pages::theme_page
