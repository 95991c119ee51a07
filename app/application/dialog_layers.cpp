/*
 * Turns message, error and dialog requests into modal dialogs with a text and a row of buttons.
 * The request forms are reduced to a list of actions and meet in the text form of showDialog,
 * which builds the widgets and passes them to the modal layers; the future brings back the answer.
 * Loading runs go to the home scaffold instead and come back as a plain success flag, while
 * notices go straight to the notice effect.
 */
#include "app/application/dialog_layers.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <utility>

#include "app/theme/theme.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_dialog.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel {

using async::Future;
using widgets::ColorScheme;

DialogLayers::DialogLayers(Gtk::Overlay& overlay, widgets::CommonScaffold& home, Effects effects,
                           animation::TickerProvider* tickers)
    : widgets::ModalOverlayLayers(overlay, tickers), home_(home), effects_(std::move(effects)) {}

DialogLayers::~DialogLayers() = default;

Future<std::optional<bool>> DialogLayers::showDialog(std::string title, std::string text,
                                                     std::vector<Action> actions,
                                                     bool dismissible) {
    auto* body =
        Gtk::make_managed<widgets::ThemedLabel>(text, "body-large", &ColorScheme::onSurface);
    body->set_name("dialog_text");
    body->set_selectable(true);
    body->set_line_wrap(true);
    body->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    body->set_xalign(0);
    body->set_yalign(0);
    // A selectable label takes the focus and selects all of itself; the dialog keeps it.
    body->set_can_focus(false);

    widgets::CommonDialogOptions options;
    options.title = std::move(title);
    options.child = body;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        auto* label = Gtk::make_managed<widgets::ThemedLabel>(
            action.label, "label-large",
            action.destructive ? &ColorScheme::error : &ColorScheme::primary);
        auto* button = Gtk::make_managed<Gtk::Button>();
        // The name follows the position: with a cancel and a confirm button, cancel is
        // dialog_action_0 and confirm dialog_action_1; with confirm alone, confirm is
        // dialog_action_0.
        button->set_name("dialog_action_" + std::to_string(i));
        button->set_relief(Gtk::RELIEF_NONE);
        button->add(*label);
        button->signal_clicked().connect([button, action] {
            // A copy: the action may close the dialog, which owns this handler.
            const Action pressed = action;
            if (pressed.action) {
                pressed.action();
            }
            // Tests whether there is an answer, not its value: false closes the dialog with false.
            // An action without an answer leaves the dialog open unless the action closes it.
            if (pressed.answer) {
                widgets::closeRouteOf(*button, *pressed.answer);
            }
        });
        options.actions.push_back(button);
    }
    auto* dialog = Gtk::make_managed<widgets::CommonDialog>(std::move(options));
    // The template argument picks the form that takes a widget, not this text form again.
    return showDialog<bool>(dialog, dismissible);
}

void DialogLayers::popToFirstRoute() {
    // Dialogs go before the pages beneath them. If home_ sits in no navigator, only the dialogs
    // are closed.
    closeAll();
    if (widgets::Navigator* navigator = widgets::navigatorOf(home_)) {
        navigator->popToFirst();
    }
}

Future<std::optional<bool>> DialogLayers::showCommonDialog(CommonDialogRequest request) {
    std::vector<Action> actions;
    for (auto& action : request.actions) {
        actions.push_back(Action{std::move(action.label), action.destructive, action.closesWith,
                                 std::move(action.onPressed)});
    }
    return showDialog(std::move(request.title), std::move(request.text), std::move(actions),
                      request.dismissible);
}

Future<std::optional<bool>> DialogLayers::showMessage(MessageRequest request) {
    const Texts& texts = effects_.texts;
    std::vector<Action> actions;
    if (request.cancelable) {
        // The first false means not destructive, the second is the answer. Cancel therefore
        // resolves to false and confirm to true.
        actions.push_back(Action{texts.cancel(), false, false});
    }
    actions.push_back(
        Action{request.confirmText.value_or(texts.confirm()), request.destructive, true});
    return showDialog(request.title.value_or(texts.tip()), std::move(request.text),
                      std::move(actions), true);
}

namespace {

Future<void> awaitClosed(Future<std::optional<bool>> closed) {
    co_await closed;
}

// Reports only whether the run produced a value, so a run ending in false would still count as
// success. asBool yields nothing but true, which keeps that case out.
Future<bool> succeeded(Future<std::optional<bool>> run) {
    std::optional<bool> outcome = co_await run;
    co_return outcome.has_value();
}

// The coroutine keeps task as its own parameter, so whatever the closure captured lives until the
// work is done. A failure is rethrown by the co_await and true is not reached.
Future<bool> asBool(std::function<Future<void>()> task) {
    Future<void> running = task();
    co_await running;
    co_return true;
}

}  // namespace

Future<void> DialogLayers::showErrorMessage(std::string text, std::optional<std::string> title,
                                            std::optional<std::string> diagnosticPhase) {
    const Texts& texts = effects_.texts;
    std::vector<Action> actions;
    auto copy = effects_.copyLogs;
    // With no answer set, copying the logs leaves the error on screen, and the user still closes
    // it with the next button. The effect is held by copy.
    actions.push_back(Action{texts.copyLogs(), false, std::nullopt, [copy, diagnosticPhase] {
                                 if (copy) {
                                     copy(diagnosticPhase);
                                 }
                             }});
    actions.push_back(Action{texts.ok(), false, true});
    return awaitClosed(
        showDialog(title.value_or(texts.errorTitle()), std::move(text), std::move(actions), true));
}

void DialogLayers::showNotifier(std::string text) {
    if (text.empty() || !effects_.notice) {
        return;
    }
    effects_.notice(text);
}

Future<bool> DialogLayers::loadingRun(std::function<Future<void>()> task,
                                      std::optional<std::string> title) {
    // Each call passes a copy of task to asBool, so run can be called more than once.
    std::function<Future<bool>()> run = [task = std::move(task)] { return asBool(task); };
    return succeeded(home_.state().loadingRun<bool>(std::move(run), std::move(title)));
}

Future<void> DialogLayers::homeReady() {
    return Future<void>::ready();
}

}  // namespace vostrel
