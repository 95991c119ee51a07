/*
 * Draws the tappable card, its header and its check badge. CommonCard owns a CardButton that
 * paints background, content and border, and arrange() moves the content between the button and an
 * overlay stack as the selection changes. Colours are worked out anew in each draw from the
 * ambient theme and the button's state, so a change needs only a redraw. The content and the
 * overlay belong to the caller, which is why they are held during moves and detached in the
 * destructor.
 */
#include "app/widgets/gtk/common_card.h"

#include <cmath>
#include <numbers>

#include "app/widgets/gtk/reparent.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

namespace {

// Margins are whole pixels, so each side is rounded to the nearest one. Left and right become
// start and end, which swap sides in a right-to-left layout.
void applyPadding(Gtk::Widget& widget, const EdgeInsets& padding) {
    widget.set_margin_start(static_cast<int>(std::lround(padding.left)));
    widget.set_margin_top(static_cast<int>(std::lround(padding.top)));
    widget.set_margin_end(static_cast<int>(std::lround(padding.right)));
    widget.set_margin_bottom(static_cast<int>(std::lround(padding.bottom)));
}

// Blends alpha and the three colour channels separately. From 0x00 to 0xFF at t = 0.5 a channel is
// 127.5, rounded to 128. t has to stay within 0 to 1, or a channel could leave its 8 bits and
// disturb its neighbours.
Argb mix(Argb from, Argb to, double t) {
    auto channel = [&](int shift) {
        const double a = (from >> shift) & 0xFF;
        const double b = (to >> shift) & 0xFF;
        return static_cast<Argb>(std::lround(a + (b - a) * t)) << shift;
    };
    return channel(24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

InfoHeader::InfoHeader(Info info, std::vector<Gtk::Widget*> actions,
                       std::optional<EdgeInsets> padding)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      leading_(Gtk::ORIENTATION_HORIZONTAL, 8),
      title_(info.label, "title-small", &ColorScheme::onSurfaceVariant, true),
      actions_(Gtk::ORIENTATION_HORIZONTAL) {
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_lines(1);
    title_.set_single_line_mode(true);
    if (info.icon != nullptr)
        leading_.pack_start(*info.icon, Gtk::PACK_SHRINK);
    leading_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(leading_, Gtk::PACK_EXPAND_WIDGET);
    for (Gtk::Widget* action : actions)
        actions_.pack_start(*action, Gtk::PACK_SHRINK);
    actions_.set_halign(Gtk::ALIGN_END);
    pack_end(actions_, Gtk::PACK_SHRINK);
    applyPadding(*this, padding.value_or(baseInfoEdgeInsets()));
    show_all_children();
}

// ownTickers_ is passed on while controller_ is being built, so it must stay declared before
// controller_.
SelectIcon::SelectIcon(animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(std::chrono::milliseconds(200))) {
    set_size_request(24, 24);  // a 16 px check inside a padding of 4
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    controller_.addListener([this] { queue_draw(); });
}

Argb SelectIcon::fillColor() const {
    return mix(from_, to_, controller_.value());
}

bool SelectIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    const ColorScheme& scheme = ambientTheme(*this).colorScheme;
    const Argb target = scheme.inversePrimary != 0 ? scheme.inversePrimary : scheme.onPrimary;
    // The first draw adopts the scheme's colour at once; there is no earlier colour to fade from.
    if (!started_) {
        from_ = to_ = target;
        started_ = true;
    } else if (target != to_) {
        // The colour on screen has to be read before to_ and the controller change. A new target
        // in the middle of a fade then starts from the current blend instead of jumping.
        from_ = fillColor();
        to_ = target;
        controller_.forward(0.0);
    }
    cairo_t* cr = context->cobj();
    const double size = std::min(get_allocated_width(), get_allocated_height());
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, size / 2, 0, 2 * std::numbers::pi);
    drawing::setSource(cr, fillColor());
    cairo_fill(cr);
    // In the 24 px badge the centre is 12, so the 16 px check starts at 4. Rounding down keeps it
    // on whole pixels at odd sizes: a centre of 12.5 also gives 4.
    drawIcon(*this, context, "circle-check", std::floor(cx - 8), std::floor(cy - 8), 16,
             scheme.primary);
    return false;
}

CardButton::CardButton(CommonCardType type, double radius) : type_(type), radius_(radius) {}

void CardButton::setSelected(bool selected) {
    selected_ = selected;
    queue_draw();
}

CardState CardButton::state() {
    return {ambientTheme(*this).brightness == theme::Brightness::dark, type_, selected_,
            interacting()};
}

bool CardButton::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const CardState current = state();
    const CardPalette palette = cardPalette(ambientTheme(*this).colorScheme);
    const drawing::Rect shape = localBounds(*this);
    drawing::roundedSuperellipsePath(cr, shape, radius_);
    drawing::setSource(cr, commonCardBackground(current, palette));
    cairo_fill(cr);
    drawClipped(cr, shape, radius_, [&] {
        // The button's own drawing is replaced and the base class is not called, so the child has
        // to be drawn from here.
        if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible())
            propagate_draw(*child, context);
    });
    // The border lies inside the shape, over the content's edge, as an outlined button's does.
    if (const std::optional<Argb> border = commonCardBorder(current, palette)) {
        // A 1 px line is centred on its path: a path at 0.5 covers exactly the pixel from 0 to 1.
        // A radius of 12 becomes 11.5 to stay parallel to the outer shape, and never drops below
        // 0.
        const drawing::Rect inner{0.5, 0.5, shape.width - 1, shape.height - 1};
        drawing::roundedSuperellipsePath(cr, inner, std::max(radius_ - 0.5, 0.0));
        drawing::setSource(cr, *border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    return false;
}

CommonCard::CommonCard(Gtk::Widget& child, Options options)
    : options_(std::move(options)), child_(child), button_(options_.type, options_.radius) {
    set_has_window(false);
    button_.setOnTap(options_.onPressed);
    button_.setSelected(options_.isSelected);
    if (options_.info) {
        EdgeInsets padding = baseInfoEdgeInsets();
        // The content follows directly below the header, without the header's bottom padding
        // between them.
        padding.bottom = 0;
        header_ =
            std::make_unique<InfoHeader>(*options_.info, std::vector<Gtk::Widget*>{}, padding);
        column_.pack_start(*header_, Gtk::PACK_SHRINK);
        // Leaving its old parent can drop the last reference to the child, so it is held until the
        // column has taken it.
        KeepAlive held(&child_);
        detachFromParent(&child_);
        column_.pack_start(child_, Gtk::PACK_EXPAND_WIDGET);
        column_.show();
    }
    stack_.set_name("common_card_selected_stack");
    if (options_.enterAnimation) {
        // The entrance wraps the button itself, while arrange() only swaps what is inside the
        // button, so selecting a card leaves the entrance in place.
        entrance_ = std::make_unique<FadeScaleEnterBox>(options_.tickers);
        entrance_->add(button_);
        add(*entrance_);
    } else {
        add(button_);
    }
    arrange();
    show_all_children();
}

CommonCard::~CommonCard() {
    // The caller's widgets leave our containers before those are destroyed.
    detachFromParent(&child_);
    detachFromParent(options_.selectedOverlay);
}

void CommonCard::setSelected(bool selected) {
    if (selected == options_.isSelected)
        return;
    options_.isSelected = selected;
    button_.setSelected(selected);
    arrange();
}

void CommonCard::setOnPressed(std::function<void()> onPressed) {
    // Copied first, because the next line moves the function away.
    options_.onPressed = onPressed;
    button_.setOnTap(std::move(onPressed));
}

// Takes the current arrangement apart, then builds the one for the present selection, so it can
// run from any state, including the first call when there is nothing to remove.
void CommonCard::arrange() {
    Gtk::Widget* overlay = options_.selectedOverlay;
    // With a header the column moves as one piece and the child stays packed in it.
    Gtk::Widget& content = header_ ? static_cast<Gtk::Widget&>(column_) : child_;
    KeepAlive heldContent(&content);
    KeepAlive heldOverlay(overlay);
    if (button_.get_child() != nullptr)
        button_.remove();
    if (stack_.get_child() != nullptr)
        stack_.remove();
    // The overlay is not the stack's main child, so the removal above leaves it there. GTK does
    // not add a widget that still has a parent, so it must come out before it is added again.
    if (overlay != nullptr && overlay->get_parent() == &stack_)
        static_cast<Gtk::Container&>(stack_).remove(*overlay);
    // A selected card with an overlay stacks the overlay over its content; otherwise the
    // content stands alone, without a stack.
    if (overlay != nullptr && options_.isSelected) {
        stack_.add(content);
        stack_.add_overlay(*overlay);
        button_.add(stack_);
        // A card first selected after construction needs this: the stack was outside the widget
        // tree when the constructor showed the children.
        stack_.show();
    } else {
        button_.add(content);
    }
}

}  // namespace vostrel::widgets
