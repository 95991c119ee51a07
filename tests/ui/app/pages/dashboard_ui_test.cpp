// The dashboard in a window over the real global state and application controller with the fake
// core and the virtual clock: the cards each set of subscription headers gives (texts and golden
// images), a pull that runs one refresh, the memory poll stopping with the window in the
// background or another page current, the glass menu's rows and the developer unlock, a burst of
// TUN toggles folding into one live update, and hostile header values.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/manager/clash_manager.h"
#include "app/models/json.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/pages/subscription/gtk/subscription_widgets.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/grid.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/scaffold_model.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::pages {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint32_t kPage = 0xFF0E0E12;
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

std::string sourceDir() {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return source != nullptr ? source : ".";
}

std::int64_t inHours(std::int64_t hours, std::chrono::system_clock::time_point now) {
    return std::chrono::duration_cast<seconds>(now.time_since_epoch()).count() + hours * 3600;
}

class DashboardUiTest : public controller_test::ControllerTest {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        theme::registerApplicationFonts(sourceDir() + "/assets/fonts/fonts.conf");
    }

    ~DashboardUiTest() override {
        if (clash_) {
            clash_->stop();
        }
        layers.reset();
        window.remove();
        window.hide();
    }

    // Starts the controller with one profile and shows the dashboard listing `tiles`.
    void show(std::vector<DashboardWidget> tiles, SubscriptionInfo info = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        themes_ = std::make_unique<theme::StyleSheetInstaller>(Gdk::Screen::get_default(),
                                                               sourceDir() + "/assets/icons");
        themes_->update(ThemeProps{}, theme::kFallbackAccentColor);
        Config config = accepted();
        Profile profile = Profile::normal("Home", "http://127.0.0.1:9/sub");
        profile.id = "p1";
        profile.subscriptionInfo = info;
        profile.providerHeaders = Map<std::string, std::string>(std::move(headers));
        config.profiles = List<Profile>{profile};
        config.currentProfileId = "p1";
        config.appSetting.dashboardWidgets = List<DashboardWidget>(std::move(tiles));
        config.patchClashConfig.tun.enable = false;
        start(std::move(config));
        container_->read(providers::initProvider.notifier()).setState(true);
        ScreenDeps deps{*container_, *controller_, *screenPorts_, {}, {}};
        DashboardView::Options options;
        options.refresh = [this](Gtk::Widget&) {
            ++refreshes;
            setProfile([](Profile updating) {
                updating.isUpdating = true;
                return updating;
            });
        };
        view = Gtk::make_managed<DashboardView>(deps, std::move(options));
        navigator = std::make_unique<widgets::Navigator>(*view);
        layers = std::make_unique<widgets::ModalOverlayLayers>(*navigator);
        window.set_default_size(450, 720);
        window.set_resizable(false);
        window.add(*navigator);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return view->get_allocated_width() > 1; }));
        settle();
    }

    // GTK's pending work, the futures it started, then the window laid out again.
    void settle() {
        uitest::settle();
        async::runUntilIdle();
        uitest::settle();
        window.check_resize();
        uitest::settle();
    }

    void setProfile(std::function<Profile(Profile)> change) {
        container_->read(providers::profilesProvider.notifier())
            .updateProfile("p1", [&change](const Profile& profile) { return change(profile); });
        settle();
    }

    void setHeaders(SubscriptionInfo info,
                    std::vector<std::pair<std::string, std::string>> headers) {
        setProfile([&](Profile profile) {
            profile.subscriptionInfo = info;
            profile.providerHeaders = Map<std::string, std::string>(headers);
            return profile;
        });
    }

    std::string text(const std::string& name) {
        Gtk::Widget* found = uitest::findByName(window, name);
        return found != nullptr && found->get_mapped() ? uitest::textOf(*found) : std::string();
    }
    bool shown(const std::string& name) {
        Gtk::Widget* found = uitest::findByName(window, name);
        return found != nullptr && found->get_mapped();
    }

    int operations(const std::string& name) const {
        const auto all = core_->operations();
        return static_cast<int>(std::count(all.begin(), all.end(), name));
    }

    // The picture of a card at rest: a pointer that an earlier test left on the shared screen may
    // lie over the card and light it as hovered, so the hover is taken off first.
    static void clearHover(Gtk::Widget& widget) {
        widget.unset_state_flags(Gtk::STATE_FLAG_PRELIGHT);
        if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
            container->forall([](Gtk::Widget& child) { clearHover(child); });
        }
    }

    // Cards that came in with the change may still be easing to their rest on a loaded machine:
    // the comparison is taken again on later frames, up to about a second of them.
    void expectGolden(Gtk::Widget& widget, const std::string& name) {
        SCOPED_TRACE(name);
        settle();
        for (int frame = 0;; ++frame) {
            clearHover(widget);
            auto image = uitest::renderWidget(widget, kPage);
            const auto result = uitest::compareWithGolden(image, name, 8, 0.01);
            if (result.matches || frame == 60) {
                uitest::saveArtefact(image, name);
                EXPECT_TRUE(result.matches) << result.message;
                return;
            }
            g_usleep(16000);
            settle();
        }
    }

    // Every tile listed and filled: headers for the subscription, service and server cards, a
    // group with its node, a local address, 30 speed samples and the totals. Answers the tiles.
    std::vector<DashboardWidget> showEveryCardFilled() {
        std::vector<DashboardWidget> all;
        for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
            all.push_back(entry.value);
        }
        show(all, {kGiB / 3, 7 * kGiB, 50 * kGiB, inHours(30, env_.environment->clock().now())},
             {{"profile-title", "Alpha VPN"},
              {"pumvale-servicename", "QmV0YSBOZXQ="},
              {"support-url", "https://help.test"},
              {"announce", "Maintenance tonight, details: https://status.test/today"},
              {"pumvale-serverinfo", "Proxy"},
              {"pumvale-renew-url", "https://pay.test/renew"},
              {"pumvale-cabinet", "https://lk.test"}});
        Group group;
        group.name = "Proxy";
        group.type = GroupType::Selector;
        group.now = "🇳🇱 Amsterdam";
        group.hidden = false;
        group.all = List<Proxy>{Proxy{.name = "🇳🇱 Amsterdam", .type = "ss"}};
        container_->read(providers::groupsProvider.notifier()).setState(List<Group>{group});
        container_->read(providers::localIpProvider.notifier())
            .setState(std::optional<std::string>("192.168.1.20"));
        for (int i = 0; i < 30; ++i) {
            container_->read(providers::trafficsProvider.notifier())
                .addTraffic(Traffic::withId(i, (i % 7) * 40'000, (i % 5) * 300'000));
        }
        container_->read(providers::totalTrafficProvider.notifier())
            .setState(Traffic::withId(1, 120 * 1024 * 1024, 900 * 1024 * 1024));
        settle();
        return all;
    }

    // The cards are built again in `language` (their texts are read when a card is built).
    void rebuildIn(const char* language, const std::vector<DashboardWidget>& all) {
        AppLocalizations::load(Locale{language, std::nullopt, std::nullopt});
        container_->read(providers::appSettingProvider.notifier())
            .updateState([](AppSettingProps props) {
                props.dashboardWidgets = List<DashboardWidget>{};
                return props;
            });
        settle();
        container_->read(providers::appSettingProvider.notifier())
            .updateState([&all](AppSettingProps props) {
                props.dashboardWidgets = List<DashboardWidget>(all);
                return props;
            });
        settle();
    }

    void resizeTo(int width, int height) {
        window.set_size_request(width, height);
        window.resize(width, height);
        ASSERT_TRUE(uitest::runUntil([&] {
            return window.get_allocated_width() == width && window.get_allocated_height() == height;
        }));
        settle();
    }

    std::unique_ptr<theme::StyleSheetInstaller> themes_;
    Gtk::Window window;
    std::unique_ptr<widgets::Navigator> navigator;
    std::unique_ptr<widgets::ModalOverlayLayers> layers;
    DashboardView* view = nullptr;
    std::unique_ptr<ClashManager> clash_;
    int refreshes = 0;
};

TEST_F(DashboardUiTest, EachHeaderSetGivesItsCards) {
    show({DashboardWidget::metainfo, DashboardWidget::serviceInfo,
          DashboardWidget::changeServerButton});
    const auto now = env_.environment->clock().now();
    std::string tenLinks = "News:";
    for (int i = 0; i < 10; ++i) {
        tenLinks += " https://news.test/" + std::to_string(i);
    }
    struct Row {
        const char* name;
        SubscriptionInfo info;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string title;
        std::string traffic;
        bool renew;
        bool topUp;
        bool countdown;
        bool service;
        bool server;
    };
    const std::vector<Row> rows = {
        {"none", {}, {}, "Home", "Unlimited Traffic", false, false, false, false, false},
        {"traffic only",
         {kGiB / 2, kGiB, 100 * kGiB, 0},
         {{"profile-title", "Alpha VPN"}},
         "Alpha VPN",
         "Traffic 1.5 GB / 100 GB",
         false,
         false,
         false,
         false,
         false},
        {"expiry in 2 days",
         {0, 0, 0, inHours(50, now)},
         {{"profile-title", "Alpha VPN"}, {"pumvale-renew-url", "https://pay.test/renew"}},
         "Alpha VPN",
         "Unlimited Traffic",
         true,
         false,
         true,
         false,
         false},
        {"past expiry, quota nearly used",
         {0, 95 * kGiB, 100 * kGiB, inHours(-2, now)},
         {{"profile-title", "Alpha VPN"},
          {"pumvale-renew-url", "https://pay.test/renew"},
          {"pumvale-topup-url", "https://pay.test/topup"}},
         "Alpha VPN",
         "Traffic 95 GB / 100 GB",
         true,
         true,
         false,
         false,
         false},
        {"service name and server info",
         {},
         {{"pumvale-servicename", "QmV0YSBOZXQ="},
          {"support-url", "https://help.test"},
          {"pumvale-serverinfo", "UHJveHk="}},
         "Beta Net",
         "Unlimited Traffic",
         false,
         false,
         false,
         true,
         true},
        {"base64 titles",
         {},
         {{"profile-title", "base64:0JzQvtC5INCh0LXRgNCy0LjRgQ=="}},
         "Мой Сервис",
         "Unlimited Traffic",
         false,
         false,
         false,
         false,
         false},
        {"ten links in an announcement",
         {},
         {{"announce", tenLinks}},
         "Home",
         "Unlimited Traffic",
         false,
         false,
         false,
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setHeaders(row.info, row.headers);
        EXPECT_EQ(text("dashboard_metainfo_title"), row.title);
        EXPECT_EQ(text("dashboard_metainfo_traffic"), row.traffic);
        EXPECT_EQ(shown("dashboard_renew"), row.renew);
        EXPECT_EQ(shown("dashboard_top_up"), row.topUp);
        EXPECT_EQ(shown("dashboard_countdown"), row.countdown);
        EXPECT_EQ(shown("dashboard_card_service") &&
                      uitest::findByName(window, "dashboard_service_name") != nullptr,
                  row.service);
        EXPECT_EQ(shown("dashboard_card_change_server"), row.server);
        std::string golden = std::string("dashboard_metainfo_") + row.name;
        std::replace(golden.begin(), golden.end(), ' ', '_');
        std::replace(golden.begin(), golden.end(), ',', '_');
        expectGolden(uitest::require<Gtk::Widget>(window, "dashboard_card_metainfo"), golden);
    }
    // The last row's server card: the group is not reported yet, so the simple card shows.
    setHeaders({}, {{"pumvale-servicename", "QmV0YSBOZXQ="},
                    {"support-url", "https://help.test"},
                    {"announce", "Status: https://status.test"},
                    {"pumvale-serverinfo", "UHJveHk="}});
    EXPECT_EQ(text("dashboard_server_name"), "Change Server");
    EXPECT_TRUE(shown("dashboard_support_badge"));
    expectGolden(uitest::require<Gtk::Widget>(window, "dashboard_card_service"),
                 "dashboard_service_card");
    expectGolden(uitest::require<Gtk::Widget>(window, "dashboard_card_change_server"),
                 "dashboard_change_server_simple");
}

// A profile without usage figures has no subscription card: the card stays hidden when the
// page is shown again over it, and comes back with the figures.
TEST_F(DashboardUiTest, TheSubscriptionCardStaysHiddenWithoutUsageFigures) {
    show({DashboardWidget::metainfo, DashboardWidget::intranetIp});
    ASSERT_TRUE(shown("dashboard_card_metainfo"));
    setProfile([](Profile profile) {
        profile.subscriptionInfo = std::nullopt;
        return profile;
    });
    EXPECT_FALSE(shown("dashboard_card_metainfo"));
    window.show_all();
    settle();
    EXPECT_FALSE(shown("dashboard_card_metainfo"));
    EXPECT_FALSE(shown("dashboard_metainfo_title"));
    EXPECT_LE(
        uitest::require<Gtk::Widget>(window, "dashboard_tile_metainfo").get_allocated_height(), 1);
    setProfile([](Profile profile) {
        profile.subscriptionInfo = SubscriptionInfo{};
        return profile;
    });
    EXPECT_TRUE(shown("dashboard_card_metainfo"));
    EXPECT_EQ(text("dashboard_metainfo_title"), "Home");
}

// The exit-address card's own header: a signal icon while the address is unknown, the flag of
// its country once it is known, the title after it; the body holds the address alone.
TEST_F(DashboardUiTest, TheExitAddressHeaderShowsTheFlagOrASignalIcon) {
    show({DashboardWidget::networkDetection});
    NetworkDetectionState detection;
    detection.isLoading = true;
    auto& exitAddress = container_->read(providers::exitAddressProvider.notifier());
    exitAddress.set(detection);
    Gtk::Widget& header = uitest::require<Gtk::Widget>(window, "dashboard_detection_header");
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(header, "dashboard_detection_title")),
              AppLocalizations::current().networkDetection());
    EXPECT_NE(uitest::findByName(header, "dashboard_detection_info"), nullptr);
    struct Row {
        const char* name;
        bool loading;
        std::optional<IpInfo> address;
        bool signal;
        std::string flag;
        std::string body;
        bool spinner;
    };
    const std::vector<Row> rows = {
        {"loading", true, std::nullopt, true, "", "", true},
        {"known", false, IpInfo("203.0.113.7", "us"), false, "\U0001F1FA\U0001F1F8", "203.0.113.7",
         false},
        {"timeout", false, std::nullopt, true, "", "timeout", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        detection = NetworkDetectionState{};
        detection.isLoading = row.loading;
        if (row.address) {
            detection.ipInfo = std::make_shared<const IpInfo>(*row.address);
        }
        exitAddress.set(detection);
        settle();
        auto* signal = uitest::findByName(header, "dashboard_detection_signal");
        ASSERT_NE(signal, nullptr);
        EXPECT_EQ(signal->get_mapped(), row.signal);
        auto* flag = uitest::findByName(header, "dashboard_detection_flag");
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(flag->get_mapped(), !row.flag.empty());
        if (!row.flag.empty()) {
            EXPECT_EQ(uitest::textOf(*flag), row.flag);
        }
        EXPECT_EQ(text("dashboard_exit_address"), row.body);
    }
    // The title stands beside the icon, in the header's row above the address.
    Gtk::Widget& title = uitest::require<Gtk::Widget>(header, "dashboard_detection_title");
    Gtk::Widget& value = uitest::require<Gtk::Widget>(window, "dashboard_exit_address");
    int titleY = 0;
    int valueY = 0;
    int ignored = 0;
    ASSERT_TRUE(title.translate_coordinates(window, 0, 0, ignored, titleY));
    ASSERT_TRUE(value.translate_coordinates(window, 0, 0, ignored, valueY));
    EXPECT_LT(titleY + title.get_allocated_height(), valueY + 1);
    EXPECT_FALSE(header.is_ancestor(value));
}

TEST_F(DashboardUiTest, TheChangeServerCardShowsTheGroupsNodeWithFlagAndDelay) {
    show({DashboardWidget::changeServerButton}, {}, {{"pumvale-serverinfo", "Proxy"}});
    Group group;
    group.name = "Proxy";
    group.type = GroupType::Selector;
    group.now = "🇩🇪 Frankfurt";
    group.hidden = false;
    group.all = List<Proxy>{Proxy{.name = "🇩🇪 Frankfurt", .type = "ss"}};
    container_->read(providers::groupsProvider.notifier()).setState(List<Group>{group});
    settle();
    EXPECT_EQ(text("dashboard_server_name"), "Frankfurt");
    EXPECT_FALSE(shown("dashboard_delay_badge"));
    expectGolden(uitest::require<Gtk::Widget>(window, "dashboard_card_change_server"),
                 "dashboard_change_server_node");

    // The node's delay at the default test URL: the shared badge as a 56 x 38 tile.
    const std::string url = container_->read(providers::getRealTestUrlProvider(std::nullopt));
    struct Row {
        std::int64_t delay;
        const char* label;
    };
    for (const Row row : {Row{599, "599 ms"}, Row{600, "600 ms"}, Row{-1, "n/a"}, Row{0, ""},
                          Row{1'000'000'000, "1000000000 ms"}}) {
        SCOPED_TRACE(row.delay);
        container_->read(providers::delayDataSourceProvider.notifier())
            .setDelay(Delay{.name = "🇩🇪 Frankfurt", .url = url, .value = row.delay});
        settle();
        EXPECT_EQ(shown("dashboard_delay_badge"), row.label[0] != '\0');
        const auto& badge = uitest::require<pages::DelayBadge>(window, "dashboard_delay_badge");
        EXPECT_EQ(badge.label().value_or(""), row.label);
        if (row.delay == 600) {
            EXPECT_EQ(badge.get_allocated_width(), 56);
            EXPECT_EQ(badge.get_allocated_height(), 38);
            expectGolden(uitest::require<Gtk::Widget>(window, "dashboard_card_change_server"),
                         "dashboard_change_server_delay");
        }
    }
}

TEST_F(DashboardUiTest, APullRunsOneRefreshAndSpinsUntilTheUpdateEnds) {
    show({DashboardWidget::metainfo});
    view->pullToRefresh();
    settle();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(view->refreshing());
    // Pulling again while the update runs starts nothing more.
    view->pullToRefresh();
    view->pullToRefresh();
    settle();
    EXPECT_EQ(refreshes, 1);

    setProfile([](Profile profile) {
        profile.isUpdating = false;
        return profile;
    });
    EXPECT_FALSE(view->refreshing());
    view->pullToRefresh();
    settle();
    EXPECT_EQ(refreshes, 2);

    // A drag down the page past the threshold is the pull itself.
    setProfile([](Profile profile) {
        profile.isUpdating = false;
        return profile;
    });
    uitest::drag(view->scroller(), {{0, 30}, {0, 40}, {0, 40}});
    settle();
    EXPECT_EQ(refreshes, 3);
}

TEST_F(DashboardUiTest, MemoryIsPolledOnlyWhileTheDashboardIsCurrentAndInFront) {
    show({DashboardWidget::memoryInfo});
    ASSERT_TRUE(container_->read(providers::isCurrentPageProvider(PageLabel::dashboard)));
    const int first = operations("getMemory");
    EXPECT_EQ(first, 1);
    loop_.advance(seconds(2));
    settle();
    loop_.advance(seconds(2));
    settle();
    EXPECT_EQ(operations("getMemory"), first + 2);

    // The window goes to the background: no reading within ten seconds.
    state_->setForeground(false);
    settle();
    loop_.advance(seconds(10));
    settle();
    EXPECT_EQ(operations("getMemory"), first + 2);
    // Back in front: a reading at once, then every 2 s again.
    state_->setForeground(true);
    settle();
    EXPECT_EQ(operations("getMemory"), first + 3);
    loop_.advance(seconds(2));
    settle();
    EXPECT_EQ(operations("getMemory"), first + 4);

    // Another page current: the poll stops as well.
    controller_->toPage(PageLabel::tools);
    settle();
    loop_.advance(seconds(10));
    settle();
    EXPECT_EQ(operations("getMemory"), first + 4);

    // A core reply that is no number counts as 0 and the poll goes on.
    core_->reply("getMemory", async::Future<std::int64_t>::failed(
                                  std::make_exception_ptr(std::runtime_error("not a number"))));
    controller_->toPage(PageLabel::dashboard);
    settle();
    EXPECT_EQ(operations("getMemory"), first + 5);
    loop_.advance(seconds(2));
    settle();
    EXPECT_EQ(operations("getMemory"), first + 6);
    EXPECT_FALSE(text("dashboard_memory_value").empty());
}

TEST_F(DashboardUiTest, TheMenuOffersItsRowsAndTheToolsTitleUnlocksDeveloperMode) {
    show({DashboardWidget::metainfo}, {},
         {{"pumvale-cabinet", "https://lk.test"}, {"support-url", "https://t.me/help"}});
    DashboardGlassMenu* menu = view->menu();
    ASSERT_NE(menu, nullptr);
    menu->open();
    settle();
    ASSERT_TRUE(menu->isOpen());
    std::vector<std::string> titles;
    for (Gtk::Widget* row : menu->rows()) {
        titles.push_back(uitest::textOf(dynamic_cast<widgets::LiquidMenuItem&>(*row).title()));
    }
    const auto& texts = AppLocalizations::current();
    EXPECT_EQ(titles, (std::vector<std::string>{texts.subscription(), texts.personalCabinet(),
                                                texts.support(), texts.updateSubscription(),
                                                texts.tools()}));
    uitest::saveArtefact(uitest::renderWidget(*menu->rows().front()->get_parent(), kPage),
                         "dashboard_menu_open");
    menu->close();

    // While the profile updates the update row is disabled.
    setProfile([](Profile profile) {
        profile.isUpdating = true;
        return profile;
    });
    menu->open();
    settle();
    EXPECT_FALSE(menu->rows()[3]->get_sensitive());
    menu->close();

    // Five taps on the tools title, each within 3 s of the previous, unlock developer mode once;
    // a pause over 3 s starts the count again.
    const ScreenDeps deps{*container_, *controller_, *screenPorts_, {}, {}};
    for (int i = 0; i < 4; ++i) {
        DashboardGlassMenu::onSettingsTitleTap(deps);
        loop_.advance(milliseconds(2900));
    }
    loop_.advance(seconds(1));
    for (int i = 0; i < 4; ++i) {
        DashboardGlassMenu::onSettingsTitleTap(deps);
        loop_.advance(milliseconds(500));
    }
    EXPECT_FALSE(container_->read(providers::appSettingProvider).developerMode);
    DashboardGlassMenu::onSettingsTitleTap(deps);
    EXPECT_TRUE(container_->read(providers::appSettingProvider).developerMode);

    // The tools item pushes the settings page; its list starts below the page's app bar, also
    // where the scaffold draws the body behind a transparent bar.
    setProfile([](Profile profile) {
        profile.isUpdating = false;
        return profile;
    });
    menu->open();
    settle();
    uitest::click(*menu->rows().back());
    Gtk::Widget* list = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        Gtk::Widget* page = uitest::findByName(window, "dashboard_tools_page");
        list = page != nullptr ? uitest::findByName(*page, "tools_list") : nullptr;
        return list != nullptr && list->get_mapped() && list->get_allocated_height() > 1;
    }));
    settle();
    auto& page = uitest::require<Gtk::Widget>(window, "dashboard_tools_page");
    int x = 0;
    int y = 0;
    ASSERT_TRUE(list->translate_coordinates(page, 0, 0, x, y));
    EXPECT_GE(y, static_cast<int>(widgets::kAppBarHeight));
    uitest::saveArtefact(uitest::renderWidget(page, kPage), "dashboard_tools_page");
}

// The menu once opened on any slow upward drag: the drag's offset stood in for its velocity.
TEST_F(DashboardUiTest, OnlyAFastUpwardFlingOnThePillOpensTheMenu) {
    show({DashboardWidget::metainfo}, {}, {});
    DashboardGlassMenu* menu = view->menu();
    ASSERT_NE(menu, nullptr);
    Gtk::Widget& pill = menu->pill();
    struct Row {
        const char* name;
        std::vector<uitest::DragStep> steps;
        // The pointer rests this long before the release.
        int heldMs;
        bool opens;
    };
    const Row rows[] = {
        {"slow 8 px upward", std::vector<uitest::DragStep>(8, {0, -1, 100}), 0, false},
        {"slow 40 px upward", std::vector<uitest::DragStep>(10, {0, -4, 100}), 0, false},
        {"fast 60 px downward", std::vector<uitest::DragStep>(6, {0, 10, 16}), 0, false},
        {"fast 60 px upward", std::vector<uitest::DragStep>(6, {0, -10, 16}), 0, true},
        // A fling that stopped: the pointer held still, then let go. It once opened the menu,
        // the release not being measured.
        {"fast 60 px upward, held 300 ms", std::vector<uitest::DragStep>(6, {0, -10, 16}), 300,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uitest::drag(pill, row.steps, row.heldMs);
        settle();
        EXPECT_EQ(menu->isOpen(), row.opens);
        menu->close();
        settle();
    }
    // A tap still opens it.
    uitest::clickAsUser(pill);
    settle();
    EXPECT_TRUE(menu->isOpen());
    menu->close();
    settle();

    // Pressed, the pill stands 1.06 times its size (animations are off: at once).
    EXPECT_EQ(menu->pillScale(), 1.0);
    GdkWindow* input = uitest::inputWindowOf(pill.gobj());
    const double cx = pill.get_allocated_width() / 2.0;
    const double cy = pill.get_allocated_height() / 2.0;
    uitest::sendButton(GDK_BUTTON_PRESS, input, cx, cy, cx, cy);
    settle();
    EXPECT_DOUBLE_EQ(menu->pillScale(), 1.06);
    uitest::sendButton(GDK_BUTTON_RELEASE, input, cx, cy, cx, cy);
    settle();
    EXPECT_DOUBLE_EQ(menu->pillScale(), 1.0);
    menu->close();
}

// A menu rebuilt after the first layout (a new card list, the first import) kept its natural
// height of about 42 px until the next resize; the grid's spacing stayed 16 at any text scale.
TEST_F(DashboardUiTest, TheMenuBarAndTheSpacingHoldAfterARebuild) {
    show({DashboardWidget::metainfo}, {}, {});
    const int bar = static_cast<int>(std::lround(dashboardMenuBarHeight(720)));
    ASSERT_EQ(bar, 56);
    EXPECT_EQ(view->menu()->get_allocated_height(), bar);
    container_->read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps settings) {
            settings.dashboardWidgets =
                List<DashboardWidget>{DashboardWidget::trafficUsage, DashboardWidget::memoryInfo};
            return settings;
        });
    settle();
    settle();
    ASSERT_EQ(view->shown().size(), 2u);
    EXPECT_EQ(view->menu()->get_allocated_height(), bar);

    auto& grid = uitest::require<widgets::Grid>(*view, "dashboard_grid");
    EXPECT_DOUBLE_EQ(grid.mainAxisSpacing(), 16);
    ThemeProps props;
    TextScale scale;
    scale.enable = AnyValue(Json(true));
    scale.scale = AnyValue(Json(1.4));
    props.textScale = scale;
    themes_->update(props, theme::kFallbackAccentColor);
    settle();
    EXPECT_NEAR(grid.mainAxisSpacing(), 19.2, 1e-9);
    EXPECT_NEAR(grid.crossAxisSpacing(), 19.2, 1e-9);
    themes_->update(ThemeProps{}, theme::kFallbackAccentColor);
    settle();
}

// Refreshing a subscription from the screens played no sound.
TEST_F(DashboardUiTest, TheMenusUpdateEntryPlaysTheRefreshSound) {
    show({DashboardWidget::metainfo}, {}, {});
    DashboardGlassMenu* menu = view->menu();
    ASSERT_NE(menu, nullptr);
    menu->open();
    settle();
    ASSERT_TRUE(menu->isOpen());
    env_.cues.sounds.clear();
    // Subscription, update, tools: the update entry is the second of three without headers.
    ASSERT_EQ(menu->rows().size(), 3u);
    uitest::clickAsUser(*menu->rows()[1]);
    settle();
    EXPECT_EQ(env_.cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::subscriptionRefresh});
}

TEST_F(DashboardUiTest, FiveTunTogglesIn300MsMakeOneLiveUpdate) {
    show({DashboardWidget::tunButton, DashboardWidget::systemProxyButton});
    clash_ = std::make_unique<ClashManager>(
        ClashManager::Deps{*env_.environment, *state_, *container_, *controller_});
    clash_->start();
    env_.dialogs.setHomeReady();
    settle();
    const int before = operations("updateConfig");
    auto& tun = uitest::require<Gtk::Widget>(window, "dashboard_card_tun");
    auto& toggle = uitest::require<Gtk::Switch>(tun, "dashboard_quick_switch");
    for (int i = 0; i < 5; ++i) {
        toggle.set_active(!toggle.get_active());
        settle();
        loop_.advance(milliseconds(60));
    }
    EXPECT_TRUE(container_->read(providers::patchClashConfigProvider).tun.enable);
    loop_.advance(seconds(2));
    settle();
    EXPECT_EQ(operations("updateConfig") - before, 1);
    // Nobody can grant the core its rights here: the update goes on without TUN, and the switch
    // shows TUN off while the stored setting stays on.
    EXPECT_FALSE(container_->read(providers::realTunEnableProvider));
    EXPECT_FALSE(toggle.get_active());
    EXPECT_TRUE(container_->read(providers::patchClashConfigProvider).tun.enable);

    // The system proxy switch writes the network settings.
    auto& proxyCard = uitest::require<Gtk::Widget>(window, "dashboard_card_system_proxy");
    uitest::require<Gtk::Switch>(proxyCard, "dashboard_quick_switch").set_active(true);
    settle();
    EXPECT_TRUE(container_->read(providers::networkSettingProvider).systemProxy);
    // The card after the refusal: its switch off.
    expectGolden(tun, "dashboard_tun_card");
}

// Every label's text under `root`, in order.
std::vector<std::string> labelTexts(Gtk::Widget& root) {
    std::vector<std::string> texts;
    if (auto* label = dynamic_cast<Gtk::Label*>(&root)) {
        texts.push_back(label->get_text());
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            for (std::string& text : labelTexts(*child)) {
                texts.push_back(std::move(text));
            }
        }
    }
    return texts;
}

bool holdsText(Gtk::Widget& root, const std::string& text) {
    const std::vector<std::string> texts = labelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The quick-option sheets hold the Network page's own rows: the switches with their
// descriptions, the stack row locked while the network override is off and, once unlocked, a
// choice that reaches the core; the bypass row opens its editor over the page.
TEST_F(DashboardUiTest, TheQuickSheetsHoldTheNetworkPagesRows) {
    show({DashboardWidget::tunButton, DashboardWidget::systemProxyButton});
    clash_ = std::make_unique<ClashManager>(
        ClashManager::Deps{*env_.environment, *state_, *container_, *controller_});
    clash_->start();
    env_.dialogs.setHomeReady();
    settle();
    const AppLocalizations& texts = AppLocalizations::current();
    const auto openSheet = [&](const char* card) -> Gtk::Widget& {
        uitest::clickAsUser(uitest::require<Gtk::Widget>(uitest::require<Gtk::Widget>(window, card),
                                                         "dashboard_card_button"));
        settle();
        EXPECT_EQ(layers->openCount(), 1u) << card;
        return uitest::require<Gtk::Widget>(window, "dashboard_quick_sheet");
    };

    Gtk::Widget& tunSheet = openSheet("dashboard_card_tun");
    Gtk::Widget& tunRow = uitest::require<Gtk::Widget>(tunSheet, "TUNItem_row");
    EXPECT_TRUE(holdsText(tunRow, texts.tunDesc()));
    Gtk::Widget& stackRow = uitest::require<Gtk::Widget>(tunSheet, "TunStackItem_row");
    // Locked: a press opens no choice.
    ASSERT_FALSE(container_->read(providers::appSettingProvider).overrideNetworkSettings);
    uitest::clickAsUser(stackRow);
    settle();
    EXPECT_EQ(layers->openCount(), 1u);
    container_->read(providers::appSettingProvider.notifier()).updateState([](AppSettingProps s) {
        s.overrideNetworkSettings = true;
        return s;
    });
    settle();
    const int before = operations("updateConfig");
    uitest::clickAsUser(uitest::require<Gtk::Widget>(tunSheet, "TunStackItem_row"));
    settle();
    ASSERT_EQ(layers->openCount(), 2u);
    const TunStack chosen =
        container_->read(providers::patchClashConfigProvider).tun.stack == TunStack::system
            ? TunStack::mixed
            : TunStack::system;
    Gtk::Widget* option = nullptr;
    const std::function<void(Gtk::Widget&)> findOption = [&](Gtk::Widget& at) {
        if (option == nullptr && dynamic_cast<widgets::ListItem*>(&at) != nullptr &&
            holdsText(at, std::string(enumName(chosen)))) {
            option = &at;
        }
        if (auto* container = dynamic_cast<Gtk::Container*>(&at)) {
            for (Gtk::Widget* child : container->get_children()) {
                findOption(*child);
            }
        }
    };
    findOption(*layers->topLayer());
    ASSERT_NE(option, nullptr);
    uitest::clickAsUser(*option);
    settle();
    EXPECT_EQ(container_->read(providers::patchClashConfigProvider).tun.stack, chosen);
    loop_.advance(seconds(2));
    settle();
    EXPECT_EQ(operations("updateConfig") - before, 1);
    while (layers->openCount() > 0) {
        layers->dismissTop();
        settle();
    }

    Gtk::Widget& proxySheet = openSheet("dashboard_card_system_proxy");
    EXPECT_TRUE(holdsText(uitest::require<Gtk::Widget>(proxySheet, "SystemProxyItem_row"),
                          texts.systemProxyDesc()));
    uitest::clickAsUser(uitest::require<Gtk::Widget>(proxySheet, "BypassDomainItem_row"));
    ASSERT_TRUE(uitest::runUntil([&] {
        Gtk::Widget* editor = uitest::findByName(window, "bypass_editor");
        return editor != nullptr && editor->get_mapped() && layers->openCount() == 0;
    }));
    Gtk::Widget& page = uitest::require<Gtk::Widget>(window, "open_page");
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(page, "common_scaffold_title")),
              texts.bypassDomain());
    // The page's own Reset is in its bar.
    EXPECT_NE(uitest::findByName(uitest::require<Gtk::Widget>(page, "common_scaffold_app_bar"),
                                 "settings_reset"),
              nullptr);
}

// A traffic tick repaints only the cards that show traffic; the rest keep their last picture, and
// the speed text takes new figures without changing its width (which would move its header).
TEST_F(DashboardUiTest, ATrafficTickRedrawsOnlyTheCardsShowingTraffic) {
    std::vector<DashboardWidget> all;
    for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
        all.push_back(entry.value);
    }
    show(all, {kGiB / 3, 7 * kGiB, 50 * kGiB, 0},
         {{"profile-title", "Alpha VPN"},
          {"pumvale-servicename", "QmV0YSBOZXQ="},
          {"pumvale-serverinfo", "Proxy"}});
    container_->read(providers::localIpProvider.notifier())
        .setState(std::optional<std::string>("192.168.1.20"));
    settle();

    std::vector<std::pair<std::string, std::unique_ptr<uitest::DrawCounter>>> counters;
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
        const std::string name = widget.get_name();
        if (name.rfind("dashboard_card_", 0) == 0 && name != "dashboard_card_button" &&
            widget.get_mapped()) {
            counters.emplace_back(name, std::make_unique<uitest::DrawCounter>(widget));
        }
        if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
            box->forall(collect);
        }
    };
    collect(*view);
    ASSERT_EQ(counters.size(), all.size() - 1);
    auto counter = [&](const std::string& name) -> uitest::DrawCounter& {
        for (auto& [card, count] : counters) {
            if (card == name) {
                return *count;
            }
        }
        throw std::runtime_error("no card " + name);
    };
    // Everything at rest first (cards easing in, the donut's first data).
    uitest::DrawCounter& speed = counter("dashboard_card_network_speed");
    uitest::DrawCounter& traffic = counter("dashboard_card_traffic_usage");
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(500));
    auto& speedText = uitest::require<Gtk::Label>(window, "dashboard_speed_text");
    const int speedWidth = speedText.get_allocated_width();

    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        std::vector<int> before;
        for (auto& [card, count] : counters) {
            before.push_back(count->count());
        }
        const int trafficBefore = traffic.count();
        const Traffic sample =
            Traffic::withId(100 + tick, 1000 + tick * 400'000, 5000 + tick * 9'100'000);
        container_->read(providers::trafficsProvider.notifier()).addTraffic(sample);
        container_->read(providers::totalTrafficProvider.notifier()).setState(sample);
        ASSERT_TRUE(speed.waitForNext());
        // The donut eases to its new share over 300 ms; the other cards have nothing to draw.
        uitest::runUntil([] { return false; }, std::chrono::milliseconds(400));
        EXPECT_GT(traffic.count(), trafficBefore);
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const std::string& card = counters[i].first;
            if (card == "dashboard_card_network_speed" || card == "dashboard_card_traffic_usage") {
                continue;
            }
            EXPECT_EQ(counters[i].second->count(), before[i]) << card << " drew again";
        }
        // The speed text changed its figures, not its width.
        EXPECT_NE(speedText.get_text(), "-↑   -↓");
        EXPECT_EQ(speedText.get_allocated_width(), speedWidth);
    }
}

// The traffic card's legend stands beside the donut while its words fit, and a narrow card
// keeps only the donut and the lines.
TEST_F(DashboardUiTest, TheTrafficLegendShowsOnlyWhereItsWordsFit) {
    show({DashboardWidget::trafficUsage});
    container_->read(providers::totalTrafficProvider.notifier())
        .setState(Traffic::withId(1, 3 * 1024 * 1024, 900 * 1024 * 1024));
    settle();
    EXPECT_EQ(text("dashboard_traffic_up"), "3");
    EXPECT_EQ(text("dashboard_traffic_down"), "900");
    auto inked = [&] {
        settle();
        auto image = uitest::renderWidget(
            uitest::require<Gtk::Widget>(window, "dashboard_traffic_legend"), 0x00000000);
        image->flush();
        const unsigned char* data = image->get_data();
        int count = 0;
        for (int y = 0; y < image->get_height(); ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + y * image->get_stride());
            for (int x = 0; x < image->get_width(); ++x) {
                count += (row[x] >> 24) != 0 ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(inked(), 100);
    // A card about 130 wide: the words would not fit beside the donut.
    window.set_size_request(320, 720);
    window.resize(320, 720);
    ASSERT_TRUE(uitest::runUntil([&] { return window.get_allocated_width() == 320; }));
    settle();
    EXPECT_EQ(inked(), 0);
    EXPECT_TRUE(shown("dashboard_traffic_up"));
    EXPECT_TRUE(shown("dashboard_traffic_down"));
}

TEST_F(DashboardUiTest, HostileHeaderValuesGiveFallbacksAndPlainText) {
    std::string manyLinks;
    for (int i = 0; i < 10'000; ++i) {
        manyLinks += "https://x.test/" + std::to_string(i) + " ";
    }
    show({DashboardWidget::metainfo, DashboardWidget::serviceInfo,
          DashboardWidget::changeServerButton},
         {0, 0, 0, kMaxExpireSeconds + 5},
         {{"profile-title", "base64:%%%not base64"},
          {"pumvale-servicelogo", "file:///etc/passwd"},
          {"pumvale-servicename", "x"},
          {"announce", manyLinks},
          {"pumvale-serverinfo", "Nowhere"},
          {"pumvale-renew-url", "javascript:alert(1)"}});
    EXPECT_EQ(text("dashboard_metainfo_title"), "base64:%%%not base64");
    // An expiry beyond any date counts as none: the lifetime text, no renew, no countdown.
    EXPECT_EQ(text("dashboard_metainfo_expiry"), AppLocalizations::current().subscriptionEternal());
    EXPECT_FALSE(shown("dashboard_renew"));
    EXPECT_EQ(text("dashboard_server_name"), "Change Server");
    // The announcement is bounded.
    auto& announce = uitest::require<Gtk::Label>(window, "dashboard_announce");
    EXPECT_LE(announce.get_text().size(), kAnnounceMaxBytes + 3);

    // A renew address that is not a web address is answered by the error message, never
    // launched.
    openHeaderLink(ScreenDeps{*container_, *controller_, *screenPorts_, {}, {}},
                   "javascript:alert(1)");
    settle();
    EXPECT_TRUE(env_.urls.opened.empty());
    ASSERT_EQ(env_.dialogs.commonDialogs.size(), 1u);
    EXPECT_EQ(env_.dialogs.commonDialogs[0].text,
              AppLocalizations::current().genericErrorMessage());
    EXPECT_TRUE(env_.dialogs.messages.empty());
}

// Not a check of looks but the pictures a person looks at: every card filled from its headers,
// at a phone's and a desktop's width, in English and Russian, with the menu and a sheet open.
TEST_F(DashboardUiTest, EveryCardAtBothWidthsInBothLanguages) {
    const std::vector<DashboardWidget> all = showEveryCardFilled();
    EXPECT_EQ(view->shown().size(), all.size() - 1);
    for (const char* language : {"en", "ru"}) {
        AppLocalizations::load(Locale{language, std::nullopt, std::nullopt});
        // The texts are read when a card is built: the layout changes to build them again.
        container_->read(providers::appSettingProvider.notifier())
            .updateState([](AppSettingProps props) {
                props.dashboardWidgets = List<DashboardWidget>{};
                return props;
            });
        settle();
        container_->read(providers::appSettingProvider.notifier())
            .updateState([&all](AppSettingProps props) {
                props.dashboardWidgets = List<DashboardWidget>(all);
                return props;
            });
        settle();
        for (int width : {450, 1280}) {
            window.resize(width, 720);
            window.set_size_request(width, 720);
            ASSERT_TRUE(uitest::runUntil([&] { return window.get_allocated_width() == width; }));
            settle();
            const std::string suffix = std::string("_") + language + "_" + std::to_string(width);
            uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_page" + suffix);
            view->scroller().get_vadjustment()->set_value(
                view->scroller().get_vadjustment()->get_upper());
            settle();
            uitest::saveArtefact(uitest::renderWidget(window, kPage),
                                 "dashboard_page_scrolled" + suffix);
            view->scroller().get_vadjustment()->set_value(0);
        }
        window.set_size_request(450, 720);
        window.resize(450, 720);
        settle();
        view->menu()->open();
        settle();
        uitest::saveArtefact(
            uitest::renderWidget(*view->menu()->rows().front()->get_parent(), kPage),
            std::string("dashboard_menu_") + language);
        view->menu()->close();
        uitest::click(uitest::require<Gtk::Widget>(
            uitest::require<Gtk::Widget>(window, "dashboard_card_tun"), "dashboard_card_button"));
        settle();
        EXPECT_EQ(layers->openCount(), 1u);
        uitest::saveArtefact(uitest::renderWidget(window, kPage),
                             std::string("dashboard_tun_sheet_") + language);
        layers->dismissTop();
        settle();
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

// The pictures a desktop user sees at 1280 x 720, in English and Russian: the dashboard with
// every card filled (top and scrolled to the end), the menu open, the tools page it opens, and
// the TUN and system proxy sheets. Each is looked at by a person; the checks here hold what a
// look found wrong once: no card wider than the page, no sheet wider than the window.
TEST_F(DashboardUiTest, EveryScreenAt1280x720InBothLanguages) {
    const std::vector<DashboardWidget> all = showEveryCardFilled();
    resizeTo(1280, 720);
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        rebuildIn(language, all);
        const std::string suffix = std::string("_") + language + "_1280x720";
        uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_full" + suffix);
        // Every card lies inside the page's width.
        std::function<void(Gtk::Widget&)> inside = [&](Gtk::Widget& widget) {
            const std::string name = widget.get_name();
            if (name.rfind("dashboard_card_", 0) == 0 && widget.get_mapped()) {
                int x = 0;
                int y = 0;
                ASSERT_TRUE(widget.translate_coordinates(window, 0, 0, x, y));
                EXPECT_GE(x, 0) << name;
                EXPECT_LE(x + widget.get_allocated_width(), 1280) << name;
            }
            if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
                box->forall(inside);
            }
        };
        inside(*view);
        auto adjustment = view->scroller().get_vadjustment();
        adjustment->set_value(adjustment->get_upper());
        settle();
        uitest::saveArtefact(uitest::renderWidget(window, kPage),
                             "dashboard_full_scrolled" + suffix);
        adjustment->set_value(0);
        settle();

        view->menu()->open();
        settle();
        ASSERT_TRUE(view->menu()->isOpen());
        uitest::saveArtefact(
            uitest::renderWidget(*view->menu()->rows().front()->get_parent(), kPage),
            "dashboard_menu" + suffix);
        uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_menu_window" + suffix);

        for (const char* card : {"dashboard_card_tun", "dashboard_card_system_proxy"}) {
            view->menu()->close();
            settle();
            uitest::click(uitest::require<Gtk::Widget>(uitest::require<Gtk::Widget>(window, card),
                                                       "dashboard_card_button"));
            settle();
            ASSERT_EQ(layers->openCount(), 1u) << card;
            auto& sheet = uitest::require<Gtk::Widget>(window, "dashboard_quick_sheet");
            EXPECT_LE(sheet.get_allocated_width(), 1280) << card;
            uitest::saveArtefact(uitest::renderWidget(window, kPage),
                                 std::string(card) + "_sheet" + suffix);
            layers->dismissTop();
            settle();
        }

        view->menu()->open();
        settle();
        uitest::click(*view->menu()->rows().back());
        Gtk::Widget* list = nullptr;
        ASSERT_TRUE(uitest::runUntil([&] {
            Gtk::Widget* page = uitest::findByName(window, "dashboard_tools_page");
            list = page != nullptr ? uitest::findByName(*page, "tools_list") : nullptr;
            return list != nullptr && list->get_mapped() && list->get_allocated_height() > 1;
        }));
        settle();
        uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_tools" + suffix);
        navigator->pop();
        ASSERT_TRUE(uitest::runUntil(
            [&] { return uitest::findByName(window, "dashboard_tools_page") == nullptr; }));
        settle();
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

}  // namespace
}  // namespace vostrel::pages
