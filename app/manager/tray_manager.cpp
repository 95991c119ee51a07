/*
 * Connects the tray to the application in both directions. Changes of the tray state go through
 * rebuild() to the controller's updateTray(), and choices made in the tray come back through
 * onAction() to the window or the controller. start() sets up both paths and stop() takes both
 * down; the tray, the window and the controller may each be absent, and the step that needs them
 * is then skipped.
 */
#include "app/manager/tray_manager.h"

#include <exception>
#include <string>
#include <utility>

#include "app/common/print.h"
#include "app/common/render.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/selectors.h"
#include "app/ports/core_errors.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "platform/async/future.h"

namespace vostrel {

namespace {

// Awaits spawned work and turns its failure into a log line, since nobody else waits for the
// result. The prefix is a value because the coroutine may still need it after the caller has
// returned; `print` must stay valid until then.
async::Future<void> logged(async::Future<void> work, CommonPrint* print, std::string prefix) {
    std::exception_ptr failure;
    try {
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        print->log(prefix + errorText(failure));
    }
}

}  // namespace

TrayManager::TrayManager(Deps deps) : deps_(std::move(deps)) {}

// Both callbacks capture `this`, so they are withdrawn before the object goes.
TrayManager::~TrayManager() {
    stop();
}

void TrayManager::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (TrayPort* tray = deps_.environment.desktop().tray) {
        tray->setListener([this](plugins::TrayAction action) { onAction(action); });
    }
    subscription_ =
        deps_.ref.listen(providers::trayStateProvider,
                         [this](const std::optional<TrayState>& previous, const TrayState& next) {
                             // A notification with an unchanged state is dropped here, which saves
                             // a needless tray update.
                             if (previous == next) {
                                 return;
                             }
                             rebuild();
                         });
}

void TrayManager::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    subscription_.close();
    if (TrayPort* tray = deps_.environment.desktop().tray) {
        // An empty listener replaces the one holding `this`, so the port does not keep a callback
        // into a stopped manager.
        tray->setListener({});
    }
}

void TrayManager::rebuild() {
    // The controller is looked up at each use instead of being stored, so a change that comes
    // while there is none is passed over.
    AppController* controller = deps_.state.appController();
    if (controller == nullptr) {
        return;
    }
    async::spawn(
        logged(controller->updateTray(), &deps_.environment.print(), "[tray] update failed: "));
}

void TrayManager::onAction(plugins::TrayAction action) {
    AppEnvironment& environment = deps_.environment;
    AppController* controller = deps_.state.appController();
    try {
        switch (action) {
            case plugins::TrayAction::show:
                // Showing the window needs no controller, unlike the other actions.
                if (WindowPort* window = environment.desktop().window) {
                    async::spawn(
                        logged(window->show(), &environment.print(), "[tray] show failed: "));
                }
                break;
            case plugins::TrayAction::updateStart:
                if (controller != nullptr) {
                    controller->updateStart();
                }
                break;
            case plugins::TrayAction::updateAutoLaunch:
                if (controller != nullptr) {
                    controller->updateAutoLaunch();
                }
                break;
            case plugins::TrayAction::handleExit:
                if (controller != nullptr) {
                    async::spawn(controller->handleExit());
                }
                break;
        }
    } catch (...) {
        // Catches what an action throws directly; a failure inside the awaited show() is logged by
        // logged() instead.
        environment.print().log("[tray] action failed: " + errorText(std::current_exception()));
    }
    // Reached after every handled action, including one that threw or found no controller.
    environment.render().active();
}

}  // namespace vostrel
