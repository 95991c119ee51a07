/*
 * Carries platform callbacks and provider changes to the controller, the renderer, the system DNS
 * setting and the global state. Calling start registers with the platform, if it has a lifecycle
 * port, and subscribes to the providers; stop undoes both, and started_ makes a repeated call to
 * either harmless. Callbacks capture this, so they must end before the object does, which is why
 * the destructor calls stop. The controller is looked up again for each event and may be null;
 * then only its share of the work is skipped.
 */
#include "app/manager/app_state_manager.h"

#include <string>
#include <utility>

#include "app/common/print.h"
#include "app/common/render.h"
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/app_state.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"

namespace vostrel {

std::string_view lifecycleStateName(AppLifecycleState state) {
    switch (state) {
        case AppLifecycleState::resumed:
            return "resumed";
        case AppLifecycleState::inactive:
            return "inactive";
        case AppLifecycleState::hidden:
            return "hidden";
        case AppLifecycleState::paused:
            return "paused";
        case AppLifecycleState::detached:
            return "detached";
    }
    // Reached only by a value outside the cases above; with no default in the switch, a compiler
    // can warn when a new state lacks a name.
    return "unknown";
}

AppStateManager::AppStateManager(Deps deps) : deps_(std::move(deps)) {}

AppStateManager::~AppStateManager() {
    stop();
}

AppController* AppStateManager::controller() const {
    return deps_.state.appController();
}

void AppStateManager::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // The port may be null; then no handle is stored and stop has nothing to remove.
    if (LifecyclePort* lifecycle = deps_.environment.desktop().lifecycle) {
        lifecycleHandle_ = lifecycle->addListener(LifecyclePort::Listener{
            .lifecycle = [this](AppLifecycleState state) { onLifecycle(state); },
            .brightness = [this](PlatformBrightness brightness) { onBrightness(brightness); },
        });
    }
    setSystemDns(true);
    reactive::Container& ref = deps_.ref;
    subscriptions_.push_back(ref.listen(
        providers::layoutChangeProvider,
        [](const std::optional<VM2<double, TextScale>>&, const VM2<double, TextScale>&) {}));
    subscriptions_.push_back(ref.listen(
        providers::checkIpProvider,
        [this](const std::optional<VM2<std::int64_t, bool>>& previous,
               const VM2<std::int64_t, bool>& next) {
            // An empty previous never equals a value, so a call without an earlier value passes
            // the first test. Going from (4, true) to (5, true) starts a check, from (4, true) to
            // (5, false) does not. Calling an empty std::function would throw, hence the last
            // test.
            if (previous == next || !next.b || !deps_.startIpCheck) {
                return;
            }
            deps_.startIpCheck();
        },
        /*fireImmediately=*/true));
    subscriptions_.push_back(
        ref.listen(providers::configStateProvider,
                   [this](const std::optional<Config>& previous, const Config& next) {
                       AppController* owner = controller();
                       if (previous == next || owner == nullptr) {
                           return;
                       }
                       owner->savePreferencesDebounce();
                   }));
    subscriptions_.push_back(ref.listen(
        providers::autoSetSystemDnsStateProvider,
        [this](const std::optional<VM2<bool, bool>>& previous, const VM2<bool, bool>& next) {
            if (previous == next) {
                return;
            }
            // Only (true, true) passes false; (true, false), for example, asks for a restore.
            setSystemDns(!(next.a && next.b));
        }));
}

void AppStateManager::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    // Subscriptions end before the restore below, so a late change of the DNS pair cannot follow
    // it with a request of its own.
    subscriptions_.clear();
    setSystemDns(true);
    if (lifecycleHandle_) {
        if (LifecyclePort* lifecycle = deps_.environment.desktop().lifecycle) {
            lifecycle->removeListener(*lifecycleHandle_);
        }
        lifecycleHandle_.reset();
    }
}

void AppStateManager::setSystemDns(bool restore) {
    // Spawned and not awaited, so start and stop go on before the change has finished.
    async::spawn(deps_.environment.system().setMacOSDns(restore));
}

void AppStateManager::onLifecycle(AppLifecycleState next) {
    deps_.environment.print().log("[lifecycle] " + std::string(lifecycleStateName(next)));
    AppController* owner = controller();
    switch (next) {
        case AppLifecycleState::paused:
        case AppLifecycleState::inactive:
            if (owner != nullptr) {
                owner->savePreferencesDebounce();
            }
            break;
        case AppLifecycleState::resumed:
            deps_.environment.render().resume();
            if (owner != nullptr) {
                owner->syncRunStateFromNative();
                owner->resumeHwidRecovery();
                owner->checkAppUpdateOnResume();
            }
            break;
        case AppLifecycleState::hidden:
        case AppLifecycleState::detached:
            break;
    }
    // From here on the steps need no controller. Going from resumed to inactive to hidden pauses
    // the update tasks at the first step but the group task only at the second.
    GlobalState& state = deps_.state;
    state.setForeground(next == AppLifecycleState::resumed);
    if (next == AppLifecycleState::resumed) {
        state.resumeUpdateTasks();
    } else {
        state.pauseUpdateTasks();
    }
    if (next == AppLifecycleState::resumed) {
        state.resumeGroupTask();
    } else if (next != AppLifecycleState::inactive) {
        state.pauseGroupTask();
    }
}

void AppStateManager::onBrightness(PlatformBrightness brightness) {
    if (AppController* owner = controller()) {
        owner->updateBrightness(brightness == PlatformBrightness::dark ? Brightness::dark
                                                                       : Brightness::light);
    }
}

void AppStateManager::onHover() {
    deps_.environment.render().resume();
}

}  // namespace vostrel
