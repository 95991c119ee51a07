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
#include <memory>

#include "app/ports/desktop_ports.h"

namespace vostrel {
class AppController;
class ScreenPorts;
namespace reactive {
class Container;
}
namespace animation {
class TickerProvider;
}
}  // namespace vostrel

namespace vostrel::pages {

struct ConnectCircleDeps {
    reactive::Container& ref;
    // The application controller that connects and disconnects.
    AppController& controller;
    // The disclosure dialog, the stored consent and the haptic and sound cues.
    ScreenPorts& ports;
    // Opens the add-profile sheet from `opener` (the start button without a profile).
    std::function<void(Gtk::Widget& opener)> openAddProfile;
    // The circle's and the button's animation clock; nullptr: the widget's frame clock. Tests
    // hand in a stepped one.
    animation::TickerProvider* tickers = nullptr;
};

class StartButton;
class ConnectCircleMotion;

class ConnectCircle : public Gtk::EventBox {
  public:
    ConnectCircle(ConnectCircleDeps deps, double size);
    ~ConnectCircle() override;
    void setSize(double size);

    double size() const { return size_; }
    StartButton& startButton() { return *button_; }
    // The moving values (read by tests and the benchmark's frame).
    const ConnectCircleMotion& motion() const { return *motion_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;

  private:
    struct State;
    bool observePointer(GdkEvent* event);
    void syncConnection();
    // Queues the square and the glow and shadows drawn around it.
    void queueDrawWithGlow();

    ConnectCircleDeps deps_;
    double size_;
    std::unique_ptr<State> state_;
    std::unique_ptr<ConnectCircleMotion> motion_;
    StartButton* button_ = nullptr;
};

}  // namespace vostrel::pages
