#pragma once
// DialogHost: how code without a view of its own (the controller, the connect service, timers)
// asks the user something, shows an error or a short notice, runs a long operation under the home
// page's progress indicator, and learns that the home page is up. The screens implement it once
// the application frame exists; tests use FakeDialogHost (tests/support/fakes).
//
// Threading: main thread only. Results arrive through futures; nothing blocks the loop.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

// A confirmation question. Without a title the host shows its localised "tip"; without a confirm
// text its localised "confirm".
struct MessageRequest {
    std::string text;
    std::optional<std::string> title{};
    std::optional<std::string> confirmText{};
    // A cancel button besides the confirm button.
    bool cancelable = true;
    // The confirm button is drawn in the error colour.
    bool destructive = false;
};

// One button of a common dialog.
struct DialogAction {
    std::string label;
    // Runs when the button is pressed, before the dialog closes (when it closes).
    std::function<void()> onPressed{};
    // The value the dialog closes with; none: pressing leaves the dialog open.
    std::optional<bool> closesWith{};
    // Drawn in the colour scheme's error colour.
    bool destructive = false;
};

// A dialog with a title, a selectable text and its buttons in order.
struct CommonDialogRequest {
    std::string title;
    std::string text;
    std::vector<DialogAction> actions;
    // Tapping outside closes the dialog with none; otherwise only a button closes it.
    bool dismissible = true;
};

class DialogHost {
  public:
    virtual ~DialogHost() = default;

    // The value of the button that closed the dialog, none when it was dismissed. Fails before
    // the application frame exists.
    virtual async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) = 0;
    // True when confirmed, false when cancelled, none when dismissed. Fails before the
    // application frame exists.
    virtual async::Future<std::optional<bool>> showMessage(MessageRequest request) = 0;
    // Completes when the error dialog closes. `diagnosticPhase` names the stage that failed; it
    // goes into the support bundle that the dialog can copy.
    virtual async::Future<void> showErrorMessage(std::string text, std::optional<std::string> title,
                                                 std::optional<std::string> diagnosticPhase) = 0;
    // Queues a short notice; an empty text is ignored. Returns at once and never fails.
    virtual void showNotifier(std::string text) = 0;
    // Runs `task` under the home page's progress indicator with the host's time limit. A failure
    // or the time-out is shown as an error dialog (titled `title` when given) and never reaches
    // the caller: the result is true when the task succeeded, false otherwise.
    virtual async::Future<bool> loadingRun(std::function<async::Future<void>()> task,
                                           std::optional<std::string> title) = 0;
    // Completes once the home page is up and can run loadingRun; completed at once when it
    // already is. Callers that must not wait forever put their own time limit around it.
    virtual async::Future<void> homeReady() = 0;
    // Closes the open dialogs and pushed pages down to the first page; a host without a
    // navigator has nothing to close.
    virtual void popToFirstRoute() {}
};

}  // namespace vostrel
