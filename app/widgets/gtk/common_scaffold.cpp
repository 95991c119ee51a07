/*
 * Builds the page frame as stacked overlay layers and keeps its bar, title, background and loading
 * strip in step with theme, texts and route. Theme, style and window changes end in applyLook,
 * which asks look() for the current decisions, swaps the mesh in or out and sets the body's top
 * margin. Title and action changes go through updateTitle and rebuildActions, while
 * CommonScaffoldState passes the runner's loading flag to the loading bar. Route news comes from
 * the scaffold's own watch for pushed pages or from FirstPageRouteWatch, and both end in setRoute.
 * Back presses look for a pop scope on the page first, and the scope may hold them until an
 * asynchronous answer arrives.
 */
#include "app/widgets/gtk/common_scaffold.h"

#include <chrono>

#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/reparent.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/progress.h"

namespace vostrel::widgets {

namespace {

// One sweep of the indeterminate bar, as long as the toolkit's.
constexpr auto kLoadingBarPeriod = std::chrono::milliseconds(1800);

// Fills `box` with the controls separated and closed by the action row's gaps. The controls and
// gaps it held before go, but for those among `controls`.
void fillActions(Gtk::Box& box, const std::vector<Gtk::Widget*>& controls, double space) {
    clearChildren(box, controls);
    // Each slot either indexes into `controls` or carries a gap width; a gap becomes an empty box
    // of that width, with any fraction of a pixel cut off.
    for (const ActionSlot& slot : genActionsLayout(controls.size(), space)) {
        Gtk::Widget* widget = nullptr;
        if (slot.control) {
            widget = controls[*slot.control];
        } else {
            auto* gap = Gtk::make_managed<Gtk::Box>();
            gap->set_size_request(static_cast<int>(slot.gap), -1);
            widget = gap;
        }
        widget->set_valign(Gtk::ALIGN_CENTER);
        box.pack_start(*widget, Gtk::PACK_SHRINK);
        widget->show();
    }
}

}  // namespace

// ownTickers_ is declared before controller_, so it already exists when frameTickersOr is handed
// it here, and it is destroyed after the controller.
LoadingBar::LoadingBar(animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(kLoadingBarPeriod)) {
    set_size_request(-1, static_cast<int>(kLoadingBarHeight));
    controller_.addListener([this] { queue_draw(); });
    // Moves only while active and on screen, so an idle bar costs nothing.
    mapped_ = signal_map().connect([this] { sync(); });
    // An active bar that is unmapped only stops its controller; active_ stays true, so the next
    // map starts the sweep again through sync().
    unmapped_ = signal_unmap().connect([this] { controller_.stop(); });
}

LoadingBar::~LoadingBar() {
    // The base class unmaps after the controller is gone.
    mapped_.disconnect();
    unmapped_.disconnect();
}

void LoadingBar::setActive(bool active) {
    // Repeating the current state does nothing, so a second setActive(true) does not disturb a
    // running sweep.
    if (active == active_) {
        return;
    }
    active_ = active;
    sync();
    // The bar has to be redrawn on going idle too, or its last frame would stay on screen.
    queue_draw();
}

// Both conditions must hold for the controller to run. setActive and the map handler share this
// check, so activating a hidden bar just records the wish until it is mapped.
void LoadingBar::sync() {
    if (active_ && get_mapped()) {
        controller_.repeat();
    } else {
        controller_.stop();
    }
}

double LoadingBar::phase() const {
    return controller_.value();
}

bool LoadingBar::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    if (!active_) {
        return false;
    }
    const ColorScheme& scheme = ambientTheme(*this).colorScheme;
    drawing::Rect rect{0, 0, static_cast<double>(get_allocated_width()),
                       static_cast<double>(get_allocated_height())};
    // The stroke is as thick as the allocated height, so the track fills the whole strip.
    drawing::ProgressStyle style{scheme.primary, scheme.secondaryContainer, rect.height};
    cairo_t* cr = context->cobj();
    // The bar is square-ended along the app bar's edge.
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    // No progress value is given, only the controller's position, which is what makes the bar
    // indeterminate.
    drawing::drawLinearProgress(cr, rect, std::nullopt, controller_.value(), style);
    cairo_restore(cr);
    return false;
}

// The callback reaches into scaffold_.loadingBar_, which CommonScaffold declares before state_:
// the bar exists before this state is made and is destroyed after it.
CommonScaffoldState::CommonScaffoldState(CommonScaffold& scaffold, LoadingRunEffects effects)
    : scaffold_(scaffold), runner_(std::move(effects)) {
    runner_.setOnLoadingChanged([this](bool on) { scaffold_.loadingBar_.setActive(on); });
}

// Called at the start of each loadingRun rather than at construction, because the navigator can
// only be found once the scaffold has been placed under it. Effects the runner already has are
// kept.
void CommonScaffoldState::adoptRootEffects() {
    if (runner_.hasEffects()) {
        return;
    }
    Navigator* navigator = navigatorOf(scaffold_);
    auto* root =
        navigator != nullptr ? dynamic_cast<CommonScaffold*>(navigator->get_child()) : nullptr;
    // The first page must itself be a CommonScaffold to lend its effects. The root scaffold is
    // excluded, since it would only copy from itself.
    if (root != nullptr && root != &scaffold_) {
        runner_.setEffects(root->state().runner_.effects());
    }
}

// The new list is stored before the rebuild because rebuildActions reads installed_. A control
// present in both the old and the new list survives; the others that were installed are destroyed.
void CommonScaffoldState::setActions(std::vector<Gtk::Widget*> actions) {
    installed_ = std::move(actions);
    scaffold_.rebuildActions();
}

// The initialisers read options_, the member, since the parameter has been moved from by then;
// this relies on options_ being declared first. In the body, the order of the add_overlay calls is
// the stacking order: page body, app bar, loading bar.
CommonScaffold::CommonScaffold(Gtk::Widget* body, CommonScaffoldOptions options)
    : options_(std::move(options)),
      body_(body),
      titleLabel_("", "title-large", &ColorScheme::onSurface, true),
      loadingBar_(options_.tickers),
      state_(*this, options_.effects) {
    set_name("common_scaffold");
    set_app_paintable(true);
    textsChanged_ = onTextsChanged([this] { updateTitle(); });

    // The filler stands in as the overlay's main child until applyLook puts a mesh there, and
    // returns when the mesh goes.
    add(filler_);
    filler_.show();

    if (body_ != nullptr) {
        body_->set_hexpand(true);
        body_->set_vexpand(true);
        add_overlay(*body_);
        body_->show();
    }

    appBar_.set_name("common_scaffold_app_bar");
    appBar_.set_size_request(-1, static_cast<int>(kAppBarHeight));
    appBar_.set_valign(Gtk::ALIGN_START);
    appBar_.set_halign(Gtk::ALIGN_FILL);
    appBar_.pack_start(leadingSlot_, Gtk::PACK_SHRINK);
    titleLabel_.set_name("common_scaffold_title");
    titleLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    titleLabel_.set_single_line_mode(true);
    titleLabel_.set_hexpand(true);
    titleLabel_.set_valign(Gtk::ALIGN_CENTER);
    appBar_.pack_start(titleLabel_, Gtk::PACK_EXPAND_WIDGET);
    // Installed and default actions live in separate boxes, so hiding the defaults keeps them
    // intact for when the page has none of its own.
    actionsRow_.pack_start(installedActions_, Gtk::PACK_SHRINK);
    actionsRow_.pack_start(defaultActions_, Gtk::PACK_SHRINK);
    appBar_.pack_end(actionsRow_, Gtk::PACK_SHRINK);
    if (options_.leading != nullptr) {
        // The leading control sits in a 56-wide square, as the toolkit's app bar places it.
        leadingSlot_.set_size_request(static_cast<int>(kAppBarHeight), -1);
        options_.leading->set_halign(Gtk::ALIGN_CENTER);
        options_.leading->set_valign(Gtk::ALIGN_CENTER);
        leadingSlot_.pack_start(*options_.leading, Gtk::PACK_EXPAND_WIDGET);
        titleLabel_.set_margin_start(0);
    } else {
        titleLabel_.set_margin_start(16);
    }
    // A bar that is not transparent keeps the toolkit's surface colour under its content.
    appBar_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& context) {
            if (!look().appBarTransparent) {
                drawing::setSource(context->cobj(), ambientTheme(*this).colorScheme.surface);
                context->paint();
            }
            // The handler is connected to run before the default one, and returning false lets
            // drawing go on, so the controls come out on top of the surface colour.
            return false;
        },
        false);
    add_overlay(appBar_);
    // The bar takes presses only on its controls (their own input windows): elsewhere they go
    // to the body below, whose top lies under the bar when the bar is transparent.
    set_overlay_pass_through(appBar_, true);
    // This must come before rebuildActions below: show_all makes both action boxes visible, and
    // rebuildActions then hides the one not in use.
    appBar_.show_all();

    loadingBar_.set_name("common_scaffold_loading");
    loadingBar_.set_valign(Gtk::ALIGN_START);
    // With a 56 px app bar and a 4 px strip the margin is 52, so the strip ends exactly at the app
    // bar's lower edge.
    loadingBar_.set_margin_top(static_cast<int>(kAppBarHeight - kLoadingBarHeight));
    add_overlay(loadingBar_);
    set_overlay_pass_through(loadingBar_, true);
    // Always shown and drawing nothing while idle: an overlay child that comes and goes would
    // restack the overlay's child windows.
    loadingBar_.show();

    fillActions(defaultActions_, options_.actions, 4);
    rebuildActions();
    updateTitle();
    applyLook();
}

// These handlers capture `this`, while the navigator, layers and installer they listen to can
// outlive the scaffold, so they are cut off here.
CommonScaffold::~CommonScaffold() {
    themeChanged_.disconnect();
    routesChanged_.disconnect();
    layersChanged_.disconnect();
}

namespace {

// Holds its child below a spacer of the app bar's height while the enclosing scaffold draws the
// body behind the bar, so the box itself still starts at the scaffold's top.
class SafeAreaBox : public Gtk::Box {
  public:
    SafeAreaBox() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
        spacer_.set_name("safe_area_spacer");
        pack_start(spacer_, Gtk::PACK_SHRINK);
    }

  protected:
    // Placed into a window: before its first layout, so the body never shows unpadded.
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override {
        Gtk::Box::on_hierarchy_changed(previousToplevel);
        sync();
    }
    void on_map() override {
        Gtk::Box::on_map();
        sync();
    }
    void on_style_updated() override {
        Gtk::Box::on_style_updated();
        sync();
    }

  private:
    // Walks up to the nearest scaffold and sizes the spacer by its look. When another SafeAreaBox
    // is met first, `behind` stays false: the outer box pads 56 and this one 0, not 112 together.
    void sync() {
        bool behind = false;
        for (Gtk::Widget* at = get_parent(); at != nullptr; at = at->get_parent()) {
            if (dynamic_cast<SafeAreaBox*>(at) != nullptr) {
                break;  // an outer safe area of the same scaffold pads already
            }
            if (auto* scaffold = dynamic_cast<CommonScaffold*>(at)) {
                behind = scaffold->look().bodyBehindAppBar;
                break;
            }
        }
        const int top = behind ? static_cast<int>(kAppBarHeight) : 0;
        int width = 0;
        int height = 0;
        spacer_.get_size_request(width, height);
        // Skips the resize when nothing changed, as this runs on every style update. An unset
        // height reads as -1, so the first pass sets the spacer even when the result is 0.
        if (height != top) {
            spacer_.set_size_request(-1, top);
        }
    }

    Gtk::Box spacer_;
};

}  // namespace

// `body` must not be null, as it is dereferenced here; CommonScaffold::open checks before calling.
// The result is a managed widget for the caller to place in a container.
Gtk::Widget* safeArea(Gtk::Widget* body) {
    auto* area = Gtk::make_managed<SafeAreaBox>();
    area->set_hexpand(true);
    area->set_vexpand(true);
    area->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
    area->show_all();
    return area;
}

CommonScaffold* CommonScaffold::open(Gtk::Widget* body, std::string title,
                                     std::vector<Gtk::Widget*> actions,
                                     std::function<void()> onBack, LoadingRunEffects effects,
                                     animation::TickerProvider* tickers,
                                     std::function<std::optional<std::string>()> titleBuilder) {
    auto* back = Gtk::make_managed<BareButton>();
    back->set_name("common_scaffold_back");
    back->set_size_request(40, 40);
    auto* icon = Gtk::make_managed<IconView>("arrow-left", 24, &ColorScheme::onSurface);
    back->add(*icon);
    back->show_all();
    CommonScaffoldOptions options;
    options.title = std::move(title);
    options.titleBuilder = std::move(titleBuilder);
    options.leading = back;
    options.actions = std::move(actions);
    options.plainBackground = true;
    options.effects = std::move(effects);
    options.tickers = tickers;
    auto* page = Gtk::make_managed<CommonScaffold>(body != nullptr ? safeArea(body) : nullptr,
                                                   std::move(options));
    // A guard on the page has its say first.
    back->setOnTap([page, onBack = std::move(onBack)] {
        // The guard is looked up at each press, so one that appears after the page was built still
        // counts. It gets a copy of onBack, which leaves the button working after a refused
        // request.
        if (CommonPopScope* scope = popScopeIn(*page)) {
            scope->request(onBack);
        } else if (onBack) {
            onBack();
        }
    });
    return page;
}

namespace {

// The parameters are taken by value so they live in the coroutine while it is suspended. The guard
// may be destroyed before the answer comes, so the watch is checked after the await and not before
// it.
async::Future<void> backAfterAnswer(async::Future<bool> answer, async::LifeWatch scope,
                                    std::function<void()> back) {
    const bool proceed = co_await answer;
    if (proceed && scope.alive() && back) {
        back();
    }
}

}  // namespace

CommonPopScope::CommonPopScope(Gtk::Widget* child, std::function<async::Future<bool>()> onPop)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), onPop_(std::move(onPop)) {
    set_name("common_pop_scope");
    if (child != nullptr) {
        pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
        child->show();
    }
}

// Revoking makes any answer still pending find its watch dead, so `back` does not run for a guard
// that has gone.
CommonPopScope::~CommonPopScope() {
    lifeline_.revoke();
}

void CommonPopScope::request(std::function<void()> back) {
    if (!onPop_) {
        if (back) {
            back();
        }
        return;
    }
    // Returns without waiting for the answer; the spawned coroutine carries the request on from
    // here.
    async::spawn(backAfterAnswer(onPop_(), lifeline_.watch(), std::move(back)));
}

namespace {

// The first widget of type W on screen under `root` (root included), depth first.
template <class W>
W* firstMappedIn(Gtk::Widget& root) {
    // A match that is not mapped is passed over, yet its children are still searched below.
    if (auto* found = dynamic_cast<W*>(&root); found != nullptr && found->get_mapped()) {
        return found;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (W* found = firstMappedIn<W>(*child)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

CommonPopScope* popScopeIn(Gtk::Widget& root) {
    return firstMappedIn<CommonPopScope>(root);
}

CommonScaffold* scaffoldIn(Gtk::Widget& root) {
    return firstMappedIn<CommonScaffold>(root);
}

// Only a Gtk::Button that is mapped and sensitive can be pressed. A missing leading control, or
// one of another kind, gives false, because the cast then yields null.
bool CommonScaffold::pressBack() {
    auto* back = dynamic_cast<Gtk::Button*>(options_.leading);
    if (back == nullptr || !back->get_mapped() || !back->is_sensitive()) {
        return false;
    }
    back->clicked();
    return true;
}

void pushPage(Gtk::Widget& opener, const std::string& name, std::function<std::string()> title,
              const std::function<Gtk::Widget*()>& body) {
    Navigator* navigator = navigatorOf(opener);
    if (navigator == nullptr) {
        return;
    }
    // `body` has to return a widget: the back handler below dereferences it to find the route to
    // close. It captures the content because the page does not exist yet when the handler is made.
    Gtk::Widget* content = body();
    CommonScaffold* page = CommonScaffold::open(
        content, title ? title() : std::string(), {}, [content] { closeRouteOf(*content); }, {},
        nullptr, [title] { return title ? std::optional<std::string>(title()) : std::nullopt; });
    page->set_name(name);
    // The caller does not wait for the push, and its bool result goes unused.
    async::spawn(navigator->push<bool>(page));
}

// Compares the stored title, not the shown one. Setting the same title again therefore keeps the
// installed actions, while a different one clears them even if titleBuilder goes on deciding the
// visible text.
void CommonScaffold::setTitle(std::optional<std::string> title) {
    if (title == options_.title) {
        return;
    }
    options_.title = std::move(title);
    // Another page now: its predecessor's actions must not stay in its bar.
    state_.installed_.clear();
    rebuildActions();
    updateTitle();
}

std::string CommonScaffold::shownTitle() const {
    return resolveTitle(options_.title, options_.titleBuilder);
}

void CommonScaffold::setBackgroundUrl(std::optional<std::string> url) {
    backgroundUrl_ = std::move(url);
    applyLook();
}

void CommonScaffold::setMeshTheme(const MeshTheme& theme) {
    meshTheme_ = theme;
    applyLook();
}

// The values are kept as well as passed on, since the mesh may not exist yet; applyLook hands them
// to a mesh it creates later.
void CommonScaffold::setRoute(bool current, bool animating) {
    route_ = std::make_pair(current, animating);
    if (mesh_) {
        mesh_->setRoute(current, animating);
    }
}

// Worked out afresh on each call from the ambient theme and the options, with nothing cached, so
// layout and drawing cannot disagree after a theme change.
ScaffoldLook CommonScaffold::look() {
    const theme::Theme& theme = ambientTheme(*this);
    return scaffoldLook({theme.brightness == theme::Brightness::dark, options_.plainBackground,
                         backgroundUrl_, options_.backgroundColor});
}

void CommonScaffold::updateTitle() {
    titleLabel_.set_text(shownTitle());
}

void CommonScaffold::rebuildActions() {
    const bool own = !state_.installed_.empty();
    if (own) {
        fillActions(installedActions_, state_.installed_, 4);
    } else {
        // The last page-installed controls are destroyed here, once installed_ no longer lists
        // them.
        clearChildren(installedActions_);
    }
    installedActions_.set_visible(own);
    defaultActions_.set_visible(!own);
}

void CommonScaffold::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Overlay::on_hierarchy_changed(previousToplevel);
    watchSurroundings();
    applyLook();
}

// Old connections are dropped first, so a move to another window or navigator neither doubles the
// handlers nor leaves one on the former navigator. The theme is wired before the early return
// because the first page needs it too.
void CommonScaffold::watchSurroundings() {
    themeChanged_.disconnect();
    routesChanged_.disconnect();
    layersChanged_.disconnect();
    if (theme::StyleSheetInstaller* installer = styleSheetInstallerOf(*this)) {
        // Orb colours and blur change no style sheet; the installer tells of them all the same.
        themeChanged_ = installer->signalChanged().connect([this] { applyLook(); });
    }
    // The first page is told by FirstPageRouteWatch; a pushed page is found among the routes
    // once its push has ended.
    Navigator* navigator = navigatorOf(*this);
    Gtk::Widget* first = navigator != nullptr ? navigator->get_child() : nullptr;
    // Leaves out the first page and any scaffold nested inside it, as well as a scaffold with no
    // navigator.
    if (navigator == nullptr || first == this || (first != nullptr && is_ancestor(*first))) {
        return;
    }
    routesChanged_ = navigator->signalRoutesChanged().connect([this] { followPushedRoute(); });
    if (auto* layers = dynamic_cast<ModalOverlayLayers*>(modalLayersOf(*this))) {
        layersChanged_ = layers->signalOpenChanged().connect([this] { followPushedRoute(); });
    }
    followPushedRoute();
}

void CommonScaffold::followPushedRoute() {
    Navigator* navigator = navigatorOf(*this);
    std::optional<Navigator::PageRoute> route =
        navigator != nullptr ? navigator->pageRouteOf(*this) : std::nullopt;
    // Without a route, as during the push, the last known state stays as it was.
    if (!route) {
        return;
    }
    auto* layers = dynamic_cast<ModalOverlayLayers*>(modalLayersOf(*this));
    const bool covered = layers != nullptr && layers->openCount() > 0;
    // An open dialog or sheet makes the page count as covered: with route->current true and
    // openCount() 1, setRoute gets false for `current`.
    setRoute(route->current && !covered, route->animating);
}

// Safe to repeat: it creates the mesh only when missing and otherwise just updates its theme. The
// mesh theme comes from setMeshTheme if one was given, else from the installer's stored
// properties, else from the primary colour used twice.
void CommonScaffold::applyLook() {
    const ScaffoldLook now = look();
    if (now.mesh) {
        const Argb primary = ambientTheme(*this).colorScheme.primary;
        MeshTheme theme;
        if (meshTheme_) {
            theme = *meshTheme_;
        } else if (theme::StyleSheetInstaller* installer = styleSheetInstallerOf(*this)) {
            theme = storedMeshTheme(installer->props(), primary);
        } else {
            theme.colors = {primary, primary};
        }
        // Set after the choice above, so these two values override whatever the chosen theme
        // carried.
        theme.dark = true;
        theme.pageColor = now.pageColor;
        if (!mesh_) {
            // The mesh takes the filler's place as the overlay's main child, so it always lies
            // under the body and the bar.
            mesh_ = std::make_unique<MeshBackground>(theme);
            mesh_->set_name("common_scaffold_mesh");
            if (route_) {
                mesh_->setRoute(route_->first, route_->second);
            }
            // The overlay has room for one main child, so the filler must leave before the mesh is
            // added. It is a member, not a managed widget, so removal does not destroy it and it
            // can be added again.
            Gtk::Container::remove(filler_);
            add(*mesh_);
            mesh_->show();
        } else {
            mesh_->setTheme(theme);
        }
    } else if (mesh_) {
        // The mesh is taken out of the overlay before it is destroyed, which frees the main place
        // for the filler.
        Gtk::Container::remove(*mesh_);
        mesh_.reset();
        add(filler_);
        filler_.show();
    }
    if (body_ != nullptr) {
        // Works together with SafeAreaBox: either the margin is 56 and the spacer 0, or the margin
        // is 0 and the spacer 56, so wrapped content starts 56 px down in both looks.
        body_->set_margin_top(now.bodyBehindAppBar ? 0 : static_cast<int>(kAppBarHeight));
    }
    queue_draw();
}

void CommonScaffold::on_style_updated() {
    Gtk::Overlay::on_style_updated();
    applyLook();
}

bool CommonScaffold::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    const ScaffoldLook now = look();
    cairo_t* cr = context->cobj();
    // An opaque page under the mesh is painted by the mesh itself, in the same pass as its orbs.
    const bool meshCoversPage =
        mesh_ && now.mesh && now.pageColor && (*now.pageColor >> 24) == 0xFF;
    // The top byte is the alpha: 0xFF112233 gives 0xFF and is left to the mesh, while 0x80112233
    // gives 0x80 and is painted here, before the base class draws the children over it.
    if (now.pageColor && !meshCoversPage) {
        drawing::setSource(cr, *now.pageColor);
        cairo_paint(cr);
    }
    Gtk::Overlay::on_draw(context);
    return false;
}

CommonScaffoldState* commonScaffoldStateOf(Gtk::Widget& widget) {
    for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
        if (auto* scaffold = dynamic_cast<CommonScaffold*>(at)) {
            // The state is a member of the scaffold, so the pointer must not be kept beyond the
            // scaffold's life.
            return &scaffold->state();
        }
    }
    return nullptr;
}

FirstPageRouteWatch::FirstPageRouteWatch(CommonScaffold& page, Navigator& navigator,
                                         ModalOverlayLayers& layers)
    : page_(page), navigator_(navigator), layers_(layers) {
    routes_ = navigator_.signalRoutesChanged().connect([this] { update(); });
    open_ = layers_.signalOpenChanged().connect([this] { update(); });
    // Tells the page its present state at once, without waiting for the first signal.
    update();
}

FirstPageRouteWatch::~FirstPageRouteWatch() {
    routes_.disconnect();
    open_.disconnect();
}

void FirstPageRouteWatch::update() {
    // Both sources are read anew whichever signal fired, so closing a sheet while a pushed page
    // still covers the first one does not make it current.
    page_.setRoute(navigator_.firstPageCurrent() && layers_.openCount() == 0,
                   navigator_.firstPageUncovering());
}

}  // namespace vostrel::widgets
