#pragma once
// ConnectCircle: the glass orb on the dashboard that carries the start button. It shows the
// connection state without words (iris, aura, orbiting light, rim) and squashes like jelly under
// the pointer; every tap goes to the start button in its middle, which connects, disconnects or,
// without a profile, asks `openAddProfile` for the add-profile sheet.
//
// Lifetime: taken as a Gtk::make_managed widget; it listens to the container and the global
// state while it lives, both of which outlive it. Main thread only.

#include <gtkmm/eventbox.h>

#include <functional>

#include "app/ports/desktop_ports.h"

namespace vostrel {
class GlobalState;
namespace reactive {
class Container;
}
}  // namespace vostrel

namespace vostrel::pages {

struct ConnectCircleDeps {
    reactive::Container& ref;
    // isConnecting, and the application controller that connects and disconnects.
    GlobalState& state;
    // Haptic and sound cues; nullptr: none.
    UiCuePort* cues = nullptr;
    // Opens the add-profile sheet from `opener` (the start button without a profile).
    std::function<void(Gtk::Widget& opener)> openAddProfile;
};

class ConnectCircle : public Gtk::EventBox {
  public:
    ConnectCircle(ConnectCircleDeps deps, double size);
    ~ConnectCircle() override;
    void setSize(double size);
};

}  // namespace vostrel::pages
