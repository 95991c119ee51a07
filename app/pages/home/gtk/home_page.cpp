/*
 * Shows the home pages in a stack and keeps the visible page, the dots and the shared page label
 * in step. A provider change rebuilds the list of visible pages and deletes built ones that left
 * it, while a label change moves the stack through toPage. A swipe does not move the stack itself:
 * it asks the controller for the page after the frame, and the stack follows once the label
 * changes. Pages are built when first needed, and a dashboard built in the mobile view also gets
 * the guidance text and the connect circle laid over it. The circle's size is worked out on
 * allocation and also sets how far the guidance and the dots sit from the anchor.
 */
#include "app/pages/home/gtk/home_page.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <pangomm/attrlist.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/home/connect_circle_model.h"
#include "app/pages/home/gtk/connect_circle.h"
#include "app/pages/screens.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

constexpr animation::Duration kHomePageMove{300};
constexpr animation::Duration kHomeDotMove{200};
constexpr animation::Duration kHomeGuidanceFade{400};
const animation::Cubic kHomeEaseOutCubic(0.215, 0.61, 0.355, 1.0);
const animation::Cubic kHomeGuidanceCurve(0.2, 0.8, 0.2, 1.0);
// A horizontal fling faster than this (px/s) turns the page.
constexpr double kHomeFlingVelocity = 300;

const AppLocalizations& homeTexts() {
    return AppLocalizations::current();
}

// Also the key of a page in the stack: pageFor adds under it, and rebuild and toPage select by it,
// so all three have to use the same name.
std::string homePageName(PageLabel label) {
    return std::string(enumName(label));
}

// A page without a screen (or without the ports to build one): an empty view under its name.
Gtk::Widget* homePlaceholderView(const std::string& name) {
    auto* view = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    view->set_name(name);
    view->set_hexpand(true);
    view->set_vexpand(true);
    return view;
}

// Replaces the colour's own alpha rather than multiplying it. An alpha of 0.35 becomes
// round(89.25) = 89 in the top byte.
drawing::Argb homeWithAlpha(drawing::Argb color, double alpha) {
    const auto a = static_cast<drawing::Argb>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    return (color & 0x00FFFFFFu) | (a << 24);
}

// Blends the four bytes one by one, alpha included: 32 to 96 at 0.25 gives 48. Keep t within 0 to
// 1, since a result outside 0 to 255 would spill into the neighbouring bytes.
drawing::Argb homeLerpColor(drawing::Argb from, drawing::Argb to, double t) {
    drawing::Argb out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double a = (from >> shift) & 0xFF;
        const double b = (to >> shift) & 0xFF;
        out |= static_cast<drawing::Argb>(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

void homeSetSource(const Cairo::RefPtr<Cairo::Context>& cr, drawing::Argb color) {
    cr->set_source_rgba(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, ((color >> 24) & 0xFF) / 255.0);
}

// Places an overlay child by the home page's anchor: centred, 58 % towards the bottom, moved
// by `dy`.
bool homePlaceAnchored(Gtk::Overlay& overlay, Gtk::Widget& child, double dy,
                       Gdk::Rectangle& allocation) {
    int minWidth = 0;
    int width = 0;
    int minHeight = 0;
    int height = 0;
    // Takes the natural width first and then the height that belongs to that width, so a child
    // whose height depends on its width is measured correctly.
    child.get_preferred_width(minWidth, width);
    child.get_preferred_height_for_width(width, minHeight, height);
    const AnchoredRect at = anchoredAt(overlay.get_allocated_width(),
                                       overlay.get_allocated_height(), width, height, dy);
    allocation.set_x(static_cast<int>(std::lround(at.x)));
    allocation.set_y(static_cast<int>(std::lround(at.y)));
    allocation.set_width(width);
    allocation.set_height(height);
    return true;
}

}  // namespace

// ---- HomePage ----

HomePage::HomePage(HomePageDeps deps, widgets::CommonScaffoldOptions options)
    : widgets::CommonScaffold(Gtk::make_managed<HomePageView>(deps), [&options] {
          options.title = std::string();
          return std::move(options);
      }()) {
    set_name("home_scaffold");
}

// ---- ScreenIndicator ----

ScreenIndicator::ScreenIndicator(animation::TickerProvider* tickers)
    : move_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
            animation::AnimationController::Options::of(kHomeDotMove, 1)) {
    set_name("home_indicator");
    move_.addListener([this] { queue_draw(); });
    set_size_request(0, 24);
}

ScreenIndicator::~ScreenIndicator() = default;

void ScreenIndicator::setState(std::size_t index, std::size_t count) {
    const std::size_t active = activeDot(index, count);
    // Another number of pages moves the dots to other places, so the new state is shown at once.
    // The value 1 means a finished move, and previous_ equal to active_ leaves no dot shrinking.
    if (count != count_) {
        count_ = count;
        previous_ = active;
        active_ = active;
        move_.stop();
        move_.setValue(1);
        // 4 + 2 * 2 per dot, 12 more for the active one; nothing with one page or none.
        set_size_request(count > 1 ? static_cast<int>(count * 8 + 12) : 0, 24);
        queue_draw();
        return;
    }
    // Both rebuild and toPage report the same page, so an unchanged index must not restart the
    // move. A change during a move starts again from 0, with the last target as the dot that
    // shrinks.
    if (active != active_) {
        previous_ = active_;
        active_ = active;
        move_.setValue(0);
        move_.animateTo(1, kHomeDotMove, kHomeEaseOutCubic);
    }
}

bool ScreenIndicator::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (count_ <= 1) {
        return true;
    }
    const theme::ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
    const drawing::Argb primary = scheme.primary;
    const drawing::Argb idle = homeWithAlpha(scheme.onSurfaceVariant, 0.35);
    const double t = move_.value();
    double total = 0;
    std::vector<double> widths(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        double activeness = 0;
        if (i == active_) {
            activeness = t;
        } else if (i == previous_) {
            activeness = 1 - t;
        }
        // The growing and the shrinking dot add up to one full activeness, so the row keeps its
        // width during a move. Three dots take 16 + 4 + 4 plus three gaps of 4, which is 36, the
        // same as the requested 3 * 8 + 12.
        widths[i] = 4 + 12 * activeness;
        total += widths[i] + 4;
    }
    // The total counts a gap after the last dot too; starting half a gap in centres what is seen.
    // In a width of 36 the dots run from 2 to 34.
    double x = (get_allocated_width() - total) / 2 + 2;
    const double y = (get_allocated_height() - 4) / 2.0;
    for (std::size_t i = 0; i < count_; ++i) {
        // Gets the activeness back from the width, so colour and width change together: 4 gives 0,
        // 10 gives 0.5 and 16 gives 1.
        const double activeness = (widths[i] - 4) / 12;
        homeSetSource(cr, homeLerpColor(idle, primary, activeness));
        const double w = widths[i];
        const double r = 2;
        cr->begin_new_sub_path();
        // Two half circles of radius 2, joined by the straight edges cairo adds between them. At a
        // width of 4 both share one centre and the shape is a plain circle.
        cr->arc(x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
        cr->arc(x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
        cr->close_path();
        cr->fill();
        x += w + 4;
    }
    return true;
}

// ---- EmptyGuidance ----

EmptyGuidance::EmptyGuidance(animation::TickerProvider* tickers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      fade_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
            animation::AnimationController::Options::of(kHomeGuidanceFade, 0)) {
    set_name("home_empty_guidance");
    auto* title = Gtk::make_managed<widgets::ThemedLabel>(
        homeTexts().dashboardEmptyTitle(), "title-small", &theme::ColorScheme::onSurface);
    title->set_name("home_empty_title");
    Pango::AttrList attributes;
    auto weight = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(600));
    attributes.insert(weight);
    title->set_attributes(attributes);
    auto* hint = Gtk::make_managed<widgets::ThemedLabel>(
        homeTexts().dashboardEmptyHint(), "body-small", &theme::ColorScheme::onSurfaceVariant);
    hint->set_name("home_empty_hint");
    for (Gtk::Label* label : {static_cast<Gtk::Label*>(title), static_cast<Gtk::Label*>(hint)}) {
        label->set_justify(Gtk::JUSTIFY_CENTER);
        label->set_halign(Gtk::ALIGN_CENTER);
        label->set_line_wrap(true);
        label->set_max_width_chars(40);
        pack_start(*label, Gtk::PACK_SHRINK);
    }
    set_size_request(-1, -1);
    // Matches the fade's start value of 0; the listener below sets the opacity only once the fade
    // moves.
    set_opacity(0);
    fade_.addListener([this] { set_opacity(fade_.value()); });
    // The labels hold finished strings, so new texts have to be put in again. The bare pointers
    // are good as long as the box lives, because both labels are its managed children.
    textsChanged_ = widgets::onTextsChanged([title, hint] {
        title->set_text(homeTexts().dashboardEmptyTitle());
        hint->set_text(homeTexts().dashboardEmptyHint());
    });
}

EmptyGuidance::~EmptyGuidance() = default;

// Only the opacity changes, so the text keeps its place in the overlay while unseen. The dashboard
// lets input pass through it for that reason.
void EmptyGuidance::setVisible(bool visible) {
    if (visible == visible_) {
        return;
    }
    visible_ = visible;
    fade_.animateTo(visible ? 1 : 0, kHomeGuidanceFade, kHomeGuidanceCurve);
}

// ---- HomePageView ----

HomePageView::HomePageView(HomePageDeps deps) : deps_(std::move(deps)) {
    set_name("home_page_view");
    stack_.set_name("home_pages");
    stack_.set_hexpand(true);
    stack_.set_vexpand(true);
    stack_.set_transition_duration(static_cast<guint>(kHomePageMove.count()));
    add(stack_);
    add_overlay(indicator_);
    // Lets taps and swipes on the dots reach the page beneath.
    set_overlay_pass_through(indicator_, true);
    signal_get_child_position().connect(
        [this](Gtk::Widget* child, Gdk::Rectangle& allocation) {
            // False leaves the placing of other overlay children to GTK.
            if (child != &indicator_) {
                return false;
            }
            return homePlaceAnchored(*this, indicator_, indicatorOffset(connectSize_), allocation);
        },
        false);

    swipe_ = Gtk::GestureSwipe::create(stack_);
    swipe_->signal_swipe().connect([this](double vx, double vy) {
        // Slow flings and mostly vertical ones are ignored, so scrolling a page does not turn it:
        // (400, 900) is dropped, while (-500, 100) goes on to the next page.
        if (!swipeAllowed_ || std::abs(vx) < kHomeFlingVelocity || std::abs(vx) < std::abs(vy)) {
            return;
        }
        // A page missing from the list counts as the first. The index is unsigned, so the step
        // back needs the test against 0; the step forward may run past the end and is checked in
        // onSwipedTo.
        const std::size_t index = indexOfLabel(pages_, current_).value_or(0);
        if (vx < 0) {
            onSwipedTo(index + 1);
        } else if (index > 0) {
            onSwipedTo(index - 1);
        }
    });

    // The page the view starts on: the label the application state holds.
    try {
        // Set before the binding below, because rebuild picks the first page from current_. If the
        // read throws a logic_error, the view starts on the dashboard.
        current_ = deps_.ref.read(providers::currentPageLabelProvider);
    } catch (const std::logic_error&) {
        current_ = PageLabel::dashboard;
    }
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { rebuild(ref); });
    labelListener_ = deps_.ref.listen(
        providers::currentPageLabelProvider,
        [this](const std::optional<PageLabel>&, const PageLabel& next) { toPage(next); });
    // The comparison skips notifications that carry an equal list; the first one, without a
    // previous value, counts as a change.
    itemsListener_ = deps_.ref.listen(providers::currentNavigationsStateProvider,
                                      [this](const std::optional<NavigationItemsState>& previous,
                                             const NavigationItemsState& next) {
                                          if (!previous || *previous != next) {
                                              updatePageController();
                                          }
                                      });
    show_all();
}

HomePageView::~HomePageView() {
    // Guarded callbacks may still be waiting for a frame or the idle loop when the view goes;
    // revoking keeps them from running afterwards.
    lifeline_.revoke();
}

std::optional<PageLabel> HomePageView::shownLabel() const {
    const Gtk::Widget* shown = stack_.get_visible_child();
    for (const auto& [label, page] : built_) {
        if (page == shown) {
            return label;
        }
    }
    return std::nullopt;
}

void HomePageView::rebuild(reactive::Ref& ref) {
    items_ = ref.watch(providers::currentNavigationsStateProvider).value;
    mobile_ = ref.watch(providers::isMobileViewProvider);
    const PageLabel label = ref.watch(providers::currentPageLabelProvider);
    // Narrowed to whether there is a profile at all, so edits within a list that stays filled do
    // not cause a rebuild.
    const bool hasProfile = ref.watch(providers::profilesProvider.select(
        [](const List<Profile>& profiles) { return !profiles.empty(); }));
    pages_ = visiblePages(items_, hasProfile);
    swipeAllowed_ = swipeAllowed(mobile_, pages_.size());
    // In PHASE_NONE the gesture gets no events, so a drag with the mouse on a wide view cannot
    // turn the page.
    swipe_->set_propagation_phase(swipeAllowed_ ? Gtk::PHASE_BUBBLE : Gtk::PHASE_NONE);

    // Pages that left the list go with their state; the others stay as they are.
    for (auto it = built_.begin(); it != built_.end();) {
        if (!indexOfLabel(pages_, it->first)) {
            // Both pointers lead into the page about to be deleted, and the size and guidance code
            // tests or uses them later, so they are cleared first.
            if (it->first == PageLabel::dashboard) {
                guidance_ = nullptr;
                circle_ = nullptr;
            }
            // Deleting a page takes it out of the stack.
            delete it->second;
            it = built_.erase(it);
        } else {
            ++it;
        }
    }
    indicator_.setState(indexOfLabel(pages_, label).value_or(0), mobile_ ? pages_.size() : 0);
    // True on the first run and when the page on screen was just deleted. The current page is
    // taken if it is still listed, otherwise the first, and it appears without a slide; an empty
    // list leaves the stack as it is.
    if (stack_.get_visible_child() == nullptr || !shownLabel()) {
        const std::optional<std::size_t> start = indexOfLabel(pages_, current_);
        if (!pages_.empty()) {
            const NavigationItem& item = pages_[start.value_or(0)];
            pageFor(item);
            stack_.set_visible_child(homePageName(item.label), Gtk::STACK_TRANSITION_TYPE_NONE);
        }
    }
    // Comes after the page was built above, since that step may have just created the guidance.
    if (guidance_ != nullptr) {
        guidance_->setVisible(!hasProfile);
    }
}

Gtk::Widget& HomePageView::pageFor(const NavigationItem& item) {
    auto found = built_.find(item.label);
    if (found != built_.end()) {
        return *found->second;
    }
    // Built on first use and kept alive (its state survives paging away) under the label's
    // name.
    const std::string view = pageViewName(item);
    Gtk::Widget* page = buildPageView(view);
    // An unknown view name still gets a page, so selecting it in the stack by name finds a child.
    if (page == nullptr) {
        page = homePlaceholderView(view.empty() ? homePageName(item.label) : view);
    }
    if (item.label == PageLabel::dashboard && mobile_) {
        page = buildDashboard(page);
    }
    // A stack does not switch to a hidden child, so the page has to be shown before it is
    // selected.
    page->show_all();
    stack_.add(*page, homePageName(item.label));
    // The stack owns the page and the map keeps a bare pointer; rebuild has to delete the page and
    // erase the entry together.
    built_.emplace(item.label, page);
    return *page;
}

Gtk::Widget* HomePageView::buildPageView(const std::string& view) {
    const ScreenDeps& screens = deps_;
    if (view == "DashboardView") {
        return buildDashboardView(screens);
    }
    if (view == "ToolsView") {
        return buildToolsView(screens);
    }
    return nullptr;
}

// Lays the guidance and then the circle over the given view, so the circle is on top where they
// overlap. Both stay reachable through members until rebuild deletes the page.
Gtk::Widget* HomePageView::buildDashboard(Gtk::Widget* view) {
    auto* stacked = Gtk::make_managed<Gtk::Overlay>();
    stacked->set_name("home_dashboard_page");
    stacked->add(*view);
    guidance_ = Gtk::make_managed<EmptyGuidance>();
    stacked->add_overlay(*guidance_);
    stacked->set_overlay_pass_through(*guidance_, true);

    ConnectCircleDeps circleDeps{deps_.ref, deps_.controller, deps_.ports, {}};
    ScreenPorts* ports = &deps_.ports;
    AppController* controller = &deps_.controller;
    // Captures the ports and the controller rather than the view, so the callback does not depend
    // on this object.
    circleDeps.openAddProfile = [ports, controller](Gtk::Widget& opener) {
        openAddProfileSheet(opener, *controller, *ports);
    };
    // The page can be built before the view has been given a size, and the circle needs a positive
    // one. The next allocation in the mobile view puts the computed size in its place.
    if (connectSize_ <= 0) {
        connectSize_ = 128;
    }
    auto* circle = Gtk::make_managed<ConnectCircle>(std::move(circleDeps), connectSize_);
    circle_ = circle;
    stacked->add_overlay(*circle);
    stacked->signal_get_child_position().connect(
        [this, stacked](Gtk::Widget* child, Gdk::Rectangle& allocation) {
            if (child == guidance_) {
                // At most 320 wide.
                int minWidth = 0;
                int width = 0;
                guidance_->get_preferred_width(minWidth, width);
                // The limit wins even over a larger minimum: a natural width of 400 becomes 320,
                // and the height is then asked for at 320, where the text wraps onto more lines.
                width = std::min(std::max(width, minWidth), 320);
                int minHeight = 0;
                int height = 0;
                guidance_->get_preferred_height_for_width(width, minHeight, height);
                const AnchoredRect at =
                    anchoredAt(stacked->get_allocated_width(), stacked->get_allocated_height(),
                               width, height, guidanceOffset(connectSize_));
                allocation = Gdk::Rectangle(static_cast<int>(std::lround(at.x)),
                                            static_cast<int>(std::lround(at.y)), width, height);
                return true;
            }
            if (child == circle_) {
                const int side = static_cast<int>(std::lround(connectSize_));
                // The circle sits on the anchor itself with an offset of 0; the guidance and the
                // dots are placed relative to it by offsets taken from its size.
                const AnchoredRect at = anchoredAt(stacked->get_allocated_width(),
                                                   stacked->get_allocated_height(), side, side, 0);
                allocation = Gdk::Rectangle(static_cast<int>(std::lround(at.x)),
                                            static_cast<int>(std::lround(at.y)), side, side);
                return true;
            }
            return false;
        },
        false);
    return stacked;
}

void HomePageView::on_size_allocate(Gtk::Allocation& allocation) {
    // The circle's size comes from the size of the view (the window), as on every page.
    double width = allocation.get_width();
    double height = allocation.get_height();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        width = window->get_allocated_width();
        height = window->get_allocated_height();
    }
    // Done before the base class allocates, because that asks for the children's positions, which
    // depend on this size. Outside the mobile view it is 0, which the circle itself ignores.
    setConnectSize(mobile_ ? connectSizeFor(width, height) : 0);
    Gtk::Overlay::on_size_allocate(allocation);
}

void HomePageView::setConnectSize(double size) {
    // Differences under half a pixel are dropped, so 128 to 128.3 changes nothing. A change makes
    // the circle queue a resize, and this runs during allocation, so tiny steps must not keep that
    // going.
    if (std::abs(size - connectSize_) < 0.5) {
        return;
    }
    connectSize_ = size;
    // Without a circle the cast gives null and only the stored size changes, ready for the next
    // one built.
    if (auto* circle = dynamic_cast<ConnectCircle*>(circle_)) {
        circle->setSize(size);
    }
}

void HomePageView::toPage(PageLabel label, bool jump) {
    // The listeners run before the next rebuild: take the items as they are now.
    items_ = deps_.ref.read(providers::currentNavigationsStateProvider).value;
    pages_ =
        visiblePages(items_, deps_.ref.read(providers::profilesProvider.select(
                                 [](const List<Profile>& profiles) { return !profiles.empty(); })));
    // A label outside the navigation items changes nothing. One that is an item but has no visible
    // page is still remembered in current_ further down, while the stack stays where it is.
    if (!indexOfLabel(items_, label)) {
        return;
    }
    // Read before current_ is overwritten, since the direction of the slide comes from the old
    // position.
    const std::optional<std::size_t> from = indexOfLabel(pages_, current_);
    current_ = label;
    const std::optional<std::size_t> to = indexOfLabel(pages_, label);
    if (!to) {
        return;
    }
    const bool animate =
        deps_.ref.read(providers::appSettingProvider.select(
            [](const AppSettingProps& settings) { return settings.isAnimateToPage; })) &&
        mobile_ && !jump;
    Gtk::StackTransitionType transition = Gtk::STACK_TRANSITION_TYPE_NONE;
    // A slide needs a known start and a different target: from page 0 to 2 the content moves left,
    // from 2 to 0 it moves right.
    if (animate && from && *from != *to) {
        transition = *to > *from ? Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT
                                 : Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT;
    }
    // Builds the page if needed; the stack can only select a child it already holds.
    pageFor(pages_[*to]);
    stack_.set_visible_child(homePageName(label), transition);
    indicator_.setState(*to, mobile_ ? pages_.size() : 0);
}

void HomePageView::updatePageController() {
    PageLabel stored = PageLabel::dashboard;
    try {
        stored = deps_.ref.read(providers::currentPageLabelProvider);
    } catch (const std::logic_error&) {
    }
    const List<NavigationItem> items =
        deps_.ref.read(providers::currentNavigationsStateProvider).value;
    // The stored page still exists but may have another position in the new list, so it is shown
    // as a jump without a slide.
    if (indexOfLabel(items, stored)) {
        toPage(stored, true);
        return;
    }
    // This runs inside a provider notification, so the change of label waits until after the frame
    // instead of being nested in it.
    AppController* controller = &deps_.controller;
    runAfterFrame(lifeline_.guard([controller] { controller->toPage(PageLabel::dashboard); }));
}

void HomePageView::runAfterFrame(std::function<void()> callback) {
    // The hook in the dependencies decides when the callback runs; without one it runs once when
    // the main loop is idle.
    if (deps_.afterNextFrame) {
        deps_.afterNextFrame(std::move(callback));
    } else {
        Glib::signal_idle().connect_once(std::move(callback));
    }
}

void HomePageView::onSwipedTo(std::size_t index) {
    if (!swipeAllowed_) {
        return;
    }
    // Compares with the stored label rather than current_, and asks labelForSwipe before the index
    // is used on the list.
    const PageLabel current = deps_.ref.read(providers::currentPageLabelProvider);
    if (!labelForSwipe(pages_, index, current)) {
        return;
    }
    // Copied now, because the list may be rebuilt before the callback runs and the same index
    // could then mean another page.
    const PageLabel wanted = pages_[index].label;
    reactive::Container* ref = &deps_.ref;
    AppController* controller = &deps_.controller;
    runAfterFrame(lifeline_.guard([ref, controller, wanted] {
        // The label may have reached the wanted page while the callback waited, in which case the
        // controller is not called.
        if (ref->read(providers::currentPageLabelProvider) == wanted) {
            return;
        }
        controller->toPage(wanted);
    }));
}

}  // namespace vostrel::pages
