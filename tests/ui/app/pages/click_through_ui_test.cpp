// Every control of every screen does what it says when a user presses it: the client's root in
// a 450 x 720 window, over the real controller, the stand-in core and a loopback subscription,
// in English and in Russian. Each row of one table names a screen, a control on it and the
// effect the press must have (a page pushed, a dialog or sheet shown, a stored value changed, the
// clipboard filled, an entry gone); the press goes through the X server to the control's centre,
// so whatever lies over the control, or fails to pass the press on, fails the row by name.
// Then bad input on a few controls: quick repeated clicks, a double click and a press dragged
// off the control before its release.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/pages/screens.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/editor_pages.h"
#include "app/widgets/gtk/list_view.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/text_field.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/client_window_test.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using test_support::ProviderReply;

// What a test reads before a press, to tell afterwards what the press changed.
struct Before {
    ThemeProps theme;
    AppSettingProps app;
    ClashConfig patch;
    std::size_t layers = 0;
    std::string clipboard;
    std::size_t diagnostics = 0;
};

class ClickThroughUiTest : public uitest::ClientWindowTest,
                           public ::testing::WithParamInterface<const char*> {
  protected:
    struct Walk;
    // One control: the screen it is on, its name there, how to reach the screen, the control
    // (found once the screen is shown) and the effect that must follow its press.
    struct Row {
        std::string screen;
        std::string control;
        std::function<void()> open;
        std::function<Gtk::Widget*()> find;
        std::function<bool(const Before&)> effect;
    };

    void SetUp() override {
        AppLocalizations::load(Locale{GetParam(), std::nullopt, std::nullopt});
        const std::uint16_t mixedPort = harness::freeLoopbackPort();
        server.serve("/sub", ProviderReply{200,
                                           uitest::standinSubscription(mixedPort),
                                           {{"Content-Type", "text/yaml"},
                                            {"profile-title", "Click VPN"},
                                            {"support-url", "https://example.org/help"},
                                            {"subscription-userinfo",
                                             "upload=1024; download=2048; total=10737418240; "
                                             "expire=0"}}});
        ASSERT_NO_FATAL_FAILURE(startClient(450, 720));
        deps = std::make_unique<pages::ScreenDeps>(
            pages::ScreenDeps{*container, *state->appController(), *screenPorts, {}, {}});
        async::spawn(state->appController()->addProfileFormURL(server.url("/sub")));
        ASSERT_TRUE(uitest::runUntil(
            [&] { return !container->read(providers::groupsProvider).empty(); }, 60s))
            << consoleText();
    }

    void TearDown() override {
        deps.reset();
        stopClient();
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    }

    // ---- finding ----

    Gtk::Widget* find(const std::string& name) {
        return findWhere([&name](Gtk::Widget& widget) { return widget.get_name() == name; });
    }
    // The first widget on screen that `matches`.
    Gtk::Widget* findWhere(const std::function<bool(Gtk::Widget&)>& matches) {
        Gtk::Widget* found = nullptr;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (found == nullptr && matches(widget) && widget.get_mapped() &&
                widget.get_allocated_width() > 1) {
                found = &widget;
            }
            if (found == nullptr) {
                if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
                    gtk_container_forall(
                        box->gobj(),
                        [](GtkWidget* child, gpointer data) {
                            (*static_cast<std::function<void(Gtk::Widget&)>*>(data))(
                                *Glib::wrap(child));
                        },
                        &walk);
                }
            }
        };
        walk(window);
        // Pop-ups live in windows of their own.
        for (Gtk::Window* top : Gtk::Window::list_toplevels()) {
            if (found == nullptr && top != &window && top->get_mapped()) {
                walk(*top);
            }
        }
        return found;
    }
    bool shown(const std::string& name) { return find(name) != nullptr; }
    Gtk::Widget* need(const std::string& name, std::chrono::milliseconds limit = 10s) {
        Gtk::Widget* found = nullptr;
        uitest::runUntil(
            [&] {
                found = find(name);
                if (found == nullptr) {
                    scrollListsOnward();
                }
                return found != nullptr;
            },
            limit);
        return found;
    }
    // Moves every lazy list on screen one row on, so that rows not yet built come up.
    void scrollListsOnward() {
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (auto* list = dynamic_cast<widgets::LazyListView*>(&widget);
                list != nullptr && list->get_mapped() && list->count() > 0) {
                std::size_t& at = scrolled_[list];
                at = (at + 1) % list->count();
                list->scrollToRow(at);
            }
            if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
                for (Gtk::Widget* child : box->get_children()) {
                    walk(*child);
                }
            }
        };
        walk(window);
    }
    // Scrolls the scrolled windows holding `widget` until it lies wholly in their view, clear of
    // the app bar drawn over the top of a page.
    void bringIntoView(Gtk::Widget& widget) {
        const uitest::WidgetAlive alive(widget);
        for (Gtk::Widget* up = widget.get_parent(); alive && up != nullptr; up = up->get_parent()) {
            auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up);
            if (scroller == nullptr) {
                continue;
            }
            int x = 0;
            int y = 0;
            if (!widget.translate_coordinates(*scroller, 0, 0, x, y)) {
                continue;
            }
            Glib::RefPtr<Gtk::Adjustment> v = scroller->get_vadjustment();
            const int height = widget.get_allocated_height();
            if (y < 96 || y + height > scroller->get_allocated_height() - 16) {
                v->set_value(std::max(0.0, v->get_value() + y - 120));
                uitest::settle();
                uitest::settle();
            }
        }
    }

    // ---- state ----

    Before before() {
        Before now;
        now.theme = container->read(providers::themeSettingProvider);
        now.app = container->read(providers::appSettingProvider);
        now.patch = container->read(providers::patchClashConfigProvider);
        now.layers = client->root().dialogs().openCount();
        now.clipboard = clipboardText();
        now.diagnostics = diagnosticsWritten();
        return now;
    }
    std::string clipboardText() {
        auto text = client->environment().clipboard.readText();
        return text.isCompleted() && !text.hasError() ? text.value().value_or("") : "";
    }
    ThemeProps theme() { return container->read(providers::themeSettingProvider); }
    AppSettingProps app() { return container->read(providers::appSettingProvider); }
    ClashConfig patch() { return container->read(providers::patchClashConfigProvider); }
    std::size_t layers() { return client->root().dialogs().openCount(); }
    void setDeveloperMode(bool on) {
        container->read(providers::appSettingProvider.notifier())
            .updateState([on](AppSettingProps props) {
                props.developerMode = on;
                return props;
            });
        uitest::settle();
    }
    void setPatch(const std::function<void(ClashConfig&)>& change) {
        container->read(providers::patchClashConfigProvider.notifier())
            .updateState([&change](ClashConfig config) {
                change(config);
                return config;
            });
        uitest::settle();
    }
    // The diagnostics reports written so far.
    std::size_t diagnosticsWritten() {
        std::size_t written = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 client->environment().home.path(), error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().parent_path().filename() == "diag" && it->is_regular_file()) {
                ++written;
            }
        }
        return written;
    }

    // A dialog window on screen, or nullptr.
    static GtkWidget* openDialogWindow() {
        GtkWidget* found = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* it = tops; it != nullptr && found == nullptr; it = it->next) {
            auto* top = static_cast<GtkWidget*>(it->data);
            if (GTK_IS_DIALOG(top) && gtk_widget_get_mapped(top)) {
                found = top;
            }
        }
        g_list_free(tops);
        return found;
    }

    // Closes every pop-up, sheet, dialog and page, back to the home page.
    void home() {
        // Capturing diagnostics asks where to save a copy in a dialog window of its own; Escape
        // dismisses it.
        for (GtkWidget* dialog = openDialogWindow(); dialog != nullptr;
             dialog = openDialogWindow()) {
            uitest::pressEscapeAsUser(*Glib::wrap(dialog));
            if (!uitest::runUntil([dialog] { return openDialogWindow() != dialog; })) {
                ADD_FAILURE() << "a dialog window stayed open";
                break;
            }
        }
        if (auto* menu = dynamic_cast<pages::DashboardGlassMenu*>(find("dashboard_glass_menu"))) {
            menu->close();
        }
        client->root().dialogs().popToFirstRoute();
        uitest::runUntil([&] {
            return layers() == 0 && client->root().navigator().firstPageCurrent() &&
                   !client->root().navigator().firstPageUncovering();
        });
        uitest::settle();
        scrolled_.clear();
    }

    // ---- screens ----

    Gtk::Widget& homeView() { return *need("home_page_view"); }
    void openTools() {
        auto* menu = dynamic_cast<pages::DashboardGlassMenu*>(need("dashboard_glass_menu"));
        ASSERT_NE(menu, nullptr);
        menu->open();
        Gtk::Widget* item = readyNamed("dashboard_menu_tools");
        ASSERT_NE(item, nullptr);
        uitest::clickAsUser(*item);
        ASSERT_NE(need("tools_list"), nullptr);
    }
    // Pushes `body` as a settings page from the home page.
    void push(Gtk::Widget* body, const std::string& title) {
        auto* page = widgets::CommonScaffold::open(body, title, {},
                                                   [body] { widgets::closeRouteOf(*body); });
        async::spawn(client->root().navigator().push<bool>(page));
        uitest::runUntil([&] { return body->get_mapped() && body->get_allocated_width() > 1; });
        uitest::settle();
    }
    void openSettings(Gtk::Widget* (*build)(const pages::ScreenDeps&), const std::string& title) {
        push(build(*deps), title);
    }
    void openEditor(Gtk::Widget* (*build)(const pages::ScreenDeps&), const std::string& row) {
        openSettings(build, "Editor");
        Gtk::Widget* item = readyNamed(row);
        ASSERT_NE(item, nullptr) << "no row " << row;
        uitest::clickAsUser(*item);
        ASSERT_TRUE(uitest::runUntil([&] { return editor() != nullptr; }));
    }
    // The list or map editor on screen; the screens that open one give it a name of their own.
    widgets::EditorPage* editor() {
        return dynamic_cast<widgets::EditorPage*>(findWhere(
            [](Gtk::Widget& widget) { return dynamic_cast<widgets::EditorPage*>(&widget); }));
    }

    // ---- pressing ----

    // The press of one row; a failure names the screen and the control.
    void press(const Row& row) {
        SCOPED_TRACE(row.screen + " / " + row.control);
        home();
        if (row.open) {
            row.open();
        }
        Gtk::Widget* control = row.find();
        if (control == nullptr) {
            uitest::saveArtefact(uitest::renderWidget(window, 0xFF000000),
                                 std::string("click_missing_") + GetParam() + "_" + row.control);
            ADD_FAILURE() << row.screen << ": no control " << row.control << " on screen";
            return;
        }
        // A control the page built again while it was waited for is found afresh.
        for (int attempt = 0; attempt < 5 && control != nullptr && !readyForPress(*control);
             ++attempt) {
            control = row.find();
        }
        if (control == nullptr) {
            ADD_FAILURE() << row.screen << ": " << row.control << " went from the screen";
            return;
        }
        const Before was = before();
        uitest::clickAsUser(*control);
        if (!uitest::runUntil([&] { return row.effect(was); }, 5s)) {
            uitest::saveArtefact(uitest::renderWidget(window, 0xFF000000),
                                 std::string("click_dead_") + GetParam() + "_" + row.control);
            ADD_FAILURE() << row.screen << ": pressing " << row.control << " had no effect";
        }
    }

    // A click by the user on the control named `name`, once it is on screen.
    void pressNamed(const std::string& name) {
        Gtk::Widget* control = readyNamed(name);
        if (control == nullptr) {
            ADD_FAILURE() << "no control " << name << " on screen";
            return;
        }
        uitest::clickAsUser(*control);
    }
    // The control named `name` once it can take a user's press; found afresh when its page built
    // it again while it was waited for.
    Gtk::Widget* readyNamed(const std::string& name) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            Gtk::Widget* control = need(name, 20s);
            if (control == nullptr || readyForPress(*control)) {
                return control;
            }
        }
        return nullptr;
    }
    // Waits until `control` can take a user's press: in view, in its final place, sensitive (a
    // page still zooming in takes no input until it has entered) and not under a toast. False
    // when the control went meanwhile (its page built its content again).
    [[nodiscard]] bool readyForPress(Gtk::Widget& control) {
        const uitest::WidgetAlive alive(control);
        uitest::holdStill(control, window);
        if (alive) {
            bringIntoView(control);
        }
        if (alive) {
            uitest::holdStill(control, window);
        }
        uitest::runUntil([&] {
            if (!alive) {
                return true;
            }
            const auto* navigator = widgets::navigatorOf(control);
            const auto route =
                navigator != nullptr ? navigator->pageRouteOf(control) : std::nullopt;
            return control.is_sensitive() && (!route || (route->current && !route->animating));
        });
        // A toast lies over the top right of every page (where the app bar's actions are) and
        // takes the press itself, as it can be flicked away: the press waits for it to go.
        uitest::runUntil([this] { return !shown("toast_card"); });
        return static_cast<bool>(alive);
    }

    std::function<Gtk::Widget*()> named(const std::string& name) {
        return [this, name] { return need(name); };
    }
    // A settings row: its list item is named after the item with "_row".
    std::function<Gtk::Widget*()> item(const std::string& name) { return named(name + "_row"); }
    std::function<bool(const Before&)> showsName(const std::string& name) {
        return [this, name](const Before&) { return shown(name); };
    }
    std::function<bool(const Before&)> opensLayer() {
        return [this](const Before& was) { return layers() > was.layers; };
    }
    std::function<bool(const Before&)> fillsClipboard() {
        return [this](const Before& was) {
            return !clipboardText().empty() && clipboardText() != was.clipboard;
        };
    }

    std::vector<Row> table();

    test_support::SubscriptionServer server;
    std::unique_ptr<pages::ScreenDeps> deps;
    std::map<widgets::LazyListView*, std::size_t> scrolled_;
    // The editor's entries when its first card was looked for.
    std::size_t cardsBefore_ = 0;
};

std::vector<ClickThroughUiTest::Row> ClickThroughUiTest::table() {
    auto onHome = [this] { homeView(); };
    auto onMenu = [this] {
        auto* menu = dynamic_cast<pages::DashboardGlassMenu*>(need("dashboard_glass_menu"));
        ASSERT_NE(menu, nullptr);
        menu->open();
        ASSERT_TRUE(uitest::runUntil([&] { return shown("dashboard_menu_tools"); }));
    };
    auto onTools = [this](bool developer) {
        return [this, developer] {
            setDeveloperMode(developer);
            openTools();
        };
    };
    auto onSubscription = [this] {
        pages::openSubscriptionPage(homeView(), *deps);
        need("servers_and_groups", 20s);
    };
    auto onGroups = [this] {
        pages::openServersAndGroups(homeView(), *deps);
        need("group_card", 20s);
    };
    auto onTheme = [this] {
        pages::openThemePage(homeView(), *deps);
        need("theme_view");
    };
    auto onDeveloper = [this] {
        pages::openDeveloperPage(homeView(), *deps);
        need("developer_view");
    };
    auto onAbout = [this] {
        pages::openAboutPage(homeView(), *deps);
        need("about_view");
    };
    using namespace pages;
    auto onConfig = [this] { openSettings(buildConfigView, "Config"); };
    auto onGeneral = [this] { openSettings(buildGeneralView, "General"); };
    auto onGeneralOverridden = [this] {
        container->read(providers::appSettingProvider.notifier())
            .updateState([](AppSettingProps props) {
                props.overrideNetworkSettings = true;
                return props;
            });
        uitest::settle();
        openSettings(buildGeneralView, "General");
    };
    auto showsEditor = [this](const Before&) { return editor() != nullptr; };
    auto onNetwork = [this] { openSettings(buildNetworkView, "Network"); };
    auto onDns = [this] { openSettings(buildDnsView, "DNS"); };
    auto onApplication = [this] { openSettings(buildApplicationSettingView, "Application"); };
    auto onBypass = [this] {
        setPatch([](ClashConfig&) {});
        openEditor(buildNetworkView, "BypassDomainItem_row");
    };
    auto onHosts = [this] {
        setPatch([](ClashConfig& config) {
            config.hosts =
                Map<std::string, std::string>{{"one.test", "127.0.0.1"}, {"two.test", "127.0.0.2"}};
        });
        openEditor(buildGeneralView, "HostsItem_row");
    };
    auto primaryChanged = [this](const Before& was) {
        return theme().primaryColor != was.theme.primaryColor ||
               theme().orbColorPrimary != was.theme.orbColorPrimary;
    };
    auto cardGone = [this](const Before&) {
        widgets::EditorPage* page = editor();
        return page != nullptr && page->cardCount() == cardsBefore_ - 1 && layers() == 0;
    };
    auto firstCard = [this] {
        widgets::EditorPage* page = editor();
        cardsBefore_ = page != nullptr ? page->cardCount() : 0;
        return page != nullptr && !page->cards().empty() ? page->cards().front() : nullptr;
    };
    auto firstDelete = [firstCard]() -> Gtk::Widget* {
        Gtk::Widget* card = firstCard();
        return card != nullptr ? uitest::findByName(*card, "editor_delete") : nullptr;
    };

    return {
        // The dashboard, its menu and the sheets it opens.
        {"dashboard", "menu pill", onHome, named("dashboard_menu_pill"),
         showsName("dashboard_menu_tools")},
        {"glass menu", "subscription", onMenu, named("dashboard_menu_subscription"),
         showsName("subscription_body")},
        {"glass menu", "support", onMenu, named("dashboard_menu_support"),
         // It asks before it leaves the client.
         [this](const Before& was) {
             return !client->environment().urls.opened.empty() || layers() > was.layers;
         }},
        {"glass menu", "tools", onMenu, named("dashboard_menu_tools"), showsName("tools_list")},
        {"dashboard", "connect", onHome, named("pv_connect"),
         [this](const Before&) { return state->isConnecting().value() || client->running(); }},
        // The subscription page, the groups sheet and its selector.
        {"subscription", "profile switcher", onSubscription, named("profile_switcher"),
         showsName("profile_item_add")},
        {"subscription", "more menu", onSubscription, named("profile_actions"),
         showsName("menu_delete")},
        {"subscription", "servers and groups", onSubscription, named("servers_and_groups"),
         showsName("rules_proxies_view")},
        {"groups", "group card", onGroups, named("group_card"), showsName("proxy_selector_sheet")},
        // The settings hub, with developer mode off and on.
        {"settings hub", "theme", onTools(false), item("_ThemeItem"), showsName("theme_view")},
        {"settings hub (developer)", "basic configuration", onTools(true), item("_ConfigItem"),
         showsName("ConfigView")},
        {"settings hub (developer)", "application", onTools(true), item("_SettingItem"),
         showsName("ApplicationSettingView")},
        {"settings hub", "language", onTools(false), item("_LocaleItem"), opensLayer()},
        {"settings hub", "about", onTools(false), item("_InfoItem"), showsName("about_view")},
        {"settings hub", "disclaimer", onTools(false), item("_DisclaimerItem"), opensLayer()},
        {"settings hub (developer)", "developer", onTools(true), item("_DeveloperItem"),
         showsName("developer_view")},
        // Basic configuration and its pages.
        {"basic configuration", "general", onConfig, item("general"), showsName("GeneralView")},
        {"basic configuration", "network", onConfig, item("network"), showsName("NetworkListView")},
        {"basic configuration", "dns", onConfig, item("dns"), showsName("DnsListView")},
        {"general", "log level", onGeneral, item("LogLevelItem"), opensLayer()},
        // The port row takes presses only while the provider's network settings are overridden.
        {"general", "ports", onGeneralOverridden, item("PortItem"), showsName("port_dialog")},
        {"general", "hosts", onGeneral, item("HostsItem"), showsEditor},
        {"network", "bypass domain", onNetwork, item("BypassDomainItem"), showsEditor},
        {"dns", "mode", onDns, item("DnsModeItem"), opensLayer()},
        {"dns", "use hosts", onDns, item("UseHostsItem"),
         [this](const Before& was) { return patch().dns.useHosts != was.patch.dns.useHosts; }},
        {"application", "open logs folder", onApplication, item("OpenLogsFolderItem"),
         [this](const Before&) { return !client->environment().commands->calls.empty(); }},
        // The list and map editors.
        {"bypass editor", "add", onBypass, named("editor_add"), showsName("add_dialog")},
        {"bypass editor", "entry", onBypass, firstCard, showsName("add_dialog")},
        {"bypass editor", "delete", onBypass, firstDelete, cardGone},
        {"hosts editor", "add", onHosts, named("editor_add"), showsName("add_dialog")},
        {"hosts editor", "entry", onHosts, firstCard, showsName("add_dialog")},
        {"hosts editor", "delete", onHosts, firstDelete, cardGone},
        // The theme page: presets, swatches, the scheme chip and the palette.
        {"theme", "preset", onTheme, named("theme_preset_1"), primaryChanged},
        {"theme", "other preset", onTheme, named("theme_preset_2"), primaryChanged},
        {"theme", "swatch", onTheme, named("accent_cell_1"), opensLayer()},
        {"theme", "scheme chip", onTheme, named("accent_scheme"), opensLayer()},
        {"theme", "add colour", onTheme, named("accent_add"), opensLayer()},
        {"theme", "text scale switch", onTheme, named("text_scale_switch"),
         [this](const Before& was) {
             return theme().textScale.enable != was.theme.textScale.enable;
         }},
        // The developer page.
        {"developer", "developer mode", onDeveloper, named("dev_mode_switch"),
         [this](const Before& was) { return app().developerMode != was.app.developerMode; }},
        {"developer", "capture diagnostics", onDeveloper, named("pv_dev_diag"),
         [this](const Before& was) { return diagnosticsWritten() > was.diagnostics; }},
        {"developer", "effective config", onDeveloper, named("pv_dev_config"),
         [this](const Before&) { return shown("dev_config_viewer") || shown("dev_config_empty"); }},
        {"effective config", "copy", onDeveloper,
         [this]() -> Gtk::Widget* {
             // Opened as a user opens it: a click made up inside the toolkit leaves its idea of
             // the pointer on the row, and the next real press goes astray.
             Gtk::Widget* row = readyNamed("pv_dev_config");
             if (row == nullptr) {
                 return nullptr;
             }
             uitest::clickAsUser(*row);
             return need("dev_config_copy");
         },
         fillsClipboard()},
        {"developer", "subscription headers", onDeveloper, named("pv_dev_headers"),
         showsName("dev_headers_viewer")},
        {"developer", "copy command", onDeveloper, named("pv_dev_adb"), fillsClipboard()},
        // The about page.
        {"about", "back", onAbout, named("common_scaffold_back"),
         [this](const Before&) { return !shown("about_view"); }},
    };
}

TEST_P(ClickThroughUiTest, EveryControlDoesWhatItSaysWhenPressed) {
    for (const Row& row : table()) {
        press(row);
    }
    home();
}

TEST_P(ClickThroughUiTest, HurriedDoubledAndAbandonedPressesActOnceOrNotAtAll) {
    widgets::Navigator& navigator = client->root().navigator();

    // A double click on a row that pushes a page pushes one page.
    home();
    openTools();
    const std::size_t pages = navigator.routes().size();
    Gtk::Widget* themeRow = need("_ThemeItem_row");
    ASSERT_NE(themeRow, nullptr);
    uitest::doubleClickAsUser(*themeRow);
    ASSERT_TRUE(uitest::runUntil([&] { return shown("theme_view"); })) << "double click lost";
    uitest::settle();
    EXPECT_EQ(navigator.routes().size(), pages + 1) << "a double click pushed twice";

    // A double click on a swatch opens one palette.
    Gtk::Widget* add = readyNamed("accent_add");
    ASSERT_NE(add, nullptr);
    const std::size_t open = layers();
    uitest::doubleClickAsUser(*add);
    ASSERT_TRUE(uitest::runUntil([&] { return shown("palette_dialog"); })) << "double click lost";
    uitest::settle();
    EXPECT_EQ(layers(), open + 1) << "a double click opened two dialogs";

    // Escape closes the palette and changes nothing.
    const ThemeProps was = theme();
    uitest::pressEscapeAsUser(window);
    EXPECT_TRUE(uitest::runUntil([&] { return layers() == open; })) << "Escape left the palette";
    EXPECT_EQ(theme(), was);

    // A press on a preset dragged off it before the release picks nothing.
    Gtk::Widget* preset = need("theme_preset_2");
    ASSERT_NE(preset, nullptr);
    bringIntoView(*preset);
    uitest::movePointerAsUser(*preset);
    uitest::leftButtonAsUser(true);
    uitest::movePointerAsUser(*preset, preset->get_allocated_width() / 2,
                              preset->get_allocated_height() + 60);
    uitest::leftButtonAsUser(false);
    uitest::settle();
    EXPECT_EQ(theme().primaryColor, was.primaryColor) << "an abandoned press picked a preset";
    // The same press released on it picks it.
    uitest::clickAsUser(*preset);
    EXPECT_TRUE(uitest::runUntil([&] { return theme().primaryColor != was.primaryColor; }))
        << "a preset ignored its click";

    // Three quick clicks on a switch row flip it three times.
    home();
    openSettings(pages::buildDnsView, "DNS");
    const bool useHosts = patch().dns.useHosts;
    for (int i = 0; i < 3; ++i) {
        // The row is built again for each new value: find it afresh.
        Gtk::Widget* hosts = readyNamed("UseHostsItem_row");
        ASSERT_NE(hosts, nullptr);
        const bool before = patch().dns.useHosts;
        uitest::clickAsUser(*hosts);
        EXPECT_TRUE(uitest::runUntil([&] { return patch().dns.useHosts != before; }))
            << "click " << i + 1 << " did not flip the switch";
    }
    EXPECT_NE(patch().dns.useHosts, useHosts) << "three clicks did not flip the switch an odd "
                                                 "number of times";

    // Escape during each pop-up closes it and acts on nothing.
    struct PopUp {
        const char* name;
        std::function<void()> open;
        std::function<bool()> isOpen;
    };
    const std::vector<PopUp> popUps = {
        {"glass menu",
         [this] {
             home();
             pressNamed("dashboard_menu_pill");
         },
         [this] { return shown("dashboard_menu_tools"); }},
        {"settings sheet",
         [this] {
             home();
             openTools();
         },
         [this] { return shown("tools_list"); }},
        {"profile menu",
         [this] {
             home();
             pages::openSubscriptionPage(homeView(), *deps);
             pressNamed("profile_switcher");
         },
         [this] { return shown("profile_item_add"); }},
        {"more menu",
         [this] {
             home();
             pages::openSubscriptionPage(homeView(), *deps);
             pressNamed("profile_actions");
         },
         [this] { return shown("menu_delete"); }},
        {"options dialog",
         [this] {
             home();
             openSettings(pages::buildDnsView, "DNS");
             pressNamed("DnsModeItem_row");
         },
         [this] { return layers() > 0; }},
    };
    for (const PopUp& popUp : popUps) {
        SCOPED_TRACE(popUp.name);
        popUp.open();
        ASSERT_TRUE(uitest::runUntil(popUp.isOpen)) << popUp.name << " did not open";
        uitest::settle();
        const Before shownWith = before();
        uitest::pressEscapeAsUser(window);
        EXPECT_TRUE(uitest::runUntil([&] { return !popUp.isOpen(); }))
            << "Escape left the " << popUp.name << " open";
        EXPECT_EQ(patch(), shownWith.patch);
        EXPECT_EQ(app(), shownWith.app);
    }
    home();
}

// Tab in the hosts dialog went nowhere: the dialog's layer took the focus itself.
TEST_P(ClickThroughUiTest, TabWalksTheDialogsFieldsAndEnterSubmits) {
    home();
    openEditor(pages::buildGeneralView, "HostsItem_row");
    ASSERT_NE(editor(), nullptr);
    const std::size_t entries = editor()->cardCount();
    pressNamed("editor_add");
    auto* key = dynamic_cast<widgets::TextField*>(need("add_key_field"));
    auto* value = dynamic_cast<widgets::TextField*>(need("add_value_field"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(uitest::runUntil([&] { return key->is_focus(); })) << "the key field has no keys";
    key->set_text("tab.test");
    uitest::pressKeyAsUser(*key, XK_Tab);
    EXPECT_TRUE(uitest::runUntil([&] { return value->is_focus(); })) << "Tab missed the value";
    // Round the fields and the confirm button back to the key, and back again with Shift.
    uitest::pressKeyAsUser(*key, XK_Tab);
    uitest::pressKeyAsUser(*key, XK_Tab);
    EXPECT_TRUE(uitest::runUntil([&] { return key->is_focus(); })) << "Tab left the dialog";
    uitest::pressKeyAsUser(*key, XK_Tab, true);
    uitest::pressKeyAsUser(*key, XK_Tab, true);
    EXPECT_TRUE(uitest::runUntil([&] { return value->is_focus(); })) << "Shift+Tab left the dialog";
    value->set_text("127.0.0.9");
    uitest::pressKeyAsUser(*value, XK_Return);
    EXPECT_TRUE(uitest::runUntil([&] { return layers() == 0; })) << "Enter did not submit";
    EXPECT_TRUE(uitest::runUntil([&] {
        const std::string* stored = patch().hosts.find("tab.test");
        return stored != nullptr && *stored == "127.0.0.9";
    }));
    EXPECT_TRUE(uitest::runUntil([&] { return editor()->cardCount() == entries + 1; }));
    home();
}

INSTANTIATE_TEST_SUITE_P(Languages, ClickThroughUiTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace vostrel
