#pragma once
// SubscriptionPage: the full page of the current subscription over the mesh, with a transparent
// app bar. Its hero card switches profiles (a glass menu of all profiles and the entry to add
// one) and holds the actions menu (update, support, delete) or the updating indicator, and the
// summary line; its settings card holds the exit-route row with the country sheet, the
// full-tunnel switch when the profile offers it, and the entry to servers and groups.
//
// The page reads providers and calls the application controller; it talks to the core only to
// read the profile's parsed configuration (through the global state) and to test delays.
//
// Lifetime: made by openSubscriptionPage as a Gtk::make_managed widget and destroyed when its
// route has gone; work that finishes later touches nothing of it. Main thread only.

#include <gtkmm/box.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/profile.h"
#include "app/pages/screens.h"
#include "app/pages/subscription/gtk/subscription_widgets.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages {

class SubscriptionBody;

class SubscriptionPage : public widgets::CommonScaffold {
  public:
    explicit SubscriptionPage(const ScreenDeps& deps);
    ~SubscriptionPage() override;
    SubscriptionBody& content() { return *content_; }

  private:
    SubscriptionBody* content_;
};

class SubscriptionBody : public Gtk::Box {
  public:
    explicit SubscriptionBody(const ScreenDeps& deps);
    ~SubscriptionBody() override;

    const std::optional<Profile>& profile() const { return profile_; }
    bool busy() const { return busy_; }
    const RouteDataState& route() const { return route_; }
    const std::optional<std::string>& lastTestedExit() const { return lastTestedExit_; }
    PullToRefresh* pullToRefresh() const { return pull_; }
    widgets::LiquidPopupMenu* profileMenu() const { return profileMenu_.get(); }
    widgets::LiquidMoreMenu* actionsMenu() const { return actionsMenu_; }

    // What the rows and items do.
    void openProfileMenu();
    void selectProfile(const std::string& id);
    void showAddProfile();
    void openCountrySheet();
    void pickCountry(const std::string& name, bool isAggregate);
    void setFullTunnel(bool value);
    void deleteProfile();

  private:
    void rebuild(reactive::Ref& ref);
    // Builds the list from what rebuild watched last and the route data.
    void render();
    void loadRoute(const Profile& profile);
    void buildHero(const Profile& profile, const List<Profile>& profiles);
    void buildSettings(const Profile& profile, const ExitTileModel& exit);
    Gtk::Widget* buildExitTile(const ExitTileModel& exit);
    void setBusy(bool busy);
    static async::Future<void> runBusy(async::LifeWatch life, SubscriptionBody* body,
                                       async::Future<void> work);

    // What the list was last built from.
    struct Shown {
        std::optional<Profile> profile;
        List<Profile> profiles;
        ExitTileKind exitKind = ExitTileKind::loading;
        std::string exitTitle;
        std::string selectedName;
        std::optional<std::string> exitName;
        std::optional<std::string> testUrl;
        bool fullTunnelAvailable = false;
        bool operator==(const Shown&) const = default;
    };

    ScreenDeps deps_;
    std::optional<Shown> shown_;
    PullToRefresh* pull_ = nullptr;
    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Widget* empty_ = nullptr;
    std::optional<Profile> profile_;
    List<Profile> profiles_;
    List<Group> groups_;
    // Title and trailing views of the tiles, which the tiles show but do not own.
    std::vector<std::unique_ptr<Gtk::Widget>> tileParts_;
    Gtk::Widget* switcherTrigger_ = nullptr;
    RouteDataState route_;
    // What the route was loaded for: the profile id, its last update and its header count.
    std::optional<std::string> routeKey_;
    std::uint64_t routeGeneration_ = 0;
    ExitTileModel exit_;
    std::optional<std::string> lastTestedExit_;
    bool busy_ = false;
    std::unique_ptr<widgets::LiquidPopupMenu> profileMenu_;
    widgets::LiquidMoreMenu* actionsMenu_ = nullptr;
    widgets::ActivateBox* settingsInput_ = nullptr;
    async::Lifeline lifeline_;
};

// Refreshes one subscription: marks it updating, awaits the controller's update and, on a
// failure, logs it, clears the mark and shows the error dialog while `context` still exists.
// Never fails.
async::Future<void> refreshProfile(Gtk::Widget& context, const ScreenDeps& deps, Profile profile);

}  // namespace vostrel::pages
