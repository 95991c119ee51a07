#pragma once
// The application lifecycle state a desktop window stands for: gone is detached; not shown,
// unmapped, withdrawn or iconified is hidden; shown with the keyboard focus is resumed; shown
// without it inactive. No GTK: the window adapter reads the facts.

#include "app/ports/desktop_ports.h"

namespace vostrel {

struct WindowFacts {
    bool exists = true;
    bool visible = false;
    bool mapped = false;
    bool iconified = false;
    bool withdrawn = false;
    bool focused = false;
};

AppLifecycleState lifecycleStateOf(const WindowFacts& window);

}  // namespace vostrel
