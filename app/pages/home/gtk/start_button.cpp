/*
 * Draws the connect button and turns presses into motion, haptics and a connect, disconnect or
 * add-profile request. Provider values and the theme's primary colour meet in rebuild(), which
 * derives a look, passes it to the motion object and installs or removes the tap handler. Motion
 * changes queue a redraw, and on_draw() reads the tween values of that moment. A tap does not
 * change the look itself; the new state comes back through the watched providers.
 */
#include "app/pages/home/gtk/start_button.h"

#include <cmath>

#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

drawing::Argb primaryOf(Gtk::Widget& widget) {
    return widgets::ambientTheme(widget).colorScheme.primary;
}

}  // namespace

StartButton::StartButton(StartButtonDeps deps, double size) : deps_(std::move(deps)), size_(size) {
    set_name("pv_connect");
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);
    animation::TickerProvider& tickers =
        animation::frameTickersOr(GTK_WIDGET(gobj()), deps_.tickers, ownTickers_);
    // The first look is shown as it is; only later changes tween.
    selector_ = deps_.ref.read(providers::startButtonSelectorStateProvider);
    running_ = deps_.ref.read(providers::runTimeProvider).has_value();
    connecting_ = deps_.ref.read(providers::isConnectingProvider);
    look_ = startButtonLook(selector_, running_, connecting_, primaryOf(*this));
    motion_ = std::make_unique<StartButtonMotion>(tickers, look_);
    motion_->setOnChange([this] { queue_draw(); });
    // Connected ahead of the default handler; both handlers return false, so the event still
    // travels on to the base button.
    signal_button_press_event().connect(sigc::mem_fun(*this, &StartButton::onPress), false);
    signal_button_release_event().connect(sigc::mem_fun(*this, &StartButton::onRelease), false);
    // Bound after motion_ is made, because rebuild() dereferences it. All three providers are
    // watched on each run, so a change in one of them recomputes the look.
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
        selector_ = ref.watch(providers::startButtonSelectorStateProvider);
        running_ = ref.watch(providers::runTimeProvider).has_value();
        connecting_ = ref.watch(providers::isConnectingProvider);
        rebuild();
    });
}

StartButton::~StartButton() {
    lifeline_.revoke();
}

void StartButton::setSize(double size) {
    if (size != size_) {
        size_ = size;
        queue_draw();
    }
}

// motion_ is null until the constructor has made it, so a style update before that must not reach
// rebuild().
void StartButton::on_style_updated() {
    widgets::BareButton::on_style_updated();
    // A new theme may bring a new primary colour.
    if (motion_) {
        rebuild();
    }
}

void StartButton::rebuild() {
    const StartButtonLook look =
        startButtonLook(selector_, running_, connecting_, primaryOf(*this));
    const bool wasDisabled = look_.disabled;
    look_ = look;
    motion_->setLook(look);
    if (look.disabled) {
        setOnTap({});
        if (!wasDisabled && pressing_) {
            // A disabled button has no handlers: a press under way ends here.
            pressing_ = false;
            motion_->pressUp();
        }
    } else {
        setOnTap([this] { tap(); });
    }
    queue_draw();
}

// GDK sends an extra GDK_2BUTTON_PRESS for a double click; checking the type keeps it from
// starting another press.
bool StartButton::onPress(GdkEventButton* event) {
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS || look_.disabled) {
        return false;
    }
    const bool hasProfile = deps_.ref.read(providers::startButtonSelectorStateProvider).hasProfile;
    if (UiCuePort* cues = deps_.ports.desktop().cues; hasProfile && cues != nullptr) {
        cues->performHapticFeedback(VostrelHapticCue::gestureStart);
    }
    pressing_ = true;
    motion_->pressDown();
    return false;
}

// When rebuild() has already ended the press on disabling, pressing_ is false and the late release
// does nothing.
bool StartButton::onRelease(GdkEventButton* event) {
    if (event->button == 1 && pressing_) {
        pressing_ = false;
        motion_->pressUp();
    }
    return false;
}

void StartButton::tap() {
    if (look_.disabled) {
        return;
    }
    if (!look_.hasProfile) {
        if (deps_.openAddProfile) {
            deps_.openAddProfile(*this);
        }
        return;
    }
    // The coroutine can outlive this button while it waits for consent, so it gets the run state
    // by value and a lifeline watch instead of this.
    async::spawn(handleSwitchStart(
        running_, switchStartPortsFor(deps_.controller, deps_.ports,
                                      [life = lifeline_.watch()] { return life.alive(); })));
}

bool StartButton::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const double cx = width / 2;
    const double cy = height / 2;
    // An idle glyph at 0.94 under a full press at 0.96 is drawn at 0.9024; the translations around
    // the scaling keep the centre fixed.
    const double scale = motion_->buttonScale() * motion_->glyphScale();
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -cx, -cy);
    StartGlyphInputs inputs;
    inputs.glyph = look_.glyph;
    inputs.color = motion_->glyphColor();
    inputs.stroke = startGlyphStroke(motion_->pressValue());
    inputs.rim = look_.rim;
    inputs.primary = primaryOf(*this);
    glyph_.paint(cr, cx, cy, size_, inputs);
    cairo_restore(cr);
    return true;
}

}  // namespace vostrel::pages
