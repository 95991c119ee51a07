#pragma once
// DialogLayers: the DialogHost and the ModalLayers of the desktop client. Dialogs and sheets are
// layers of the window's root overlay above the navigator (see ModalOverlayLayers): a message
// dialog is a CommonDialog with a title, a selectable text and its buttons, over a barrier of
// black at 38 %, fading and scaling in over 150 ms and out over 75 ms. A tap on the barrier (or
// Escape) closes a dismissible dialog with no answer. Several layers stack, the newest on top;
// each answers on its own. loadingRun and homeReady go to the home page's scaffold.
//
// Notices are the message manager's (toasts); until it exists they go to `Effects::notice`,
// which may be empty (nothing is shown).
//
// Lifetime: made by the application root over its overlay and home scaffold, both of which
// outlive it; dialogs still open when it goes complete with no answer. Main thread only.

#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/dialog_host.h"
#include "app/widgets/gtk/modal_overlay.h"

namespace vostrel::widgets {
class CommonScaffold;
}

namespace vostrel {

class DialogLayers final : public DialogHost, public widgets::ModalOverlayLayers {
  public:
    struct Texts {
        std::function<std::string()> tip;
        std::function<std::string()> confirm;
        std::function<std::string()> cancel;
        std::function<std::string()> errorTitle;
        std::function<std::string()> copyLogs;
        std::function<std::string()> ok;
    };
    struct Effects {
        Texts texts;
        // "Copy logs" of the error dialog, with the dialog's diagnostic phase; reports its own
        // failures.
        std::function<void(std::optional<std::string> phase)> copyLogs;
        // Queues a notice; empty: notices are not shown.
        std::function<void(const std::string&)> notice;
    };

    DialogLayers(Gtk::Overlay& overlay, widgets::CommonScaffold& home, Effects effects,
                 animation::TickerProvider* tickers = nullptr);
    ~DialogLayers() override;
    DialogLayers(const DialogLayers&) = delete;
    DialogLayers& operator=(const DialogLayers&) = delete;

    async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) override;
    async::Future<std::optional<bool>> showMessage(MessageRequest request) override;
    async::Future<void> showErrorMessage(std::string text, std::optional<std::string> title,
                                         std::optional<std::string> diagnosticPhase) override;
    void showNotifier(std::string text) override;
    async::Future<bool> loadingRun(std::function<async::Future<void>()> task,
                                   std::optional<std::string> title) override;
    async::Future<void> homeReady() override;
    // Closes every layer and pops the home page's navigator to its first page.
    void popToFirstRoute() override;

    // One button of a dialog: its label, whether it draws in the error colour, and what it does
    // (`action` runs first; then an answer closes the dialog with it, none leaves it open).
    struct Action {
        std::string label;
        bool destructive = false;
        std::optional<bool> answer;
        std::function<void()> action{};
    };
    // Shows a dialog with a title (none when empty), a selectable text and the actions. The
    // answer of the action that closed it, or none when dismissed.
    async::Future<std::optional<bool>> showDialog(std::string title, std::string text,
                                                  std::vector<Action> actions, bool dismissible);
    using widgets::ModalLayers::showDialog;

  private:
    widgets::CommonScaffold& home_;
    Effects effects_;
};

}  // namespace vostrel
