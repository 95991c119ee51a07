/*
 * Shows a measured delay as a coloured badge and turns a pull at the top of a list into one
 * running refresh. A badge works out its look in setDelay and stores the label and colour, which
 * on_draw reads at each paint; watchedDelayBadge feeds the same setter from a provider. Touch,
 * drag and wheel handlers all end in pull(), where one flag keeps a second operation from
 * starting, and pulls do nothing until setOnRefresh has supplied one. Since a refresh may outlast
 * its view, its completion goes through a lifeline.
 */
#include "app/pages/subscription/gtk/subscription_widgets.h"

#include <fmt/format.h>
#include <glibmm/markup.h>
#include <gtkmm/adjustment.h>

#include <utility>

#include "app/l10n/l10n.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/drawing/superellipse.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

DelayBadge::DelayBadge(std::optional<std::int64_t> delay, bool keepSpace, DelayBadgeShape shape)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), keepSpace_(keepSpace), shape_(shape) {
    set_name("delay_badge");
    set_valign(Gtk::ALIGN_CENTER);
    text_.set_margin_start(8);
    text_.set_margin_end(8);
    if (shape_ == DelayBadgeShape::pill) {
        text_.set_margin_top(3);
        text_.set_margin_bottom(3);
    }
    text_.get_style_context()->add_class("label-small");
    pack_start(text_, shape_ == DelayBadgeShape::tile ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
    setDelay(delay);
}

void DelayBadge::setDelay(std::optional<std::int64_t> delay) {
    const DelayBadgeLook look = delayBadgeLook(AppLocalizations::current(), delay);
    // The first call has to get past this test: a look without a label could equal the initial
    // fields, and the size and visibility below would then stay unset.
    if (set_ && look.label == label_ && look.color == color_) {
        return;
    }
    set_ = true;
    label_ = look.label;
    color_ = look.color;
    if (label_) {
        // The mask drops the alpha byte, which this colour notation has no room for: 0xFF102030
        // becomes #102030.
        const std::string rgb = fmt::format("#{:06X}", color_ & 0xFFFFFFU);
        text_.set_markup("<span weight=\"600\" foreground=\"" + rgb + "\">" +
                         Glib::Markup::escape_text(*label_) + "</span>");
        text_.show();
        if (shape_ == DelayBadgeShape::tile) {
            set_size_request(56, 38);
        } else {
            set_size_request(-1, -1);
        }
    } else {
        text_.set_text("");
        text_.hide();
        set_size_request(keepSpace_ ? 48 : 0, -1);
    }
    // A show_all from a parent stops here, so it neither reveals a badge hidden for lack of a
    // label nor the hidden text inside it.
    set_no_show_all(true);
    set_visible(label_.has_value() || keepSpace_);
    queue_draw();
}

// Paints the background before the base class draws the children, so the text lies on top of it.
bool DelayBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (label_) {
        cairo_t* c = cr->cobj();
        const drawing::Rect shape = widgets::localBounds(*this);
        drawing::roundedSuperellipsePath(c, shape, 8);
        const double r = ((color_ >> 16) & 0xFF) / 255.0;
        const double g = ((color_ >> 8) & 0xFF) / 255.0;
        const double b = (color_ & 0xFF) / 255.0;
        // The tone at 15 % over whatever lies below; the tile adds a border of it at 30 %.
        cairo_set_source_rgba(c, r, g, b, 0.15);
        cairo_fill(c);
        if (shape_ == DelayBadgeShape::tile) {
            // Inset by half the line width so the border stays inside the bounds: 56 x 38 gives 55
            // x 37 at (0.5, 0.5), and the stroke reaches exactly to the edge. The radius shrinks
            // by the same half.
            const drawing::Rect inner{shape.x + 0.5, shape.y + 0.5, shape.width - 1,
                                      shape.height - 1};
            drawing::roundedSuperellipsePath(c, inner, 7.5);
            cairo_set_source_rgba(c, r, g, b, 0.30);
            cairo_set_line_width(c, 1);
            cairo_stroke(c);
        }
    }
    return Gtk::Box::on_draw(cr);
}

DelayBadge* watchedDelayBadge(reactive::Container& ref, std::string proxyName,
                              std::optional<std::string> testUrl, bool keepSpace) {
    auto* badge = Gtk::make_managed<DelayBadge>(std::nullopt, keepSpace);
    // The binding owns its copies of the name and URL, so the caller's strings may go. The badge
    // itself is managed and belongs to the container it is put in.
    reactive::bindWidget(
        *badge, ref,
        [badge, name = std::move(proxyName), url = std::move(testUrl)](reactive::Ref& watch) {
            badge->setDelay(watch.watch(providers::getDelayProvider(name, url)));
        });
    return badge;
}

PullToRefresh::PullToRefresh(Gtk::Widget& content, int edgeTop) {
    // With no horizontal scrolling the content has to fit the width of the view.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_overlay_scrolling(true);
    scroller_.add(content);
    add(scroller_);
    spinner_.set_size_request(16, 16);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_START);
    spinner_.set_margin_top(edgeTop + 8);
    // Keeps show_all from revealing the spinner while nothing runs; pull() shows it explicitly.
    spinner_.set_no_show_all(true);
    add_overlay(spinner_);
    // Clicks on the spinner's area go through to the list below it.
    set_overlay_pass_through(spinner_, true);
    scroller_.signal_edge_overshot().connect([this](Gtk::PositionType edge) {
        if (edge == Gtk::POS_TOP) {
            pull();
        }
    });
    // GTK overshoots only for touch: a mouse pulls by dragging the list down from its top, or by
    // turning the wheel up while the list is at its top.
    drag_ = Gtk::GestureDrag::create(scroller_);
    // In the capture phase the gesture sees the press before the rows inside the list do.
    drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    drag_->signal_drag_end().connect([this](double, double offsetY) {
        if (atTop() && offsetY >= kPullDistance) {
            pull();
        }
    });
    scroller_.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    // Connected ahead of the default handler, so atTop() reads the position before this turn moves
    // the list: a turn that merely arrives at the top does not pull. Returning false lets normal
    // scrolling go on. Smooth devices report no direction but deltas, where a negative dy means
    // up.
    scroller_.signal_scroll_event().connect(
        [this](GdkEventScroll* event) {
            double dx = 0;
            double dy = 0;
            const bool up =
                event->direction == GDK_SCROLL_UP ||
                (gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) &&
                 dy < 0);
            if (up && atTop()) {
                pull();
            }
            return false;
        },
        false);
    scroller_.show_all();
}

bool PullToRefresh::atTop() {
    Glib::RefPtr<Gtk::Adjustment> v = scroller_.get_vadjustment();
    return v->get_value() <= v->get_lower();
}

PullToRefresh::~PullToRefresh() {
    lifeline_.revoke();
}

void PullToRefresh::setOnRefresh(std::function<async::Future<void>()> onRefresh) {
    onRefresh_ = std::move(onRefresh);
}

bool PullToRefresh::pull() {
    if (refreshing_ || !onRefresh_) {
        return false;
    }
    // Set before the operation starts, so a pull made from within it is refused and a completion
    // that comes at once is not overwritten.
    refreshing_ = true;
    spinner_.show();
    async::Future<void> running = onRefresh_();
    running.onComplete(lifeline_.guard([this] {
        refreshing_ = false;
        spinner_.hide();
    }));
    return true;
}

widgets::ThemedLabel* lineLabel(const std::string& text, const char* style,
                                widgets::ColorRole role) {
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(text, style, role, true);
    // Ellipsizing together with a maximum of one character keeps the natural width tiny, so a long
    // text cannot widen its row; hexpand then hands the label whatever width is free.
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    label->set_max_width_chars(1);
    label->set_hexpand(true);
    return label;
}

int windowHeightOf(Gtk::Widget& widget) {
    Gtk::Widget* top = widget.get_toplevel();
    // For a widget outside any window get_toplevel returns its topmost ancestor, hence the second
    // test. A height of 1 is what GTK reports before the first layout.
    if (top == nullptr || !top->get_is_toplevel() || top->get_allocated_height() <= 1) {
        return 720;
    }
    return top->get_allocated_height();
}

async::LifeWatch widgetLifeWatch(Gtk::Widget& widget) {
    // The widget's destruction destroys the lifeline, which revokes it.
    auto* line = new async::Lifeline();
    // Each call adds a lifeline of its own, owned by this callback and freed when the widget is
    // destroyed.
    widget.add_destroy_notify_callback(line, [](void* data) -> void* {
        delete static_cast<async::Lifeline*>(data);
        return nullptr;
    });
    return line->watch();
}

}  // namespace vostrel::pages
