/*
 * Draws the window's header strip and turns pointer input on it into window operations. Button
 * taps go to the flags object or straight to the dependencies; the flags object reports changes
 * back through a listener, which updates the look of the pin and maximise buttons. Left presses
 * that miss the buttons belong to the header itself, which reads them as a move drag or a double
 * click. Colours come from the ambient theme while drawing, and one fade per button blends its
 * background between states. The mounting function at the end places the header over the page
 * content.
 */
#include "app/manager/gtk/window_header.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/manager/gtk/window_overlay_order.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"

namespace vostrel {

namespace {

using drawing::Argb;
using drawing::withAlpha;

constexpr Argb kCloseHover = 0xFFEE2C3C;
constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kRunningGreen = 0xFF4CAF50;
constexpr int kButtonWidth = 46;
constexpr std::chrono::milliseconds kHoverFade{150};

const widgets::ColorScheme& schemeOf(Gtk::Widget& widget) {
    return widgets::ambientTheme(widget).colorScheme;
}

// Blends each ARGB channel linearly, t = 0 giving `from` and t = 1 giving `to`. Halfway from 0 to
// 0xFFEE2C3C, `from` first becomes 0x00EE2C3C, alpha 127.5 rounds to 128, and the result is
// 0x80EE2C3C.
Argb mix(Argb from, Argb to, double t) {
    auto channel = [t](Argb a, Argb b, int shift) {
        const double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
        // The clamp keeps the rounded value within eight bits, so a t outside 0 to 1 cannot spill
        // into the neighbouring channel.
        return static_cast<Argb>(std::lround(std::clamp(x, 0.0, 255.0))) << shift;
    };
    // A transparent end takes the other end's colour, so a fade changes only the alpha.
    if ((from >> 24) == 0) {
        from = to & 0x00FFFFFF;
    }
    if ((to >> 24) == 0) {
        to = from & 0x00FFFFFF;
    }
    return channel(from, to, 24) | channel(from, to, 16) | channel(from, to, 8) |
           channel(from, to, 0);
}

int glyphSize(HeaderGlyph glyph) {
    switch (glyph) {
        case HeaderGlyph::pin:
        case HeaderGlyph::maximize:
            return 16;
        case HeaderGlyph::restore:
            return 14;
        case HeaderGlyph::minimize:
        case HeaderGlyph::close:
            return 18;
    }
    return 16;
}

// Stroke glyphs on a 24-unit grid, scaled to `size` and centred on (cx, cy).
void drawGlyph(cairo_t* cr, HeaderGlyph glyph, double cx, double cy, int size, Argb color) {
    cairo_save(cr);
    const double unit = size / 24.0;
    cairo_translate(cr, cx - size / 2.0, cy - size / 2.0);
    cairo_scale(cr, unit, unit);
    // The width is in grid units, since cairo applies the transform in force at the stroke: an 18
    // px glyph gets lines of 2 * 18 / 24 = 1.5 px. The stroke must therefore come before the
    // restore.
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    drawing::setSource(cr, color);
    switch (glyph) {
        case HeaderGlyph::pin:
            cairo_move_to(cr, 12, 17);
            cairo_line_to(cr, 12, 22);
            cairo_move_to(cr, 9, 3);
            cairo_line_to(cr, 15, 3);
            cairo_move_to(cr, 10, 3);
            cairo_line_to(cr, 10, 10);
            cairo_line_to(cr, 6, 14);
            cairo_line_to(cr, 6, 17);
            cairo_line_to(cr, 18, 17);
            cairo_line_to(cr, 18, 14);
            cairo_line_to(cr, 14, 10);
            cairo_line_to(cr, 14, 3);
            break;
        case HeaderGlyph::minimize:
            cairo_move_to(cr, 5, 12);
            cairo_line_to(cr, 19, 12);
            break;
        case HeaderGlyph::maximize:
            cairo_rectangle(cr, 4, 4, 16, 16);
            break;
        case HeaderGlyph::restore:
            // The front square is drawn whole. The open path after it starts on that square's top
            // edge and ends on its right edge, so it shows just the part of the rear square that
            // sticks out.
            cairo_rectangle(cr, 3, 8, 13, 13);
            cairo_move_to(cr, 8, 8);
            cairo_line_to(cr, 8, 3);
            cairo_line_to(cr, 21, 3);
            cairo_line_to(cr, 21, 16);
            cairo_line_to(cr, 16, 16);
            break;
        case HeaderGlyph::close:
            cairo_move_to(cr, 6, 6);
            cairo_line_to(cr, 18, 18);
            cairo_move_to(cr, 18, 6);
            cairo_line_to(cr, 6, 18);
            break;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

Gdk::RGBA rgbaOf(Argb color) {
    const drawing::Rgba c = drawing::toRgba(color);
    Gdk::RGBA rgba;
    rgba.set_rgba(c.r, c.g, c.b, c.a);
    return rgba;
}

}  // namespace

// ---- WindowControlButton ----

WindowControlButton::WindowControlButton(HeaderGlyph glyph, std::function<void()> onTap,
                                         Style style, animation::TickerProvider& tickers)
    : glyph_(glyph),
      onTap_(std::move(onTap)),
      style_(style),
      fade_(tickers, animation::AnimationController::Options::of(kHoverFade, 1)) {
    // Without a visible window the button paints onto its parent's surface, so the header's
    // background shows wherever the button's own is transparent.
    set_visible_window(false);
    set_above_child(true);
    set_size_request(kButtonWidth, kHeaderHeight);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
               Gdk::BUTTON_RELEASE_MASK);
    fade_.addListener([this] { queue_draw(); });
}

void WindowControlButton::setGlyph(HeaderGlyph glyph) {
    if (glyph_ != glyph) {
        glyph_ = glyph;
        queue_draw();
    }
}

// An unchanged value is ignored, so repeated calls from the header do not restart the fade.
void WindowControlButton::setActive(bool active) {
    if (active_ != active) {
        active_ = active;
        retarget();
    }
}

Argb WindowControlButton::targetBackground() const {
    auto& self = const_cast<WindowControlButton&>(*this);
    const widgets::ColorScheme& scheme = schemeOf(self);
    // Hover wins over active: a button that is both shows the hover colour until the pointer
    // leaves.
    if (hovered_) {
        return style_.hoverColor.value_or(withAlpha(scheme.onSurface, 0.08));
    }
    if (active_) {
        return withAlpha(scheme.primary, 0.16);
    }
    return 0;
}

void WindowControlButton::retarget() {
    from_ = mix(from_, to_, fade_.value());
    to_ = targetBackground();
    fade_.forward(0);
    queue_draw();
}

bool WindowControlButton::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    // The target is read again at draw time: the theme may have changed since.
    const Argb background = mix(from_, fade_.isAnimating() ? to_ : targetBackground(),
                                fade_.isAnimating() ? fade_.value() : 1);
    if ((background >> 24) != 0) {
        drawing::setSource(cr, background);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    }
    const widgets::ColorScheme& scheme = schemeOf(*this);
    Argb icon = withAlpha(scheme.onSurface, 0.8);
    if (glyph_ == HeaderGlyph::pin && active_) {
        icon = scheme.primary;
    }
    // The hover icon colour is tested last, so it overrides the pin's active tint. Icon colours
    // switch at once; the fade applies to the background alone.
    if (hovered_ && style_.hoverIconColor) {
        icon = *style_.hoverIconColor;
    }
    drawGlyph(cr, glyph_, width / 2, height / 2, glyphSize(glyph_), icon);
    return false;
}

bool WindowControlButton::on_enter_notify_event(GdkEventCrossing*) {
    hovered_ = true;
    retarget();
    return false;
}

bool WindowControlButton::on_leave_notify_event(GdkEventCrossing* event) {
    // Leaving into the button's own child area is no leave.
    if (event->detail != GDK_NOTIFY_INFERIOR) {
        hovered_ = false;
        // Leaving also cancels the press, so pressing, moving out, coming back and releasing is no
        // tap.
        pressed_ = false;
        retarget();
    }
    return false;
}

bool WindowControlButton::on_button_press_event(GdkEventButton* event) {
    // GTK reports the second click of a double click as an ordinary press followed by
    // GDK_2BUTTON_PRESS. The extra event is skipped here, and two quick clicks still count as two
    // taps.
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
        pressed_ = true;
    }
    return true;  // the header's drag and double click do not start on a button
}

bool WindowControlButton::on_button_release_event(GdkEventButton* event) {
    // A release can arrive from outside the button, because the pointer stays grabbed while the
    // mouse button is held. The far edges are exclusive: at a width of 46, x = 45.9 is inside and
    // x = 46 is not.
    const bool inside = event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() &&
                        event->y < get_allocated_height();
    const bool tap = pressed_ && event->button == 1 && inside;
    pressed_ = false;
    if (tap && onTap_) {
        // The copy keeps the callable alive while it runs, even if the tap destroys this button;
        // no member is touched afterwards.
        auto run = onTap_;
        run();
    }
    return true;
}

// ---- ConnectionStatusIndicator ----

class ConnectionStatusIndicator::Dot : public Gtk::DrawingArea {
  public:
    // Holds a reference to the owner's flag, not a copy, so the owner must outlive the dot and ask
    // for a redraw when the flag changes.
    explicit Dot(const bool& running) : running_(running) {
        // The glow reaches past the 8 px dot.
        set_size_request(8, 8);
        set_valign(Gtk::ALIGN_CENTER);
    }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override {
        Gtk::DrawingArea::on_size_allocate(allocation);
        Gtk::Allocation clip = allocation;
        // The clip grows by 6 px on each side, from 8 x 8 to 20 x 20. The glow's radius of 9
        // passes the dot's radius of 4 by 5 px, which leaves 1 px to spare.
        clip.set_x(allocation.get_x() - 6);
        clip.set_y(allocation.get_y() - 6);
        clip.set_width(allocation.get_width() + 12);
        clip.set_height(allocation.get_height() + 12);
        set_clip(clip);
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        const double cx = get_allocated_width() / 2.0;
        const double cy = get_allocated_height() / 2.0;
        if (running_) {
            // A soft glow: the green at 40 %, blurred 4 and spread 1.
            const double reach = 4 + 1 + 4;
            // Stop offsets run over the 5 px between the dot's edge at radius 4 and the reach of
            // 9, so the stop at 0.25 lies at radius 4 + 0.25 * 5 = 5.25.
            cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 4, cx, cy, reach);
            drawing::addStop(glow, 0, withAlpha(kRunningGreen, 0.4));
            drawing::addStop(glow, 0.25, withAlpha(kRunningGreen, 0.3));
            drawing::addStop(glow, 1, withAlpha(kRunningGreen, 0));
            cairo_set_source(cr, glow);
            cairo_arc(cr, cx, cy, reach, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
            // The context holds its own reference to the pattern, so this releases just the local
            // one.
            cairo_pattern_destroy(glow);
            drawing::setSource(cr, kRunningGreen);
        } else {
            drawing::setSource(cr, withAlpha(schemeOf(*this).onSurface, 0.3));
        }
        // The disc comes last, in the colour set by the branch above, and covers the middle of the
        // glow.
        cairo_arc(cr, cx, cy, 4, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        return false;
    }

  private:
    const bool& running_;
};

ConnectionStatusIndicator::ConnectionStatusIndicator(std::function<std::string(bool)> label)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      labelText_(std::move(label)),
      dot_(std::make_unique<Dot>(running_)) {
    set_name("header_status");
    label_.set_name("header_status_label");
    label_.get_style_context()->add_class("body-small");
    pack_start(*dot_, Gtk::PACK_SHRINK);
    pack_start(label_, Gtk::PACK_SHRINK);
    // The label's colour is a fixed override computed from the scheme, so it has to be computed
    // again when the style changes.
    label_.signal_style_updated().connect(
        [this] { label_.override_color(rgbaOf(withAlpha(schemeOf(label_).onSurface, 0.7))); });
    Pango::AttrList attributes;
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_MEDIUM);
    attributes.insert(weight);
    label_.set_attributes(attributes);
    setRunning(false);
    label_.set_text(labelText_ ? labelText_(false) : std::string());
    // The wording can change while the state does not, so the label is asked for again with the
    // current running_.
    textsChanged_ = widgets::onTextsChanged([this] {
        if (labelText_) {
            label_.set_text(labelText_(running_));
        }
    });
    show_all();
}

void ConnectionStatusIndicator::setRunning(bool running) {
    // Compared before running_ is overwritten. The label is refreshed on each call, the dot just
    // on a real change, as its look depends on the flag and the theme alone.
    const bool changed = running != running_;
    running_ = running;
    if (labelText_) {
        label_.set_text(labelText_(running));
    }
    if (changed) {
        dot_->queue_draw();
    }
}

// ---- WindowHeader ----

WindowHeader::WindowHeader(Deps deps)
    : deps_(std::move(deps)), flags_(deps_.window), status_(deps_.statusText) {
    // The ticker source must be settled before the buttons are made, since each one is given a
    // reference to it.
    if (deps_.tickers == nullptr) {
        ownTickers_ = std::make_unique<animation::FrameTickerProvider>(GTK_WIDGET(gobj()));
        deps_.tickers = ownTickers_.get();
    }
    set_name("window_header");
    set_size_request(-1, kHeaderHeight);
    set_valign(Gtk::ALIGN_START);
    set_visible_window(false);
    // Button-motion events arrive just while a mouse button is held, which is all the drag
    // detection needs.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK);

    // Pin and maximise go through flags_, whose state the header displays; minimise has no state
    // to show and calls the window directly.
    pin_ = std::make_unique<WindowControlButton>(
        HeaderGlyph::pin, [this] { flags_.togglePin(); }, WindowControlButton::Style{},
        *deps_.tickers);
    minimize_ = std::make_unique<WindowControlButton>(
        HeaderGlyph::minimize, [this] { deps_.window.minimize(); }, WindowControlButton::Style{},
        *deps_.tickers);
    maximize_ = std::make_unique<WindowControlButton>(
        HeaderGlyph::maximize, [this] { flags_.toggleMaximized(); }, WindowControlButton::Style{},
        *deps_.tickers);
    close_ = std::make_unique<WindowControlButton>(
        HeaderGlyph::close,
        [this] {
            if (deps_.backOrExit) {
                deps_.backOrExit();
            }
        },
        WindowControlButton::Style{kCloseHover, kWhite}, *deps_.tickers);
    pin_->set_name("header_pin");
    minimize_->set_name("header_minimize");
    maximize_->set_name("header_maximize");
    close_->set_name("header_close");

    row_.set_margin_start(12);
    row_.pack_start(status_, Gtk::PACK_SHRINK);
    // pack_end fills from the right edge inwards, so the buttons read pin, minimise, maximise,
    // close from left to right.
    row_.pack_end(*close_, Gtk::PACK_SHRINK);
    row_.pack_end(*maximize_, Gtk::PACK_SHRINK);
    row_.pack_end(*minimize_, Gtk::PACK_SHRINK);
    row_.pack_end(*pin_, Gtk::PACK_SHRINK);
    add(row_);
    show_all();

    // The listener uses the buttons, so it is installed after they exist. The direct syncFlags
    // call sets their first look whether or not initialise() notified.
    flags_.setListener([this] { syncFlags(); });
    flags_.initialise();
    syncFlags();
}

WindowHeader::~WindowHeader() {
    // The listener captures this header and reaches its buttons, so it is removed before the
    // members are destroyed.
    flags_.setListener({});
}

void WindowHeader::syncFlags() {
    pin_->setActive(flags_.pinned());
    maximize_->setGlyph(flags_.maximized() ? HeaderGlyph::restore : HeaderGlyph::maximize);
}

bool WindowHeader::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    const widgets::ColorScheme& scheme = schemeOf(*this);
    drawing::setSource(cr, scheme.surface);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    // A zero outlineVariant counts as unset, and the bottom line then falls back to the
    // onBackground colour.
    const Argb line = scheme.outlineVariant != 0 ? scheme.outlineVariant : scheme.onBackground;
    drawing::setSource(cr, withAlpha(line, 0.3));
    cairo_rectangle(cr, 0, height - 1, width, 1);
    cairo_fill(cr);
    // The base class draws the children, so it runs after the background, which would otherwise
    // cover them.
    return Gtk::EventBox::on_draw(context);
}

bool WindowHeader::on_button_press_event(GdkEventButton* event) {
    if (event->button != 1) {
        return false;
    }
    if (event->type == GDK_2BUTTON_PRESS) {
        // The second click's ordinary press was stored just before this event; forgetting it keeps
        // a small movement after the toggle from starting a drag.
        pressed_.reset();
        flags_.toggleMaximized();
        return true;
    }
    if (event->type == GDK_BUTTON_PRESS) {
        // Stored by value because the event belongs to GTK and is valid just during the handler,
        // while a later motion needs its position and time.
        pressed_ = *event;
    }
    return true;
}

bool WindowHeader::on_motion_notify_event(GdkEventMotion* event) {
    if (!pressed_) {
        return false;
    }
    const int threshold = 4;
    // Either axis is enough to start a drag: a move of (3, 3) px is still a click, (4, 0) is a
    // drag.
    if (std::abs(event->x_root - pressed_->x_root) < threshold &&
        std::abs(event->y_root - pressed_->y_root) < threshold) {
        return true;
    }
    // The press is copied out and cleared before the hand-over, so further motion cannot start a
    // second drag, even if the window system keeps the release to itself. The drag gets the
    // original press position and time, not those of the motion.
    const GdkEventButton press = *pressed_;
    pressed_.reset();
    if (deps_.beginMoveDrag) {
        deps_.beginMoveDrag(static_cast<int>(press.button), static_cast<int>(press.x_root),
                            static_cast<int>(press.y_root), press.time);
    }
    return true;
}

bool WindowHeader::on_button_release_event(GdkEventButton*) {
    pressed_.reset();
    return true;
}

void mountWindowHeader(Gtk::Overlay& overlay, WindowHeader& header, Gtk::Widget& content,
                       OverlayTopLayers& topLayers) {
    // An overlay child takes no space from the main content, so the margin moves the content down
    // by the height the header covers.
    content.set_margin_top(kHeaderHeight);
    header.set_valign(Gtk::ALIGN_START);
    overlay.add_overlay(header);
    header.show();
    topLayers.keep(header);
}

}  // namespace vostrel
