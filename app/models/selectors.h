#pragma once
// Selector and view-state records: the small values that derived providers give the screens, so
// that a new but equal selection can be told from a changed one; the generic tuples VM2..VM5
// for the same purpose where no named record exists; and the view records CommonMessage (one
// toast), AppBarState (what a page puts into the app bar), NavigationItem (one home navigation
// entry) and Field (one input field of an add or edit dialog).
//
// None of these is persisted, sent or read: records without a JSON form. Interface elements and
// functions compare by identity; IpInfo (which has no value equality) by identity as well, so a
// new exit-address check that finds the same address still changes NetworkDetectionState.
//
// Immutable values, built and compared on the UI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/models/profile.h"
#include "app/models/record.h"
#include "app/models/view_element.h"

namespace vostrel {

// For the connect button.
struct StartButtonSelectorState {
    // The application controller has finished its start-up work.
    bool isInit = false;
    bool hasProfile = false;
    // At least one proxy group is known.
    bool hasProxiesInit = false;

    VOSTREL_VALUE_RECORD(StartButtonSelectorState)
    static constexpr auto fields() {
        return std::tuple{
            field("isInit", &StartButtonSelectorState::isInit),
            field("hasProfile", &StartButtonSelectorState::hasProfile),
            field("hasProxiesInit", &StartButtonSelectorState::hasProxiesInit),
        };
    }
};

// For the profiles grid.
struct ProfilesSelectorState {
    List<Profile> profiles{};
    std::optional<std::string> currentProfileId{};
    // Grid columns for the current view width.
    std::int64_t columns = 0;

    VOSTREL_VALUE_RECORD(ProfilesSelectorState)
    static constexpr auto fields() {
        return std::tuple{
            field("profiles", &ProfilesSelectorState::profiles),
            field("currentProfileId", &ProfilesSelectorState::currentProfileId),
            field("columns", &ProfilesSelectorState::columns),
        };
    }
};

// For the exit-address tile.
struct NetworkDetectionState {
    // The tile waits for a result.
    bool isLoading = false;
    // A lookup is running.
    bool isTesting = false;
    // The last address found; compared by identity.
    std::shared_ptr<const IpInfo> ipInfo{};

    VOSTREL_VALUE_RECORD(NetworkDetectionState)
    static constexpr auto fields() {
        return std::tuple{
            field("isLoading", &NetworkDetectionState::isLoading),
            field("isTesting", &NetworkDetectionState::isTesting),
            field("ipInfo", &NetworkDetectionState::ipInfo),
        };
    }
};

// For the tray menu.
struct TrayState {
    Mode mode = Mode::rule;
    // The mixed port.
    std::int64_t port = 0;
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnable = false;
    // A connection runs.
    bool isStart = false;
    std::optional<std::string> locale{};
    std::optional<Brightness> brightness{};
    List<Group> groups{};
    // The user's selection per group name.
    Map<std::string, std::string> selectedMap{};
    // The subscription allows the global mode.
    bool globalModeEnabled = false;

    VOSTREL_VALUE_RECORD(TrayState)
    static constexpr auto fields() {
        return std::tuple{
            field("mode", &TrayState::mode),
            field("port", &TrayState::port),
            field("autoLaunch", &TrayState::autoLaunch),
            field("systemProxy", &TrayState::systemProxy),
            field("tunEnable", &TrayState::tunEnable),
            field("isStart", &TrayState::isStart),
            field("locale", &TrayState::locale),
            field("brightness", &TrayState::brightness),
            field("groups", &TrayState::groups),
            field("selectedMap", &TrayState::selectedMap),
            field("globalModeEnabled", &TrayState::globalModeEnabled),
        };
    }
};

// One entry of the home navigation; the client's entries are constants.
struct NavigationItem {
    // A themed icon name.
    std::string icon{};
    PageLabel label = PageLabel::dashboard;
    // Always none in this client.
    std::optional<std::string> description{};
    // The page's content.
    ViewElementRef view{};
    // Always true in this client.
    bool keep = true;
    // Always none in this client.
    std::optional<std::string> path{};
    // The layouts in which the entry is shown.
    List<NavigationItemMode> modes{};

    VOSTREL_VALUE_RECORD(NavigationItem)
    static constexpr auto fields() {
        return std::tuple{
            field("icon", &NavigationItem::icon),
            field("label", &NavigationItem::label),
            field("description", &NavigationItem::description),
            field("view", &NavigationItem::view),
            field("keep", &NavigationItem::keep),
            field("path", &NavigationItem::path),
            field("modes", &NavigationItem::modes),
        };
    }
};

// For the home screen.
struct HomeState {
    PageLabel pageLabel = PageLabel::dashboard;
    List<NavigationItem> navigationItems{};
    ViewMode viewMode = ViewMode::mobile;
    std::optional<std::string> locale{};

    VOSTREL_VALUE_RECORD(HomeState)
    static constexpr auto fields() {
        return std::tuple{
            field("pageLabel", &HomeState::pageLabel),
            field("navigationItems", &HomeState::navigationItems),
            field("viewMode", &HomeState::viewMode),
            field("locale", &HomeState::locale),
        };
    }
};

// The groups the proxy views show for the current mode.
struct GroupsState {
    List<Group> value{};

    VOSTREL_VALUE_RECORD(GroupsState)
    static constexpr auto fields() { return std::tuple{field("value", &GroupsState::value)}; }
};

// The navigation entries, before or after filtering for the current layout.
struct NavigationItemsState {
    List<NavigationItem> value{};

    VOSTREL_VALUE_RECORD(NavigationItemsState)
    static constexpr auto fields() {
        return std::tuple{field("value", &NavigationItemsState::value)};
    }
};

// The entries listed under more tools.
struct MoreToolsSelectorState {
    List<NavigationItem> navigationItems{};

    VOSTREL_VALUE_RECORD(MoreToolsSelectorState)
    static constexpr auto fields() {
        return std::tuple{field("navigationItems", &MoreToolsSelectorState::navigationItems)};
    }
};

// For setting the desktop's system proxy. The bypass list is named `bassDomain`.
struct ProxyState {
    // A connection runs.
    bool isStart = false;
    bool systemProxy = false;
    List<std::string> bassDomain{};
    // The mixed port.
    std::int64_t port = 0;

    VOSTREL_VALUE_RECORD(ProxyState)
    static constexpr auto fields() {
        return std::tuple{
            field("isStart", &ProxyState::isStart),
            field("systemProxy", &ProxyState::systemProxy),
            field("bassDomain", &ProxyState::bassDomain),
            field("port", &ProxyState::port),
        };
    }
};

// For the dashboard: the tiles in order and the view width.
struct DashboardState {
    List<DashboardWidget> dashboardWidgets{};
    double viewWidth = 0.0;

    VOSTREL_VALUE_RECORD(DashboardState)
    static constexpr auto fields() {
        return std::tuple{
            field("dashboardWidgets", &DashboardState::dashboardWidgets),
            field("viewWidth", &DashboardState::viewWidth),
        };
    }
};

// For one proxy card: the proxy a chain of groups finally selects and the test address of the
// last group passed.
struct ProxyCardState {
    std::string proxyName{};
    std::optional<std::string> testUrl{};

    VOSTREL_VALUE_RECORD(ProxyCardState)
    static constexpr auto fields() {
        return std::tuple{
            field("proxyName", &ProxyCardState::proxyName),
            field("testUrl", &ProxyCardState::testUrl),
        };
    }
};

// Generic tuples. Tuples of different component kinds are different types and never compare;
// the text form names the kinds: "VM2<int?, bool>(a: 1, b: true)".
template <class A, class B>
struct VM2 {
    A a{};
    B b{};

    VOSTREL_GENERIC_VALUE_RECORD(VM2)
    static std::string textName() { return "VM2<" + kindName<A>() + ", " + kindName<B>() + ">"; }
    static constexpr auto fields() { return std::tuple{field("a", &VM2::a), field("b", &VM2::b)}; }
};

template <class A, class B, class C>
struct VM3 {
    A a{};
    B b{};
    C c{};

    VOSTREL_GENERIC_VALUE_RECORD(VM3)
    static std::string textName() {
        return "VM3<" + kindName<A>() + ", " + kindName<B>() + ", " + kindName<C>() + ">";
    }
    static constexpr auto fields() {
        return std::tuple{field("a", &VM3::a), field("b", &VM3::b), field("c", &VM3::c)};
    }
};

template <class A, class B, class C, class D>
struct VM4 {
    A a{};
    B b{};
    C c{};
    D d{};

    VOSTREL_GENERIC_VALUE_RECORD(VM4)
    static std::string textName() {
        return "VM4<" + kindName<A>() + ", " + kindName<B>() + ", " + kindName<C>() + ", " +
               kindName<D>() + ">";
    }
    static constexpr auto fields() {
        return std::tuple{field("a", &VM4::a), field("b", &VM4::b), field("c", &VM4::c),
                          field("d", &VM4::d)};
    }
};

template <class A, class B, class C, class D, class E>
struct VM5 {
    A a{};
    B b{};
    C c{};
    D d{};
    E e{};

    VOSTREL_GENERIC_VALUE_RECORD(VM5)
    static std::string textName() {
        return "VM5<" + kindName<A>() + ", " + kindName<B>() + ", " + kindName<C>() + ", " +
               kindName<D>() + ", " + kindName<E>() + ">";
    }
    static constexpr auto fields() {
        return std::tuple{field("a", &VM5::a), field("b", &VM5::b), field("c", &VM5::c),
                          field("d", &VM5::d), field("e", &VM5::e)};
    }
};

// How long a toast is shown.
inline constexpr Duration kCommonMessageDuration = std::chrono::seconds(3);

// One toast.
struct CommonMessage {
    // A new random version-4 UUID per message.
    std::string id{};
    std::string text{};
    Duration duration = kCommonMessageDuration;

    VOSTREL_VALUE_RECORD(CommonMessage)
    static constexpr auto fields() {
        return std::tuple{
            field("id", &CommonMessage::id).required(),
            field("text", &CommonMessage::text).required(),
            field("duration", &CommonMessage::duration).required(),
        };
    }
};

// What a page offers for searching or editing through the app bar. No page of this client sets
// either, so AppBarState holds none.
struct AppBarSearchState {};
struct AppBarEditState {};

// What a page puts into the shared app bar.
struct AppBarState {
    // The action buttons, in order.
    List<ViewElementRef> actions{};
    std::shared_ptr<const AppBarSearchState> searchState{};
    std::shared_ptr<const AppBarEditState> editState{};

    VOSTREL_VALUE_RECORD(AppBarState)
    static constexpr auto fields() {
        return std::tuple{
            field("actions", &AppBarState::actions).required(),
            field("searchState", &AppBarState::searchState),
            field("editState", &AppBarState::editState),
        };
    }
};

// Checks an entered text: an error text, or none when the text is acceptable.
using FieldValidator =
    std::shared_ptr<const std::function<std::optional<std::string>(const std::string&)>>;

// One input field of an add or edit dialog.
struct Field {
    std::string label{};
    // The initial text; empty when adding.
    std::string value{};
    // Compared by identity.
    FieldValidator validator{};

    VOSTREL_VALUE_RECORD(Field)
    static constexpr auto fields() {
        return std::tuple{
            field("label", &Field::label).required(),
            field("value", &Field::value).required(),
            field("validator", &Field::validator),
        };
    }
};

}  // namespace vostrel
