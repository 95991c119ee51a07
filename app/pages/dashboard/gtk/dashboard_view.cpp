/*
 * Puts together the dashboard page: a scrolling grid of cards with a pull indicator above it, and
 * over it a glass bar whose pill opens a popover menu. Provider changes reach rebuild(), which
 * keeps the current widgets unless the card list or the presence of a profile has changed, and
 * otherwise has layOut() delete and remake the grid and menu. Resizes and text scale changes
 * adjust the existing widgets instead. The menu fills its rows at each opening from the current
 * profile. A pull at the top starts a refresh, and the profiles listener ends its indicator.
 */
#include "app/pages/dashboard/gtk/dashboard_view.h"

#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "app/common/dev_unlock_counter.h"
#include "app/common/num_ext.h"
#include "app/l10n/l10n.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/dashboard/dashboard_paint.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/grid.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/controller.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/glass.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

const AppLocalizations& dashViewTexts() {
    return AppLocalizations::current();
}

constexpr int kDashMenuWidth = 264;

// The pill's glass: tint 0x4D030305, thickness 22, blur 4, light 2.0, ambient 0.4, saturation
// 1.6.
drawing::GlassSettings dashPillGlass() {
    drawing::GlassSettings glass;
    glass.tint = 0x4D030305;
    glass.thickness = 22;
    glass.blur = 4;
    glass.lightIntensity = 2.0;
    glass.ambientStrength = 0.4;
    glass.saturation = 1.6;
    return glass;
}

// The pill grows a little while pressed, over 160 ms on the cubic (0.2, 0.8, 0.2, 1.0).
constexpr auto kPillScaleDuration = std::chrono::milliseconds(160);
const animation::Cubic kPillScaleCurve(0.2, 0.8, 0.2, 1.0);

// The "MENU" pill: glass, a light-to-dark sheen, the text in the large label style.
class DashMenuPill : public widgets::BareButton {
  public:
    explicit DashMenuPill(std::function<void()> onTap)
        : widgets::BareButton(std::move(onTap)),
          press_(animation::frameTickersOr(GTK_WIDGET(gobj()), nullptr, ownTickers_),
                 animation::AnimationController::Options::of(kPillScaleDuration)),
          label_(dashViewTexts().menu(), "label-large", &widgets::ColorScheme::onSurface) {
        // The scale is applied while drawing alone, so a step of the animation needs a repaint and
        // no new layout.
        press_.addListener([this] { queue_draw(); });
        set_name("dashboard_menu_pill");
        label_.set_margin_start(22);
        label_.set_margin_end(22);
        auto attributes = Pango::AttrList();
        // Pango units, 1024 to a pixel: 2 * PANGO_SCALE spaces the letters by 2 pixels.
        auto spacing = Pango::Attribute::create_attr_letter_spacing(2 * PANGO_SCALE);
        attributes.insert(spacing);
        label_.set_attributes(attributes);
        add(label_);
        set_size_request(-1, 36);
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_START);
    }

    // 1 at rest, 1.06 pressed, in between while it moves.
    double scale() const { return dashPillScale(press_.value()); }
    // From the press until its release or cancel.
    void setPressed(bool pressed) {
        if (pressed != pressed_) {
            pressed_ = pressed;
            press_.animateTo(pressed ? 1.0 : 0.0, kPillScaleDuration, kPillScaleCurve);
        }
    }

  protected:
    // GTK limits drawing to a widget's clip area, so the area is widened for a pill scaled past
    // its allocation. It is set last, so that the base class cannot replace it. With a growth of
    // 3, a box of 100 x 36 at (10, 5) gets a clip of 106 x 42 at (7, 2).
    void on_size_allocate(Gtk::Allocation& allocation) override {
        widgets::BareButton::on_size_allocate(allocation);
        // Room for the pressed pill beyond its box.
        Gtk::Allocation clip = allocation;
        const int grow = dashPillGrowth(allocation.get_width());
        clip.set_x(clip.get_x() - grow);
        clip.set_y(clip.get_y() - grow);
        clip.set_width(clip.get_width() + 2 * grow);
        clip.set_height(clip.get_height() + 2 * grow);
        set_clip(clip);
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        const drawing::Rect shape = widgets::localBounds(*this);
        // Scaled about its centre, the label with it.
        const double s = scale();
        // Moves the centre to the origin, scales, and moves it back. For a pill 100 wide at x 0
        // and a scale of 1.06, the left edge goes to (0 - 50) * 1.06 + 50 = -3 and the right one
        // to 103, so it grows evenly on both sides.
        cairo_translate(cr, shape.x + shape.width / 2, shape.y + shape.height / 2);
        cairo_scale(cr, s, s);
        cairo_translate(cr, -(shape.x + shape.width / 2), -(shape.y + shape.height / 2));
        drawing::paintGlass(cr, shape, kDashPillRadius, dashPillGlass());
        // This save and the restore below keep the sheen's source out of the label's drawing,
        // while the scale set above stays in force for it.
        cairo_save(cr);
        drawing::roundedSuperellipsePath(cr, shape, kDashPillRadius);
        cairo_pattern_t* sheen = cairo_pattern_create_linear(0, shape.y, 0, shape.y + shape.height);
        for (const DashSheenStop& stop : kDashPillSheen) {
            drawing::addStop(sheen, stop.offset, stop.color);
        }
        cairo_set_source(cr, sheen);
        cairo_fill(cr);
        cairo_pattern_destroy(sheen);
        cairo_restore(cr);
        widgets::BareButton::on_draw(context);
        return false;
    }

  private:
    // Must stay declared before press_: members are constructed in this order, and press_'s
    // initializer passes this pointer to frameTickersOr. It is also destroyed after press_, so a
    // ticker provider kept here outlives the controller.
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    // How far the press has moved the pill, 0 to 1.
    animation::AnimationController press_;
    bool pressed_ = false;
    widgets::ThemedLabel label_;
};

DevUnlockCounter& dashDevUnlockCounter() {
    // One per process: the count survives the tools page being closed and opened again.
    static DevUnlockCounter counter;
    return counter;
}

// The height of the whole window, from which the bar and the bottom padding are worked out.
// Outside a window the cast gives null, and a window not yet laid out reports a height of 1; both
// cases use the fallback.
int dashScreenHeightOf(Gtk::Widget& widget, int fallback) {
    if (auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
        window != nullptr && window->get_allocated_height() > 1) {
        return window->get_allocated_height();
    }
    return fallback;
}

// The cabinet in the browser; a failure (no browser, no handler for the address) is told.
async::Future<void> openCabinetOrSay(ScreenDeps deps, std::string url) {
    // Both parameters are taken by value: the coroutine goes on after its caller has returned, so
    // references to the menu row's captures could be gone by the time the browser answers.
    async::Future<bool> opening = openCabinetBrowser(deps, std::move(url));
    if (!co_await opening) {
        deps.ports.showNotifier(dashViewTexts().openBrowserFailed());
    }
}

}  // namespace

// ---- DashboardGlassMenu ----

DashboardGlassMenu::DashboardGlassMenu(ScreenDeps deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
    set_name("dashboard_glass_menu");
    set_valign(Gtk::ALIGN_END);
    pill_ = Gtk::make_managed<DashMenuPill>([this] { open(); });
    pill_->set_margin_top(6);
    pack_start(*pill_, Gtk::PACK_SHRINK);

    // An upward fling on the pill opens the menu too. A press that moves past the desktop's drag
    // threshold is a drag, not a tap: it takes the press from the pill, and only its velocity at
    // the release (over its last 100 ms, the release included) decides.
    fling_ = Gtk::GestureDrag::create(*pill_);
    // The capture phase shows the gesture the press before the pill handles it, so it can follow
    // the movement from the start and still leave a plain tap to the pill.
    fling_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    fling_->signal_drag_begin().connect([this](double, double startY) {
        dragging_ = false;
        velocity_.reset();
        velocity_.add(gtk_get_current_event_time(), startY);
    });
    fling_->signal_drag_update().connect([this](double offsetX, double offsetY) {
        double startX = 0;
        double startY = 0;
        fling_->get_start_point(startX, startY);
        // The offset is relative to the press while the first sample is not, so the start is added
        // back: a press at 20 moved by -15 is recorded as 5, and upward movement gives falling
        // values.
        velocity_.add(gtk_get_current_event_time(), startY + offsetY);
        const int threshold = Gtk::Settings::get_default()->property_gtk_dnd_drag_threshold();
        // The straight-line distance counts: with a threshold of 8, an offset of (6, -6) is 8.49
        // long and makes a drag though neither axis reaches 8. Once set, the flag stays until the
        // drag ends, even if the pointer comes back.
        if (!dragging_ && std::hypot(offsetX, offsetY) >= threshold) {
            dragging_ = true;
            fling_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
        }
    });
    // The press shows on the pill from its start to its end, a drag's included.
    fling_->signal_begin().connect(
        [this](GdkEventSequence*) { static_cast<DashMenuPill*>(pill_)->setPressed(true); });
    fling_->signal_end().connect(
        [this](GdkEventSequence*) { static_cast<DashMenuPill*>(pill_)->setPressed(false); });
    fling_->signal_drag_end().connect([this](double, double offsetY) {
        // The release is the drag's last sample: a pointer held still before it lets go has
        // no speed left, however fast it moved before.
        double startX = 0;
        double startY = 0;
        fling_->get_start_point(startX, startY);
        velocity_.add(gtk_get_current_event_time(), startY + offsetY);
        // Without dragging_ this was a tap, which the pill's own callback answers; opening here
        // too would handle one press twice.
        if (dragging_ && opensMenuOnDragEnd(velocity_.velocity())) {
            open();
        }
        dragging_ = false;
    });

    auto* surface = Gtk::make_managed<widgets::GlassMenuSurface>();
    surface->pack_start(column_, Gtk::PACK_SHRINK);
    column_.set_margin_top(8);
    column_.set_margin_bottom(8);
    column_.set_size_request(kDashMenuWidth - 2 * 8, -1);
    column_.set_margin_start(8);
    column_.set_margin_end(8);
    widgets::setUpGlassPopover(popover_, *pill_, *surface, Gtk::POS_TOP);
    popover_.set_name("dashboard_menu");
    // Shows the content alone; the popover itself stays hidden until open().
    surface->show_all();
}

DashboardGlassMenu::~DashboardGlassMenu() {
    popover_.popdown();
}

// Remakes the rows from the profile as it is now. It runs from open() with the menu closed, so no
// row is deleted while on screen, and a change to the profile shows at the next opening.
void DashboardGlassMenu::buildRows() {
    for (Gtk::Widget* row : rows_) {
        column_.remove(*row);
        delete row;
    }
    rows_.clear();
    const std::optional<Profile> profile = deps_.ref.read(providers::currentProfileProvider);
    for (const MenuRow& row : dashboardMenuRows(profile)) {
        std::function<void()> action;
        const ScreenDeps deps = deps_;
        switch (row.entry) {
            case MenuEntry::subscription:
                action = [this] { openSubscriptionPage(*pill_, deps_); };
                break;
            case MenuEntry::personalCabinet:
                action = [deps, url = row.url.value_or(std::string())] {
                    async::spawn(openCabinetOrSay(deps, url));
                };
                break;
            case MenuEntry::support:
                action = [deps, url = row.url.value_or(std::string())] {
                    openHeaderLink(deps, url);
                };
                break;
            case MenuEntry::updateSubscription:
                if (row.enabled) {
                    action = [this] { refreshProfiles(*pill_, deps_); };
                }
                break;
            case MenuEntry::tools:
                action = [this] { openTools(); };
                break;
        }
        widgets::LiquidMenuItemOptions options;
        options.icon = row.icon;
        if (row.spinning) {
            options.trailing = Gtk::make_managed<widgets::Spinner>();
        }
        std::function<void()> tapped;
        if (action) {
            tapped = [this, action = std::move(action)] {
                // Closes first, so the action starts with the menu already dismissed. close()
                // leaves the rows, and with them this running callback, in place; they are deleted
                // at the next opening.
                close();
                action();
            };
        }
        auto item = widgets::liquidMenuItem(
            *pill_, std::move(tapped), dashViewTexts().byKey(row.titleKey), std::move(options));
        item->set_name("dashboard_menu_" + row.titleKey);
        item->set_sensitive(row.enabled);
        // Ownership passes to rows_, whose loop above deletes the widget before the next rows are
        // made.
        Gtk::Widget* widget = item.release();
        column_.pack_start(*widget, Gtk::PACK_SHRINK);
        rows_.push_back(widget);
    }
    column_.show_all();
}

void DashboardGlassMenu::open() {
    // The pill's tap and the fling both lead here; rebuilding an open menu would delete the rows
    // in view.
    if (isOpen()) {
        return;
    }
    buildRows();
    popover_.popup();
}

void DashboardGlassMenu::close() {
    popover_.popdown();
}

double DashboardGlassMenu::pillScale() const {
    return static_cast<const DashMenuPill*>(pill_)->scale();
}

bool DashboardGlassMenu::isOpen() const {
    return popover_.get_visible();
}

void DashboardGlassMenu::openTools() {
    const ScreenDeps deps = deps_;
    // The builder may run after this method has returned, so it captures a copy of deps and no
    // pointer to the menu.
    async::spawn(widgets::showExtend<bool>(*pill_, [deps](widgets::SheetType type) -> Gtk::Widget* {
        widgets::AdaptiveSheetScaffoldOptions options;
        options.type = type;
        options.body = widgets::safeArea(buildToolsView(deps));
        options.title = dashViewTexts().tools();
        options.titleBuilder = [] { return std::optional<std::string>(dashViewTexts().tools()); };
        options.onTitleTap = [deps] { onSettingsTitleTap(deps); };
        auto* scaffold = Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
        scaffold->set_name("dashboard_tools_page");
        return scaffold;
    }));
}

void DashboardGlassMenu::onSettingsTitleTap(const ScreenDeps& deps) {
    // The tap is counted before the setting is read, so taps also count while developer mode is
    // on; they then end at the next test without a notice.
    if (!dashDevUnlockCounter().registerTap(deps.ports.now())) {
        return;
    }
    if (deps.ref.read(providers::appSettingProvider).developerMode) {
        return;
    }
    deps.ref.read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps settings) {
            settings.developerMode = true;
            return settings;
        });
    deps.ports.showNotifier(dashViewTexts().developerModeEnableTip());
}

// ---- DashboardView ----

DashboardView::DashboardView(ScreenDeps deps, Options options)
    : deps_(std::move(deps)), options_(std::move(options)) {
    set_name("DashboardView");
    set_hexpand(true);
    set_vexpand(true);
    if (!options_.refresh) {
        options_.refresh = [this](Gtk::Widget& context) { refreshProfiles(context, deps_); };
    }

    // The pull indicator sits above the cards; the content is always one pixel taller than the
    // view, so the view always scrolls and a pull works even when the cards fit.
    pullBox_.set_halign(Gtk::ALIGN_CENTER);
    pullBox_.set_size_request(-1, 0);
    pullSpinner_.set_size_request(20, 20);
    // Keeps a show_all() on a parent from revealing the spinner; pullToRefresh() shows it and
    // finishRefreshWhenIdle() hides it.
    pullSpinner_.set_no_show_all(true);
    pullBox_.pack_start(pullSpinner_, Gtk::PACK_SHRINK);
    column_.pack_start(pullBox_, Gtk::PACK_SHRINK);
    content_.set_margin_start(16);
    content_.set_margin_end(16);
    content_.set_margin_top(16);
    column_.pack_start(content_, Gtk::PACK_SHRINK);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
    scroller_.set_overlay_scrolling(true);
    scroller_.add(column_);
    scroller_.set_name("dashboard_scroller");
    add(scroller_);

    pull_ = Gtk::GestureDrag::create(scroller_);
    pull_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    pull_->signal_drag_end().connect([this](double, double offsetY) {
        // Judged once, at the release: the scroller must stand at its top and the pointer must
        // have ended at least the threshold below its start. A drag let go while the cards are
        // scrolled down does nothing.
        if (scroller_.get_vadjustment()->get_value() <= 0 && offsetY >= kPullThreshold) {
            pullToRefresh();
        }
    });

    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { rebuild(ref); });
    // Calls layOut() directly, since rebuild() would find the same cards and keep the old texts.
    // Before the first build there is nothing to replace.
    textsChanged_ = widgets::onTextsChanged([this] {
        if (built_) {
            layOut();
        }
    });

    // While a refresh runs the indicator spins; it ends when no profile is updating any more.
    profilesWatch_ =
        deps_.ref.listen(providers::profilesProvider,
                         [this](const std::optional<List<Profile>>&, const List<Profile>&) {
                             if (refreshing_) {
                                 finishRefreshWhenIdle();
                             }
                         });
    pageWatch_ = deps_.ref.listen(
        providers::isCurrentPageProvider(PageLabel::dashboard),
        [this](const std::optional<bool>&, const bool& current) {
            if (!current) {
                return;
            }
            // The page installs its (empty) actions once the frame is drawn.
            auto install = [this] {
                if (auto* scaffold = widgets::commonScaffoldStateOf(*this)) {
                    scaffold->setActions({});
                }
            };
            if (deps_.afterNextFrame) {
                deps_.afterNextFrame(install);
            } else {
                install();
            }
        },
        true);
}

DashboardView::~DashboardView() {
    // The grid and the menu bar are made with new for each layout (not managed): the view's
    // containers do not take them along.
    delete grid_;
    delete menu_;
}

void DashboardView::rebuild(reactive::Ref& ref) {
    const DashboardState dashboard = ref.watch(providers::dashboardStateProvider);
    const bool hasService = ref.watch(providers::hasServiceInfoDataProvider);
    const bool hasServer = ref.watch(providers::hasServerInfoDataProvider);
    // Narrowed to whether a profile exists, so a change inside a profile, such as its updating
    // flag, is no cause to rebuild the cards.
    const bool hasProfile = ref.watch(providers::profilesProvider.select(
        [](const List<Profile>& profiles) { return !profiles.empty(); }));
    std::vector<DashboardWidget> shown =
        hasProfile ? shownDashboardWidgets(dashboard.dashboardWidgets, hasService, hasServer)
                   : std::vector<DashboardWidget>{};
    // hasProfile is compared as well because an empty card list has two meanings: no profile,
    // where the page is blank, and a profile without cards to show, where the menu is still
    // needed.
    if (built_ && shown == shown_ && hasProfile == hasProfile_) {
        return;
    }
    built_ = true;
    shown_ = std::move(shown);
    hasProfile_ = hasProfile;
    layOut();
}

// Takes the old grid and menu out of their parents before deleting them and sets the pointers to
// null, so the early return without a profile leaves nothing dangling.
void DashboardView::layOut() {
    if (grid_ != nullptr) {
        content_.remove(*grid_);
        delete grid_;
        grid_ = nullptr;
    }
    if (menu_ != nullptr) {
        // Qualified because Gtk::Bin declares a remove() without arguments, which hides the
        // container's version taking a widget.
        Gtk::Container::remove(*menu_);
        delete menu_;
        menu_ = nullptr;
    }
    if (!hasProfile_) {
        // Without a profile the page is empty: the home page shows its guidance over it.
        scroller_.set_visible(false);
        return;
    }
    scroller_.set_visible(true);
    const double spacing = dashboardSpacing(currentTextScale());
    grid_ = new widgets::Grid(8, spacing, spacing);
    grid_->set_name("dashboard_grid");
    for (DashboardWidget widget : shown_) {
        Gtk::Widget* card = buildDashboardCard(widget, deps_);
        auto* item = Gtk::make_managed<widgets::GridItem>(
            *card, dashboardWidgetTile(widget).crossAxisCellCount);
        item->set_name(std::string("dashboard_tile_") + std::string(enumName(widget)));
        grid_->add(*item);
    }
    content_.pack_start(*grid_, Gtk::PACK_SHRINK);
    grid_->show_all();

    menu_ = new DashboardGlassMenu(deps_);
    // A menu made after the first layout (the first import, a new card list) takes the bar's
    // height at once; the next resize would be too late.
    if (screenHeight_ > 0) {
        menu_->set_size_request(
            -1, static_cast<int>(std::lround(dashboardMenuBarHeight(screenHeight_))));
    }
    add_overlay(*menu_);
    menu_->show_all();
    queue_resize();
}

// The text scale may have changed with the style. The gaps are set on the existing grid, so the
// cards are not remade.
void DashboardView::on_style_updated() {
    Gtk::Overlay::on_style_updated();
    if (grid_ != nullptr) {
        const double spacing = dashboardSpacing(currentTextScale());
        grid_->setMainAxisSpacing(spacing);
        grid_->setCrossAxisSpacing(spacing);
    }
}

// Sets the sizes that depend on the window's height before the base class places the children, and
// skips them while that height is unchanged, as a new size request asks for another layout. A view
// 600 high gets a column of at least 601.
void DashboardView::on_size_allocate(Gtk::Allocation& allocation) {
    const int height = dashScreenHeightOf(*this, allocation.get_height());
    if (height != screenHeight_ && height > 0) {
        screenHeight_ = height;
        content_.set_margin_bottom(static_cast<int>(std::lround(dashboardBottomPadding(height))));
        // The content is always taller than the view so the view can be pulled.
        column_.set_size_request(-1, allocation.get_height() + 1);
        if (menu_ != nullptr) {
            menu_->set_size_request(-1,
                                    static_cast<int>(std::lround(dashboardMenuBarHeight(height))));
        }
    }
    Gtk::Overlay::on_size_allocate(allocation);
}

void DashboardView::pullToRefresh() {
    if (refreshing_) {
        return;
    }
    if (!deps_.ref.read(providers::currentProfileProvider)) {
        return;
    }
    // Set before the refresh starts, so that the profiles listener already acts on changes made
    // during the call below.
    refreshing_ = true;
    pullBox_.set_size_request(-1, 32);
    pullSpinner_.show();
    options_.refresh(*this);
    // Ends the indicator at once if the refresh left no profile marked as updating, since the
    // listener might then have no change to report.
    finishRefreshWhenIdle();
}

// Every profile counts, not just the current one: with three profiles and one still updating, the
// indicator stays and the listener asks again at the next change.
void DashboardView::finishRefreshWhenIdle() {
    bool updating = false;
    for (const Profile& profile : deps_.ref.read(providers::profilesProvider)) {
        updating = updating || profile.isUpdating;
    }
    if (updating) {
        return;
    }
    refreshing_ = false;
    pullSpinner_.hide();
    pullBox_.set_size_request(-1, 0);
}

Gtk::Widget* buildDashboardView(const ScreenDeps& deps) {
    return Gtk::make_managed<DashboardView>(deps, DashboardView::Options{});
}

}  // namespace vostrel::pages
