/*
 * Translates desktop window events into settings writes, render pauses and exit actions, and keeps
 * the header's two flags in line with the window. An event carries no geometry, so onWindowEvent
 * queries position or size back from WindowControls when it arrives. Separately, a subscription
 * opened in the constructor passes auto-launch changes through the debouncer until the destructor
 * ends it. WindowHeaderFlags works alone on the same interface: its toggles act, query again and
 * hand the answers to store, which writes both flags and notifies.
 */
#include "app/manager/window_manager.h"

#include <string>
#include <utility>

#include "app/common/auto_launch.h"
#include "app/common/render.h"
#include "app/providers/config.h"

namespace vostrel {

WindowManager::WindowManager(Deps deps) : deps_(std::move(deps)) {
    autoLaunchSubscription_ =
        deps_.ref.listen(providers::appSettingProvider.select(
                             [](const AppSettingProps& settings) { return settings.autoLaunch; }),
                         [this](const std::optional<bool>& previous, const bool& next) {
                             // An empty previous never equals a bool, so a call without an earlier
                             // value goes on to the update.
                             if (previous == next) {
                                 return;
                             }
                             AutoLaunch* autoLaunch = deps_.autoLaunch;
                             // The delayed call captures the pointer and the value by copy, not
                             // this; the AutoLaunch object must still exist when it runs.
                             deps_.debouncer.call(FunctionTag::autoLaunch, [autoLaunch, next] {
                                 if (autoLaunch != nullptr) {
                                     autoLaunch->updateStatus(next);
                                 }
                             });
                         });
}

// Closes the subscription before cancelling, so no further change can queue a call behind the
// cancel.
WindowManager::~WindowManager() {
    autoLaunchSubscription_.close();
    deps_.debouncer.cancel(FunctionTag::autoLaunch);
}

void WindowManager::log(std::string_view line) const {
    if (deps_.log) {
        deps_.log(line);
    }
}

void WindowManager::onWindowEvent(WindowEvent event) {
    switch (event) {
        case WindowEvent::moved: {
            // A window system that ignores moves or gives no position leaves the settings alone.
            const auto position = deps_.window.position();
            if (!position) {
                return;
            }
            deps_.ref.read(providers::windowSettingProvider.notifier())
                .updateState([&position](WindowProps props) {
                    props.top = position->y;
                    props.left = position->x;
                    return props;
                });
            return;
        }
        case WindowEvent::resized: {
            const auto size = deps_.window.size();
            if (!size) {
                return;
            }
            deps_.ref.read(providers::windowSettingProvider.notifier())
                .updateState([&size](WindowProps props) {
                    props.width = size->width;
                    props.height = size->height;
                    return props;
                });
            return;
        }
        case WindowEvent::restored:
            log("restore");
            if (deps_.render != nullptr) {
                deps_.render->resume();
            }
            return;
        case WindowEvent::minimized:
            if (deps_.actions.savePreferencesDebounce) {
                deps_.actions.savePreferencesDebounce();
            }
            log("minimize");
            if (deps_.render != nullptr) {
                deps_.render->pause();
            }
            return;
        case WindowEvent::focused:
            log("focus");
            if (deps_.render != nullptr) {
                deps_.render->resume();
            }
            return;
        case WindowEvent::closeRequested: {
            // Read at each request, so a changed setting applies to the very next close.
            const bool minimizeOnExit =
                deps_.ref.read(providers::appSettingProvider).minimizeOnExit;
            auto& action =
                minimizeOnExit ? deps_.actions.handleBackOrExit : deps_.actions.handleExit;
            if (action) {
                async::spawn(action());
            }
            return;
        }
    }
}

// Unlike a close request, this does not consult minimizeOnExit.
void WindowManager::onShouldTerminate() {
    if (deps_.actions.handleExit) {
        async::spawn(deps_.actions.handleExit());
    }
}

void WindowHeaderFlags::initialise() {
    const bool maximized = window_.isMaximized().value_or(false);
    store(maximized, window_.isAlwaysOnTop());
}

void WindowHeaderFlags::togglePin() {
    window_.setAlwaysOnTop(!window_.isAlwaysOnTop());
    store(maximized_, window_.isAlwaysOnTop());
}

// An empty answer equals neither true nor false, so neither branch runs; the second query then
// falls back to false if it is empty too.
void WindowHeaderFlags::toggleMaximized() {
    const auto maximized = window_.isMaximized();
    if (maximized == true) {
        window_.unmaximize();
    } else if (maximized == false) {
        window_.maximize();
    }
    store(window_.isMaximized().value_or(false), pinned_);
}

void WindowHeaderFlags::store(bool maximized, bool pinned) {
    // Compared before the writes, while the listener runs after them: it reads the new flags, and
    // an unchanged pair stays silent.
    const bool changed = maximized != maximized_ || pinned != pinned_;
    maximized_ = maximized;
    pinned_ = pinned;
    if (changed && listener_) {
        listener_();
    }
}

}  // namespace vostrel
