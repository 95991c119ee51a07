/*
 * Keeps a widget's update running for as long as the widget lives. Connecting "destroy" hands the
 * heap-allocated binding to GObject before the first run; later changes reach schedule(), which
 * queues an idle callback that calls run() again. Destruction goes through stop(), then the
 * closure notifier deletes the binding.
 */
#include "platform/reactive/gtk_binding.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <exception>
#include <utility>

namespace vostrel::reactive {

namespace {

// Owned by the widget's "destroy" handler: freed when that handler goes, which GObject does
// when the widget is disposed, right after "destroy" was emitted.
class Binding {
  public:
    Binding(Container& container, std::function<void(Ref&)> update)
        : update_(std::move(update)), watcher_(container.watcher([this] { schedule(); })) {}
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    // After onDestroy this is a second stop(); the zeroed idleSource_ keeps it from removing a
    // source twice.
    ~Binding() { stop(); }

    void run() {
        if (stopped_) {
            return;
        }
        try {
            watcher_.run(update_);
        } catch (...) {
            // onIdle is called from GLib's C main loop, which an exception must not unwind
            // through.
            watcher_.reportError(std::current_exception());
        }
    }

    void stop() {
        stopped_ = true;
        if (idleSource_ != 0) {
            g_source_remove(idleSource_);
            idleSource_ = 0;
        }
        watcher_.close();
    }

    static void onDestroy(GtkWidget*, gpointer data) { static_cast<Binding*>(data)->stop(); }
    static void free(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

  private:
    void schedule() {
        if (stopped_ || idleSource_ != 0) {
            return;
        }
        idleSource_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &Binding::onIdle, this, nullptr);
    }

    static gboolean onIdle(gpointer data) {
        auto* self = static_cast<Binding*>(data);
        // Cleared before run() so that a change during the update can queue another idle, and
        // stop() leaves the source being dispatched alone.
        self->idleSource_ = 0;
        self->run();
        return G_SOURCE_REMOVE;
    }

    std::function<void(Ref&)> update_;
    Watcher watcher_;
    // 0 means nothing is pending; GLib source ids are greater than 0.
    guint idleSource_ = 0;
    bool stopped_ = false;
};

}  // namespace

void bindWidget(Gtk::Widget& widget, Container& container, std::function<void(Ref&)> update) {
    auto* binding = new Binding(container, std::move(update));
    g_signal_connect_data(widget.gobj(), "destroy", G_CALLBACK(&Binding::onDestroy), binding,
                          &Binding::free, GConnectFlags(0));
    binding->run();
}

}  // namespace vostrel::reactive
