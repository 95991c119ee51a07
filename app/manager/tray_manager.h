#pragma once
// TrayManager: keeps the tray menu in step with the tray state and runs what a click on a menu
// item asks for. Every change of the tray state (any member, the language included) has the
// controller rebuild the menu; the first menu comes from the controller's start. Clicked items:
// Show shows the window, Start/Stop toggles the connection, Auto launch flips the setting, Exit
// ends the client; each click then keeps rendering alive for a moment.
//
// Lifetime: made and started by the application root after the controller exists; stop (or the
// destructor) withdraws the click listener and the state listener. Main thread only.

#include "app/ports/desktop_ports.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppEnvironment;
class GlobalState;

class TrayManager {
  public:
    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        reactive::Container& ref;
    };

    explicit TrayManager(Deps deps);
    ~TrayManager();
    TrayManager(const TrayManager&) = delete;
    TrayManager& operator=(const TrayManager&) = delete;

    void start();
    void stop();

    void onAction(plugins::TrayAction action);

  private:
    void rebuild();

    Deps deps_;
    bool started_ = false;
    reactive::Subscription subscription_;
};

}  // namespace vostrel
