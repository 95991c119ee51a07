#pragma once
// The developer page: the developer-mode card, the diagnostics capture (a report written into
// home/"diag", then offered to the desktop's save dialog, then a toast naming where it went),
// the effective configuration and subscription headers viewers (both redacted, with copy
// actions), the adb command row, the crash test and clear data (at once, without asking, and the
// client keeps running).
//
// Main thread only; the widgets are managed.

#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>

#include "app/pages/screens.h"
#include "platform/async/future.h"

namespace vostrel::pages::developer_page {

struct DeveloperPageOptions {
    // Offers `bytes` under the suggested name and answers the path written, or nothing when the
    // user cancelled; empty: the desktop's save dialog in the downloads directory.
    std::function<async::Future<std::optional<std::string>>(std::string name, std::string bytes)>
        saveFile;
};

// The page's body, without a scaffold.
Gtk::Widget* buildDeveloperView(const ScreenDeps& deps, DeveloperPageOptions options = {});
// The viewers' bodies (pushed from the rows).
Gtk::Widget* buildEffectiveConfigViewer(const ScreenDeps& deps);
Gtk::Widget* buildHeadersViewer(const ScreenDeps& deps);
// Runs the capture as the diagnostics row does; completes when the toast is shown (or the
// failure reported).
async::Future<void> takeDiagnostics(ScreenDeps deps, DeveloperPageOptions options);

}  // namespace vostrel::pages::developer_page
