/*
 * Builds the widget tree of a sheet in one constructor, which picks the frame from the sheet type.
 * The bottom sheet is assembled here from a painted plate, a handle, a title bar and the body,
 * while the other forms hand title, actions and body to a CommonScaffold. In the page form the
 * body goes in through a wrapper that polls the enclosing zoom on the frame clock and fades the
 * body in once the motion has ended. The title text is resolved before any label is made and again
 * on each texts notice, which reaches the label through a stored pointer.
 */
#include "app/widgets/gtk/sheet_scaffold.h"

#include <gtkmm/drawingarea.h>

#include <algorithm>
#include <chrono>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/page_snapshot.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/scaffold_model.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

constexpr double kSheetRadius = 28;
constexpr double kSurfaceAlpha = 0.92;

// The 32 x 4 drag handle.
class DragHandle : public Gtk::DrawingArea {
  public:
    DragHandle() {
        set_name("sheet_drag_handle");
        set_size_request(32, 4);
        // Centring keeps the handle at its requested width, so the fixed 32 x 4 shape drawn below
        // fills the allocation instead of sitting at the left of a wide one.
        set_halign(Gtk::ALIGN_CENTER);
        set_margin_top(16);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        // A radius of 2 is half the height of 4, so the corners meet at the ends of the bar.
        drawing::roundedSuperellipsePath(cr->cobj(), {0, 0, 32, 4}, 2);
        drawing::setSource(cr->cobj(),
                           drawing::withAlpha(ambientTheme(*this).colorScheme.onSurfaceVariant, 1));
        cr->fill();
        return true;
    }
};

// A box of the controls separated and closed by the action row's gaps.
Gtk::Box* actionRow(const std::vector<Gtk::Widget*>& controls) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_name("sheet_actions");
    // Each slot holds either an index into `controls` or a gap width. A null entry in `controls`
    // takes the gap path too, so `widget` is set before it is used below.
    for (const ActionSlot& slot : genActionsLayout(controls.size(), 4)) {
        Gtk::Widget* widget = slot.control ? controls[*slot.control] : nullptr;
        if (widget == nullptr) {
            auto* gap = Gtk::make_managed<Gtk::Box>();
            gap->set_size_request(static_cast<int>(slot.gap), -1);
            widget = gap;
        }
        widget->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*widget, Gtk::PACK_SHRINK);
    }
    return row;
}

Gtk::Widget* iconButton(const std::string& name, const std::string& icon,
                        std::function<void()> onTap) {
    auto* button = Gtk::make_managed<BareButton>(std::move(onTap));
    button->set_name(name);
    button->set_size_request(40, 40);
    button->add(*Gtk::make_managed<IconView>(icon, 24, &ColorScheme::onSurface));
    return button;
}

// The title; with a tap handler, an area taking taps on its whole box. `shown` is the label.
Gtk::Widget* titleView(const std::string& title, const std::function<void()>& onTap,
                       Gtk::Label*& shown) {
    auto* label =
        Gtk::make_managed<ThemedLabel>(title, "title-large", &ColorScheme::onSurface, true);
    // Set even when the label ends up inside a tap area, because the caller changes the text later
    // through this pointer.
    shown = label;
    label->set_name("sheet_title");
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    label->set_max_width_chars(28);
    if (!onTap) {
        return label;
    }
    auto* area = Gtk::make_managed<Gtk::EventBox>();
    area->set_name("pv_settings_title");
    area->set_visible_window(false);
    // With no visible window, the area's input window lies above the label and takes the pointer
    // events over the whole box.
    area->set_above_child(true);
    area->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // The handler keeps its own copy of `onTap`, since the reference passed in need not outlive
    // this call. Releases of other buttons are consumed without calling it.
    area->signal_button_release_event().connect([onTap](GdkEventButton* event) {
        if (event->button == 1) {
            onTap();
        }
        return true;
    });
    // Consuming the press keeps it from travelling on to the containers around the title.
    area->signal_button_press_event().connect([](GdkEventButton*) { return true; });
    area->add(*label);
    return area;
}

}  // namespace

SheetSurface::SheetSurface(ColorRole role, double alpha, double radius)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), role_(role), alpha_(alpha), radius_(radius) {
    set_name("sheet_surface");
    set_app_paintable(true);
}

bool SheetSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    if (w <= 0 || h <= 0) {
        return false;
    }
    cr->save();
    // The shape below is taller than the box by the radius, so drawing is first cut to the box: at
    // a height of 400 and a radius of 28 the shape is 428 high and its last 28 pixels fall away.
    cr->rectangle(0, 0, w, h);
    cr->clip();
    // The bottom corners lie below the box: only the top ones are rounded.
    drawing::roundedSuperellipsePath(cr->cobj(), {0, 0, w, h + radius_}, radius_);
    drawing::setSource(cr->cobj(),
                       drawing::withAlpha(ambientTheme(*this).colorScheme.*role_, alpha_));
    // Keeping the path lets the same shape serve as the clip for the children, which are drawn
    // next by the base class.
    cr->fill_preserve();
    cr->clip();
    Gtk::Box::on_draw(cr);
    cr->restore();
    return true;
}

// The body's fade once the page has zoomed in.
constexpr std::chrono::milliseconds kDeferredBodyFade{150};

// `ownTickers_` is passed on while `fade_` is being constructed, so it has to stay declared before
// `fade_` in the class.
DeferredPageBody::DeferredPageBody(Gtk::Widget* child, animation::TickerProvider* tickers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      child_(child),
      fade_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
            animation::AnimationController::Options::of(kDeferredBodyFade)) {
    set_name("deferred_page_body");
    fade_.addListener([this] {
        if (child_ != nullptr) {
            child_->set_opacity(fade_.value());
        }
    });
    if (child_ != nullptr) {
        child_->set_vexpand(true);
        child_->set_hexpand(true);
        pack_start(*child_, Gtk::PACK_EXPAND_WIDGET);
        // Not shown until revealed, whatever show_all does around it.
        child_->set_child_visible(false);
    }
}

DeferredPageBody::~DeferredPageBody() {
    // The tick callback captures `this`, so one still waiting must not outlive the object.
    if (tick_ != 0) {
        remove_tick_callback(tick_);
    }
}

void DeferredPageBody::on_map() {
    Gtk::Box::on_map();
    // Mapping can happen more than once; a body already revealed, or one already waiting, must not
    // start a second callback.
    if (revealed_ || tick_ != 0) {
        return;
    }
    // The first check runs at once, so a body with no zoom to wait for is revealed without a
    // frame's delay.
    if (!check()) {
        tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (check()) {
                // Returning false removes the callback, so the id is cleared first and the
                // destructor does not try to remove it again.
                tick_ = 0;
                return false;
            }
            return true;
        });
    }
}

// Reveals the child once no zoom of this page is pending or running; true when revealed.
bool DeferredPageBody::check() {
    PageZoomTransition* zoom = nullptr;
    // Climbs to the nearest enclosing transition only. With none among the ancestors `zoom` stays
    // null and the body is revealed straight away.
    for (Gtk::Widget* at = get_parent(); at != nullptr && zoom == nullptr; at = at->get_parent()) {
        zoom = dynamic_cast<PageZoomTransition*>(at);
    }
    // The zoom has ended when its motion stands at its end; before it starts it stands at 0.
    if (zoom != nullptr && (zoom->isTransitioning() || zoom->controller().value() < 1)) {
        return false;
    }
    reveal();
    return true;
}

void DeferredPageBody::reveal() {
    if (revealed_) {
        return;
    }
    // Set before the fade starts and also when there is no child, so later calls and later maps do
    // nothing.
    revealed_ = true;
    if (child_ != nullptr) {
        // Opacity goes to 0 before the child becomes visible; the other way round it could show at
        // full strength before the fade.
        child_->set_opacity(0);
        child_->set_child_visible(true);
        child_->queue_resize();
        fade_.animateTo(1, kDeferredBodyFade, animation::curves::easeOut);
    }
}

AdaptiveSheetScaffold::AdaptiveSheetScaffold(AdaptiveSheetScaffoldOptions options)
    : type_(options.type), fixedTitle_(options.title), titleBuilder_(options.titleBuilder) {
    set_name("adaptive_sheet_scaffold");
    set_visible_window(false);
    title_ = resolveTitle(fixedTitle_, titleBuilder_);
    textsChanged_ = onTextsChanged([this] {
        title_ = resolveTitle(fixedTitle_, titleBuilder_);
        // The pointer stays null when the scaffold draws the title. `title_` is refreshed either
        // way, so shownTitle() stays current.
        if (titleLabel_ != nullptr) {
            titleLabel_->set_text(title_);
        }
    });
    // An empty box stands in for a missing body, because both branches below use it without a null
    // check.
    Gtk::Widget* body = options.body != nullptr ? options.body : Gtk::make_managed<Gtk::Box>();

    if (type_ == SheetType::bottomSheet) {
        auto* surface =
            Gtk::make_managed<SheetSurface>(&ColorScheme::surface, kSurfaceAlpha, kSheetRadius);
        surface->pack_start(*Gtk::make_managed<DragHandle>(), Gtk::PACK_SHRINK);
        auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        bar->set_name("sheet_app_bar");
        bar->set_size_request(-1, static_cast<int>(kAppBarHeight));
        Gtk::Widget* title = titleView(title_, options.onTitleTap, titleLabel_);
        title->set_valign(Gtk::ALIGN_CENTER);
        // A centre widget is centred on the full width of the bar, so actions at the right end
        // alone do not shift the title unless space runs short.
        bar->set_center_widget(*title);
        bar->pack_end(*actionRow(options.actions), Gtk::PACK_SHRINK);
        surface->pack_start(*bar, Gtk::PACK_SHRINK);
        body->set_vexpand(true);
        surface->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
        add(*surface);
        return;
    }

    CommonScaffoldOptions scaffold;
    // With a tap handler the title is drawn by a tap area of its own over the bar.
    scaffold.title = options.onTitleTap ? std::string() : title_;
    // The builder is withheld together with the title; otherwise the scaffold would still have a
    // source for the text that the tap area draws.
    if (!options.onTitleTap) {
        scaffold.titleBuilder = titleBuilder_;
    }
    std::vector<Gtk::Widget*> actions = options.actions;
    Gtk::Widget* content = body;
    if (type_ == SheetType::page) {
        scaffold.leading = iconButton("sheet_back", "arrow-left", [this] { closeRouteOf(*this); });
        scaffold.plainBackground = false;
        // Only the page form wraps its body; the bar and back button are part of the frame and are
        // there from the start of the zoom.
        content = Gtk::make_managed<DeferredPageBody>(body);
    } else {
        // The close button is a fallback for an empty action list: one action from the caller is
        // enough to leave it out.
        if (actions.empty()) {
            actions.push_back(iconButton("sheet_close", "close", [this] { closeRouteOf(*this); }));
        }
        scaffold.plainBackground = options.plainBackground;
    }
    scaffold.actions = std::move(actions);
    auto* frame = Gtk::make_managed<CommonScaffold>(content, std::move(scaffold));
    // Runs after the frame exists because the area is added as an overlay on it. This also sets
    // `titleLabel_`, so text changes reach this label directly.
    if (options.onTitleTap) {
        Gtk::Widget* area = titleView(title_, options.onTitleTap, titleLabel_);
        area->set_halign(Gtk::ALIGN_START);
        area->set_valign(Gtk::ALIGN_START);
        area->set_size_request(-1, static_cast<int>(kAppBarHeight));
        // On a page the start margin equals the bar height, which leaves a square at the start for
        // the back button; without a leading button 16 pixels are enough.
        area->set_margin_start(type_ == SheetType::page ? static_cast<int>(kAppBarHeight) : 16);
        frame->add_overlay(*area);
    }
    add(*frame);
}

}  // namespace vostrel::widgets
