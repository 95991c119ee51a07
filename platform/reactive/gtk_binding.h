#pragma once

// Binds a widget to the providers it shows.
//
// bindWidget(widget, container, update) runs update(ref) at once, recording every provider it
// watches through `ref`. When any of them changes, the update is run again on the next idle of
// the GLib main context at high priority, which comes before GTK lays out and paints the next
// frame; several changes before then cause one run. Each run replaces what is watched. When the
// widget is destroyed, the binding stops watching and no further run happens; a pending run is
// cancelled. If the container goes first, the binding simply stops.
//
// An exception thrown by update goes to the container's uncaught-error handler; the binding keeps
// watching what the failed run had watched so far.
//
// Threading: the UI thread only, like the container.

#include <functional>

#include "platform/reactive/reactive.h"

namespace Gtk {
class Widget;
}  // namespace Gtk

namespace vostrel::reactive {

void bindWidget(Gtk::Widget& widget, Container& container, std::function<void(Ref&)> update);

}  // namespace vostrel::reactive
