/*
 * Plays the user at the dialogs: each request is recorded, then answered from the scripts, by a
 * default, or with a future from a stored Completer that stays pending. Loading runs go through a
 * coroutine that turns a std::exception into an error dialog and a false result, so their end also
 * depends on how error dialogs are set to behave.
 */
#include "tests/support/fakes/fake_dialog_host.h"

#include <exception>
#include <utility>

namespace vostrel::fakes {

using async::Future;

Future<std::optional<bool>> FakeDialogHost::showCommonDialog(CommonDialogRequest request) {
    std::vector<std::string> pressed;
    if (!presses.empty()) {
        pressed = std::move(presses.front());
        presses.pop_front();
    }
    // Recorded before the presses, so a button's action already finds its own dialog in the list.
    commonDialogs.push_back(request);
    for (const std::string& label : pressed) {
        for (const DialogAction& action : request.actions) {
            if (action.label != label) {
                continue;
            }
            if (action.onPressed) {
                action.onPressed();
            }
            if (action.closesWith) {
                return Future<std::optional<bool>>::ready(action.closesWith);
            }
            // Only the first button with the label is pressed, and a label that no button has is
            // skipped. After a press that does not close the dialog, the next label is tried.
            break;
        }
    }
    if (request.dismissible) {
        return Future<std::optional<bool>>::ready(std::nullopt);
    }
    open_.emplace_back();
    return open_.back().future();
}

Future<std::optional<bool>> FakeDialogHost::showMessage(MessageRequest request) {
    messages.push_back(std::move(request));
    // Questions left open take nothing from answers.
    if (messagesStayOpen) {
        openMessages_.emplace_back();
        return openMessages_.back().future();
    }
    std::optional<bool> answer = true;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    return Future<std::optional<bool>>::ready(answer);
}

Future<void> FakeDialogHost::showErrorMessage(std::string text, std::optional<std::string> title,
                                              std::optional<std::string> diagnosticPhase) {
    errors.push_back({std::move(text), std::move(title), std::move(diagnosticPhase)});
    if (errorDialogsStayOpen) {
        openErrors_.emplace_back();
        return openErrors_.back().future();
    }
    return Future<void>::ready();
}

void FakeDialogHost::answerOpenMessages(std::optional<bool> answer) {
    // Taken out before completing, so a question asked meanwhile joins the emptied list and does
    // not disturb this loop.
    std::vector<async::Completer<std::optional<bool>>> open = std::move(openMessages_);
    openMessages_.clear();
    for (auto& question : open) {
        question.complete(answer);
    }
}

void FakeDialogHost::showNotifier(std::string text) {
    if (!text.empty()) {
        notices.push_back(std::move(text));
    }
}

Future<bool> FakeDialogHost::loadingRun(std::function<Future<void>()> task,
                                        std::optional<std::string> title) {
    loadingRuns.push_back(title.value_or(""));
    return run(this, std::move(task), std::move(title));
}

Future<bool> FakeDialogHost::run(FakeDialogHost* self, std::function<Future<void>()> task,
                                 std::optional<std::string> title) {
    std::string failure;
    try {
        // Called inside the try, so a task that throws before returning its future is handled like
        // one whose future fails.
        Future<void> running = task();
        co_await running;
        co_return true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Shown outside the handler because co_await is not allowed in a catch block. While
    // errorDialogsStayOpen is set, this await never ends and the loading run stays pending too.
    Future<void> shown = self->showErrorMessage(std::move(failure), std::move(title), std::nullopt);
    co_await shown;
    co_return false;
}

Future<void> FakeDialogHost::homeReady() {
    return homeReady_.future();
}

void FakeDialogHost::setHomeReady() {
    // Makes a repeated call harmless, as the completer is completed only once.
    if (!homeReady_.isCompleted()) {
        homeReady_.complete();
    }
}

}  // namespace vostrel::fakes
