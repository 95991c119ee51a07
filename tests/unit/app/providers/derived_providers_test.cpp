// The derived providers: their values for a few configurations, which changes make the core's
// deciders (needs-setup, live update, core state) and the managers' inputs notify, and the
// cabinet and account addresses of a profile's headers.

#include <functional>
#include <map>
#include <set>

#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace providers;

// Fills only the id, label, headers and one fixed selection, Proxy to HK, so a row with a profile
// also checks a non-empty selected map. A null label and an empty one are different inputs: the
// feature rows expect the core name "p", taken from the id, for the null label, but "" for the
// empty one.
Profile withHeaders(std::string id, std::optional<std::string> label,
                    Map<std::string, std::string> headers) {
    Profile made;
    made.id = std::move(id);
    made.label = std::move(label);
    made.providerHeaders = std::move(headers);
    made.selectedMap = Map<std::string, std::string>{{"Proxy", "HK"}};
    return made;
}

// The hidden flag has three states. Leaving the argument out gives false, while an explicit
// nullopt gives a group with no flag at all, and CurrentGroupsDependOnTheMode expects those two to
// be treated differently outside global mode.
Group group(std::string name, GroupType type, std::optional<std::string> now,
            std::optional<bool> hidden = false, std::optional<std::string> testUrl = std::nullopt) {
    Group made;
    made.name = std::move(name);
    made.type = type;
    made.now = std::move(now);
    made.hidden = hidden;
    made.testUrl = std::move(testUrl);
    return made;
}

// Runs the change through the provider's notifier, so listeners and dependent providers see it as
// they would an ordinary update. The callback receives the current state and returns the next one,
// which means that fields it leaves alone keep the values set by earlier steps of the same test.
template <class Notifier, class F>
void update(reactive::Container& container, const reactive::NotifierProvider<Notifier>& provider,
            F fn) {
    container.read(provider.notifier()).updateState(fn);
}

TEST_F(StateTest, CurrentProfileHeadersSwitchFeatures) {
    struct Row {
        const char* name;
        std::optional<Profile> current;
        bool serverInfo;
        bool serviceInfo;
        std::optional<std::string> background;
        bool globalMode;
        std::string coreName;
    };
    // Header values are compared as they stand. "FALSE" switches global mode off whatever its
    // case, but " false" with a leading blank leaves it on. An empty server info counts as absent
    // while two blanks count as present, and an empty background comes back as "" and not as null.
    const std::vector<Row> rows = {
        {"no current profile", std::nullopt, false, false, std::nullopt, true, ""},
        {"global mode FALSE", withHeaders("p", "Work", {{"pumvale-globalmode", "FALSE"}}), false,
         false, std::nullopt, false, "Work"},
        {"global mode with a blank", withHeaders("p", "Work", {{"pumvale-globalmode", " false"}}),
         false, false, std::nullopt, true, "Work"},
        {"empty server info", withHeaders("p", std::nullopt, {{"pumvale-serverinfo", ""}}), false,
         false, std::nullopt, true, "p"},
        {"blank server info", withHeaders("p", "", {{"pumvale-serverinfo", "  "}}), true, false,
         std::nullopt, true, ""},
        {"service name and an empty background",
         withHeaders("p", "Work", {{"pumvale-servicename", "S"}, {"pumvale-background", ""}}),
         false, true, "", true, "Work"},
    };
    GlobalState& state = start();
    (void)state;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reactive::Container& c = container();
        // All rows share one container, so each row must replace both the profile list and the
        // current id, also when it has no profile. Leaving either out would let the previous row's
        // profile leak into this one. Nothing is read until both are set.
        c.read(profilesProvider.notifier())
            .setState(row.current ? List<Profile>{*row.current} : List<Profile>{});
        c.read(currentProfileIdProvider.notifier())
            .setState(row.current ? std::optional<std::string>(row.current->id) : std::nullopt);
        EXPECT_EQ(c.read(currentProfileProvider), row.current);
        const Map<std::string, std::string> noSelection;
        EXPECT_EQ(c.read(selectedMapProvider),
                  row.current ? row.current->selectedMap : noSelection);
        EXPECT_EQ(c.read(hasServerInfoDataProvider), row.serverInfo);
        EXPECT_EQ(c.read(hasServiceInfoDataProvider), row.serviceInfo);
        EXPECT_EQ(c.read(backgroundUrlProvider), row.background);
        EXPECT_EQ(c.read(globalModeEnabledProvider), row.globalMode);
        const CoreState core = c.read(coreStateProvider);
        EXPECT_EQ(core.currentProfileName, row.coreName);
        EXPECT_TRUE(core.bypassDomain.empty()) << "the bypass list is sent at start-up only";
    }
}

TEST_F(StateTest, UpdateParamsCarryThePatchWithTheLiveLogLevel) {
    start();
    struct Row {
        bool openLogs;
        LogLevel patchLevel;
        LogLevel liveLevel;
    };
    // With logs off the level sent is error, whatever the patch says. With logs on it is at least
    // as verbose as info: warning and silent both become info, while debug is already more verbose
    // and stays debug.
    const std::vector<Row> rows = {
        {false, LogLevel::debug, LogLevel::error},
        {true, LogLevel::warning, LogLevel::info},
        {true, LogLevel::debug, LogLevel::debug},
        {true, LogLevel::silent, LogLevel::info},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.openLogs ? "logs on, " : "logs off, ") +
                     std::string(enumName(row.patchLevel)));
        update(container(), appSettingProvider, [&row](AppSettingProps s) {
            s.openLogs = row.openLogs;
            return s;
        });
        update(container(), patchClashConfigProvider, [&row](ClashConfig c) {
            c.logLevel = row.patchLevel;
            c.mixedPort = 7111;
            // A non-empty list is needed here, because otherwise the emptiness check below would
            // pass even if the parameters copied the patch's route addresses unchanged.
            c.tun.routeAddress = List<std::string>{"10.0.0.0/8"};
            return c;
        });
        const UpdateParams params = container().read(updateParamsProvider);
        EXPECT_EQ(params.logLevel, row.liveLevel);
        EXPECT_EQ(params.mixedPort, 7111);
        EXPECT_TRUE(params.tun.autoRoute);
        EXPECT_TRUE(params.tun.routeAddress.empty());
    }
}

TEST_F(StateTest, OnlyTheirOwnInputsMakeTheCoreDecidersNotify) {
    Config stored;
    // The two profiles differ in id and label only, and the two scripts below differ in id only. A
    // notification after switching between them therefore shows whether a decider looks at the
    // identity or at the content.
    stored.profiles = List<Profile>{withHeaders("a", "A", {}), withHeaders("b", "B", {})};
    stored.currentProfileId = "a";
    Script one;
    one.id = "s1";
    one.content = "same";
    Script two;
    two.id = "s2";
    two.content = "same";
    stored.scriptProps.scripts = List<Script>{one, two};
    stored.scriptProps.currentId = "s1";
    // The configuration has to be stored before start(), so that profile "a" and script "s1" are
    // already current when the listeners attach and the first step is a real change from them.
    storeConfig(stored);
    start();
    reactive::Container& c = container();
    std::map<std::string, int> changes;
    // Makes a listener that counts under the given name. Its parameters are generic because the
    // six providers have different value types. It keeps a reference to the map, which is declared
    // before the subscriptions and so is destroyed after them.
    auto count = [&changes](const char* name) {
        return [&changes, name](const auto&, const auto&) { ++changes[name]; };
    };
    auto s1 = c.listen(needSetupProvider, count("needSetup"));
    auto s2 = c.listen(updateParamsProvider, count("updateParams"));
    auto s3 = c.listen(coreStateProvider, count("coreState"));
    auto s4 = c.listen(proxyStateProvider, count("proxyState"));
    auto s5 = c.listen(trayStateProvider, count("trayState"));
    auto s6 = c.listen(configStateProvider, count("configState"));

    struct Step {
        const char* name;
        std::function<void()> change;
        std::set<std::string> notified;
    };
    // The steps build on each other and must stay in this order. The DNS flag is flipped once
    // before the override is switched on and once after it, so the same edit gives two different
    // results. The last two steps set the run time to 0 and then to 2000: zero already counts as
    // started, and a later tick changes no watched value.
    const std::vector<Step> steps = {
        {"current profile",
         [&] { c.read(currentProfileIdProvider.notifier()).setState(std::string("b")); },
         {"needSetup", "coreState", "configState"}},
        {"DNS while the override is off",
         [&] {
             // While the override is off, the patch's DNS section does not affect whether a setup
             // is needed, so needSetup stays quiet. The configuration itself has still changed,
             // hence configState alone.
             update(c, patchClashConfigProvider, [](ClashConfig p) {
                 p.dns.enable = !p.dns.enable;
                 return p;
             });
         },
         {"configState"}},
        {"override switched on",
         [&] { c.read(overrideDnsProvider.notifier()).setState(true); },
         {"needSetup", "configState"}},
        {"DNS while the override is on",
         [&] {
             update(c, patchClashConfigProvider, [](ClashConfig p) {
                 p.dns.enable = !p.dns.enable;
                 return p;
             });
         },
         {"needSetup", "configState"}},
        {"another script with the same content",
         [&] {
             // The current script moves from s1 to s2, but both hold "same". needSetup has to
             // compare the content and not the id, or choosing an identical script would ask for a
             // needless setup.
             update(c, scriptStateProvider, [](ScriptProps p) {
                 p.currentId = "s2";
                 return p;
             });
         },
         {"configState"}},
        {"mixed port",
         [&] {
             // The port is carried by three of the derived values, the update parameters, the
             // proxy state and the tray state, so one edit must reach each of them. It is expected
             // to be applied without needSetup or coreState changing.
             update(c, patchClashConfigProvider, [](ClashConfig p) {
                 p.mixedPort = 7555;
                 return p;
             });
         },
         {"updateParams", "proxyState", "trayState", "configState"}},
        {"bypass list",
         [&] {
             update(c, networkSettingProvider, [](NetworkProps p) {
                 p.bypassDomain = List<std::string>{"example.org"};
                 return p;
             });
         },
         {"proxyState", "configState"}},
        {"route mode",
         [&] {
             // The route mode belongs to the saved configuration, but the other five listeners are
             // expected to stay quiet, unlike for the bypass list in the same settings, which also
             // reaches the proxy state.
             update(c, networkSettingProvider, [](NetworkProps p) {
                 p.routeMode = RouteMode::bypassPrivate;
                 return p;
             });
         },
         {"configState"}},
        {"VPN settings",
         [&] {
             update(c, vpnSettingProvider, [](VpnProps p) {
                 p.ipv6 = !p.ipv6;
                 return p;
             });
         },
         {"coreState", "configState"}},
        {"log switch",
         [&] {
             // The update parameters carry the live log level, not the switch. Flipping the switch
             // still notifies them, because the level is error with logs off and info or more
             // verbose with logs on.
             update(c, appSettingProvider, [](AppSettingProps s) {
                 s.openLogs = !s.openLogs;
                 return s;
             });
         },
         {"updateParams", "configState"}},
        {"connection starts",
         [&] { c.read(runTimeProvider.notifier()).setState(std::optional<std::int64_t>(0)); },
         {"proxyState", "trayState"}},
        {"run time ticks", [&] { c.read(runTimeProvider.notifier()).setState(2000); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The counts are cleared before the change so that they belong to this step alone.
        // Anything counted while subscribing or in an earlier step is dropped.
        changes.clear();
        step.change();
        std::set<std::string> notified;
        for (const auto& [name, times] : changes) {
            // A step may reach a provider along several inputs, yet it must notify only once. A
            // second call would mean that listeners had seen an intermediate value or had repeated
            // their work.
            EXPECT_EQ(times, 1) << name;
            notified.insert(name);
        }
        // Comparing whole sets catches both mistakes, a provider that missed its input and one
        // that notified without need. There is no waiting between the change and this check, so
        // notifications must have arrived by the time the setter returns.
        EXPECT_EQ(notified, step.notified);
    }
}

TEST_F(StateTest, TrayAndProxyStatesTakeTheirFields) {
    Config stored;
    stored.patchClashConfig.mode = Mode::global;
    stored.patchClashConfig.mixedPort = 7333;
    stored.appSetting.autoLaunch = true;
    stored.appSetting.locale = "ru";
    stored.networkProps.systemProxy = true;
    stored.networkProps.bypassDomain = List<std::string>{"lan"};
    storeConfig(stored);
    start();
    container()
        .read(groupsProvider.notifier())
        .setState(List<Group>{group("G", GroupType::Selector, "x", true)});
    // Groups and brightness are set through their notifiers after start(), whereas the other
    // values checked below come from the stored configuration or its defaults.
    container().read(appBrightnessProvider.notifier()).setState(Brightness::dark);
    const TrayState tray = container().read(trayStateProvider);
    EXPECT_EQ(tray.mode, Mode::global);
    EXPECT_EQ(tray.port, 7333);
    EXPECT_TRUE(tray.autoLaunch);
    EXPECT_TRUE(tray.systemProxy);
    EXPECT_EQ(tray.tunEnable, stored.patchClashConfig.tun.enable);
    EXPECT_FALSE(tray.isStart);
    EXPECT_EQ(tray.locale, "ru");
    EXPECT_EQ(tray.brightness, Brightness::dark);
    EXPECT_EQ(tray.groups.size(), 1u) << "global mode lists hidden groups";
    // No profile is stored, so there is no header that could switch global mode off, and the flag
    // keeps its default of true.
    EXPECT_TRUE(tray.globalModeEnabled);
    const ProxyState proxy = container().read(proxyStateProvider);
    // The first flag is false because no run time has been set, and the second is true from the
    // stored systemProxy. The bypass list and port are the stored ones too.
    EXPECT_EQ(proxy, (ProxyState{false, true, List<std::string>{"lan"}, 7333}));
}

TEST_F(StateTest, CurrentGroupsDependOnTheMode) {
    start();
    // The four groups cover a hidden flag of false, true and null, plus the group named GLOBAL.
    // Global mode lists them all in their given order. The other modes keep only A: B is hidden, C
    // has no flag, and GLOBAL is left out although its flag is false.
    container()
        .read(groupsProvider.notifier())
        .setState(List<Group>{group("A", GroupType::Selector, "x", false),
                              group("B", GroupType::Selector, "x", true),
                              group("C", GroupType::Selector, "x", std::nullopt),
                              group("GLOBAL", GroupType::Selector, "x", false)});
    struct Row {
        Mode mode;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {Mode::global, {"A", "B", "C", "GLOBAL"}},
        {Mode::rule, {"A"}},
        {Mode::direct, {"A"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(enumName(row.mode)));
        update(container(), patchClashConfigProvider, [&row](ClashConfig c) {
            c.mode = row.mode;
            return c;
        });
        std::vector<std::string> names;
        for (const Group& g : container().read(currentGroupsStateProvider).value) {
            names.push_back(g.name);
        }
        EXPECT_EQ(names, row.names);
    }
}

TEST_F(StateTest, NavigationColumnsAndLayoutFollowTheWidth) {
    start();
    struct Row {
        double width;
        bool hasProfiles;
        std::vector<PageLabel> items;
        std::int64_t columns;
    };
    // The width limit is inclusive: at 600 only the dashboard is listed, and tools appears at
    // 600.5. The column counts match whole columns of 320 with a minimum of one: 959 / 320 is 2.99
    // and gives 2, 1280 gives 4, and 319 gives 1 where plain division would give 0.
    const std::vector<Row> rows = {
        {600, true, {PageLabel::dashboard}, 1},
        {600.5, true, {PageLabel::dashboard, PageLabel::tools}, 1},
        {959, true, {PageLabel::dashboard, PageLabel::tools}, 2},
        {1280, false, {PageLabel::dashboard}, 4},
        {319, true, {PageLabel::dashboard}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        container().read(viewSizeProvider.notifier()).setState(vostrel::ViewSize{row.width, 720});
        container()
            .read(profilesProvider.notifier())
            .setState(row.hasProfiles ? List<Profile>{withHeaders("p", "P", {})} : List<Profile>{});
        std::vector<PageLabel> labels;
        for (const NavigationItem& item : container().read(currentNavigationsStateProvider).value) {
            labels.push_back(item.label);
        }
        EXPECT_EQ(labels, row.items);
        EXPECT_EQ(container().read(homeStateProvider).navigationItems.size(), row.items.size());
        EXPECT_EQ(container().read(profilesSelectorStateProvider).columns, row.columns);
        EXPECT_EQ(container().read(layoutChangeProvider).a, row.width);
        EXPECT_EQ(container().read(dashboardStateProvider).viewWidth, row.width);
    }
    EXPECT_TRUE(container().read(moreToolsSelectorStateProvider).navigationItems.empty())
        << "no catalogue item is listed under more";
}

TEST_F(StateTest, ManagerInputsCombineTheirFields) {
    start();
    reactive::Container& c = container();
    struct Row {
        const char* name;
        std::function<void()> change;
        VM2<bool, bool> systemDns;
        VM2<std::int64_t, bool> checkIp;
        StartButtonSelectorState startButton;
    };
    // Each change is applied on top of the earlier ones, so the expected values accumulate and the
    // rows cannot be reordered. The empty first change checks the starting values.
    const std::vector<Row> rows = {
        {"at start", [] {}, {false, true}, {0, false}, {false, false, false}},
        {"running without a real TUN",
         [&] { c.read(runTimeProvider.notifier()).setState(std::optional<std::int64_t>(5)); },
         {false, true},
         {0, false},
         {false, false, false}},
        {"running with a real TUN",
         [&] { c.read(realTunEnableProvider.notifier()).setState(true); },
         {true, true},
         {0, false},
         {false, false, false}},
        {"check requested with the detection tile shown",
         [&] {
             c.read(checkIpNumProvider.notifier()).add();
             // The counter and the tile are changed in the same step. The tile list is replaced as
             // a whole, so network detection is the only widget left, and that turns the second
             // value of the pair to true.
             update(c, appSettingProvider, [](AppSettingProps s) {
                 s.dashboardWidgets = List<DashboardWidget>{DashboardWidget::networkDetection};
                 return s;
             });
         },
         {true, true},
         {1, true},
         {false, false, false}},
        {"initialised with groups",
         [&] {
             // Initialisation and a non-empty group list arrive together, and the first and third
             // flags of the start button follow. The middle flag stays false throughout this test,
             // in which no profile is added.
             c.read(initProvider.notifier()).setState(true);
             c.read(groupsProvider.notifier())
                 .setState(List<Group>{group("G", GroupType::Selector, "x")});
         },
         {true, true},
         {1, true},
         {true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(c.read(autoSetSystemDnsStateProvider), row.systemDns);
        EXPECT_EQ(c.read(checkIpProvider), row.checkIp);
        EXPECT_EQ(c.read(startButtonSelectorStateProvider), row.startButton);
    }
}

TEST_F(StateTest, AProviderThatThrowsFailsAloneAndTheOthersGoOn) {
    start();
    // No navigation catalogue: the navigation providers fail, the rest do not.
    reactive::Container bare(
        std::vector<reactive::Override>{globalStateProvider.overrideWithValue(state_.get())});
    // The failure surfaces at the read itself. Both navigation reads throw before the tray and
    // dashboard are read from the same container, which shows that a failed provider leaves the
    // container usable.
    EXPECT_THROW(bare.read(homeStateProvider), std::logic_error);
    EXPECT_THROW(bare.read(currentNavigationsStateProvider), std::logic_error);
    EXPECT_NO_THROW(bare.read(trayStateProvider));
    // The view size was never set in this container, so the width is 0. The state set through the
    // fixture's own container is not shared, even though both use the same global state object.
    EXPECT_EQ(bare.read(dashboardStateProvider).viewWidth, 0.0);
    // Without the global state nothing can be built, and the error says why.
    reactive::Container unbound;
    EXPECT_THROW(unbound.read(appSettingProvider), std::logic_error);
}

TEST(AccountAddresses, CabinetPageIsHttpsOrLocalHttp) {
    struct Row {
        std::optional<std::string> header;
        std::optional<std::string> uri;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://cab.example/me", "https://cab.example/me"},
        {"  https://cab.example/me \t", "https://cab.example/me"},
        {"http://127.0.0.1:8080/cab", "http://127.0.0.1:8080/cab"},
        {"http://localhost/cab", "http://localhost/cab"},
        {"http://[::1]:9/x", "http://[::1]:9/x"},
        {"http://cab.example/me", std::nullopt},
        {"http://10.0.0.1/me", std::nullopt},
        {"ftp://cab.example/me", std::nullopt},
        {"https:///nohost", std::nullopt},
        {"cab.example/me", std::nullopt},
    };
    EXPECT_EQ(profileCabinetUri(std::nullopt), std::nullopt);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header.value_or("no header"));
        Profile profile;
        profile.id = "p";
        // A null row leaves the header out entirely, which is a different input from a header that
        // is present but empty. Both must give no address.
        if (row.header) {
            profile.providerHeaders =
                Map<std::string, std::string>{{"pumvale-cabinet", *row.header}};
        }
        EXPECT_EQ(profileCabinetUri(profile), row.uri);
    }
}

TEST(AccountAddresses, ApiBasesKeepOrderWithoutSlashesOrRepeats) {
    struct Row {
        std::optional<std::string> text;
        std::vector<std::string> bases;
    };
    const std::vector<Row> rows = {
        {std::nullopt, {}},
        {"", {}},
        {"https://api.example/v1/, https://api.example/v1;http://localhost:8080//",
         {"https://api.example/v1", "http://localhost:8080"}},
        {"http://10.0.0.1/api https://b.example", {"https://b.example"}},
        {"notaurl ftp://x.example https:// HTTP://LOCALHOST/a", {"HTTP://LOCALHOST/a"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.value_or("null"));
        EXPECT_EQ(parseAccountApiBases(row.text), row.bases);
    }
    Profile profile;
    profile.providerHeaders =
        Map<std::string, std::string>{{"pumvale-account", "https://a.example/"}};
    EXPECT_EQ(profileAccountApiBases(profile), std::vector<std::string>{"https://a.example"});
    EXPECT_TRUE(profileAccountApiBases(std::nullopt).empty());
}

}  // namespace
}  // namespace vostrel::state_test
