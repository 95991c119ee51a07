#pragma once
// GtkLifecyclePort: the application lifecycle as the main window shows it. Shown and focused is
// resumed, shown without focus inactive, unmapped, withdrawn or iconified hidden, destroyed
// detached; the desktop's light or dark preference comes from the GTK settings (a preferred dark
// variant, or a theme whose name says dark). Listeners hear each change of either, not the
// state found at construction.
//
// Main thread only. The window may go first: the port then reports detached and stays so.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>

#include "app/ports/desktop_ports.h"

namespace vostrel {

class GtkLifecyclePort final : public LifecyclePort {
  public:
    explicit GtkLifecyclePort(GtkWindow* window);
    ~GtkLifecyclePort() override;
    GtkLifecyclePort(const GtkLifecyclePort&) = delete;
    GtkLifecyclePort& operator=(const GtkLifecyclePort&) = delete;

    AppLifecycleState state() const override { return state_; }
    PlatformBrightness brightness() const override { return brightness_; }
    std::uint64_t addListener(Listener listener) override;
    void removeListener(std::uint64_t handle) override;

  private:
    AppLifecycleState readState() const;
    PlatformBrightness readBrightness() const;
    void update();
    void updateBrightness();
    static gboolean onWindowEvent(GtkWidget*, GdkEvent*, gpointer self);
    static void onNotify(GObject*, GParamSpec*, gpointer self);
    static void onSettingsNotify(GObject*, GParamSpec*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    GtkWindow* window_;
    GtkSettings* settings_ = nullptr;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
    AppLifecycleState state_ = AppLifecycleState::detached;
    PlatformBrightness brightness_ = PlatformBrightness::light;
};

}  // namespace vostrel
