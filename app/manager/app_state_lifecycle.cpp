/*
 * Tests the facts in order and takes the first match, so an iconified window that still reports
 * focus gives hidden.
 */
#include "app/manager/app_state_lifecycle.h"

namespace vostrel {

AppLifecycleState lifecycleStateOf(const WindowFacts& window) {
    if (!window.exists) {
        return AppLifecycleState::detached;
    }
    if (!window.visible || !window.mapped || window.iconified || window.withdrawn) {
        return AppLifecycleState::hidden;
    }
    return window.focused ? AppLifecycleState::resumed : AppLifecycleState::inactive;
}

}  // namespace vostrel
