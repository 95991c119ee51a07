/*
 * Turns provider state and pointer events into painted frames of the circle, with the start button
 * drawn on top under the same scale. Provider values reach the motion object through the binding
 * and presses reach it through an observer on the button; both paths end in a queued redraw. The
 * draw handler then gathers the motion values, the last pointer position and the theme colours
 * into one input set for the painter. The picture is a square of side size_, centred in the
 * allocation, and it spills over the edge by the painter's shadow reach, so redraw area and clip
 * are both widened by that amount.
 */
#include "app/pages/home/gtk/connect_circle.h"

#include <glibmm/main.h>

#include <cmath>

#include "app/models/theme.h"
#include "app/pages/home/connect_circle_motion.h"
#include "app/pages/home/connect_circle_paint.h"
#include "app/pages/home/gtk/start_button.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

// Declared before motion_ in the class and so destroyed after it: the motion object holds a
// reference to the ticker provider, which may be the one owned here.
struct ConnectCircle::State {
    std::unique_ptr<animation::TickerProvider> ownTickers;
    animation::TickerProvider* tickers = nullptr;
    ConnectCirclePainter painter;
    bool running = false;
    ThemeProps themeProps;
    // In coordinates of the circle's square. A release does not clear it, so frames painted after
    // the release still have a position for the touch.
    std::optional<CirclePoint> pointer;
    bool connecting = false;
    // Draws the active circle's images once the loop is idle after a paint at rest.
    sigc::connection prepare;
};

ConnectCircle::ConnectCircle(ConnectCircleDeps deps, double size)
    : deps_(std::move(deps)), size_(size), state_(std::make_unique<State>()) {
    set_name("connect_circle");
    // No window of its own: the glow and shadows are drawn around the square, in the parent's.
    set_visible_window(false);
    // Has to come before the motion object is made, which takes the chosen provider by reference.
    state_->tickers =
        &animation::frameTickersOr(GTK_WIDGET(gobj()), deps_.tickers, state_->ownTickers);
    motion_ = std::make_unique<ConnectCircleMotion>(*state_->tickers, deps_.ports.desktop().cues);
    motion_->setOnChange([this] { queueDrawWithGlow(); });

    button_ =
        Gtk::make_managed<StartButton>(StartButtonDeps{deps_.ref, deps_.controller, deps_.ports,
                                                       deps_.openAddProfile, deps_.tickers},
                                       0.4 * size_);
    // The pointer is only observed here; the button still takes the tap.
    button_->signal_event().connect(sigc::mem_fun(*this, &ConnectCircle::observePointer), false);
    add(*button_);
    button_->show();

    // Reruns when one of the three watched providers changes. The circle counts as running as soon
    // as a run time exists, whatever its value.
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
        state_->running = ref.watch(providers::runTimeProvider).has_value();
        state_->connecting = ref.watch(providers::isConnectingProvider);
        state_->themeProps = ref.watch(providers::themeSettingProvider);
        syncConnection();
        queueDrawWithGlow();
    });
}

ConnectCircle::~ConnectCircle() {
    // The idle callback holds a bare pointer to this widget and would otherwise run on a destroyed
    // painter.
    state_->prepare.disconnect();
}

void ConnectCircle::setSize(double size) {
    // Written as a negation so that NaN is turned away along with zero and negative sizes; the
    // circle then keeps its last size.
    if (size == size_ || !(size > 0)) {
        return;
    }
    size_ = size;
    button_->setSize(0.4 * size);
    queue_resize();
}

void ConnectCircle::queueDrawWithGlow() {
    // On the dashboard the circle is an overlay child: the overlay gives it a window just the
    // size of its square, and the circle's own invalidation is cut to that window, so only the
    // square was repainted while the glow and the shadows around it kept an older frame.
    // Invalidated through the parent, the whole reach is repainted, child windows included.
    Gtk::Widget* parent = get_parent();
    // With a reach of 64, a circle of 128 repaints from (-64, -64) over an area of 256 by 256,
    // given in the parent's coordinates.
    const int reach = static_cast<int>(ConnectCirclePainter::kShadowReach);
    int x = 0;
    int y = 0;
    if (parent != nullptr && get_realized() &&
        translate_coordinates(*parent, -reach, -reach, x, y)) {
        parent->queue_draw_area(x, y, get_allocated_width() + 2 * reach,
                                get_allocated_height() + 2 * reach);
    } else {
        queue_draw();
    }
}

void ConnectCircle::syncConnection() {
    motion_->setConnection(state_->running, state_->connecting);
}

void ConnectCircle::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // Rounded up so that a fractional circle fits: a size of 128.5 asks for 129.
    minimum = natural = static_cast<int>(std::ceil(size_));
}

void ConnectCircle::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = static_cast<int>(std::ceil(size_));
}

void ConnectCircle::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::EventBox::on_size_allocate(allocation);
    // The button covers the circle's square, centred in what the circle was given.
    const int side = static_cast<int>(std::ceil(size_));
    Gtk::Allocation square(allocation.get_x() + (allocation.get_width() - side) / 2,
                           allocation.get_y() + (allocation.get_height() - side) / 2, side, side);
    button_->size_allocate(square);
    const int reach = static_cast<int>(ConnectCirclePainter::kShadowReach);
    // GTK cuts a widget's drawing to its clip, so without the wider one the glow would end at the
    // allocation.
    Gtk::Allocation clip(allocation.get_x() - reach, allocation.get_y() - reach,
                         allocation.get_width() + 2 * reach, allocation.get_height() + 2 * reach);
    set_clip(clip);
}

// Returns false for each event, so the button's own handlers still run after this one.
bool ConnectCircle::observePointer(GdkEvent* event) {
    const Gtk::Allocation own = get_allocation();
    const Gtk::Allocation square = button_->get_allocation();
    // Moves a point from the button's corner to the corner of the painted square, the origin the
    // draw handler uses. With the circle at 100, 150 wide, size 128 and the button at 111, an x of
    // 5 gives 5 + 111 - 100 - 11 = 5.
    const auto local = [&](double x, double y) {
        return CirclePoint{x + square.get_x() - own.get_x() - (own.get_width() - size_) / 2,
                           y + square.get_y() - own.get_y() - (own.get_height() - size_) / 2};
    };
    switch (event->type) {
        case GDK_BUTTON_PRESS:
            if (event->button.button == 1) {
                state_->pointer = local(event->button.x, event->button.y);
                motion_->setPressed(true);
                queueDrawWithGlow();
            }
            break;
        case GDK_MOTION_NOTIFY:
            if (motion_->pressed()) {
                state_->pointer = local(event->motion.x, event->motion.y);
                queueDrawWithGlow();
            }
            break;
        case GDK_BUTTON_RELEASE:
            if (event->button.button == 1) {
                motion_->setPressed(false);
            }
            break;
        case GDK_TOUCH_CANCEL:
        // No release follows a cancelled touch or a lost grab, so the press has to end here or the
        // circle would stay squashed.
        case GDK_GRAB_BROKEN:
            motion_->setPressed(false);
            break;
        default:
            break;
    }
    return false;
}

bool ConnectCircle::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const ConnectCircleMotion& motion = *motion_;
    const drawing::Argb primary = widgets::ambientTheme(*this).colorScheme.primary;
    const GlowColors glow = glowColors(state_->themeProps, primary);

    // The painter reuses layers while these values stay equal, so a new value that alters the
    // picture has to be a field here, or an old image stays on screen.
    ConnectGlassInputs inputs;
    inputs.press = motion.press();
    inputs.pointer = state_->pointer;
    inputs.running = motion.running();
    inputs.primary = primary;
    inputs.glowA = glow.a;
    inputs.glowB = glow.b;
    inputs.connecting = motion.connecting();
    inputs.aura = motion.aura();
    inputs.iris = motion.iris();

    cairo_save(cr);
    cairo_translate(cr, (width - size_) / 2, (height - size_) / 2);
    applyJellyScale(cr, size_,
                    jellyScale(motion.jelly(), motion.jellyVelocity(), motion.animationsEnabled()));
    state_->painter.paint(cr, size_, inputs);
    // Checked after painting, since the painter draws these images for a circle it has already
    // painted. The connected() test keeps a single idle callback waiting when several frames come
    // first; returning false removes it after one run.
    if (!state_->painter.activePrepared() && !state_->prepare.connected()) {
        state_->prepare = Glib::signal_idle().connect(
            [this] {
                state_->painter.prepareActive();
                return false;
            },
            Glib::PRIORITY_DEFAULT_IDLE);
    }
    // Takes back the shift but keeps the scale, which still acts about the square's centre.
    // propagate_draw adds the button's own offset, so leaving the shift in would move the button
    // twice.
    cairo_translate(cr, -(width - size_) / 2, -(height - size_) / 2);
    propagate_draw(*button_, context);
    cairo_restore(cr);
    // Ends the draw signal here; the default handler would draw the button a second time, without
    // the scale.
    return true;
}

}  // namespace vostrel::pages
