/*
 * Drives tickers from a GTK widget's frame clock and lets the whole process pause them. A
 * FrameTicker enters the registry when built and leaves it when destroyed; start and stop set
 * whether it is wanted, while attach and detach add and remove the GTK callback, so a pause can
 * take the callback off without ending the run. A small heap registration links GTK to the ticker,
 * and clearing its back pointer cuts that link.
 */
#include "platform/animation/frame_ticker.h"

#include <set>

namespace vostrel::animation {

namespace {

class FrameTicker;

// Every frame ticker alive, for the process-wide pause.
struct TickerRegistry {
    std::set<FrameTicker*> tickers;
    // Kept apart from the tickers so that one started during a pause also waits for the resume.
    bool paused = false;
};

TickerRegistry& registry() {
    static TickerRegistry instance;
    return instance;
}

bool settingsEnableAnimations(GtkSettings* settings) {
    if (settings == nullptr) {
        // Without settings to ask, animations count as enabled.
        return true;
    }
    // g_object_get writes a gboolean, which is an int, so a C++ bool would be too small here.
    gboolean enabled = TRUE;
    g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    return enabled != FALSE;
}

class FrameTicker final : public Ticker {
  public:
    FrameTicker(GtkWidget* widget, TickCallback onTick)
        : widget_(widget), onTick_(std::move(onTick)) {
        if (widget_ != nullptr) {
            // GObject sets widget_ to null when the widget goes away. It holds the address of this
            // member, which is why the ticker cannot be copied and why the destructor must
            // unregister it while the widget lives.
            g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
        }
        registry().tickers.insert(this);
    }
    ~FrameTicker() override {
        registry().tickers.erase(this);
        stop();
        if (widget_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
        }
    }
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    void start() override {
        // Restarting drops the old callback first, so time begins again from zero.
        stop();
        if (widget_ == nullptr) {
            return;
        }
        started_ = true;
        // -1 means no frame seen yet; onFrame takes the first frame's time as the start, so the
        // first tick reports 0.
        startTime_ = -1;
        if (!registry().paused) {
            attach();
        }
    }
    void stop() override {
        started_ = false;
        detach();
    }
    bool isActive() const override { return started_; }

    // The frame-clock callback of a started ticker comes off while the process's tickers are
    // paused and back on resume.
    void attach() {
        // These tests make attach harmless on a ticker that is stopped or already attached, so
        // resumeFrameTickers can call it on the whole registry.
        if (started_ && registration_ == nullptr && widget_ != nullptr) {
            registration_ = new Registration{this};
            tickId_ = gtk_widget_add_tick_callback(widget_, &FrameTicker::onFrame, registration_,
                                                   &FrameTicker::onCallbackDropped);
        }
    }
    void detach() {
        if (registration_ != nullptr) {
            // GTK may free a running callback only after it returns; the registration outlives
            // this ticker until then and no longer points back at it.
            registration_->ticker = nullptr;
            // Cleared before the removal, so the ticker has let go of the registration by the time
            // GTK's destroy notify deletes it.
            registration_ = nullptr;
            if (widget_ != nullptr) {
                gtk_widget_remove_tick_callback(widget_, tickId_);
            }
        }
        tickId_ = 0;
    }

  private:
    // One per added callback, freed by GTK's destroy notify.
    struct Registration {
        FrameTicker* ticker;
    };

    static gboolean onFrame(GtkWidget*, GdkFrameClock* clock, gpointer data) {
        auto* self = static_cast<Registration*>(data)->ticker;
        if (self == nullptr) {
            return G_SOURCE_REMOVE;
        }
        gint64 now = gdk_frame_clock_get_frame_time(clock);
        if (self->startTime_ < 0) {
            self->startTime_ = now;
        }
        // The callback may stop or destroy the ticker, so `self` must not be used after it.
        // startTime_ is not moved by a pause, so paused time counts as elapsed: a 300 ms run
        // paused for a second after its first frame is past its end on resuming.
        self->onTick_(Elapsed(now - self->startTime_));
        return G_SOURCE_CONTINUE;
    }
    // Runs after stop() or when GTK drops the callback itself (the widget destroyed).
    static void onCallbackDropped(gpointer data) {
        auto* registration = static_cast<Registration*>(data);
        // Set only when GTK dropped the callback by itself; the ticker then turns inactive. After
        // detach it is null, and the ticker may already hold a newer registration that must stay
        // untouched.
        if (registration->ticker != nullptr) {
            registration->ticker->registration_ = nullptr;
            registration->ticker->tickId_ = 0;
            registration->ticker->started_ = false;
        }
        delete registration;
    }

    GtkWidget* widget_;
    TickCallback onTick_;
    Registration* registration_ = nullptr;
    guint tickId_ = 0;
    bool started_ = false;
    gint64 startTime_ = -1;
};

}  // namespace

FrameTickerProvider::FrameTickerProvider(GtkWidget* widget) : widget_(widget) {
    if (widget_ != nullptr) {
        g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    }
}

FrameTickerProvider::~FrameTickerProvider() {
    if (widget_ != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    }
}

std::unique_ptr<Ticker> FrameTickerProvider::createTicker(TickCallback onTick) {
    // The ticker watches the widget through its own weak pointer, so it does not depend on the
    // provider staying alive.
    return std::make_unique<FrameTicker>(widget_, std::move(onTick));
}

bool FrameTickerProvider::animationsEnabled() const {
    if (widget_ != nullptr) {
        return settingsEnableAnimations(gtk_widget_get_settings(widget_));
    }
    return desktopAnimationsEnabled();
}

TickerProvider& frameTickersOr(GtkWidget* widget, TickerProvider* given,
                               std::unique_ptr<TickerProvider>& own) {
    if (given != nullptr) {
        return *given;
    }
    // The returned reference points into `own`, so the caller must keep `own` for as long as the
    // tickers' provider is used.
    own = std::make_unique<FrameTickerProvider>(widget);
    return *own;
}

bool desktopAnimationsEnabled() {
    return settingsEnableAnimations(gtk_settings_get_default());
}

void pauseFrameTickers() {
    registry().paused = true;
    for (FrameTicker* ticker : registry().tickers) {
        // started_ stays true, so isActive still reports the run and resumeFrameTickers knows to
        // attach it again.
        ticker->detach();
    }
}

void resumeFrameTickers() {
    registry().paused = false;
    for (FrameTicker* ticker : registry().tickers) {
        ticker->attach();
    }
}

bool frameTickersPaused() {
    return registry().paused;
}

}  // namespace vostrel::animation
