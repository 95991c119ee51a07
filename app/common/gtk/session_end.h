#pragma once
// SessionEndHook: runs the client's terminate request when the desktop session ends or the process
// is told to end. GTK asks the application through its "query-end" signal when the user logs out
// (the application registers with the session manager) and emits "shutdown" once its main loop
// has quit; SIGTERM (logout, shutdown, a service manager's stop, kill), SIGINT and SIGHUP arrive
// on the main loop through GLib's signal sources instead of ending the process at once. Each of
// these runs `terminate` (once, whichever comes first; later ones are absorbed, the exit path's
// own watchdog bounds it). After a shutdown's request the hook keeps the main loop turning for at
// most `settle`, so the exit path, which ends the process itself, can run its steps.
//
// Lifetime: made by the entry with the running GApplication before the core process is spawned,
// so that no signal in the start ends the process with the core left behind; disconnects on
// destruction. Main thread only.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <vector>

namespace vostrel {

class SessionEndHook {
  public:
    SessionEndHook(GApplication* application, std::function<void()> terminate,
                   std::chrono::milliseconds settle);
    ~SessionEndHook();
    SessionEndHook(const SessionEndHook&) = delete;
    SessionEndHook& operator=(const SessionEndHook&) = delete;

  private:
    static void onQueryEnd(GApplication* application, gpointer self);
    static void onShutdown(GApplication* application, gpointer self);
    static gboolean onSignal(gpointer self);
    void terminateOnce();

    GApplication* application_;
    std::function<void()> terminate_;
    std::chrono::milliseconds settle_;
    gulong queryEnd_ = 0;
    gulong shutdown_ = 0;
    std::vector<guint> signalSources_;
    bool told_ = false;
};

}  // namespace vostrel
