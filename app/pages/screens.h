#pragma once
// The screens beyond the home page and the calls by which one screen reaches another. Each screen
// folder defines its own entries; a screen opens another only through these, so the folders do
// not include each other's views.
//
// - dashboard/: the dashboard page of the home page's page view, with its cards and glass menu.
// - subscription/: the subscription page with its groups and proxy selector, and the delay badge
//   that the dashboard's server card shares.
// - tools/: the settings hub and the settings pages pushed from its rows (basic configuration,
//   general, network, DNS, application).
// - theme/, developer/, about/: the theme page, the developer page, the about page and the
//   manual app-update check.
//
// A screen reaches three things: the providers (through the container), the application controller
// for every operation, and ScreenPorts for dialogs, desktop effects and the platform's facts.
//
// Lifetime: every entry builds managed widgets; `ScreenDeps` refers to objects that outlive every
// screen (the container, the controller and the ports). Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/ports/handoff_server_port.h"

namespace Gtk {
class Widget;
}

namespace vostrel {
namespace async {
template <class T>
class Future;
}
class AppController;
class AppUpdateProviders;
class ScreenPorts;
struct Profile;
namespace reactive {
class Container;
}
}  // namespace vostrel

namespace vostrel::pages {

// Fetches an image named by a subscription header through the client's HTTP layer (its
// time-outs, at most 5 MiB, http and https only) and calls `done` once with the bytes, or with
// none on any failure. `done` may come after the asking widget is gone.
using ImageFetch = std::function<void(std::string url,
                                      std::function<void(std::optional<std::string> bytes)> done)>;

struct ScreenDeps {
    reactive::Container& ref;
    // Every operation (profiles, proxies, delays, the connection, pages, clearing data).
    AppController& controller;
    // Dialogs and notices, desktop effects, the platform's facts, the clock and the log.
    ScreenPorts& ports;
    // Runs a callback once after the next frame has been painted; empty: at once.
    std::function<void(std::function<void()>)> afterNextFrame;
    // The dashboard's header images; empty: not offered.
    ImageFetch fetchImage{};
    // The root's app-update notifier (the manual update check and the update sheet); null where
    // the root has none, and the check then does nothing.
    AppUpdateProviders* appUpdate = nullptr;
};

// The dashboard page (the view named "DashboardView"). dashboard/
Gtk::Widget* buildDashboardView(const ScreenDeps& deps);

// The settings hub's list (the view named "ToolsView"), without a scaffold. tools/
Gtk::Widget* buildToolsView(const ScreenDeps& deps);
// One row of the Network page, as the page shows it; the dashboard's quick-option sheets show
// the same rows. tools/
enum class NetworkRow { systemProxy, bypassDomain, tun, tunStack };
Gtk::Widget* buildNetworkRow(const ScreenDeps& deps, NetworkRow row);
// What a TUN switch does when the user flips it: stores the setting, and turned on, lets the
// administrator question that was refused in this run be asked again. tools/
void switchTun(const ScreenDeps& deps, bool enable);

// The add-profile sheet over the window of `opener`: the start button's, when there is no profile
// yet; its list does not offer the phone hand-off. profiles/
void openAddProfileSheet(Gtk::Widget& opener, AppController& controller, ScreenPorts& ports);
// The add-profile list for a sheet of the subscription page; on a television build (the ports'
// facts) it offers the phone hand-off, whose dialog opens from `opener`. profiles/
Gtk::Widget* buildAddProfileList(const ScreenDeps& deps, Gtk::Widget* opener);
// The phone hand-off of a television build: the dialog that serves it (on servers `makeServer`
// makes) over `context`, answering with the link it received, or with none when it closed
// without one. subscription/
async::Future<std::optional<std::string>> receiveProfileFromPhone(Gtk::Widget& context,
                                                                  HandoffServerFactory makeServer);

// Pushes the subscription page from `opener`. subscription/
void openSubscriptionPage(Gtk::Widget& opener, const ScreenDeps& deps);
// Refreshes the current profile's subscription (marked updating meanwhile) and shows the error
// dialog on failure while `context` still exists; the dashboard's menu and pull-to-refresh share
// it. subscription/
void refreshProfiles(Gtk::Widget& context, const ScreenDeps& deps);
// The delay badge of a proxy: its text and tone follow the delay (none or 0: no badge, taking no
// space). A pill sized by its text, or a tile of 56 x 38 with a border. subscription/
enum class DelayBadgeShape { pill, tile };
Gtk::Widget* buildDelayBadge(std::optional<int> delayMs,
                             DelayBadgeShape shape = DelayBadgeShape::pill);
// `content` in a box that paints, beneath it, the faint accent-keyed copy of the provider's logo
// ("pumvale-logo" of `profile`, when the applySubscriptionLogo setting is on), feathered toward
// every edge and faded in once it has loaded. The box takes no input of its own. dashboard/
Gtk::Widget* buildSubscriptionCardLogo(const ScreenDeps& deps, const Profile& profile,
                                       Gtk::Widget& content);
// Opens the sheet of all groups and their proxies over the window of `opener`. subscription/
void openServersAndGroups(Gtk::Widget& opener, const ScreenDeps& deps);

// Pushes the theme page, the developer page and the about page from a row. theme/, developer/,
// about/
void openThemePage(Gtk::Widget& opener, const ScreenDeps& deps);
void openDeveloperPage(Gtk::Widget& opener, const ScreenDeps& deps);
void openAboutPage(Gtk::Widget& opener, const ScreenDeps& deps);
// The manual app-update check of the tools page's update row (a loading run, then the update
// sheet or a notice). about/
void checkAppUpdateManually(Gtk::Widget& context, const ScreenDeps& deps);

}  // namespace vostrel::pages
