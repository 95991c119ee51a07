#pragma once
// The about page (icon, name, version, core line, description) and the app-update sheet (the
// offered release's version, notes and mandatory note, and the download button). Every close of
// the sheet snoozes the automatic offer of a pending release.
//
// Main thread only; the widgets are managed.

#include <gtkmm/widget.h>

#include "app/pages/screens.h"
#include "platform/async/future.h"

namespace vostrel::pages::about_page {

// The page's body, without a scaffold.
Gtk::Widget* buildAboutView(const ScreenDeps& deps);
// The sheet's body for the notifier's state (it follows the state while shown).
Gtk::Widget* buildUpdateSheetBody(const ScreenDeps& deps);
// Opens the update sheet over `context`'s window; completes once it has closed and the pending
// offer was snoozed. Nothing happens without modal layers or an app-update notifier.
async::Future<void> showUpdateSheet(Gtk::Widget& context, ScreenDeps deps);

}  // namespace vostrel::pages::about_page
