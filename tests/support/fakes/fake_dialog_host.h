#pragma once
// A dialog host that shows nothing: it records every call, answers questions from a script and
// runs loading runs on the spot, keeping the host's promises (an empty notice is ignored, a
// failing loading run never reaches its caller, homeReady waits until the home is marked up).

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/dialog_host.h"

namespace vostrel::fakes {

class FakeDialogHost final : public DialogHost {
  public:
    struct ErrorShown {
        std::string text;
        std::optional<std::string> title;
        std::optional<std::string> diagnosticPhase;
    };

    async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) override;
    async::Future<std::optional<bool>> showMessage(MessageRequest request) override;
    async::Future<void> showErrorMessage(std::string text, std::optional<std::string> title,
                                         std::optional<std::string> diagnosticPhase) override;
    void showNotifier(std::string text) override;
    async::Future<bool> loadingRun(std::function<async::Future<void>()> task,
                                   std::optional<std::string> title) override;
    async::Future<void> homeReady() override;
    void popToFirstRoute() override { ++poppedToFirstRoute; }

    // The answers of the next questions, in order; without one a question is confirmed.
    std::deque<std::optional<bool>> answers;
    // For each next common dialog, the labels of the buttons pressed, in order: each press runs
    // the button's action, and the first button that closes the dialog gives its answer. When
    // no press closed it, a dismissible dialog is dismissed (none) and another one stays open
    // (its future never completes). Without a script a dialog is dismissed or stays open.
    std::deque<std::vector<std::string>> presses;
    std::vector<CommonDialogRequest> commonDialogs;
    // How many common dialogs are still open (not dismissible, no closing press).
    std::size_t openDialogs() const { return open_.size(); }

    // Marks the home as up: pending and later homeReady() calls complete.
    void setHomeReady();

    // Error dialogs stay open, as with nobody at the window (an automation run): their
    // futures never complete. Off, each completes at once, as if closed straight away.
    bool errorDialogsStayOpen = false;
    // Questions (showMessage) stay open until answerOpenMessages, as with nobody at the window.
    bool messagesStayOpen = false;
    // Answers every open question with `answer`, oldest first.
    void answerOpenMessages(std::optional<bool> answer);

    std::vector<MessageRequest> messages;
    std::vector<ErrorShown> errors;
    std::vector<std::string> notices;
    // The title of each loading run ("" without one).
    std::vector<std::string> loadingRuns;
    int poppedToFirstRoute = 0;

  private:
    static async::Future<bool> run(FakeDialogHost* self, std::function<async::Future<void>()> task,
                                   std::optional<std::string> title);
    async::Completer<void> homeReady_;
    std::vector<async::Completer<std::optional<bool>>> open_;
    std::vector<async::Completer<void>> openErrors_;
    std::vector<async::Completer<std::optional<bool>>> openMessages_;
};

}  // namespace vostrel::fakes
