// The dashboard's subscription, service and change-server cards filled the way a user's are: the
// client's application root over the stand-in core imports a profile from a loopback
// subscription server, and every later header set arrives through the dashboard's own pull (the
// real update path: download, headers kept, profile stored, core reloaded). Each row of a table of
// response headers is checked by its texts and a golden image of the cards; hostile rows (Base64
// that is not, a megabyte of announcement) end in plain text or a bounded card, never a crash.
// A language chosen in the settings reaches the cards and the open pages at once.
//
// Dates read a wall clock pinned to a fixed day, so "expires in 2 days" never depends on today.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"
#include "app/manager/gtk/message_manager.h"
#include "app/manager/gtk/window_header.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/list_item.h"
#include "platform/async/clock.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/client_window_test.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using test_support::ProviderReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint32_t kPage = 0xFF0E0E12;
constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// A wall clock that starts on a fixed day (1 March 2026, 12:00 UTC) and runs on at the loop's
// pace; intervals are the real monotonic ones, because the core, the sockets and the loop's
// timers run in real time here.
class PinnedWallClock final : public Clock {
  public:
    static constexpr std::int64_t kStartSeconds = 1'772'366'400;
    WallTime now() const override {
        return WallTime(std::chrono::seconds(kStartSeconds)) +
               std::chrono::duration_cast<WallTime::duration>(std::chrono::steady_clock::now() -
                                                              origin_);
    }
    MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }

  private:
    MonotonicTime origin_ = std::chrono::steady_clock::now();
};

// "subscription-userinfo" as providers send it.
std::string userinfo(std::int64_t upload, std::int64_t download, std::int64_t total,
                     std::int64_t expire) {
    return "upload=" + std::to_string(upload) + "; download=" + std::to_string(download) +
           "; total=" + std::to_string(total) + "; expire=" + std::to_string(expire);
}

// The first widget of type W at or under `root`, or nullptr.
template <class W>
W* findType(Gtk::Widget& root) {
    if (auto* found = dynamic_cast<W*>(&root)) {
        return found;
    }
    if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : box->get_children()) {
            if (W* found = findType<W>(*child)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The links of an announcement label (its markup's anchors).
std::size_t linkCount(Gtk::Label& label) {
    const std::string markup = label.get_label();
    std::size_t links = 0;
    for (auto at = markup.find("<a href="); at != std::string::npos;
         at = markup.find("<a href=", at + 1)) {
        ++links;
    }
    return links;
}

class DashboardLoopbackUiTest : public uitest::ClientWindowTest {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        mixedPort_ = harness::freeLoopbackPort();
        ASSERT_NO_FATAL_FAILURE(startClient());
        container->read(providers::appSettingProvider.notifier())
            .updateState([](AppSettingProps props) {
                props.dashboardWidgets =
                    List<DashboardWidget>{DashboardWidget::metainfo, DashboardWidget::serviceInfo,
                                          DashboardWidget::changeServerButton};
                return props;
            });
    }

    void TearDown() override { stopClient(); }

    // Serves the stand-in subscription with `headers`.
    void serve(const Headers& headers) {
        Headers all = headers;
        all.emplace_back("Content-Type", "text/yaml");
        server.serve("/sub", ProviderReply{200, uitest::standinSubscription(mixedPort_), all});
    }

    pages::DashboardView* dashboard() {
        return dynamic_cast<pages::DashboardView*>(uitest::findByName(window, "DashboardView"));
    }

    // The first header set arrives with the import, every later one with a pull on the
    // dashboard; both wait until the server was asked and the update has ended.
    void deliver(const Headers& headers) {
        serve(headers);
        const std::size_t asked = server.requests("/sub").size();
        if (!client->hasProfile()) {
            async::spawn(state->appController()->addProfileFormURL(server.url("/sub")));
            ASSERT_TRUE(uitest::runUntil([&] { return client->hasProfile(); }, 60s))
                << consoleText();
            ASSERT_TRUE(uitest::runUntil([&] { return dashboard() != nullptr; }));
        } else {
            dashboard()->pullToRefresh();
        }
        ASSERT_TRUE(uitest::runUntil([&] { return server.requests("/sub").size() > asked; }, 30s));
        ASSERT_TRUE(uitest::runUntil(
            [&] {
                const auto profile = container->read(providers::currentProfileProvider);
                return profile && !profile->isUpdating && !dashboard()->refreshing() &&
                       !state->isConnecting().value();
            },
            60s))
            << consoleText();
        uitest::settle();
    }

    std::string text(const std::string& name) {
        Gtk::Widget* found = uitest::findByName(window, name);
        return found != nullptr && found->get_mapped() ? uitest::textOf(*found) : std::string();
    }
    bool shown(const std::string& name) {
        Gtk::Widget* found = uitest::findByName(window, name);
        return found != nullptr && found->get_mapped();
    }

    static void clearHover(Gtk::Widget& widget) {
        widget.unset_state_flags(Gtk::STATE_FLAG_PRELIGHT);
        if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
            container->forall([](Gtk::Widget& child) { clearHover(child); });
        }
    }

    // The card as drawn, against its golden; a card that came in with the change may still be
    // easing in, so the comparison is taken again on later frames (about a second of them).
    void expectGolden(const std::string& card, const std::string& name) {
        SCOPED_TRACE(name);
        Gtk::Widget* widget = uitest::findByName(window, card);
        ASSERT_NE(widget, nullptr) << card;
        for (int frame = 0;; ++frame) {
            clearHover(*widget);
            auto image = uitest::renderWidget(*widget, kPage);
            const auto result = uitest::compareWithGolden(image, name, 8, 0.01);
            if (result.matches || frame == 60) {
                uitest::saveArtefact(image, name);
                EXPECT_TRUE(result.matches) << result.message;
                return;
            }
            uitest::runUntil([] { return false; }, 16ms);
        }
    }

    PinnedWallClock clock_;
    async::ScopedTimeOverride time_{clock_, async::currentScheduler()};
    std::uint16_t mixedPort_ = 0;
    test_support::SubscriptionServer server;
};

TEST_F(DashboardLoopbackUiTest, EachHeaderSetFromTheServerGivesItsCards) {
    const std::int64_t now = PinnedWallClock::kStartSeconds;
    std::string tenLinks = "News:";
    for (int i = 0; i < 10; ++i) {
        tenLinks += " https://news.test/" + std::to_string(i);
    }
    const std::string logoSvg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
        "<rect width=\"64\" height=\"64\" rx=\"12\" fill=\"#2e7d32\"/>"
        "<circle cx=\"32\" cy=\"32\" r=\"16\" fill=\"#ffeb3b\"/></svg>";
    server.serve("/logo.svg", ProviderReply{200, logoSvg, {{"Content-Type", "image/svg+xml"}}});

    struct Row {
        const char* name{};
        Headers headers{};
        std::string title{};
        std::string traffic{};
        // Empty: the lifetime text.
        std::string expiry{};
        bool renew = false;
        bool topUp = false;
        // The countdown's number, or -1 for none.
        int countdown = -1;
        // The service card's name, or empty for no card.
        std::string service{};
        // The change-server card's text, or empty for no card.
        std::string server{};
        // Links in the subscription card's announcement.
        int links = 0;
    };
    const std::string label = "127.0.0.1";
    const std::vector<Row> rows = {
        {.name = "none", .headers = {}, .title = label, .traffic = "Unlimited Traffic"},
        {.name = "traffic only",
         .headers = {{"subscription-userinfo", userinfo(kGiB / 2, kGiB, 100 * kGiB, 0)}},
         .title = label,
         .traffic = "Traffic 1.5 GB / 100 GB"},
        {.name = "expiry in 2 days",
         .headers = {{"profile-title", "Alpha VPN"},
                     {"subscription-userinfo", userinfo(0, 3 * kGiB, 50 * kGiB, now + 50 * 3600)},
                     {"pumvale-renew-url", "https://pay.test/renew"}},
         .title = "Alpha VPN",
         .traffic = "Traffic 3 GB / 50 GB",
         .expiry = "03.03.2026",
         .renew = true,
         .countdown = 2},
        {.name = "past expiry",
         .headers = {{"profile-title", "Alpha VPN"},
                     {"subscription-userinfo", userinfo(0, 95 * kGiB, 100 * kGiB, now - 2 * 3600)},
                     {"pumvale-renew-url", "https://pay.test/renew"},
                     {"pumvale-topup-url", "https://pay.test/topup"}},
         .title = "Alpha VPN",
         .traffic = "Traffic 95 GB / 100 GB",
         .expiry = "01.03.2026",
         .renew = true,
         .topUp = true},
        {.name = "unlimited",
         .headers = {{"profile-title", "Alpha VPN"},
                     {"subscription-userinfo", userinfo(0, 0, 0, 0)}},
         .title = "Alpha VPN",
         .traffic = "Unlimited Traffic"},
        {.name = "service name and server info",
         .headers = {{"pumvale-servicename", "QmV0YSBOZXQ="},
                     {"pumvale-servicelogo", server.url("/logo.svg")},
                     {"support-url", "https://help.test"},
                     {"pumvale-serverinfo", "UHJveHk="}},
         .title = "Beta Net",
         .traffic = "Unlimited Traffic",
         .service = "Beta Net",
         .server = "Planted"},
        {.name = "base64 titles",
         .headers = {{"profile-title", "base64:0JzQvtC5INCh0LXRgNCy0LjRgQ=="},
                     {"pumvale-servicename", "0KHQtdGA0LLQuNGBINCR0LXRgtCw"}},
         .title = "Мой Сервис",
         .traffic = "Unlimited Traffic",
         .service = "Сервис Бета"},
        {.name = "ten links in an announcement",
         .headers = {{"announce", tenLinks}},
         .title = label,
         .traffic = "Unlimited Traffic",
         .links = 10},
        // Hostile: titles that claim Base64 but are not stay as sent; a group that does not
        // exist gives the plain change-server card.
        {.name = "base64 that is not",
         .headers = {{"profile-title", "base64:%%%not base64"},
                     {"pumvale-servicename", "!!!==="},
                     {"pumvale-serverinfo", "Tm93aGVyZQ=="}},
         .title = "base64:%%%not base64",
         .traffic = "Unlimited Traffic",
         .service = "!!!===",
         .server = "Change Server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        deliver(row.headers);
        // The cards follow the stored profile some frames later (a card that comes in with the
        // change is built when the layout next changes): the checks below read the view once it
        // shows this row, or after ten seconds, when they say what it lacks.
        uitest::runUntil(
            [&] {
                return text("dashboard_metainfo_title") == row.title &&
                       text("dashboard_metainfo_traffic") == row.traffic &&
                       text("dashboard_service_name") == row.service &&
                       text("dashboard_server_name") == row.server;
            },
            10s);
        EXPECT_EQ(text("dashboard_metainfo_title"), row.title);
        EXPECT_EQ(text("dashboard_metainfo_traffic"), row.traffic);
        EXPECT_EQ(text("dashboard_metainfo_expiry"),
                  row.expiry.empty() ? AppLocalizations::current().subscriptionEternal()
                                     : AppLocalizations::current().expiresOn() + " " + row.expiry);
        EXPECT_EQ(shown("dashboard_renew"), row.renew);
        EXPECT_EQ(shown("dashboard_top_up"), row.topUp);
        EXPECT_EQ(shown("dashboard_countdown"), row.countdown >= 0);
        if (row.countdown >= 0 && shown("dashboard_countdown")) {
            auto& notice = uitest::require<Gtk::Container>(window, "dashboard_countdown");
            std::vector<std::string> texts;
            for (Gtk::Widget* child : notice.get_children()) {
                texts.push_back(uitest::textOf(*child));
            }
            EXPECT_NE(std::find(texts.begin(), texts.end(), std::to_string(row.countdown)),
                      texts.end());
        }
        EXPECT_EQ(text("dashboard_service_name"), row.service);
        EXPECT_EQ(text("dashboard_server_name"), row.server);
        if (row.links > 0) {
            EXPECT_EQ(linkCount(uitest::require<Gtk::Label>(window, "dashboard_announce")),
                      static_cast<std::size_t>(row.links));
        }
        if (!row.service.empty() && row.headers.size() > 1 &&
            row.headers[1].first == "pumvale-servicelogo") {
            // The logo came through the client's HTTP layer from the same server.
            EXPECT_TRUE(
                uitest::runUntil([&] { return !server.requests("/logo.svg").empty(); }, 10s));
        }
        std::string golden = std::string("dashboard_loopback_") + row.name;
        std::replace(golden.begin(), golden.end(), ' ', '_');
        expectGolden("dashboard_card_metainfo", golden);
        if (!row.service.empty()) {
            expectGolden("dashboard_card_service", golden + "_service");
        }
        if (!row.server.empty()) {
            expectGolden("dashboard_card_change_server", golden + "_server");
        }
    }
    EXPECT_EQ(container->read(providers::profilesProvider).size(), 1u);
}

// A language chosen in the settings left the dashboard and the open settings page in the old
// language until a restart: they had read their texts once, when they were built.
TEST_F(DashboardLoopbackUiTest, ALanguageChosenInTheSettingsRetextsTheDashboardAndOpenPages) {
    deliver({{"profile-title", "Alpha VPN"}});
    const auto& russian = intl::messages_ru::instance();
    const auto ru = [&russian](std::string_view key) {
        return russian[*intl::messageKeyFromName(key)].format();
    };
    // Widgets under an open page are not mapped; their texts count all the same.
    const auto textAnywhere = [this](const std::string& name) {
        Gtk::Widget* found = uitest::findByName(window, name);
        return found != nullptr ? uitest::textOf(*found) : std::string();
    };
    ASSERT_EQ(text("dashboard_metainfo_traffic"), "Unlimited Traffic");
    ASSERT_EQ(text("dashboard_metainfo_expiry"), "Lifetime Subscription");

    // The menu pill, its tools entry, the language row and Russian in its dialog, each pressed
    // by the pointer.
    pages::DashboardGlassMenu* menu = dashboard()->menu();
    ASSERT_NE(menu, nullptr);
    uitest::clickAsUser(uitest::require<Gtk::Widget>(window, "dashboard_menu_pill"));
    ASSERT_TRUE(uitest::runUntil([&] {
        return menu->isOpen() && !menu->rows().empty() && menu->rows().back()->get_mapped();
    }));
    uitest::clickAsUser(*menu->rows().back());
    Gtk::Widget* localeRow = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        Gtk::Widget* page = uitest::findByName(window, "dashboard_tools_page");
        localeRow = page != nullptr ? uitest::findByName(*page, "_LocaleItem_row") : nullptr;
        return localeRow != nullptr && localeRow->get_mapped() &&
               localeRow->get_allocated_height() > 1 && !menu->isOpen();
    }));
    uitest::settle();
    auto& toolsPage = uitest::require<Gtk::Widget>(window, "dashboard_tools_page");
    ASSERT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(toolsPage, "sheet_title")), "Settings");
    // The import's notice lies over the top rows of the page and takes a press there itself (a
    // toast can be flicked away): the press waits for it to go.
    ASSERT_TRUE(uitest::runUntil([&] { return !shown("toast_card"); }, 10s));
    uitest::clickAsUser(*localeRow);
    widgets::OptionsDialog* dialog = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        Gtk::Widget* top = client->root().dialogs().topLayer();
        dialog = top != nullptr ? findType<widgets::OptionsDialog>(*top) : nullptr;
        return dialog != nullptr && dialog->row(3) != nullptr && dialog->row(3)->get_mapped() &&
               dialog->row(3)->get_allocated_height() > 1;
    }));
    uitest::settle();
    uitest::clickAsUser(*dialog->row(3));
    ASSERT_TRUE(uitest::runUntil([&] { return client->root().dialogs().openCount() == 0; }));
    uitest::settle();

    EXPECT_EQ(state->config().appSetting.locale, std::optional<std::string>("ru"));
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(toolsPage, "sheet_title")), ru("tools"));
    EXPECT_EQ(textAnywhere("dashboard_metainfo_traffic"), ru("trafficUnlimited"));
    EXPECT_EQ(textAnywhere("dashboard_metainfo_expiry"), ru("subscriptionEternal"));
    EXPECT_EQ(textAnywhere("dashboard_metainfo_title"), "Alpha VPN");
    EXPECT_EQ(textAnywhere("header_status_label"), ru("stopped"));
    uitest::saveArtefact(uitest::renderWidget(window, kPage), "language_switch_tools_ru");

    // A page pushed with a title builder reads its title again when the stored language
    // changes while it is open (here back to English, the way a restored setting arrives).
    auto* themeRow = uitest::findByName(toolsPage, "_ThemeItem_row");
    ASSERT_NE(themeRow, nullptr);
    uitest::clickAsUser(*themeRow);
    Gtk::Widget* themePage = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        themePage = uitest::findByName(window, "theme_page");
        return themePage != nullptr && themePage->get_mapped();
    }));
    auto& themeTitle = uitest::require<Gtk::Widget>(*themePage, "common_scaffold_title");
    EXPECT_EQ(uitest::textOf(themeTitle), ru("theme"));
    container->read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps props) {
            props.locale = "en";
            return props;
        });
    uitest::settle();
    EXPECT_EQ(uitest::textOf(themeTitle), "Theme");
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Widget>(toolsPage, "sheet_title")), "Settings");
    EXPECT_EQ(textAnywhere("dashboard_metainfo_traffic"), "Unlimited Traffic");
}

// An announcement of `bytes` words and links.
std::string longAnnouncement(std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "word" + std::to_string(i) + " https://x.test/" + std::to_string(i) + " ";
    }
    return text;
}

TEST_F(DashboardLoopbackUiTest, LongAnnouncementsAreCutAndAMegabyteOneLosesNothing) {
    // 32 KB with about 1,400 links passes the download: the card shows its bounded start.
    deliver({{"profile-title", "Alpha VPN"}, {"announce", longAnnouncement(32 * 1024)}});
    ASSERT_EQ(text("dashboard_metainfo_title"), "Alpha VPN");
    auto& announce = uitest::require<Gtk::Label>(window, "dashboard_announce");
    EXPECT_LE(announce.get_text().size(), pages::kAnnounceMaxBytes + 3);
    const std::size_t links = linkCount(announce);
    EXPECT_GT(links, 0u);
    EXPECT_LE(links, pages::kAnnounceMaxLinks);
    window.check_resize();
    uitest::settle();
    uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_loopback_long_announce");

    // A megabyte in one header is refused by the download: the update ends in its error
    // message, within seconds, and the profile and its cards stay as they were.
    const auto before = std::chrono::steady_clock::now();
    serve({{"profile-title", "Omega VPN"}, {"announce", longAnnouncement(1 << 20)}});
    const std::size_t asked = server.requests("/sub").size();
    dashboard()->pullToRefresh();
    ASSERT_TRUE(uitest::runUntil([&] { return server.requests("/sub").size() > asked; }, 30s));
    ASSERT_TRUE(uitest::runUntil([&] { return !dashboard()->refreshing(); }, 60s)) << consoleText();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_TRUE(
        uitest::runUntil([&] { return client->root().dialogs().topLayer() != nullptr; }, 10s));
    ASSERT_EQ(container->read(providers::profilesProvider).size(), 1u);
    EXPECT_EQ(text("dashboard_metainfo_title"), "Alpha VPN");
    window.check_resize();
    uitest::settle();
    uitest::saveArtefact(uitest::renderWidget(window, kPage), "dashboard_loopback_megabyte");
}

// The first card's top lies under the home page's transparent app bar, which took every press
// there: the subscription card's title (like an information button in a card's header) did
// nothing. Pressed through the X server inside the bar's band, the title opens the subscription
// page.
TEST_F(DashboardLoopbackUiTest, APressOnTheFirstCardsTopGoesThroughTheAppBar) {
    ASSERT_NO_FATAL_FAILURE(
        deliver({{"profile-title", "Alpha VPN"}, {"subscription-userinfo", userinfo(0, 0, 0, 0)}}));
    // The import's own notice goes first: it lies over the right of the cards' tops.
    ASSERT_TRUE(uitest::runUntil([&] { return !shown("toast_card"); }, 10s));
    Gtk::Widget& bar = uitest::require<Gtk::Widget>(window, "common_scaffold_app_bar");
    Gtk::Widget* title = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        title = uitest::findByName(window, "dashboard_metainfo_title");
        return title != nullptr && title->get_mapped() && title->get_allocated_width() > 1;
    }));
    uitest::holdStill(*title, window);
    int x = 0;
    int y = 0;
    title->translate_coordinates(bar, title->get_allocated_width() / 2,
                                 title->get_allocated_height() / 2, x, y);
    ASSERT_TRUE(y >= 0 && y < bar.get_allocated_height()) << "the title lies outside the band";
    uitest::clickAsUser(*title);
    EXPECT_TRUE(uitest::runUntil([&] { return shown("subscription_body"); }, 10s))
        << "the press on the title did not reach the card";
}

// A toast lay 64 pixels below the window's top edge instead of the frame's, so the window
// header's height higher: over the subscription card's title. Its band starts 64 pixels below
// the header, and the pointer at the title's centre finds the title's card, not the toast.
TEST_F(DashboardLoopbackUiTest, AToastLeavesTheSubscriptionCardsTitleFree) {
    ASSERT_NO_FATAL_FAILURE(
        deliver({{"profile-title", "Alpha VPN"}, {"subscription-userinfo", userinfo(0, 0, 0, 0)}}));
    Gtk::Widget* title = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        title = uitest::findByName(window, "dashboard_metainfo_title");
        return title != nullptr && title->get_mapped() && title->get_allocated_width() > 1;
    }));
    uitest::holdStill(*title, window);
    ASSERT_NE(client->root().messages(), nullptr);
    client->root().messages()->message(AppLocalizations::current().onboardingImported());
    Gtk::Widget* toast = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        toast = uitest::findByName(window, "toast_card");
        return toast != nullptr && toast->get_mapped();
    }));
    // A toast just mapped can hold still for a turn of the loop at its first allocation, before
    // its entrance places it: it must come to rest 64 pixels below the header.
    int x = 0;
    int y = 0;
    EXPECT_TRUE(uitest::runUntil(
        [&] {
            uitest::holdStill(*toast, window);
            toast->translate_coordinates(window, 0, 0, x, y);
            return y == kHeaderHeight + 64;
        },
        5s))
        << "the toast rests at " << y;

    // The card may have been built again while the toast came in (a loaded machine delivers the
    // profile's last update late): the title is found again, once it holds still.
    ASSERT_TRUE(uitest::runUntil([&] {
        title = uitest::findByName(window, "dashboard_metainfo_title");
        return title != nullptr && title->get_mapped() && title->get_allocated_width() > 1 &&
               uitest::holdStill(*title, window);
    }));
    uitest::movePointerAsUser(*title);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    ASSERT_NE(under, nullptr);
    gpointer owner = nullptr;
    gdk_window_get_user_data(under, &owner);
    ASSERT_NE(owner, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(owner)), "dashboard_metainfo_tap")
        << "the pointer on the title finds " << G_OBJECT_TYPE_NAME(owner);
    EXPECT_TRUE(shown("toast_card"));
}
}  // namespace
}  // namespace vostrel
