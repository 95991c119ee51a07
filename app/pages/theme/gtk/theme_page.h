#pragma once
// The theme page: presets, the accent section with its palette dialog, the background orbs, the
// two subscription switches, pure black and text scaling. Every control reads ThemeProps (or
// AppSettingProps) through its provider and writes through the notifier's updateState; nothing
// is held by the page itself except the accent section's delete mark.
//
// Main thread only; the widgets are managed.

#include <gtkmm/widget.h>

#include "app/pages/screens.h"

namespace vostrel::pages::theme_page {

// The page's body (the scroll view), without a scaffold.
Gtk::Widget* buildThemeView(const ScreenDeps& deps);

}  // namespace vostrel::pages::theme_page
