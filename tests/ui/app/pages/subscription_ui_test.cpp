// The subscription page as a user drives it: the application root over the real controller, the
// stand-in core and a loopback subscription server serving profiles of several groups (select,
// url-test, fallback, a group of groups, groups named by rules). The page opens over the home
// page, switches profiles, picks an exit country, opens a group and selects a proxy that the core
// then reports, updates a profile and deletes one after its confirmation. The phone hand-off's
// dialog of a television build is opened directly and served on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/handoff.h"
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/profiles/gtk/add_profile_view.h"
#include "app/pages/screens.h"
#include "app/pages/subscription/gtk/country_sheet.h"
#include "app/pages/subscription/gtk/receive_profile_dialog.h"
#include "app/pages/subscription/gtk/rules_proxies_view.h"
#include "app/pages/subscription/gtk/subscription_page.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/handoff_server.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/modal_layers.h"
#include "platform/reactive/reactive.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/client_window_test.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using test_support::ProviderReply;

// Four leaf proxies (one on the loopback `livePort`, two routable documentation addresses that
// answer nothing, one closed loopback port), a select group holding a
// url-test group and nodes, a fallback group, a group of groups, and rules naming "Exit" and
// "Streaming" with a catch-all to DIRECT (so "Exit" is the primary router and the full tunnel
// is offered).
std::string groupsSubscription(std::uint16_t mixedPort, std::uint16_t livePort,
                               const std::string& title) {
    auto node = [](const std::string& name, const std::string& server, std::uint16_t port) {
        return "  - name: \"" + name + "\"\n    type: ss\n    server: " + server +
               "\n    port: " + std::to_string(port) +
               "\n    cipher: aes-128-gcm\n    password: \"ui-test\"\n";
    };
    return "mixed-port: " + std::to_string(mixedPort) + "\nmode: rule\nproxies:\n" +
           node("🇩🇪 Germany", "127.0.0.1", livePort) +
           node("🇺🇸 United States", "203.0.113.11", 8388) + node("🇯🇵 Japan", "203.0.113.12", 8388) +
           node("שרת ישראל", "127.0.0.1", 1) +
           "proxy-groups:\n"
           "  - name: Exit\n    type: select\n"
           "    proxies: [Auto, \"🇩🇪 Germany\", \"🇺🇸 United States\", \"🇯🇵 Japan\"]\n"
           "  - name: Auto\n    type: url-test\n    url: http://127.0.0.1:" +
           std::to_string(livePort) +
           "/probe\n    interval: 3000\n    proxies: [\"🇩🇪 Germany\", \"🇺🇸 United States\"]\n"
           "  - name: Backup\n    type: fallback\n    url: http://127.0.0.1:" +
           std::to_string(livePort) +
           "/probe\n    interval: 3000\n    proxies: [\"🇯🇵 Japan\", \"שרת ישראל\"]\n"
           "  - name: Streaming\n    type: select\n    proxies: [Exit, Backup, DIRECT]\n"
           "rules:\n  - DOMAIN-SUFFIX,example.org,Exit\n  - DOMAIN-SUFFIX,example.net,Streaming\n"
           "  - MATCH,DIRECT\n" +
           (title.empty() ? std::string() : "# " + title + "\n");
}

// Three groups over 200 nodes: names with emoji, right-to-left text and one of 10,000
// characters.
std::string largeSubscription(std::uint16_t mixedPort) {
    std::string text = "mixed-port: " + std::to_string(mixedPort) + "\nmode: rule\nproxies:\n";
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string name = i % 3 == 0   ? "🇩🇪 Node " + std::to_string(i)
                           : i % 3 == 1 ? "שרת " + std::to_string(i)
                                        : "Node " + std::to_string(i);
        if (i == 7) {
            name = std::string(10000, 'L');
        }
        names.push_back(name);
        text += "  - name: \"" + name + "\"\n    type: ss\n    server: 203.0.113." +
                std::to_string(1 + i % 250) +
                "\n    port: 8388\n    cipher: aes-128-gcm\n    password: \"ui\"\n";
    }
    auto list = [&names](std::size_t count) {
        std::string members = "[";
        for (std::size_t i = 0; i < count; ++i) {
            members += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
        }
        return members + "]";
    };
    text += "proxy-groups:\n  - name: \"🌍 Proxy\"\n    type: select\n    proxies: " + list(200) +
            "\n  - name: Auto\n    type: url-test\n    url: http://127.0.0.1:1/probe\n"
            "    interval: 3000\n    proxies: " +
            list(200) +
            "\n  - name: Backup\n    type: fallback\n    url: http://127.0.0.1:1/p\n"
            "    interval: 3000\n    proxies: " +
            list(50) + "\nrules:\n  - \"DOMAIN-SUFFIX,example.org,🌍 Proxy\"\n  - MATCH,DIRECT\n";
    return text;
}

// Ten thousand nodes, all of them members of the primary router "Exit", on `closedPort` of
// 127.0.0.2: a loopback address, so their delay tests fail at once, but not the placeholder
// 127.0.0.1, so each is a real server that the country mode can bind into the router.
std::string tenThousandSubscription(std::uint16_t mixedPort, std::uint16_t closedPort) {
    std::string text = "mixed-port: " + std::to_string(mixedPort) + "\nmode: rule\nproxies:\n";
    std::string members;
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Node %05d", i);
        text += std::string("  - {name: \"") + name +
                "\", type: ss, server: 127.0.0.2, port: " + std::to_string(closedPort) +
                ", cipher: aes-128-gcm, password: ui}\n";
        members += std::string(i == 0 ? "\"" : ", \"") + name + "\"";
    }
    return text + "proxy-groups:\n  - name: Exit\n    type: select\n    proxies: [" + members +
           "]\nrules:\n  - DOMAIN-SUFFIX,example.org,Exit\n  - MATCH,DIRECT\n";
}

// Thirty select groups over two nodes: more cards than the groups view builds at once.
std::string manyGroupsSubscription(std::uint16_t mixedPort) {
    std::string text = "mixed-port: " + std::to_string(mixedPort) +
                       "\nmode: rule\nproxies:\n"
                       "  - name: One\n    type: ss\n    server: 203.0.113.30\n    port: 8388\n"
                       "    cipher: aes-128-gcm\n    password: \"ui\"\n"
                       "  - name: Two\n    type: ss\n    server: 203.0.113.31\n    port: 8388\n"
                       "    cipher: aes-128-gcm\n    password: \"ui\"\n"
                       "proxy-groups:\n";
    for (int i = 0; i < 30; ++i) {
        text += "  - name: G" + std::to_string(i) + "\n    type: select\n    proxies: [" +
                (i % 2 == 0 ? "One, Two" : "Two, One") + "]\n";
    }
    text += "rules:\n";
    for (int i = 0; i < 30; ++i) {
        text += "  - DOMAIN-SUFFIX,g" + std::to_string(i) + ".example,G" + std::to_string(i) + "\n";
    }
    return text + "  - MATCH,DIRECT\n";
}

// Two select groups that each hold the other: a loop the core refuses.
std::string cyclicSubscription(std::uint16_t mixedPort) {
    return "mixed-port: " + std::to_string(mixedPort) +
           "\nmode: rule\nproxies:\n"
           "  - name: Solo\n    type: ss\n    server: 203.0.113.20\n    port: 8388\n"
           "    cipher: aes-128-gcm\n    password: \"ui\"\n"
           "proxy-groups:\n"
           "  - name: Left\n    type: select\n    proxies: [Right, Solo]\n"
           "  - name: Right\n    type: select\n    proxies: [Left, Solo]\n"
           "rules:\n  - MATCH,Left\n";
}

struct HandoffAnswer {
    int status = 0;
    std::string body;
    // No answer at all (nothing listens).
    bool failed = false;
};

// One request to the hand-off server over a real session, the loop run until its answer.
HandoffAnswer handoffRequest(const std::string& method, const std::string& url,
                             const std::optional<std::string>& body = std::nullopt) {
    SoupSession* session = soup_session_new_with_options("timeout", 10, nullptr);
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    if (body) {
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    struct Waiting {
        GBytes* bytes = nullptr;
        GError* error = nullptr;
        bool done = false;
    } waiting;
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Waiting*>(data);
            w->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &w->error);
            w->done = true;
        },
        &waiting);
    uitest::runUntil([&] { return waiting.done; }, 15s);
    HandoffAnswer answer;
    if (!waiting.done || waiting.error != nullptr) {
        answer.failed = true;
        g_clear_error(&waiting.error);
    } else {
        answer.status = static_cast<int>(soup_message_get_status(message));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(waiting.bytes, &size));
        answer.body.assign(data != nullptr ? data : "", size);
        g_bytes_unref(waiting.bytes);
    }
    g_object_unref(message);
    g_object_unref(session);
    return answer;
}

std::string handoffBody(const std::string& nonce, const std::string& url) {
    return R"({"nonce":")" + nonce + R"(","url":")" + url + R"("})";
}

// What zbarimg reads from a PNG ("" when it finds no code or is not installed).
std::string decodeQr(const std::string& path) {
    const std::string command =
        "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// How long the window went without drawing a frame: a tick callback keeps the window's frame
// clock running, and the longest time between two frames (or since the last one) is kept until
// the next reset, on the monotonic clock. A frame is the last thing the loop gets to (GDK paints
// below the default priority), so a loop held by one long dispatch or kept busy by a flood of
// short ones both show here.
class FrameGaps {
  public:
    explicit FrameGaps(Gtk::Widget& widget) : widget_(widget) {
        id_ = widget_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            const std::int64_t now = g_get_monotonic_time();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
            ++frames_;
            return true;
        });
        reset();
    }
    ~FrameGaps() { widget_.remove_tick_callback(id_); }
    FrameGaps(const FrameGaps&) = delete;
    FrameGaps& operator=(const FrameGaps&) = delete;

    void reset() {
        last_ = g_get_monotonic_time();
        longest_ = 0;
        frames_ = 0;
    }
    std::int64_t longestMs() const {
        return std::max(longest_, g_get_monotonic_time() - last_) / 1000;
    }
    int frames() const { return frames_; }

  private:
    Gtk::Widget& widget_;
    guint id_ = 0;
    std::int64_t last_ = 0;
    std::int64_t longest_ = 0;
    int frames_ = 0;
};

class SubscriptionUiTest : public uitest::ClientWindowTest {
  protected:
    void SetUp() override {
        const std::uint16_t mixedPort = harness::freeLoopbackPort();
        server.serve("/probe", ProviderReply{204, "", {}});
        // The server's own port: the reachable proxy and the groups' probe.
        const std::string base = server.url("");
        const auto live = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
        server.serve("/home", ProviderReply{200,
                                            groupsSubscription(mixedPort, live, "home"),
                                            {{"Content-Type", "text/yaml"},
                                             {"profile-title", "Home VPN"},
                                             {"support-url", "https://t.me/vostrel_help"},
                                             {"subscription-userinfo",
                                              "upload=1024; download=2048; total=10737418240; "
                                              "expire=0"}}});
        server.serve("/large", ProviderReply{200,
                                             largeSubscription(mixedPort),
                                             {{"Content-Type", "text/yaml"},
                                              {"profile-title", "Большая подписка"}}});
        server.serve(
            "/cycle",
            ProviderReply{200, cyclicSubscription(mixedPort), {{"Content-Type", "text/yaml"}}});
        server.serve(
            "/many",
            ProviderReply{200, manyGroupsSubscription(mixedPort), {{"Content-Type", "text/yaml"}}});
        server.serve("/ten-thousand",
                     ProviderReply{200,
                                   tenThousandSubscription(mixedPort, harness::freeLoopbackPort()),
                                   {{"Content-Type", "text/yaml"}}});
        server.serve("/work",
                     ProviderReply{200,
                                   groupsSubscription(mixedPort, live, "work"),
                                   {{"Content-Type", "text/yaml"}, {"profile-title", "Work VPN"}}});
        ASSERT_NO_FATAL_FAILURE(startClient());
    }

    void TearDown() override { stopClient(); }

    Gtk::Widget* find(const std::string& name) { return uitest::findByName(window, name); }
    Gtk::Widget& need(const std::string& name) {
        Gtk::Widget* found = nullptr;
        uitest::runUntil(
            [&] {
                found = find(name);
                return found != nullptr && found->get_mapped();
            },
            20s);
        if (found == nullptr || !found->get_mapped()) {
            saveWindow("subscription_missing_" + name);
            ADD_FAILURE() << "no widget named " << name << " on screen";
            static Gtk::Label missing;
            return missing;
        }
        return *found;
    }
    // The mapped widget named `name` (whose tooltip is `tooltip` when given), or nullptr.
    Gtk::Widget* findTipped(const std::string& name, const std::optional<std::string>& tooltip) {
        Gtk::Widget* found = nullptr;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (found == nullptr && widget.get_name() == name && widget.get_mapped() &&
                (!tooltip || widget.get_tooltip_text() == *tooltip)) {
                found = &widget;
            }
            if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
                for (Gtk::Widget* child : box->get_children()) {
                    walk(*child);
                }
            }
        };
        walk(window);
        return found;
    }
    void saveWindow(const std::string& name) {
        uitest::settle();
        uitest::saveArtefact(uitest::renderWidget(window, 0xFF000000), name);
    }

    void addProfile(const std::string& path) {
        const std::size_t before = container->read(providers::profilesProvider).size();
        async::spawn(state->appController()->addProfileFormURL(server.url(path)));
        ASSERT_TRUE(uitest::runUntil(
            [&] { return container->read(providers::profilesProvider).size() == before + 1; }, 60s))
            << consoleText();
        ASSERT_TRUE(uitest::runUntil(
            [&] { return !container->read(providers::groupsProvider).empty(); }, 60s))
            << consoleText();
    }

    // `routeWait`: a profile of ten thousand proxies takes its route data far longer to read on a
    // loaded machine.
    pages::SubscriptionBody& openPage(std::chrono::seconds routeWait = 30s) {
        pages::ScreenDeps deps{*container, *state->appController(), *screenPorts, {}};
        pages::openSubscriptionPage(need("home_page_view"), deps);
        auto& body = dynamic_cast<pages::SubscriptionBody&>(need("subscription_body"));
        // The page takes taps once its zoom has ended and the route data is in.
        EXPECT_TRUE(uitest::runUntil([&] { return find("pv_exit") != nullptr; }, routeWait))
            << consoleText();
        uitest::runUntil([] { return false; }, 500ms);
        return body;
    }

    // The entry of the open actions menu, once it is on screen.
    Gtk::Widget* menuItem(pages::SubscriptionBody& body, const std::string& name) {
        widgets::LiquidMoreMenu* menu = body.actionsMenu();
        Gtk::Widget* item = menu != nullptr ? uitest::findByName(menu->surface(), name) : nullptr;
        return item != nullptr && item->get_mapped() && item->get_allocated_width() > 1 ? item
                                                                                        : nullptr;
    }

    // Opens the actions menu; a rebuild of the hero (the profile changed) brings a new, closed
    // menu, which is opened again.
    bool openActions(pages::SubscriptionBody& body) {
        const bool open = uitest::runUntil([&] {
            widgets::LiquidMoreMenu* menu = body.actionsMenu();
            if (menu != nullptr && !menu->isOpen()) {
                menu->toggle();
            }
            return menuItem(body, "menu_delete") != nullptr;
        });
        // Laid out where it is drawn before it is clicked.
        uitest::settle();
        return open && menuItem(body, "menu_delete") != nullptr;
    }

    Profile currentProfile() { return *container->read(providers::currentProfileProvider); }
    std::optional<std::string> groupNow(const std::string& group) {
        for (const Group& each : container->read(providers::groupsProvider)) {
            if (each.name == group) {
                return each.now;
            }
        }
        return std::nullopt;
    }

    test_support::SubscriptionServer server;
};

TEST_F(SubscriptionUiTest, ThePageSwitchesProfilesAndACountryPickAppliesTheCountryMode) {
    addProfile("/home");
    addProfile("/work");
    const std::string workId = currentProfile().id;
    pages::SubscriptionBody& body = openPage();
    ASSERT_TRUE(uitest::runUntil([&] { return find("pv_exit") != nullptr; }, 30s)) << consoleText();
    EXPECT_EQ(body.profile()->id, workId);
    EXPECT_NE(find("pv_tunnel"), nullptr);
    saveWindow("subscription_page");

    // The switcher lists both profiles, the shown one selected; picking the other switches.
    // The page builds its list again when what it shows changes, which closes a menu opened
    // before (the new profile's route can arrive after its exit row shows on a loaded machine):
    // the menu is opened again until it stays open across a round of events. A press that lands
    // on a switcher the rebuild is about to replace opens nothing; it is pressed again.
    widgets::LiquidPopupMenu* menu = nullptr;
    for (int attempt = 0; attempt < 5 && menu == nullptr; ++attempt) {
        uitest::click(need("profile_switcher"));
        if (!uitest::runUntil([&] { return body.profileMenu() && body.profileMenu()->isOpen(); },
                              5s)) {
            continue;
        }
        uitest::settle();
        if (body.profileMenu() == nullptr || !body.profileMenu()->isOpen()) {
            continue;
        }
        // Drawing the window runs the loop once more, in which a rebuild can close the menu.
        saveWindow("subscription_profile_menu");
        if (body.profileMenu() != nullptr && body.profileMenu()->isOpen()) {
            menu = body.profileMenu();
        }
    }
    ASSERT_NE(menu, nullptr) << "the profile menu never stayed open";
    Gtk::Widget* other = uitest::findByName(menu->surface(), "profile_item");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(uitest::findByName(menu->surface(), "profile_item_selected"), nullptr);
    EXPECT_NE(uitest::findByName(menu->surface(), "profile_item_add"), nullptr);
    uitest::click(*other);
    ASSERT_TRUE(uitest::runUntil([&] { return currentProfile().id != workId; }, 30s));
    ASSERT_TRUE(uitest::runUntil(
        [&] { return body.profile() && body.profile()->id != workId && find("pv_exit"); }, 30s));
    EXPECT_NE(find("subscription_summary"), nullptr);

    // A plain node from the country sheet: the country mode with that node.
    ASSERT_TRUE(uitest::runUntil([&] { return !state->isConnecting().value(); }, 30s));
    uitest::click(need("pv_exit"));
    need("country_sheet");
    ASSERT_TRUE(uitest::runUntil(
        [&] { return findTipped("country_row", "🇺🇸 United States") != nullptr; }, 20s));
    saveWindow("subscription_country_sheet");
    uitest::click(*findTipped("country_row", "🇺🇸 United States"));
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            const Profile shown = currentProfile();
            const std::string* picked = shown.selectedMap.find("Exit");
            return find("country_sheet") == nullptr && picked != nullptr &&
                   *picked == "🇺🇸 United States" && shown.workMode == WorkMode::country &&
                   !body.busy();
        },
        60s))
        << consoleText();
    EXPECT_EQ(currentProfile().staticCountry, std::optional<std::string>("🇺🇸 United States"));

    // A member that is itself a group: the standard mode without a static country.
    ASSERT_TRUE(uitest::runUntil([&] { return find("pv_exit") != nullptr && !body.busy(); }, 30s));
    uitest::click(need("pv_exit"));
    ASSERT_TRUE(
        uitest::runUntil([&] { return findTipped("country_row", "Auto") != nullptr; }, 20s));
    uitest::click(*findTipped("country_row", "Auto"));
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            const Profile shown = currentProfile();
            return shown.workMode == WorkMode::standard && !shown.staticCountry && !body.busy();
        },
        60s))
        << consoleText();
}

TEST_F(SubscriptionUiTest, AProxyPickedInAGroupIsWhatTheCoreReports) {
    addProfile("/home");
    pages::SubscriptionBody& body = openPage();
    (void)body;
    uitest::click(need("servers_and_groups"));
    auto& view = dynamic_cast<pages::RulesProxiesView&>(need("rules_proxies_view"));
    ASSERT_TRUE(uitest::runUntil([&] { return view.pinged(); }));
    // Rule mode: the four groups, GLOBAL not among them.
    ASSERT_NE(findTipped("group_card", "Exit"), nullptr);
    EXPECT_NE(findTipped("group_card", "Auto"), nullptr);
    EXPECT_NE(findTipped("group_card", "Backup"), nullptr);
    EXPECT_NE(findTipped("group_card", "Streaming"), nullptr);
    EXPECT_EQ(findTipped("group_card", "GLOBAL"), nullptr);
    // The first ping measured the selected proxies.
    ASSERT_TRUE(
        uitest::runUntil([&] { return client->consoleCount("[DELAY_DIAG] TEST_REPLY") > 0; }, 30s))
        << consoleText();
    saveWindow("subscription_groups");

    uitest::click(*findTipped("group_card", "Exit"));
    auto& sheet = dynamic_cast<pages::ProxySelectorSheet&>(need("proxy_selector_sheet"));
    EXPECT_EQ(sheet.group().name, "Exit");
    ASSERT_NE(findTipped("selector_row", "🇯🇵 Japan"), nullptr);
    saveWindow("subscription_selector");
    uitest::click(*findTipped("selector_row", "🇯🇵 Japan"));
    ASSERT_TRUE(uitest::runUntil([&] { return find("proxy_selector_sheet") == nullptr; }));
    // Stored at once, told to the core after the debounce; the core then reports it.
    const std::string* stored = currentProfile().selectedMap.find("Exit");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, "🇯🇵 Japan");
    EXPECT_TRUE(uitest::runUntil(
        [&] { return groupNow("Exit") == std::optional<std::string>("🇯🇵 Japan"); }, 30s))
        << consoleText();

    // A pull tests every member of every group.
    const std::size_t before = client->consoleCount("[DELAY_DIAG] TEST_START");
    ASSERT_TRUE(view.pullToRefresh()->pull());
    EXPECT_FALSE(view.pullToRefresh()->pull());
    ASSERT_TRUE(uitest::runUntil([&] { return !view.pullToRefresh()->refreshing(); }, 60s));
    // Every distinct member: 4 nodes, 3 groups named as members, DIRECT.
    EXPECT_GE(client->consoleCount("[DELAY_DIAG] TEST_START") - before, 8u) << consoleText();
}

TEST_F(SubscriptionUiTest, UpdateFetchesAgainAndDeleteAsksFirstAndLeavesThePageOpen) {
    addProfile("/home");
    // The controller's own refresh of the current subscription at start comes first.
    ASSERT_TRUE(uitest::runUntil(
        [&] { return client->consoleCount("Subscription info updated successfully") > 0; }, 30s))
        << consoleText();
    pages::SubscriptionBody& body = openPage();
    ASSERT_TRUE(openActions(body));
    EXPECT_NE(uitest::findByName(body.actionsMenu()->surface(), "menu_support"), nullptr);
    saveWindow("subscription_actions_menu");
    const std::size_t fetches = server.log().size();
    uitest::click(*menuItem(body, "menu_update"));
    ASSERT_TRUE(uitest::runUntil(
        [&] { return server.log().size() > fetches && !currentProfile().isUpdating; }, 60s))
        << consoleText();

    ASSERT_TRUE(openActions(body));
    uitest::click(*menuItem(body, "menu_delete"));
    // Cancelled first: nothing is deleted.
    Gtk::Widget* cancel = nullptr;
    Gtk::Widget* confirm = nullptr;
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            cancel = findTipped("dialog_action_0", std::nullopt);
            confirm = findTipped("dialog_action_1", std::nullopt);
            return cancel != nullptr && confirm != nullptr && confirm->get_mapped();
        },
        20s))
        << consoleText();
    saveWindow("subscription_delete_question");
    uitest::click(*cancel);
    ASSERT_TRUE(
        uitest::runUntil([&] { return findTipped("dialog_action_1", std::nullopt) == nullptr; }));
    EXPECT_EQ(container->read(providers::profilesProvider).size(), 1u);

    // Asked again, and confirmed this time.
    ASSERT_TRUE(openActions(body));
    uitest::click(*menuItem(body, "menu_delete"));
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            confirm = findTipped("dialog_action_1", std::nullopt);
            return confirm != nullptr;
        },
        10s))
        << consoleText();
    uitest::click(*confirm);
    ASSERT_TRUE(
        uitest::runUntil([&] { return container->read(providers::profilesProvider).empty(); }, 30s))
        << consoleText();
    // The page stays open on the empty status.
    EXPECT_NE(&need("null_status"), nullptr);
    EXPECT_NE(find("subscription_page"), nullptr);
    saveWindow("subscription_no_profile");
}

// Thirty groups: the cards that fill the sheet come at once, the others follow, all in order.
TEST_F(SubscriptionUiTest, EveryGroupGetsItsCardInOrderWhenThereAreMoreThanFillTheSheet) {
    addProfile("/many");
    openPage();
    uitest::click(need("servers_and_groups"));
    auto& view = dynamic_cast<pages::RulesProxiesView&>(need("rules_proxies_view"));
    auto cards = [&] {
        std::vector<std::string> names;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (widget.get_name() == "group_card") {
                names.push_back(widget.get_tooltip_text());
            }
            if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
                for (Gtk::Widget* child : box->get_children()) {
                    walk(*child);
                }
            }
        };
        walk(view);
        return names;
    };
    ASSERT_TRUE(uitest::runUntil([&] { return cards().size() == 30; })) << cards().size();
    const std::vector<std::string> shown = cards();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(shown[static_cast<std::size_t>(i)], std::string("G").append(std::to_string(i)));
    }
    uitest::runUntil([] { return false; }, 300ms);
    EXPECT_EQ(cards().size(), 30u);
}

// Bad groups: a stored selection naming a proxy the profile no longer has, and a subscription
// whose groups select each other in a loop.
TEST_F(SubscriptionUiTest, AStaleSelectionMarksNothingAndALoopOfGroupsIsRefusedClearly) {
    addProfile("/home");
    state->appController()->updateCurrentSelectedMap("Exit", "Gone");
    openPage();
    uitest::click(need("servers_and_groups"));
    auto& view = dynamic_cast<pages::RulesProxiesView&>(need("rules_proxies_view"));
    ASSERT_TRUE(uitest::runUntil([&] { return view.pinged(); }));
    Gtk::Widget* exit = findTipped("group_card", "Exit");
    ASSERT_NE(exit, nullptr);
    Gtk::Widget* subtitle = uitest::findByName(*exit, "group_subtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(uitest::textOf(*subtitle), "Gone");
    uitest::runUntil([] { return false; }, 500ms);
    // The first ping tests no proxy of that name.
    EXPECT_EQ(client->consoleCount("resolvedFrom=Gone"), 0u) << consoleText();

    uitest::click(*exit);
    auto& sheet = dynamic_cast<pages::ProxySelectorSheet&>(need("proxy_selector_sheet"));
    ASSERT_NE(findTipped("selector_row", "🇯🇵 Japan"), nullptr);
    EXPECT_EQ(findTipped("selector_row_selected", std::nullopt), nullptr);
    (void)sheet;
    uitest::click(*findTipped("selector_row", "🇯🇵 Japan"));
    ASSERT_TRUE(uitest::runUntil([&] { return find("proxy_selector_sheet") == nullptr; }));
    EXPECT_TRUE(uitest::runUntil(
        [&] { return groupNow("Exit") == std::optional<std::string>("🇯🇵 Japan"); }, 30s))
        << consoleText();
    widgets::closeRouteOf(view);
    ASSERT_TRUE(uitest::runUntil([&] { return find("rules_proxies_view") == nullptr; }));

    // The loop: the core refuses the configuration, the import ends in its error dialog and the
    // profile in use stays as it was.
    const std::string before = currentProfile().id;
    async::spawn(state->appController()->addProfileFormURL(server.url("/cycle")));
    ASSERT_TRUE(uitest::runUntil(
        [&] { return client->consoleCount("leads back to the group itself") > 0; }, 60s))
        << consoleText();
    ASSERT_TRUE(uitest::runUntil(
        [&] { return findTipped("dialog_action_0", std::nullopt) != nullptr; }, 20s))
        << consoleText();
    EXPECT_EQ(container->read(providers::profilesProvider).size(), 1u);
    EXPECT_EQ(currentProfile().id, before);
    EXPECT_FALSE(container->read(providers::groupsProvider).empty());
    saveWindow("subscription_group_loop");
}

// The phone hand-off of a television build, opened directly (the desktop lists no phone row):
// the server answers on 127.0.0.1 only while the dialog is open, refuses bad posts without
// closing, and a good link closes the dialog with it; Cancel and Escape stop the server too.
TEST_F(SubscriptionUiTest, ThePhoneHandOffServesOnlyWhileItsDialogIsOpen) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    Gtk::Widget& home = need("home_page_view");
    auto open = [&](pages::ReceiveProfileOptions options) {
        auto answer = pages::showReceiveProfileDialog(home, std::move(options));
        auto* dialog = dynamic_cast<pages::ReceiveProfileDialog*>(&need("receive_profile_dialog"));
        EXPECT_TRUE(uitest::runUntil([&] { return dialog != nullptr && !dialog->loading(); }));
        return std::make_pair(answer, dialog);
    };
    pages::ReceiveProfileOptions loopback;
    // A link-local address comes after the usable one.
    loopback.interfaceAddresses = [] {
        return std::vector<std::string>{"169.254.10.10", "127.0.0.1"};
    };
    loopback.port = 0;
    loopback.nonce = nonce;
    loopback.makeServer = handoffServerFactory();

    // A link: bad posts first, each answered and leaving the dialog open.
    {
        auto opened = open(loopback);
        auto& answer = opened.first;
        auto* dialog = opened.second;
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->serving());
        const std::string base = "http://127.0.0.1:" + std::to_string(dialog->servedPort());
        ASSERT_TRUE(dialog->payload());
        EXPECT_EQ(*dialog->payload(), handoffQrPayload("127.0.0.1", dialog->servedPort(), nonce));
        ASSERT_TRUE(dialog->qrView().matrix());
        const HandoffAnswer waiting = handoffRequest("GET", base + "/status");
        EXPECT_EQ(waiting.status, 200);
        EXPECT_EQ(waiting.body, R"({"state":"waiting"})");
        struct Bad {
            std::string body;
            int status;
            std::string text;
        };
        std::string upper = nonce;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        for (const Bad& bad :
             {Bad{handoffBody(upper, "https://a.example/s"), 403, "Invalid handoff token"},
              Bad{handoffBody(nonce, ""), 400, "Bad request"}, Bad{"not json", 400, "Bad request"},
              Bad{std::string(kHandoffMaxBody + 1, ' '), 400, "Bad request"}}) {
            SCOPED_TRACE(bad.body.substr(0, 60));
            const HandoffAnswer refused = handoffRequest("POST", base + "/add-profile", bad.body);
            EXPECT_EQ(refused.status, bad.status);
            if (bad.body.size() < 1000) {
                EXPECT_EQ(refused.body, bad.text);
            }
            uitest::settle();
            EXPECT_FALSE(answer.isCompleted());
            EXPECT_TRUE(dialog->serving());
        }
        saveWindow("subscription_handoff_open");

        const HandoffAnswer taken = handoffRequest(
            "POST", base + "/add-profile", handoffBody(nonce, "https://sub.example/link?x=1"));
        EXPECT_EQ(taken.status, 200);
        EXPECT_EQ(taken.body, "Link received by TV");
        ASSERT_TRUE(uitest::runUntil([&] { return answer.isCompleted(); }));
        EXPECT_EQ(answer.value(), std::optional<std::string>("https://sub.example/link?x=1"));
        EXPECT_TRUE(handoffRequest("GET", base + "/status").failed);
        ASSERT_TRUE(uitest::runUntil([&] { return find("receive_profile_dialog") == nullptr; }));
    }

    // Cancel and Escape: no link, and nothing listens any more.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel");
        auto opened = open(loopback);
        auto& answer = opened.first;
        auto* dialog = opened.second;
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->serving());
        const std::string status =
            "http://127.0.0.1:" + std::to_string(dialog->servedPort()) + "/status";
        EXPECT_EQ(handoffRequest("GET", status).status, 200);
        if (escape) {
            uitest::pressEscapeAsUser(*dialog);
        } else {
            uitest::click(need("handoff_cancel"));
        }
        ASSERT_TRUE(uitest::runUntil([&] { return answer.isCompleted(); }));
        EXPECT_EQ(answer.value(), std::nullopt);
        EXPECT_TRUE(handoffRequest("GET", status).failed);
        ASSERT_TRUE(uitest::runUntil([&] { return find("receive_profile_dialog") == nullptr; }));
    }

    // No address, an address this machine does not have, a port already taken: the Part's texts
    // in place of the code, and no server.
    HandoffServer taken("x", {});
    taken.listen("127.0.0.1", 0);
    struct Failing {
        std::vector<std::string> addresses;
        std::uint16_t port;
        std::string text;
    };
    for (const Failing& failing :
         {Failing{{}, 0, "Could not get IP address"},
          Failing{{"169.254.77.1"}, 0, "Could not start handoff server"},
          Failing{{"127.0.0.1"}, taken.port(), "Could not start handoff server"}}) {
        SCOPED_TRACE(failing.text);
        pages::ReceiveProfileOptions options;
        options.interfaceAddresses = [addresses = failing.addresses] { return addresses; };
        options.port = failing.port;
        options.makeServer = handoffServerFactory();
        auto opened = open(options);
        auto& answer = opened.first;
        auto* dialog = opened.second;
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->serving());
        EXPECT_FALSE(dialog->payload());
        Gtk::Widget* error = uitest::findByName(*dialog, "handoff_error");
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->get_mapped());
        EXPECT_EQ(uitest::textOf(*error), failing.text);
        uitest::click(need("handoff_cancel"));
        ASSERT_TRUE(uitest::runUntil([&] { return answer.isCompleted(); }));
        ASSERT_TRUE(uitest::runUntil([&] { return find("receive_profile_dialog") == nullptr; }));
    }
}

// Whether nothing serves on the hand-off dialog's golden address right now.
bool handoffAddressFree() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    // As a listener binds: a connection of an earlier test in its closing wait does not count.
    const int reuse = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kHandoffPort);
    ::inet_pton(AF_INET, "127.41.0.1", &address.sin_addr);
    const bool free =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return free;
}

// The dialog as drawn for a fixed payload (its own loopback address, the real port, a known
// nonce): a golden image, and the code as drawn reads back as the payload.
TEST_F(SubscriptionUiTest, TheHandOffDialogDrawsACrispCodeOfItsPayload) {
    pages::ReceiveProfileOptions options;
    options.interfaceAddresses = [] { return std::vector<std::string>{"127.41.0.1"}; };
    options.nonce = "00112233445566778899aabbccddeeff";
    options.makeServer = handoffServerFactory();
    // The golden image holds the address and the real port, so a second copy of this program
    // running beside this one (a second run of the suite) serves on the same ones: while it
    // does, the dialog is closed and opened again once that copy's dialog has gone.
    async::Future<std::optional<std::string>> answer;
    pages::ReceiveProfileDialog* shown = nullptr;
    for (int attempt = 0; attempt < 60 && shown == nullptr; ++attempt) {
        ASSERT_TRUE(uitest::runUntil([] { return handoffAddressFree(); }, 120s))
            << "port " << kHandoffPort << " on 127.41.0.1 stays taken";
        answer = pages::showReceiveProfileDialog(need("home_page_view"), options);
        auto& opened = dynamic_cast<pages::ReceiveProfileDialog&>(need("receive_profile_dialog"));
        ASSERT_TRUE(uitest::runUntil([&] { return !opened.loading(); }));
        if (opened.serving()) {
            shown = &opened;
            break;
        }
        uitest::click(need("handoff_cancel"));
        ASSERT_TRUE(uitest::runUntil([&] { return answer.isCompleted(); }));
        ASSERT_TRUE(uitest::runUntil([&] { return find("receive_profile_dialog") == nullptr; }));
    }
    ASSERT_NE(shown, nullptr) << "port " << kHandoffPort << " on 127.41.0.1 is taken";
    pages::ReceiveProfileDialog& dialog = *shown;
    EXPECT_EQ(dialog.servedPort(), kHandoffPort);
    // Let the dialog finish its entrance.
    uitest::runUntil([] { return false; }, 600ms);
    saveWindow("subscription_handoff_window");
    auto image = uitest::renderWidget(dialog);
    const std::string path = uitest::saveArtefact(image, "subscription_handoff_dialog");
    const auto result = uitest::compareWithGolden(image, "subscription_handoff_dialog", 8, 0.002);
    EXPECT_TRUE(result.matches) << result.message;
    // The code on its own over white, as a phone's camera would see it in a light theme.
    auto code = uitest::renderWidget(dialog.qrView(), 0xFFFFFFFF);
    const std::string codePath = uitest::saveArtefact(code, "subscription_handoff_code");
    EXPECT_EQ(decodeQr(codePath), *dialog.payload());
    (void)path;
    uitest::click(need("handoff_cancel"));
    ASSERT_TRUE(uitest::runUntil([&] { return answer.isCompleted(); }));
}

// The add-profile list has the phone row only on a television, and it opens the hand-off.
TEST_F(SubscriptionUiTest, OnlyATelevisionListsThePhoneRow) {
    Gtk::Widget& home = need("home_page_view");
    widgets::ModalLayers* layers = widgets::modalLayersOf(home);
    ASSERT_NE(layers, nullptr);
    for (const bool television : {false, true}) {
        SCOPED_TRACE(television ? "television" : "desktop");
        pages::AddProfileDeps deps{*state->appController(),
                                   nullptr,
                                   {},
                                   [television] { return television; },
                                   handoffServerFactory()};
        auto shown = layers->showSheet<bool>([deps, &home](widgets::SheetType) -> Gtk::Widget* {
            return Gtk::make_managed<pages::AddProfileView>(deps, &home);
        });
        need("add_profile_url");
        EXPECT_NE(find("add_profile_clipboard"), nullptr);
        EXPECT_EQ(find("add_profile_phone") != nullptr, television);
        if (television) {
            uitest::click(need("add_profile_phone"));
            auto& dialog =
                dynamic_cast<pages::ReceiveProfileDialog&>(need("receive_profile_dialog"));
            ASSERT_TRUE(uitest::runUntil([&] { return !dialog.loading(); }));
            // The list stays open under the dialog.
            EXPECT_NE(find("add_profile_view"), nullptr);
            uitest::click(need("handoff_cancel"));
            ASSERT_TRUE(
                uitest::runUntil([&] { return find("receive_profile_dialog") == nullptr; }));
        }
        widgets::closeRouteOf(need("add_profile_view"));
        ASSERT_TRUE(uitest::runUntil([&] { return shown.isCompleted(); }));
        ASSERT_TRUE(uitest::runUntil([&] { return find("add_profile_view") == nullptr; }));
    }
    // The platform itself answers that it is no television.
    EXPECT_FALSE(client->environment()->system().isAndroidTV());
}

// A large profile looked at in English and Russian at the narrow and the wide window: the page,
// the groups and the selector of 200 members, saved as artefacts.
TEST_F(SubscriptionUiTest, ALargeProfileInEnglishAndRussianAtBothWidths) {
    addProfile("/large");
    struct Look {
        const char* language;
        int width;
    };
    for (const Look look : {Look{"en", 450}, Look{"ru", 450}, Look{"en", 1280}, Look{"ru", 1280}}) {
        const std::string tag = std::string(look.language) + "_" + std::to_string(look.width);
        SCOPED_TRACE(tag);
        AppLocalizations::load(Locale{look.language, std::nullopt, std::nullopt});
        window.set_resizable(true);
        window.resize(look.width, 720);
        ASSERT_TRUE(uitest::runUntil([&] { return window.get_allocated_width() == look.width; }));
        pages::SubscriptionBody& body = openPage();
        EXPECT_EQ(body.profile()->label, std::optional<std::string>("127.0.0.1"));
        saveWindow("subscription_large_page_" + tag);
        uitest::click(need("servers_and_groups"));
        auto& view = dynamic_cast<pages::RulesProxiesView&>(need("rules_proxies_view"));
        ASSERT_TRUE(uitest::runUntil([&] { return findTipped("group_card", "Backup"); }));
        saveWindow("subscription_large_groups_" + tag);
        uitest::click(*findTipped("group_card", "🌍 Proxy"));
        auto& sheet = dynamic_cast<pages::ProxySelectorSheet&>(need("proxy_selector_sheet"));
        EXPECT_EQ(sheet.group().all.size(), 200u);
        ASSERT_TRUE(uitest::runUntil([&] { return sheet.list().get_mapped(); }));
        // Only the rows in and near the visible part exist.
        EXPECT_FALSE(sheet.list().attachedRows().empty());
        EXPECT_LT(sheet.list().attachedRows().size(), 40u);
        // The list takes at most 60 % of the window's height, and the whole sheet lies inside
        // the window.
        EXPECT_LE(sheet.list().get_allocated_height(), 720 * 6 / 10);
        int sheetX = 0;
        int sheetY = 0;
        ASSERT_TRUE(sheet.translate_coordinates(window, 0, 0, sheetX, sheetY));
        EXPECT_LE(sheetY + sheet.get_allocated_height(), window.get_allocated_height());
        saveWindow("subscription_large_selector_" + tag);
        widgets::closeRouteOf(sheet);
        ASSERT_TRUE(uitest::runUntil([&] { return find("proxy_selector_sheet") == nullptr; }));
        widgets::closeRouteOf(view);
        ASSERT_TRUE(uitest::runUntil([&] { return find("rules_proxies_view") == nullptr; }));
        widgets::closeRouteOf(body);
        ASSERT_TRUE(uitest::runUntil([&] { return find("subscription_body") == nullptr; }));
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

// A router of ten thousand members: the country sheet opens at a tap with only the rows in and
// near view built and tests every member's delay; it scrolls under the wheel, a row further down
// picks its member, which the country mode binds into the router, and the tests run on. While the
// sheet opens, scrolls and tests, the window keeps drawing: the test refuses a stall of seconds
// (the sheet once held the window for minutes) and prints each step's longest gap; how short the
// gaps are on a quiet machine is the screens benchmark's figure, not a bound a loaded test run
// can hold.
TEST_F(SubscriptionUiTest, TheCountrySheetOfTenThousandMembersOpensAndAnswers) {
    addProfile("/ten-thousand");
    // On a loaded machine the core's first list of ten thousand proxies can miss the client's
    // time-out; the groups keep what they had and the next refresh brings the router.
    std::optional<Group> exit;
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            exit = GroupsExt::getGroup(container->read(providers::groupsProvider), "Exit");
            return exit.has_value() && exit->all.size() >= 10000;
        },
        180s))
        << consoleText();
    pages::SubscriptionBody& body = openPage(120s);
    ASSERT_TRUE(uitest::runUntil([&] { return !state->isConnecting().value(); }, 30s));
    exit = GroupsExt::getGroup(container->read(providers::groupsProvider), "Exit");
    ASSERT_TRUE(exit.has_value());
    const std::string testUrl = state->appController()->getRealTestUrl(exit->testUrl);
    // How many members have a delay measured (not 0, the mark of a test under way); the map is
    // read at most every 100 ms.
    std::size_t measured = 0;
    auto lastRead = std::chrono::steady_clock::time_point();
    const auto measuredNow = [&] {
        if (std::chrono::steady_clock::now() - lastRead < 100ms) {
            return measured;
        }
        lastRead = std::chrono::steady_clock::now();
        measured = 0;
        const providers::DelayMap delays = container->read(providers::delayDataSourceProvider);
        if (const auto* byName = delays.find(testUrl)) {
            for (const auto& [name, delay] : byName->entries()) {
                measured += delay.has_value() && *delay != 0 ? 1 : 0;
            }
        }
        return measured;
    };

    FrameGaps gaps(window);
    // The longest time without a frame since the last step, printed; under 10 s even when the
    // suite shares a loaded machine (alone on two cores each step stays under 1 s).
    const auto answered = [&](const std::string& step) {
        const std::int64_t longest = gaps.longestMs();
        std::printf("[ figures  ] %s: the longest time without a frame %lld ms (%d frames)\n",
                    step.c_str(), static_cast<long long>(longest), gaps.frames());
        EXPECT_LT(longest, 10000) << step;
        gaps.reset();
    };

    uitest::clickAsUser(need("pv_exit"));
    auto& sheet = dynamic_cast<pages::SubscriptionCountrySheet&>(need("country_sheet"));
    ASSERT_TRUE(uitest::runUntil([&] {
        return sheet.list() != nullptr && sheet.list()->get_mapped() &&
               findTipped("country_row", "Node 00001") != nullptr;
    }));
    answered("the sheet opened");
    // The members stay the same while the core reports on them: so does the list.
    widgets::LazyListView* const opened = sheet.list();
    widgets::LazyListView& list = *opened;
    EXPECT_EQ(list.count(), 10000u);
    EXPECT_FALSE(list.attachedRows().empty());
    EXPECT_LT(list.attachedRows().size(), 60u);
    // Its delay tests are under way.
    ASSERT_TRUE(uitest::runUntil([&] { return measuredNow() >= 16; }, 60s)) << consoleText();
    answered("the first delays came in");
    saveWindow("subscription_country_sheet_10000");
    gaps.reset();

    // The wheel moves the list: three notches bring rows further down into view.
    for (int notch = 0; notch < 3; ++notch) {
        uitest::scrollAsUser(list, false);
    }
    ASSERT_TRUE(uitest::runUntil(
        [&] { return sheet.list() == opened && list.get_vadjustment()->get_value() >= 150; }, 30s));
    EXPECT_LT(list.attachedRows().size(), 60u);
    answered("three wheel notches");
    // A row further down, wholly inside the visible part of the list.
    const auto rowToPick = [&]() -> Gtk::Widget* {
        if (sheet.list() != opened) {
            return nullptr;
        }
        for (std::size_t index : list.attachedRows()) {
            Gtk::Widget* row = index >= 3 ? list.rowWidget(index) : nullptr;
            Gtk::Widget* button =
                row != nullptr ? uitest::findByName(*row, "country_row") : nullptr;
            int x = 0;
            int y = 0;
            if (button != nullptr && button->get_mapped() &&
                button->translate_coordinates(list, 0, 0, x, y) && y >= 0 &&
                y + button->get_allocated_height() <= list.get_allocated_height()) {
                return button;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(uitest::runUntil([&] { return rowToPick() != nullptr; }));
    Gtk::Widget* row = rowToPick();
    ASSERT_NE(row, nullptr);
    const std::string picked = row->get_tooltip_text();
    EXPECT_GT(picked, std::string("Node 00002"));
    uitest::clickAsUser(*row);
    // Stored as the router's selection at the tap, then stored with the country mode, the
    // member as the static country and its only proxy bound into the router; the sheet closed.
    // (Applying it to the core, which is busy reporting ten thousand proxies, may take longer.)
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            const Profile shown = currentProfile();
            const std::string* stored = shown.selectedMap.find("Exit");
            return find("country_sheet") == nullptr && shown.workMode == WorkMode::country &&
                   stored != nullptr && *stored == picked;
        },
        120s))
        << picked << consoleText();
    EXPECT_EQ(currentProfile().staticCountry, std::optional<std::string>(picked));
    answered("the pick stored");

    // The tests go on after the sheet closed: a hundred more members tested, or every member
    // when fewer than a hundred were left. Counted by their starts, not by values: once the
    // country mode has reached the core, the core no longer knows the members the router left
    // out, and their tests fail. The console is read at most every 100 ms.
    std::size_t started = 0;
    auto lastCount = std::chrono::steady_clock::time_point();
    const auto startedNow = [&] {
        if (std::chrono::steady_clock::now() - lastCount >= 100ms) {
            lastCount = std::chrono::steady_clock::now();
            started = client->consoleCount("[DELAY_DIAG] TEST_START");
        }
        return started;
    };
    const std::size_t before = startedNow();
    const std::size_t goal = std::min(before + 100, exit->all.size());
    const bool more = uitest::runUntil([&] { return startedNow() >= goal; }, 120s);
    answered("a hundred more delays tested");
    EXPECT_TRUE(more) << startedNow() << " tests of " << exit->all.size() << " started";
    (void)body;
}

}  // namespace
}  // namespace vostrel
