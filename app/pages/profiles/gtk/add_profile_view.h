#pragma once
// Adding a subscription from the screens: the option list AddProfileView (the clipboard, the phone
// hand-off of a television build, and the URL dialog), the URL dialog URLFormDialog, and the two
// operations showProfileUrlDialog and addProfileFromUrl. Nothing here downloads or checks a URL:
// every path ends in one call of the controller's addProfileFormURL, which validates, shows
// progress and failures and stores.
//
// The list reads the clipboard once when it opens (a subscription URL found there becomes the
// clipboard row's candidate) and once more when its paste row is tapped. A clipboard path closes
// the list's holder at once; the URL row leaves it open under the dialog.
//
// Lifetime: the views are taken as Gtk::make_managed widgets; the global state and the clipboard
// outlive them. An answer that arrives after a view was closed changes nothing. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pages/profiles/add_profile_model.h"
#include "app/ports/desktop_ports.h"
#include "app/widgets/gtk/common_dialog.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {
class AppController;
namespace widgets {
class ModalLayers;
}
}  // namespace vostrel

namespace vostrel::pages {

struct AddProfileDeps {
    // The application controller that imports.
    AppController& controller;
    // nullptr: the platform has no clipboard (reads give nothing).
    ClipboardPort* clipboard = nullptr;
    std::function<void(const std::string&)> log;
    // Whether this is a television build (the platform's answer), asked each time the rows are
    // built; empty: not a television. Only a television lists the phone hand-off.
    std::function<bool()> isAndroidTV{};
    // The phone hand-off's servers (the desktop ports'); empty: none can be started.
    HandoffServerFactory handoffServers{};
};

class AddProfileView : public Gtk::Box {
  public:
    // `opener` is the view that opened the list (the phone hand-off's dialog would open from it).
    AddProfileView(AddProfileDeps deps, Gtk::Widget* opener = nullptr);
    ~AddProfileView() override;

    const std::optional<std::string>& candidate() const { return candidate_; }

  private:
    void setCandidate(std::string candidate);
    void rebuildRows();
    void onRowTapped(AddProfileRowKind kind);
    void handleCandidateImport();
    void handlePasteFromClipboard();
    void handleReceiveFromPhone();

    AddProfileDeps deps_;
    Gtk::Widget* opener_;
    std::optional<std::string> candidate_;
    Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
    async::Lifeline lifeline_;
};

// The dialog that takes a subscription URL: a field (1 to 5 lines, Enter submits), Paste
// (replaces the whole field with the clipboard's text) and Submit (closes with the trimmed text,
// a std::string; a blank field keeps it open).
class URLFormDialog : public widgets::CommonDialog {
  public:
    URLFormDialog(std::optional<std::string> initialText, ClipboardPort* clipboard);
    ~URLFormDialog() override;

    Gtk::TextView& field() { return *field_; }
    void submit();
    void paste();

  private:
    struct Parts;
    URLFormDialog(Parts parts, ClipboardPort* clipboard);

    Gtk::TextView* field_;
    ClipboardPort* clipboard_;
    async::Lifeline lifeline_;
};

// Opens the add-profile sheet over the window of `opener` (the start button without a profile).
void showAddProfileSheet(Gtk::Widget& opener, AddProfileDeps deps);

// Shows URLFormDialog over `layers` (dismissible); with a submitted text, awaits
// addProfileFromUrl with it; dismissed, does nothing.
async::Future<void> showProfileUrlDialog(widgets::ModalLayers& layers, AddProfileDeps deps,
                                         std::optional<std::string> initialText = std::nullopt);

// Awaits the application controller's addProfileFormURL with `url`.
async::Future<void> addProfileFromUrl(AppController& controller, std::string url);

}  // namespace vostrel::pages
