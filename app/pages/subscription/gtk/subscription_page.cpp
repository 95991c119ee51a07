/*
 * Builds the subscription page: a hero card for the shown profile with its switcher and actions,
 * and a settings card with exit, full tunnel and servers. Provider changes enter through rebuild,
 * which stores the state, starts a route load if needed and calls render; a finished load calls
 * render too. render compares a snapshot of what is visible with the previous one and rebuilds all
 * tiles only when they differ. Settings changes go to the controller under a busy flag that locks
 * the card, while refreshes run as a coroutine that holds a life watch on the widget that asked.
 */
#include "app/pages/subscription/gtk/subscription_page.h"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/common/datetime_ext.h"
#include "app/common/error_mapper.h"
#include "app/common/print.h"
#include "app/common/proxy_pin.h"
#include "app/common/string_ext.h"
#include "app/common/system.h"
#include "app/common/work_mode_patch.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/subscription/delay_test.h"
#include "app/pages/subscription/gtk/country_sheet.h"
#include "app/pages/subscription/gtk/rules_proxies_view.h"
#include "app/ports/dialog_host.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "app/widgets/scaffold_model.h"
#include "platform/async/worker.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

using async::Future;

namespace {

const AppLocalizations& subTexts() {
    return AppLocalizations::current();
}

// Where the hero card's top-left corner lies on the page: 16 from the left, 56 + 8 below the
// top inset.
constexpr double kSubAnchorX = 16;
constexpr double kSubAnchorY = 64;
constexpr drawing::Argb kSubBackground = 0xFF030305;

// Profile names may arrive base64-encoded, so the decoder is handed in and the same text appears
// in the hero and in the menu.
std::string subServiceName(const Profile& profile) {
    return ProfileExtension::serviceName(
        profile, [](const std::string& text) { return decodeMaybeBase64(text); });
}

// Identifies the configuration a route was read from: id, time of the last update and number of
// provider headers. A profile "p1" that was never updated and has no headers gives "p1|-|0"; its
// first update changes the middle part and so causes a new load.
std::string subRouteKey(const Profile& profile) {
    return profile.id + "|" +
           (profile.lastUpdateDate ? std::to_string(profile.lastUpdateDate->microsecondsSinceEpoch)
                                   : std::string("-")) +
           "|" + std::to_string(profile.providerHeaders.size());
}

// Read without watching, because render also runs outside the binding. rebuild watches the
// selected map, which is what brings a changed selection here.
std::string subSelection(reactive::Container& ref, const std::string& groupName) {
    return ref.read(providers::getProxyNameProvider(groupName)).value_or(std::string());
}

// Runs on a worker, so it works on its own copy of the configuration and touches no widget and no
// page state.
RouteData subRouteOf(Json config) {
    RouteData data;
    data.fullTunnelAvailable = fullTunnelAvailable(config);
    data.routerName = detectPrimaryRouter(config);
    return data;
}

// The id is taken by value, since a coroutine's parameters must outlast the caller's statement.
// `ports` is a bare pointer and has to live until the read is done.
Future<RouteData> subReadRoute(ScreenPorts* ports, std::string profileId) {
    Future<Json> reading = ports->profileConfig(std::move(profileId));
    Json config = co_await std::move(reading);
    // Ten thousand proxies take longer than a frame to walk: a worker reads the route, owning the
    // configuration.
    Future<RouteData> walking = async::runInBackground(subRouteOf, std::move(config));
    RouteData data = co_await std::move(walking);
    co_return data;
}

}  // namespace

// ---- the page ----

SubscriptionPage::SubscriptionPage(const ScreenDeps& deps)
    : widgets::CommonScaffold([&deps] { return Gtk::make_managed<SubscriptionBody>(deps); }(),
                              [] {
                                  widgets::CommonScaffoldOptions options;
                                  // A function and not a string, so the title is looked up in the
                                  // current language whenever it is asked for.
                                  options.titleBuilder = [] {
                                      return std::optional<std::string>(subTexts().subscription());
                                  };
                                  options.backgroundColor = kSubBackground;
                                  auto* back = Gtk::make_managed<widgets::BareButton>();
                                  back->set_name("subscription_back");
                                  back->set_size_request(40, 40);
                                  back->add(*Gtk::make_managed<widgets::IconView>(
                                      "arrow-left", 24, &theme::ColorScheme::onSurface));
                                  // Capturing the button in its own handler is sound because the
                                  // button owns that handler; it serves to find the route to
                                  // close.
                                  back->setOnTap([back] { widgets::closeRouteOf(*back); });
                                  back->show_all();
                                  options.leading = back;
                                  return options;
                              }()),
      content_(static_cast<SubscriptionBody*>(body())) {
    set_name("subscription_page");
}

SubscriptionPage::~SubscriptionPage() = default;

// ---- the body ----

SubscriptionBody::SubscriptionBody(const ScreenDeps& deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(deps) {
    set_name("subscription_body");
    // The margins of 16 and 64 match kSubAnchorX and kSubAnchorY, which tell the opening zoom
    // where the hero card sits. Move one and the other has to move too.
    list_.set_margin_start(16);
    list_.set_margin_end(16);
    list_.set_margin_top(64);
    list_.set_margin_bottom(32);
    pull_ = Gtk::make_managed<PullToRefresh>(list_, 56);
    pack_start(*pull_, Gtk::PACK_EXPAND_WIDGET);
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { rebuild(ref); });
    show_all();
}

SubscriptionBody::~SubscriptionBody() {
    // First the lifeline, so no late completion renders into a page being taken down; then the
    // menu, which is attached to a trigger inside the list deleted below.
    lifeline_.revoke();
    profileMenu_.reset();
    // The tiles go before the parts they show.
    for (Gtk::Widget* child : list_.get_children()) {
        delete child;
    }
    tileParts_.clear();
}

void SubscriptionBody::rebuild(reactive::Ref& ref) {
    const ProfilesSelectorState selector = ref.watch(providers::profilesSelectorStateProvider);
    groups_ = ref.watch(providers::groupsProvider);
    // The router group's selection lives in the current profile's selected map.
    ref.watch(providers::selectedMapProvider);
    profiles_ = selector.profiles;
    profile_ = shownProfile(selector);
    if (profile_) {
        // Comes before render, so that a newly chosen profile is already marked as loading when
        // the exit tile is worked out.
        loadRoute(*profile_);
    }
    render();
}

void SubscriptionBody::render() {
    // The list is built again only when what it shows changed: groups the core reports anew,
    // or another profile's update, leave an open menu open.
    reactive::Container& watched = deps_.ref;
    ExitTileModel exit;
    if (profile_) {
        exit = exitTileModel(route_, groups_, [&watched](const std::string& name) {
            return subSelection(watched, name);
        });
    }
    // The snapshot must hold every value that the tiles are drawn from; one left out would change
    // without the page showing it. Delays are absent because the badge follows them by itself.
    Shown now;
    now.profile = profile_;
    now.profiles = profiles_;
    now.exitKind = exit.kind;
    now.exitTitle = exit.title;
    now.selectedName = exit.selectedName;
    if (exit.exitProxy) {
        now.exitName = exit.exitProxy->name;
    }
    if (exit.group) {
        now.testUrl = exit.group->testUrl;
    }
    now.fullTunnelAvailable = route_.value && route_.value->fullTunnelAvailable;
    if (shown_ && *shown_ == now) {
        return;
    }
    shown_ = now;
    // The menu hangs on the switcher's trigger and has to go before it. The plain pointers are
    // cleared as well, because their widgets are deleted in the loop below and setBusy and
    // openProfileMenu test them for null.
    profileMenu_.reset();
    actionsMenu_ = nullptr;
    settingsInput_ = nullptr;
    switcherTrigger_ = nullptr;
    for (Gtk::Widget* child : list_.get_children()) {
        delete child;
    }
    // After the tiles that showed them.
    tileParts_.clear();
    empty_ = nullptr;
    if (!profile_) {
        // Without a profile there is nothing to refresh, so the handler of the previous profile is
        // taken away.
        pull_->setOnRefresh({});
        auto* status = Gtk::make_managed<widgets::ThemedLabel>(
            subTexts().nullProfileDesc(), "body-large", &theme::ColorScheme::onSurfaceVariant);
        status->set_name("null_status");
        status->set_line_wrap(true);
        status->set_justify(Gtk::JUSTIFY_CENTER);
        status->set_margin_top(120);
        empty_ = status;
        list_.pack_start(*status, Gtk::PACK_SHRINK);
        list_.show_all();
        return;
    }
    // The pull handler and the tiles work with a copy, as profile_ is replaced on each rebuild.
    const Profile shown = *profile_;
    pull_->setOnRefresh([this, shown] { return refreshProfile(*this, deps_, shown); });

    // Kept beyond this call because openCountrySheet reads it when the exit tile is tapped later.
    exit_ = exit;
    buildHero(shown, profiles_);
    auto* gap = Gtk::make_managed<Gtk::Box>();
    gap->set_size_request(-1, 12);
    list_.pack_start(*gap, Gtk::PACK_SHRINK);
    buildSettings(shown, exit_);
    list_.show_all();

    // Each newly shown exit proxy is tested once while the page lives.
    if (exit_.kind == ExitTileKind::ready && exit_.exitProxy &&
        exit_.exitProxy->name != lastTestedExit_) {
        // Only the latest name is remembered: a rebuild that still shows A tests nothing, but
        // going from A to B and back tests A again.
        lastTestedExit_ = exit_.exitProxy->name;
        // Copied out of exit_, which another render may replace before the next frame.
        const Proxy proxy = *exit_.exitProxy;
        const std::optional<std::string> testUrl = exit_.group->testUrl;
        auto run = lifeline_.guard([this, proxy, testUrl] {
            if (std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_)) {
                async::spawn(delayTest(*testing, {proxy}, testUrl));
            }
        });
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(run);
        } else {
            run();
        }
    }
}

void SubscriptionBody::loadRoute(const Profile& profile) {
    const std::string key = subRouteKey(profile);
    // Most rebuilds end here, such as those caused by a new selection, so the configuration is not
    // read again for them. Since the key is stored before the result is known, a failed load is
    // also not repeated until the key changes.
    if (routeKey_ == key) {
        return;
    }
    routeKey_ = key;
    // The last value stays shown while the next one loads.
    route_.isLoading = true;
    // Numbers the loads. If load 1 finishes after load 2 has begun, its number no longer matches
    // and its result is dropped, so a slow read cannot overwrite the route of the newer profile.
    const std::uint64_t generation = ++routeGeneration_;
    // An exception thrown before there is a future becomes a failed future, so both kinds of
    // failure reach the one handler below.
    Future<RouteData> reading = [&] {
        try {
            return subReadRoute(&deps_.ports, profile.id);
        } catch (...) {
            return Future<RouteData>::failed(std::current_exception());
        }
    }();
    reading.onComplete([this, life = lifeline_.watch(), reading, generation] {
        // The life check has to come first: routeGeneration_ belongs to the page and may be read
        // only while the page exists.
        if (!life.alive() || routeGeneration_ != generation) {
            return;
        }
        SubscriptionBody& body = *this;
        body.route_.isLoading = false;
        if (reading.hasValue()) {
            body.route_.value = reading.value();
            body.route_.hasError = false;
        } else {
            // A failure also drops the previous value, so the full tunnel row, which needs a
            // value, disappears instead of showing another configuration's state.
            body.route_.value.reset();
            body.route_.hasError = true;
            body.deps_.ports.log("[subscription] route data failed: " +
                                 async::errorMessage(reading.error()));
        }
        // No provider changed, so no binding would run; the page has to be drawn from here.
        body.render();
    });
}

// ---- hero card ----

void SubscriptionBody::buildHero(const Profile& profile, const List<Profile>& profiles) {
    (void)profiles;
    auto* card = Gtk::make_managed<widgets::LiquidCard>();
    card->set_name("subscription_hero");
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_margin_start(16);
    column->set_margin_top(12);
    column->set_margin_end(8);
    column->set_margin_bottom(16);
    // The provider's logo, faint and in the accent colour, behind the hero's content.
    card->add(*buildSubscriptionCardLogo(deps_, profile, *column));

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    column->pack_start(*row, Gtk::PACK_SHRINK);

    // The profile switcher's trigger: the service name and a down chevron.
    auto* trigger = Gtk::make_managed<widgets::BareButton>([this] { openProfileMenu(); });
    trigger->set_name("profile_switcher");
    trigger->set_hexpand(true);
    auto* triggerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* name =
        lineLabel(subServiceName(profile), "headline-small", &theme::ColorScheme::onSurface);
    // Its whole width when it fits, ellipsised when it does not.
    name->set_hexpand(false);
    name->set_max_width_chars(-1);
    triggerRow->pack_start(*name, Gtk::PACK_SHRINK);
    auto* chevron =
        Gtk::make_managed<widgets::IconView>("chevron-down", 18, &theme::ColorScheme::onSurface);
    chevron->set_size_request(18, 18);
    triggerRow->pack_start(*chevron, Gtk::PACK_SHRINK);
    trigger->add(*triggerRow);
    row->pack_start(*trigger, Gtk::PACK_EXPAND_WIDGET);
    // Valid until the next render, which clears it before deleting the tiles.
    switcherTrigger_ = trigger;

    // The actions menu, or the updating indicator while the profile updates.
    auto* side = Gtk::make_managed<widgets::FadeThroughBox>(1.0F, 0.5F);
    // subRefresh sets this flag on the stored profile; the changed profile then makes render
    // rebuild the hero with the indicator in place of the menu.
    if (profile.isUpdating) {
        auto* updating = Gtk::make_managed<widgets::LiquidUpdatingIndicator>();
        updating->set_name("profile_updating");
        side->setChild(*updating);
    } else {
        std::vector<std::unique_ptr<Gtk::Widget>> items;
        // The menu's callbacks run long after this call, when the `profile` reference may no
        // longer be good.
        const Profile held = profile;
        widgets::LiquidMenuItemOptions update;
        update.icon = "refresh-cw";
        // A profile that was never updated gets the item without a subtitle.
        if (profile.lastUpdateDate) {
            update.subtitle =
                updatedSubtitle(subTexts().updated(),
                                DateTimeExtension::lastUpdateTimeDesc(*profile.lastUpdateDate));
        }
        items.push_back(widgets::liquidMenuItem(
            *this, [this, held] { async::spawn(refreshProfile(*this, deps_, held)); },
            subTexts().update(), update));
        items.back()->set_name("menu_update");
        if (std::optional<std::string> url = supportUrl(profile)) {
            widgets::LiquidMenuItemOptions support;
            support.icon = supportIsMessenger(*url) ? "send" : "headset";
            // This callback holds only the ports and its own copy of the link, so it does not need
            // the page.
            ScreenPorts* ports = &deps_.ports;
            const std::string link = *url;
            items.push_back(widgets::liquidMenuItem(
                *this, [ports, link] { async::spawn(ports->openUrl(link)); }, subTexts().support(),
                support));
            items.back()->set_name("menu_support");
        }
        widgets::LiquidMenuItemOptions remove;
        remove.icon = "trash-2";
        remove.isDestructive = true;
        items.push_back(widgets::liquidMenuItem(
            *this, [this] { deleteProfile(); }, subTexts().delete_(), remove));
        items.back()->set_name("menu_delete");
        auto* menu = Gtk::make_managed<widgets::LiquidMoreMenu>(std::move(items));
        menu->set_name("profile_actions");
        actionsMenu_ = menu;
        side->setChild(*menu);
    }
    row->pack_start(*side, Gtk::PACK_SHRINK);

    SummaryTexts texts{subTexts().trafficUnlimited(), subTexts().subscriptionUnlimited(),
                       [](const std::string& date) { return subTexts().validUntil(date); }};
    // No line is added when there is nothing to summarise, so the card is shorter and not left
    // with a gap.
    if (std::optional<std::string> summary = subscriptionSummary(profile.subscriptionInfo, texts)) {
        auto* line = lineLabel(*summary, "body-medium", &theme::ColorScheme::onSurfaceVariant);
        line->set_name("subscription_summary");
        line->set_margin_top(8);
        column->pack_start(*line, Gtk::PACK_SHRINK);
    }
    list_.pack_start(*card, Gtk::PACK_SHRINK);
}

void SubscriptionBody::openProfileMenu() {
    // Both can be missing: after a render without a profile there is no trigger to attach the menu
    // to.
    if (!profile_ || switcherTrigger_ == nullptr) {
        return;
    }
    std::vector<std::unique_ptr<Gtk::Widget>> items;
    for (const Profile& each : profiles_) {
        widgets::LiquidMenuItemOptions options;
        // Compared by id, because two profiles may carry the same service name.
        options.isSelected = each.id == profile_->id;
        const std::string id = each.id;
        items.push_back(widgets::liquidMenuItem(
            *this, [this, id] { selectProfile(id); }, subServiceName(each), options));
        items.back()->set_name(options.isSelected ? "profile_item_selected" : "profile_item");
    }
    widgets::LiquidMenuItemOptions add;
    add.icon = "plus";
    items.push_back(widgets::liquidMenuItem(
        *this, [this] { showAddProfile(); }, subTexts().addSubscription(), add));
    items.back()->set_name("profile_item_add");
    // The assignment destroys a menu opened earlier. The menu refers to the trigger, which is why
    // render resets it before deleting the tiles.
    profileMenu_ =
        std::make_unique<widgets::LiquidPopupMenu>(*switcherTrigger_, std::move(items), 280);
    profileMenu_->open();
}

void SubscriptionBody::selectProfile(const std::string& id) {
    // Only the provider is written; profile_ and the tiles are left for rebuild to change.
    deps_.ref.read(providers::currentProfileIdProvider.notifier()).setState(id);
}

void SubscriptionBody::showAddProfile() {
    ScreenDeps deps = deps_;
    Gtk::Widget* opener = this;
    async::spawn(
        widgets::showExtend<bool>(*this, [deps, opener](widgets::SheetType type) -> Gtk::Widget* {
            widgets::AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title = subTexts().addProfile();
            // The list does not pad itself: below the page's app bar, not under it.
            options.body = widgets::safeArea(buildAddProfileList(deps, opener));
            return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
        }));
}

void SubscriptionBody::deleteProfile() {
    if (!profile_) {
        return;
    }
    MessageRequest request;
    request.title = subTexts().tip();
    request.text = subTexts().deleteTip(subTexts().profile());
    request.cancelable = true;
    AppController* controller = &deps_.controller;
    // Taken when the question is asked, so switching profiles while the dialog is open does not
    // change which one is deleted.
    const std::string id = profile_->id;
    Future<std::optional<bool>> asking = deps_.ports.showMessage(std::move(request));
    // The callback captures the controller and the controller's own life watch, not the page, so a
    // confirmed deletion goes through even if the page was closed meanwhile.
    asking.onComplete([asking, controller, life = controller->lifeline().watch(), id] {
        // Only an explicit yes goes on: a failed dialog, an empty answer and a no all end here.
        if (!asking.hasValue() || asking.value() != std::optional<bool>(true) || !life.alive()) {
            return;
        }
        async::spawn(controller->deleteProfile(id));
    });
}

// ---- settings card ----

Gtk::Widget* SubscriptionBody::buildExitTile(const ExitTileModel& exit) {
    std::string title;
    Gtk::Widget* trailing = nullptr;
    std::function<void()> onTap;
    switch (exit.kind) {
        case ExitTileKind::error:
            title = subTexts().genericErrorMessage();
            break;
        case ExitTileKind::loading: {
            title = subTexts().loadingEllipsis();
            auto spinner = std::make_unique<widgets::Spinner>();
            spinner->set_size_request(16, 16);
            spinner->set_name("exit_loading");
            trailing = spinner.get();
            // The tile gets only a pointer; tileParts_ owns the widget. That is why render deletes
            // the tiles first and clears tileParts_ after them.
            tileParts_.push_back(std::move(spinner));
            break;
        }
        case ExitTileKind::undetected:
            title = subTexts().routeUndetected();
            break;
        case ExitTileKind::ready: {
            title = exit.title;
            auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            if (exit.exitProxy) {
                // The badge takes its test URL from exit.group, so a model that names an exit
                // proxy must also carry its group.
                box->pack_start(
                    *watchedDelayBadge(deps_.ref, exit.exitProxy->name, exit.group->testUrl),
                    Gtk::PACK_SHRINK);
            }
            box->pack_start(*Gtk::make_managed<widgets::LiquidChevron>(), Gtk::PACK_SHRINK);
            trailing = box.get();
            tileParts_.push_back(std::move(box));
            // Set for this kind alone: in the other states the tile has an empty tap handler, as
            // there is no group to choose from.
            onTap = [this] { openCountrySheet(); };
            break;
        }
    }
    auto label = std::make_unique<widgets::ThemedLabel>(title, "body-large",
                                                        &theme::ColorScheme::onSurface, true);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    // Together with the ellipsis this keeps the natural width tiny, so a long title is shortened
    // to the space the tile gives it instead of widening the page.
    label->set_max_width_chars(1);
    label->set_name("exit_title");
    Gtk::Widget& titleRef = *label;
    tileParts_.push_back(std::move(label));
    auto* tile = Gtk::make_managed<widgets::LiquidTile>("globe", titleRef, trailing, onTap);
    if (exit.kind == ExitTileKind::ready) {
        tile->set_name("pv_exit");
    } else {
        tile->set_name("exit_tile");
    }
    return tile;
}

void SubscriptionBody::buildSettings(const Profile& profile, const ExitTileModel& exit) {
    auto* card = Gtk::make_managed<widgets::LiquidCard>();
    card->set_name("subscription_settings");
    // Takes the current flag, so a card rebuilt while a change is still running starts out locked.
    auto* input = Gtk::make_managed<widgets::ActivateBox>(!busy_);
    settingsInput_ = input;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    input->add(*column);
    card->add(*input);

    column->pack_start(*buildExitTile(exit), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<widgets::LiquidHairline>(52), Gtk::PACK_SHRINK);

    // The same condition fills fullTunnelAvailable in render's snapshot; the two have to stay
    // alike, or this row would not appear or vanish when the route changes.
    if (route_.value && route_.value->fullTunnelAvailable) {
        auto label = std::make_unique<widgets::ThemedLabel>(
            subTexts().fullTunnelTitle(), "body-large", &theme::ColorScheme::onSurface, true);
        label->set_xalign(0);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_max_width_chars(1);
        auto toggle = std::make_unique<Gtk::Switch>();
        toggle->set_name("full_tunnel_switch");
        toggle->set_active(profile.fullTunnel);
        // The trailing `false` connects the handler ahead of GTK's default one; only from there
        // can returning true stop the default from changing the state.
        toggle->signal_state_set().connect(
            [this](bool next) {
                setFullTunnel(next);
                // The switch follows the stored profile, not the press.
                return true;
            },
            false);
        // A tap on the tile asks for the opposite of what was drawn: with the tunnel on, it
        // requests off. Once the stored profile changes, a rebuild makes a new tile with the new
        // value.
        const bool current = profile.fullTunnel;
        auto* tile = Gtk::make_managed<widgets::LiquidTile>(
            "shield", *label, toggle.get(), [this, current] { setFullTunnel(!current); });
        tile->set_name("pv_tunnel");
        // Moving the unique_ptr hands over ownership but leaves the widget at its address, so the
        // references the tile already holds stay good.
        tileParts_.push_back(std::move(label));
        tileParts_.push_back(std::move(toggle));
        column->pack_start(*tile, Gtk::PACK_SHRINK);
        column->pack_start(*Gtk::make_managed<widgets::LiquidHairline>(52), Gtk::PACK_SHRINK);
    }

    auto label = std::make_unique<widgets::ThemedLabel>(subTexts().serversAndGroups(), "body-large",
                                                        &theme::ColorScheme::onSurface, true);
    label->set_xalign(0);
    auto chevron = std::make_unique<widgets::LiquidChevron>();
    auto* servers = Gtk::make_managed<widgets::LiquidTile>(
        "server", *label, chevron.get(), [this] { openServersAndGroups(*this, deps_); });
    servers->set_name("servers_and_groups");
    tileParts_.push_back(std::move(label));
    tileParts_.push_back(std::move(chevron));
    column->pack_start(*servers, Gtk::PACK_SHRINK);
    list_.pack_start(*card, Gtk::PACK_SHRINK);
}

// ---- the country sheet ----

void SubscriptionBody::openCountrySheet() {
    // Looked at again on the tap, because the sheet needs a router group and exit_ has one only in
    // some states.
    if (exit_.kind != ExitTileKind::ready || !exit_.group) {
        return;
    }
    widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    const std::string router = exit_.group->name;
    const std::string selected = exit_.selectedName;
    ScreenDeps deps = deps_;
    const async::LifeWatch life = lifeline_.watch();
    const int height = windowHeightOf(*this);
    widgets::SheetProps props;
    props.isScrollControlled = true;
    async::spawn(layers->showSheet<bool>(
        [this, deps, router, selected, life, height](widgets::SheetType type) -> Gtk::Widget* {
            // The sheet lives in the window's modal layers and not in this page, so a pick first
            // checks that the page still exists.
            auto select = [this, life](const std::string& name, bool isAggregate) {
                if (life.alive()) {
                    pickCountry(name, isAggregate);
                }
            };
            widgets::AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title = subTexts().workModeCountry();
            options.body =
                Gtk::make_managed<SubscriptionCountrySheet>(deps, router, selected, select, height);
            return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
        },
        props));
}

void SubscriptionBody::pickCountry(const std::string& name, bool isAggregate) {
    AppController* controller = &deps_.controller;
    const CountryPick pick = countryPick(name, isAggregate);
    // Locks the settings card before the work starts; runBusy releases it when the work ends,
    // whether it succeeded or failed.
    setBusy(true);
    Future<void> applying = controller->applyWorkMode(
        pick.mode, name, std::optional<std::optional<std::string>>(pick.staticCountry));
    async::spawn(runBusy(lifeline_.watch(), this, std::move(applying)));
}

void SubscriptionBody::setFullTunnel(bool value) {
    AppController* controller = &deps_.controller;
    // The switch and the tile both lead here, so a second request made while one is running is
    // dropped.
    if (busy_) {
        return;
    }
    setBusy(true);
    Future<void> applying = controller->setFullTunnel(value);
    async::spawn(runBusy(lifeline_.watch(), this, std::move(applying)));
}

void SubscriptionBody::setBusy(bool busy) {
    // The flag is kept even when there is no settings card; the next one built takes its state
    // from it.
    busy_ = busy;
    if (settingsInput_ != nullptr) {
        settingsInput_->setActive(!busy);
    }
}

// `body` is a bare pointer and may be used only while `life` is alive, as the page can close
// during the await. `work` is held by value so that it lasts as long as the coroutine.
Future<void> SubscriptionBody::runBusy(async::LifeWatch life, SubscriptionBody* body,
                                       Future<void> work) {
    std::exception_ptr failure;
    try {
        co_await work;
    } catch (...) {
        // Held back so that the card is unlocked on failure too, before the error is passed on.
        failure = std::current_exception();
    }
    if (life.alive()) {
        body->setBusy(false);
    }
    // What still fails here goes to the process-wide handler; the controller rolled back.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- operations ----

namespace {

// All parameters are by value, because the coroutine goes on after refreshProfile has returned and
// its references may have ended.
Future<void> subRefresh(ScreenDeps deps, async::LifeWatch context, Profile profile) {
    AppController* controller = &deps.controller;
    // The sound port is optional; without it the refresh goes on silently.
    if (UiCuePort* cues = deps.ports.desktop().cues) {
        cues->playUiSound(VostrelSoundCue::subscriptionRefresh);
    }
    const std::string id = profile.id;
    // The flag is set on a copy of the profile as stored now, not of the one passed in, so other
    // fields changed since then are kept.
    controller->updateProfileById(id, [](const Profile& current) {
        Profile next = current;
        next.isUpdating = true;
        return next;
    });
    std::exception_ptr failure;
    try {
        Future<void> updating = controller->updateProfile(profile);
        co_await updating;
    } catch (...) {
        // The failure is dealt with below and not thrown on, so whoever awaits the refresh, such
        // as the pull, sees it end normally.
        failure = std::current_exception();
    }
    // Only the failure path resets isUpdating here; after success the profile stays as
    // updateProfile left it.
    if (!failure) {
        co_return;
    }
    const std::string text = async::errorMessage(failure);
    deps.ports.log(text);
    // Done before the life check, so the stored profile leaves the updating state even when the
    // widget that asked is gone.
    controller->updateProfileById(id, [](const Profile& current) {
        Profile next = current;
        next.isUpdating = false;
        return next;
    });
    // The failure has been logged by now; the dialog is shown only while the asking widget still
    // exists.
    if (context.alive()) {
        std::string message = refreshErrorText(profile, ErrorMapper::mapError(text),
                                               subTexts().genericErrorMessage());
        // Catches only an exception thrown by the call itself, for example when no dialog can be
        // shown; it is logged so that a failed report does not turn into a failed refresh.
        try {
            async::spawn(deps.ports.showErrorMessage(std::move(message), subTexts().errorTitle(),
                                                     std::string("profile-update")));
        } catch (const std::exception& e) {
            deps.ports.log(std::string("[subscription] no error dialog: ") + e.what());
        }
    }
}

}  // namespace

// Turns the widget into a life watch before the coroutine starts, so the widget itself is never
// touched later.
Future<void> refreshProfile(Gtk::Widget& context, const ScreenDeps& deps, Profile profile) {
    return subRefresh(deps, widgetLifeWatch(context), std::move(profile));
}

// ---- entries ----

void openSubscriptionPage(Gtk::Widget& opener, const ScreenDeps& deps) {
    widgets::Navigator* navigator = widgets::navigatorOf(opener);
    if (navigator == nullptr) {
        return;
    }
    auto* page = Gtk::make_managed<SubscriptionPage>(deps);
    Gtk::Widget* from = &opener;
    widgets::Navigator* area = navigator;
    // Measured when the navigator asks and not in advance. If the opener has no rectangle in the
    // navigator's area, there is no zoom source.
    auto source = [from, area]() -> std::optional<animation::ZoomSource> {
        std::optional<drawing::Rect> rect = widgets::zoomSourceRectOf(*from, *area);
        if (!rect) {
            return std::nullopt;
        }
        return animation::ZoomSource{*rect, kSubAnchorX, kSubAnchorY};
    };
    async::spawn(navigator->push<bool>(page, source));
}

void refreshProfiles(Gtk::Widget& context, const ScreenDeps& deps) {
    std::optional<Profile> profile = deps.ref.read(providers::currentProfileProvider);
    // With no current profile the request is quietly ignored.
    if (!profile) {
        return;
    }
    async::spawn(refreshProfile(context, deps, std::move(*profile)));
}

Gtk::Widget* buildDelayBadge(std::optional<int> delayMs, DelayBadgeShape shape) {
    // Widened to 64 bits with "no delay" kept apart from a delay of 0: an empty value stays empty.
    return Gtk::make_managed<DelayBadge>(
        delayMs ? std::optional<std::int64_t>(*delayMs) : std::nullopt, false, shape);
}

}  // namespace vostrel::pages
