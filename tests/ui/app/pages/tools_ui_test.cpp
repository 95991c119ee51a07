// The settings hub and its pages as a user drives them in the client's window, over the real
// controller and the stand-in core: each kind of row (switch, options, input, list and map
// editor) changes the stored configuration; the provider-managed rows lock; the port dialog
// validates; the resets ask first; the logs folder opens through the command runner; Clear Data
// wipes the stored data but not the secure storage and closes the window.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/screens.h"
#include "app/pages/theme/theme_model.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/providers/config.h"
#include "app/state/global_state.h"
#include "app/theme/color_ext.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/editor_pages.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/client_window_test.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

namespace settings = pages::settings;

using namespace std::chrono_literals;

template <class W>
W* findType(Gtk::Widget& root) {
    if (auto* found = dynamic_cast<W*>(&root)) {
        return found;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (W* found = findType<W>(*child)) {
                return found;
            }
        }
    }
    return nullptr;
}

Gtk::Button* buttonLabelled(Gtk::Widget& root, const std::string& label) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root)) {
        if (uitest::textOf(*button) == label) {
            return button;
        }
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Button* found = buttonLabelled(*child, label)) {
                return found;
            }
        }
    }
    return nullptr;
}

class ToolsUiTest : public uitest::ClientWindowTest {
  protected:
    void SetUp() override {
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
        ASSERT_NO_FATAL_FAILURE(startClient(450, 900));
        deps = std::make_unique<pages::ScreenDeps>(
            pages::ScreenDeps{client->ref(), *client->state().appController(), *screenPorts, {}});
    }

    void TearDown() override {
        deps.reset();
        stopClient();
    }

    const Config& config() { return client->state().config(); }
    void setConfig(const std::function<void(Config&)>& change) {
        Config next = config();
        change(next);
        client->ref().read(providers::appSettingProvider.notifier()).setState(next.appSetting);
        client->ref()
            .read(providers::patchClashConfigProvider.notifier())
            .setState(next.patchClashConfig);
        uitest::settle();
    }

    // Pushes `body` as a settings page titled `title` and waits until it is on screen.
    Gtk::Widget& open(Gtk::Widget* body, const std::string& title) {
        auto* page = widgets::CommonScaffold::open(body, title, {}, [] {});
        async::spawn(client->root().navigator().push<bool>(page));
        EXPECT_TRUE(uitest::runUntil([&] { return body->get_mapped(); }));
        uitest::settle();
        return *body;
    }

    // The widget named `name` in the page's list, scrolled into view.
    Gtk::Widget& row(Gtk::Widget& page, const std::string& name) {
        auto* list = dynamic_cast<widgets::LazyListView*>(&page);
        for (std::size_t i = 0; list != nullptr && i <= list->count(); ++i) {
            Gtk::Widget* found = uitest::findByName(page, name);
            if (found != nullptr && found->get_mapped()) {
                return *found;
            }
            if (i < list->count()) {
                list->scrollToRow(i);
                uitest::settle();
                uitest::settle();
            }
        }
        Gtk::Widget* found = uitest::findByName(page, name);
        if (found == nullptr) {
            ADD_FAILURE() << "no row named " << name;
            static Gtk::Label missing;
            return missing;
        }
        return *found;
    }

    Gtk::Widget* topLayer() { return client->root().dialogs().topLayer(); }

    // Every icon drawn under `root` names an icon the application ships (a missing name draws
    // the placeholder square). Returns how many icons it looked at.
    std::size_t expectIconsResolve(Gtk::Widget& root) {
        std::size_t seen = 0;
        if (auto* icon = dynamic_cast<widgets::IconView*>(&root)) {
            ++seen;
            EXPECT_TRUE(themes_->icons().has(icon->iconName()))
                << "no icon named " << icon->iconName() << " under " << root.get_name();
        }
        if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
            for (Gtk::Widget* child : box->get_children()) {
                seen += expectIconsResolve(*child);
            }
        }
        return seen;
    }

    // A flag set once `widget` is destroyed (a closed layer goes once its closing has ended and
    // its answer has been handed on).
    static std::shared_ptr<bool> watchGone(Gtk::Widget* widget) {
        auto gone = std::make_shared<bool>(widget == nullptr);
        if (widget != nullptr) {
            widget->add_destroy_notify_callback(
                new std::shared_ptr<bool>(gone), [](void* data) -> void* {
                    auto* flag = static_cast<std::shared_ptr<bool>*>(data);
                    **flag = true;
                    delete flag;
                    return nullptr;
                });
        }
        return gone;
    }
    static void waitGone(const std::shared_ptr<bool>& gone) {
        EXPECT_TRUE(uitest::runUntil([&] { return *gone; })) << "a dialog stayed open";
        uitest::settle();
    }
    // Waits until the layer found by the last topDialog has gone.
    void waitDialogGone() { waitGone(dialogGone_); }
    std::size_t openLayers() { return client->root().dialogs().openCount(); }

    // Presses the button with this label in the top dialog and waits until that dialog is gone.
    void press(const std::string& label) {
        uitest::runUntil(
            [&] { return topLayer() != nullptr && buttonLabelled(*topLayer(), label) != nullptr; });
        Gtk::Widget* top = topLayer();
        ASSERT_NE(top, nullptr) << "no dialog open for " << label;
        Gtk::Button* button = buttonLabelled(*top, label);
        ASSERT_NE(button, nullptr) << "no button " << label;
        std::shared_ptr<bool> gone = watchGone(top);
        button->clicked();
        waitGone(gone);
    }

    template <class D>
    D* topDialog() {
        uitest::runUntil([&] { return topLayer() != nullptr && findType<D>(*topLayer()); });
        D* found = topLayer() != nullptr ? findType<D>(*topLayer()) : nullptr;
        dialogGone_ = watchGone(found != nullptr ? topLayer() : nullptr);
        return found;
    }

    void chooseOption(std::size_t index) {
        auto* dialog = topDialog<widgets::OptionsDialog>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->row(index), nullptr);
        dialog->row(index)->clicked();
        waitDialogGone();
    }

    ThemeProps themeProps() { return client->ref().read(providers::themeSettingProvider); }

    // The first widget under `root` (popovers included) that is on screen and laid out and that
    // `matches`, or nullptr.
    static Gtk::Widget* shownWhere(Gtk::Widget& root,
                                   const std::function<bool(Gtk::Widget&)>& matches) {
        Gtk::Widget* found = nullptr;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (found == nullptr && widget.get_mapped() && widget.get_allocated_width() > 1 &&
                matches(widget)) {
                found = &widget;
            }
            if (auto* box = dynamic_cast<Gtk::Container*>(&widget); found == nullptr && box) {
                gtk_container_forall(
                    box->gobj(),
                    [](GtkWidget* child, gpointer data) {
                        (*static_cast<std::function<void(Gtk::Widget&)>*>(data))(
                            *Glib::wrap(child));
                    },
                    &walk);
            }
        };
        walk(root);
        return found;
    }
    static Gtk::Widget* shownText(Gtk::Widget& root, const std::string& text) {
        return shownWhere(root, [&text](Gtk::Widget& w) {
            return dynamic_cast<Gtk::Label*>(&w) != nullptr && uitest::textOf(w) == text;
        });
    }

    // The widget named `name` once it can take a user's press: on screen, scrolled into view,
    // holding its place, and on a page that is on top and has finished entering.
    Gtk::Widget& pressable(const std::string& name) {
        const auto named = [&name](Gtk::Widget& w) { return w.get_name() == name; };
        Gtk::Widget* found = nullptr;
        uitest::runUntil([&] {
            found = shownWhere(window, named);
            return found != nullptr;
        });
        if (found == nullptr) {
            ADD_FAILURE() << "no " << name << " on screen";
            static Gtk::Label missing;
            return missing;
        }
        for (Gtk::Widget* up = found->get_parent(); up != nullptr; up = up->get_parent()) {
            auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up);
            int x = 0;
            int y = 0;
            if (scroller == nullptr || !found->translate_coordinates(*scroller, 0, 0, x, y)) {
                continue;
            }
            if (y < 96 || y + found->get_allocated_height() > scroller->get_allocated_height()) {
                Glib::RefPtr<Gtk::Adjustment> v = scroller->get_vadjustment();
                v->set_value(std::max(0.0, v->get_value() + y - 120));
            }
        }
        const auto place = [found, this] {
            int x = -1;
            int y = -1;
            found->translate_coordinates(window, 0, 0, x, y);
            return std::make_pair(x, y);
        };
        auto last = place();
        uitest::runUntil([&] {
            uitest::settle();
            const auto now = place();
            const bool still = now == last;
            last = now;
            const widgets::Navigator* navigator = widgets::navigatorOf(*found);
            const auto route = navigator != nullptr ? navigator->pageRouteOf(*found) : std::nullopt;
            return still && found->is_sensitive() &&
                   (!route || (route->current && !route->animating));
        });
        return *found;
    }

    void saveWindow(const std::string& name) {
        uitest::settle();
        uitest::saveArtefact(uitest::renderWidget(window, 0xFFFFFFFF), name);
    }

    std::unique_ptr<pages::ScreenDeps> deps;
    std::shared_ptr<bool> dialogGone_ = std::make_shared<bool>(true);
};

TEST_F(ToolsUiTest, HubFollowsDeveloperModeAndLanguage) {
    Gtk::Widget& hub = open(pages::buildToolsView(*deps), "Tools");
    EXPECT_EQ(uitest::findByName(hub, "_ConfigItem_row"), nullptr);
    EXPECT_EQ(uitest::findByName(hub, "_DeveloperItem_row"), nullptr);
    ASSERT_NE(uitest::findByName(hub, "_InfoItem_row"), nullptr);
    saveWindow("tools_hub_en");

    setConfig([](Config& c) { c.appSetting.developerMode = true; });
    EXPECT_TRUE(uitest::runUntil([&] { return uitest::findByName(hub, "_ConfigItem_row"); }));
    EXPECT_NE(uitest::findByName(hub, "_SettingItem_row"), nullptr);
    EXPECT_NE(uitest::findByName(hub, "_DeveloperItem_row"), nullptr);

    // Russian, through the language dialog: stored and shown.
    uitest::click(row(hub, "_LocaleItem_row"));
    chooseOption(3);
    EXPECT_EQ(config().appSetting.locale, std::optional<std::string>("ru"));
    uitest::settle();
    Gtk::Widget& locale = row(hub, "_LocaleItem_row");
    EXPECT_NE(uitest::findByName(locale, "list_title"), nullptr);
    saveWindow("tools_hub_ru");

    // Closing the dialog without a choice stores the default.
    uitest::click(row(hub, "_LocaleItem_row"));
    ASSERT_NE(topDialog<widgets::OptionsDialog>(), nullptr);
    client->root().dialogs().dismissTop();
    waitDialogGone();
    EXPECT_EQ(config().appSetting.locale, std::nullopt);
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

TEST_F(ToolsUiTest, GeneralRowsWriteTheirFieldsAndLockWithoutOverride) {
    setConfig([](Config& c) { c.appSetting.overrideNetworkSettings = false; });
    Gtk::Widget& page = open(pages::buildGeneralView(*deps), "General");
    saveWindow("tools_general_locked_en");
    ASSERT_NE(uitest::findByName(page, "managed_banner"), nullptr);

    // Locked: the port row and the IPv6 switch take no input.
    const ClashConfig before = config().patchClashConfig;
    uitest::click(row(page, "PortItem_row"));
    uitest::settle();
    EXPECT_EQ(openLayers(), 0u);
    auto* ipv6 = dynamic_cast<widgets::ListItem*>(&row(page, "Ipv6Item_row"));
    ASSERT_NE(ipv6, nullptr);
    EXPECT_FALSE(ipv6->switchControl()->get_sensitive());
    uitest::click(*ipv6);
    uitest::settle();
    EXPECT_EQ(config().patchClashConfig, before);

    // The override switch unlocks at once and removes the banner.
    auto* override =
        dynamic_cast<widgets::ListItem*>(&row(page, "OverrideNetworkSettingsItem_row"));
    ASSERT_NE(override, nullptr);
    uitest::click(*override);
    EXPECT_TRUE(
        uitest::runUntil([&] { return uitest::findByName(page, "managed_banner") == nullptr; }));
    EXPECT_TRUE(config().appSetting.overrideNetworkSettings);
    auto* unlocked = dynamic_cast<widgets::ListItem*>(&row(page, "Ipv6Item_row"));
    ASSERT_NE(unlocked, nullptr);
    EXPECT_TRUE(unlocked->switchControl()->get_sensitive());
    uitest::click(*unlocked);
    uitest::settle();
    EXPECT_EQ(config().patchClashConfig.ipv6, !before.ipv6);

    // Options: the log level; a dismissed dialog changes nothing.
    uitest::click(row(page, "LogLevelItem_row"));
    chooseOption(0);
    EXPECT_EQ(config().patchClashConfig.logLevel, LogLevel::debug);
    uitest::click(row(page, "LogLevelItem_row"));
    ASSERT_NE(topDialog<widgets::OptionsDialog>(), nullptr);
    client->root().dialogs().dismissTop();
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.logLevel, LogLevel::debug);

    // UA: a chosen agent, then the default stores none.
    uitest::click(row(page, "UaItem_row"));
    chooseOption(2);
    EXPECT_EQ(config().patchClashConfig.globalUa, std::optional<std::string>("Quellbrook/0.19.23"));
    uitest::click(row(page, "UaItem_row"));
    chooseOption(0);
    EXPECT_EQ(config().patchClashConfig.globalUa, std::nullopt);

    // Input: the keep-alive interval refuses letters and an empty text, takes negatives.
    uitest::click(row(page, "KeepAliveIntervalItem_row"));
    auto* input = topDialog<widgets::InputDialog>();
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->hasReset());
    input->field().set_text("12a");
    EXPECT_FALSE(input->submit());
    EXPECT_EQ(input->shownError(), "Interval must be a number");
    input->field().set_text("");
    EXPECT_FALSE(input->submit());
    EXPECT_EQ(input->shownError(), "Interval cannot be empty");
    input->field().set_text("-7");
    EXPECT_TRUE(input->submit());
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.keepAliveInterval, -7);

    // The test URL refuses a scheme in capitals.
    uitest::click(row(page, "TestUrlItem_row"));
    input = topDialog<widgets::InputDialog>();
    ASSERT_NE(input, nullptr);
    input->field().set_text("HTTPS://probe.test/");
    EXPECT_FALSE(input->submit());
    EXPECT_EQ(input->shownError(), "Test url must be a url");
    input->field().set_text("https://probe.test/");
    EXPECT_TRUE(input->submit());
    waitDialogGone();
    EXPECT_EQ(config().appSetting.testUrl, "https://probe.test/");

    // Switches that are never locked, with nested enums.
    uitest::click(row(page, "GeodataLoaderItem_row"));
    uitest::settle();
    EXPECT_EQ(config().patchClashConfig.geodataLoader, GeodataLoader::standard);
    uitest::click(row(page, "ExternalControllerItem_row"));
    uitest::settle();
    EXPECT_EQ(config().patchClashConfig.externalController, ExternalControllerStatus::open);
    saveWindow("tools_general_en");
}

TEST_F(ToolsUiTest, DeviceHeadersPreferenceShowsTheStoredValueAndWritesToggles) {
    auto& store = *client->environment().preferenceStore;
    async::spawn(store.setBool("sendDeviceHeaders", false));
    Gtk::Widget& page = open(pages::buildGeneralView(*deps), "General");
    auto* toggle = dynamic_cast<widgets::ListItem*>(&row(page, "SendHeadersToggle_row"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(uitest::runUntil([&] { return !toggle->switchControl()->get_active(); }));
    uitest::click(*toggle);
    EXPECT_TRUE(uitest::runUntil([&] { return store.getBool("sendDeviceHeaders") == true; }));
    EXPECT_TRUE(toggle->switchControl()->get_active());
}

TEST_F(ToolsUiTest, PortDialogValidatesEveryFieldAndResets) {
    setConfig([](Config& c) { c.appSetting.overrideNetworkSettings = true; });
    Gtk::Widget& page = open(pages::buildGeneralView(*deps), "General");
    uitest::click(row(page, "PortItem_row"));
    auto* dialog = topDialog<pages::PortDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->expanded());
    saveWindow("tools_port_dialog_en");
    // The chevron slides the other four fields open (at once with animations off) and shut.
    auto& more = uitest::require<Gtk::Revealer>(*topLayer(), "port_more_fields");
    EXPECT_FALSE(more.get_child_revealed());
    uitest::clickAsUser(uitest::require<Gtk::Widget>(*topLayer(), "port_more"));
    EXPECT_TRUE(uitest::runUntil([&] { return more.get_child_revealed(); }));
    EXPECT_TRUE(uitest::runUntil([&] {
        return uitest::require<Gtk::Widget>(*topLayer(), "port_entry_tproxyPort").get_mapped();
    }));
    uitest::clickAsUser(uitest::require<Gtk::Widget>(*topLayer(), "port_more"));
    EXPECT_TRUE(uitest::runUntil([&] { return !more.get_child_revealed(); }));
    EXPECT_FALSE(dialog->expanded());

    struct Case {
        const char* mixed;
        const char* socks;
        std::string mixedError;
        std::string socksError;
    };
    const std::vector<Case> cases = {
        {"0", "0", "Mixed Port must be between 1024 and 49151", ""},
        {"65536", "0", "Mixed Port must be between 1024 and 49151", ""},
        {"-1", "0", "Mixed Port must be between 1024 and 49151", ""},
        {"8080 ", "0", "Mixed Port must be a number", ""},
        {"100000000000000000000", "0", "Mixed Port must be a number", ""},
        {"", "0", "Mixed Port cannot be empty", ""},
        {"8080", "8080", "Please enter a different port", "Please enter a different port"},
        {"8080", "abc", "", "Socks Port must be a number"},
    };
    const ClashConfig before = config().patchClashConfig;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mixed) + " / " + c.socks);
        dialog->field(0).set_text(c.mixed);
        dialog->field(2).set_text(c.socks);
        EXPECT_FALSE(dialog->submit());
        EXPECT_EQ(dialog->shownError(0), c.mixedError);
        EXPECT_EQ(dialog->shownError(2), c.socksError);
        // A hidden field in error opened the dialog to show its message.
        if (!c.socksError.empty()) {
            EXPECT_TRUE(dialog->expanded());
            EXPECT_TRUE(dialog->fieldShown(2));
        }
        EXPECT_EQ(config().patchClashConfig, before);
    }
    saveWindow("tools_port_dialog_errors_en");

    dialog->field(0).set_text("7899");
    dialog->field(2).set_text("7898");
    ASSERT_TRUE(dialog->submit());
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.mixedPort, 7899);
    EXPECT_EQ(config().patchClashConfig.socksPort, 7898);
    EXPECT_EQ(uitest::textOf(*uitest::findByName(row(page, "PortItem_row"), "list_subtitle")),
              "7899");

    // Reset: cancelled keeps the dialog and the ports; confirmed stores the defaults and closes.
    uitest::click(row(page, "PortItem_row"));
    dialog = topDialog<pages::PortDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->reset();
    uitest::settle();
    press("Cancel");
    EXPECT_EQ(openLayers(), 1u);
    EXPECT_EQ(config().patchClashConfig.mixedPort, 7899);
    dialog->reset();
    uitest::settle();
    press("Confirm");
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.mixedPort, 7890);
    EXPECT_EQ(config().patchClashConfig.socksPort, 0);
}

TEST_F(ToolsUiTest, HostsMapEditorStoresTheWholeMapAndRefusesControlCharacters) {
    Gtk::Widget& general = open(pages::buildGeneralView(*deps), "General");
    uitest::click(row(general, "HostsItem_row"));
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::findByName(window, "hosts_editor"); }));
    auto* editor = dynamic_cast<widgets::MapInputPage*>(uitest::findByName(window, "hosts_editor"));
    ASSERT_NE(editor, nullptr);

    editor->startAdd();
    auto* add = topDialog<widgets::AddDialog>();
    ASSERT_NE(add, nullptr);
    add->keyEntry()->set_text("router.lan");
    add->valueEntry().set_text("192.0.2.1, 192.0.2.2");
    ASSERT_TRUE(add->confirm());
    waitDialogGone();
    ASSERT_EQ(config().patchClashConfig.hosts.entries().size(), 1u);
    EXPECT_EQ(*config().patchClashConfig.hosts.find("router.lan"), "192.0.2.1, 192.0.2.2");
    EXPECT_TRUE(uitest::runUntil([&] { return editor->cards().size() == 1; }));
    // The add button and the entry's delete button drew the placeholder square once.
    ASSERT_NE(uitest::findByName(window, "editor_add"), nullptr);
    ASSERT_NE(uitest::findByName(window, "editor_delete"), nullptr);
    EXPECT_GE(expectIconsResolve(*uitest::findByName(window, "editor_add")), 1u);
    EXPECT_GE(expectIconsResolve(*uitest::findByName(window, "editor_delete")), 1u);

    editor->startAdd();
    add = topDialog<widgets::AddDialog>();
    ASSERT_NE(add, nullptr);
    add->keyEntry()->set_text("bad.lan");
    add->valueEntry().set_text(std::string("192.0.2.3\x01"));
    add->confirm();
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.hosts.entries().size(), 1u);
    EXPECT_GE(client->consoleCount("refused a change of Hosts"), 1u);
    saveWindow("tools_hosts_en");
}

TEST_F(ToolsUiTest, NetworkPageSwitchesEditsBypassAndResets) {
    setConfig([](Config& c) {
        c.appSetting.overrideNetworkSettings = false;
        c.patchClashConfig.tun.enable = false;
        c.patchClashConfig.tun.stack = TunStack::gvisor;
    });
    Gtk::Widget& page = open(pages::buildNetworkView(*deps), "Network");
    saveWindow("tools_network_en");
    EXPECT_GE(client->consoleCount("TunStackItem.build: stack=gvisor, isEnabled=false"), 1u);

    // The stack row is locked, TUN and the system proxy are not.
    uitest::click(row(page, "TunStackItem_row"));
    uitest::settle();
    EXPECT_EQ(openLayers(), 0u);
    uitest::click(row(page, "SystemProxyItem_row"));
    uitest::settle();
    EXPECT_TRUE(config().networkProps.systemProxy);

    // The bypass list: an added entry, then the reset restores the built-in list.
    uitest::click(row(page, "BypassDomainItem_row"));
    ASSERT_TRUE(uitest::runUntil([&] { return uitest::findByName(window, "bypass_editor"); }));
    auto* editor =
        dynamic_cast<widgets::ListInputPage*>(uitest::findByName(window, "bypass_editor"));
    ASSERT_NE(editor, nullptr);
    const std::size_t defaults = config().networkProps.bypassDomain.size();
    editor->startAdd();
    auto* add = topDialog<widgets::AddDialog>();
    ASSERT_NE(add, nullptr);
    add->valueEntry().set_text("*.corp.test");
    ASSERT_TRUE(add->confirm());
    waitDialogGone();
    ASSERT_EQ(config().networkProps.bypassDomain.size(), defaults + 1);
    EXPECT_EQ(config().networkProps.bypassDomain.back(), "*.corp.test");
    saveWindow("tools_bypass_en");
    pages::resetBypassDomain(*deps);
    uitest::settle();
    press("Confirm");
    EXPECT_EQ(config().networkProps.bypassDomain, defaultBypassDomain());
    EXPECT_TRUE(uitest::runUntil([&] { return editor->cardCount() == defaults; }));
    EXPECT_TRUE(config().networkProps.systemProxy);
    // Back to the Network page.
    ASSERT_TRUE(widgets::closeRouteOf(*editor));
    ASSERT_TRUE(
        uitest::runUntil([&] { return uitest::findByName(window, "bypass_editor") == nullptr; }));

    // The network reset: cancelled changes nothing; confirmed restores TUN and the VPN flags.
    setConfig([](Config& c) { c.patchClashConfig.tun.stack = TunStack::system; });
    pages::resetNetwork(*deps);
    uitest::settle();
    press("Cancel");
    EXPECT_EQ(config().patchClashConfig.tun.stack, TunStack::system);
    pages::resetNetwork(*deps);
    uitest::settle();
    press("Confirm");
    EXPECT_EQ(config().patchClashConfig.tun, Tun{});
    EXPECT_TRUE(config().vpnProps.enable && config().vpnProps.allowBypass);
    EXPECT_TRUE(config().networkProps.systemProxy);
    // TUN on makes the core's live update ask for the administrator's password; dismissed, the
    // client goes on without the device, and the switch shows so while the stored setting stays.
    ASSERT_NE(topDialog<widgets::InputDialog>(), nullptr) << client->consoleText();
    client->root().dialogs().dismissTop();
    waitDialogGone();
    auto tunShown = [&] {
        return uitest::require<Gtk::Switch>(row(page, "TUNItem_row"), "list_switch").get_active();
    };
    EXPECT_TRUE(uitest::runUntil([&] { return !tunShown(); }));
    EXPECT_TRUE(config().patchClashConfig.tun.enable);

    // The switch turned on again asks again; dismissed by Escape, it shows TUN off again. It
    // writes only the TUN section's flag.
    uitest::clickAsUser(uitest::require<Gtk::Switch>(row(page, "TUNItem_row"), "list_switch"));
    ASSERT_NE(topDialog<widgets::InputDialog>(), nullptr) << client->consoleText();
    EXPECT_TRUE(tunShown());
    uitest::pressEscapeAsUser(window);
    waitDialogGone();
    EXPECT_TRUE(uitest::runUntil([&] { return !tunShown(); }));
    EXPECT_TRUE(config().patchClashConfig.tun.enable);
    EXPECT_EQ(config().patchClashConfig.tun.stack, TunStack::mixed);
    EXPECT_EQ(config().patchClashConfig.tun.device, "Vostrel");
    EXPECT_EQ(client->consoleCount("[helper] administrator rights not given"), 2u);
}

// A password question for TUN still open when the window went once resumed the connect
// service's gate in freed memory.
TEST_F(ToolsUiTest, TunPasswordQuestionOpenAtCloseResumesNothingFreed) {
    setConfig([](Config& c) { c.patchClashConfig.tun.enable = false; });
    Gtk::Widget& page = open(pages::buildNetworkView(*deps), "Network");
    uitest::click(row(page, "TUNItem_row"));
    EXPECT_TRUE(uitest::runUntil([&] { return config().patchClashConfig.tun.enable; }));
    ASSERT_NE(topDialog<widgets::InputDialog>(), nullptr) << client->consoleText();
    // The client closes with the question open: the layer answers it as dismissed while the
    // root goes, and whatever waited on it must not resume into the gone controller.
    window.hide();
    deps.reset();
    client.reset();
    uitest::runUntil([] { return false; }, 200ms);
}

TEST_F(ToolsUiTest, DnsPageEditsNestedFieldsAndResets) {
    Gtk::Widget& page = open(pages::buildDnsView(*deps), "DNS");
    saveWindow("tools_dns_en");
    EXPECT_EQ(uitest::textOf(*uitest::findByName(row(page, "ListenItem_row"), "list_subtitle")),
              "0.0.0.0:1053");

    uitest::click(row(page, "ListenItem_row"));
    auto* input = topDialog<widgets::InputDialog>();
    ASSERT_NE(input, nullptr);
    input->field().set_text("");
    EXPECT_FALSE(input->submit());
    EXPECT_EQ(input->shownError(), "Listen cannot be empty");
    input->field().set_text("127.0.0.1:5353");
    ASSERT_TRUE(input->submit());
    waitDialogGone();
    EXPECT_EQ(config().patchClashConfig.dns.listen, "127.0.0.1:5353");

    uitest::click(row(page, "DnsModeItem_row"));
    chooseOption(2);
    EXPECT_EQ(config().patchClashConfig.dns.enhancedMode, DnsMode::redirHost);

    uitest::click(row(page, "GeoipItem_row"));
    uitest::settle();
    EXPECT_FALSE(config().patchClashConfig.dns.fallbackFilter.geoip);
    EXPECT_EQ(config().patchClashConfig.dns.fallbackFilter.geoipCode, "CN");

    uitest::click(row(page, "OverrideItem_row"));
    uitest::settle();
    EXPECT_TRUE(config().overrideDns);

    // The fallback list down to nothing: an empty list is stored.
    uitest::click(row(page, "FallbackItem_row"));
    ASSERT_TRUE(
        uitest::runUntil([&] { return uitest::findByName(window, "FallbackItem_editor"); }));
    auto* editor =
        dynamic_cast<widgets::ListInputPage*>(uitest::findByName(window, "FallbackItem_editor"));
    ASSERT_NE(editor, nullptr);
    while (!config().patchClashConfig.dns.fallback.empty()) {
        const std::size_t count = config().patchClashConfig.dns.fallback.size();
        editor->deleteAt(0);
        uitest::settle();
        ASSERT_EQ(config().patchClashConfig.dns.fallback.size(), count - 1);
    }
    EXPECT_TRUE(editor->cards().empty());

    const ClashConfig before = config().patchClashConfig;
    pages::resetDns(*deps);
    uitest::settle();
    press("Cancel");
    EXPECT_EQ(config().patchClashConfig, before);
    pages::resetDns(*deps);
    uitest::settle();
    press("Confirm");
    EXPECT_EQ(config().patchClashConfig.dns, Dns{});
    EXPECT_EQ(config().patchClashConfig.mixedPort, before.mixedPort);
    EXPECT_TRUE(config().overrideDns);
}

TEST_F(ToolsUiTest, ApplicationRowsLockAndOpenTheLogsFolder) {
    setConfig([](Config& c) {
        c.appSetting.overrideProviderSettings = false;
        c.appSetting.minimizeOnExit = false;
    });
    Gtk::Widget& page = open(pages::buildApplicationSettingView(*deps), "Application");
    saveWindow("tools_application_en");
    ASSERT_NE(uitest::findByName(page, "managed_banner"), nullptr);

    struct Lock {
        const char* row;
        bool locked;
    };
    for (const Lock& lock : std::vector<Lock>{{"MinimizeItem_row", true},
                                              {"AutoLaunchItem_row", false},
                                              {"SilentLaunchItem_row", true},
                                              {"AutoRunItem_row", true},
                                              {"AnimateTabItem_row", false},
                                              {"AutoCheckUpdateItem_row", true}}) {
        SCOPED_TRACE(lock.row);
        auto* item = dynamic_cast<widgets::ListItem*>(&row(page, lock.row));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->switchControl()->get_sensitive(), !lock.locked);
        EXPECT_EQ(item->get_opacity() < 1, lock.locked);
    }
    const AppSettingProps before = config().appSetting;
    uitest::click(row(page, "MinimizeItem_row"));
    uitest::settle();
    EXPECT_FALSE(config().appSetting.minimizeOnExit);
    uitest::click(row(page, "AutoLaunchItem_row"));
    uitest::settle();
    EXPECT_EQ(config().appSetting.autoLaunch, !before.autoLaunch);

    uitest::click(row(page, "OverrideProviderSettingsItem_row"));
    EXPECT_TRUE(
        uitest::runUntil([&] { return uitest::findByName(page, "managed_banner") == nullptr; }));
    uitest::click(row(page, "MinimizeItem_row"));
    uitest::settle();
    EXPECT_TRUE(config().appSetting.minimizeOnExit);

    // Open logs folder: created, then xdg-open with the path as its one argument.
    auto& commands = *client->environment().commands;
    const std::size_t calls = commands.calls.size();
    uitest::click(row(page, "OpenLogsFolderItem_row"));
    ASSERT_TRUE(uitest::runUntil([&] { return commands.calls.size() > calls; }));
    async::Future<std::string> homeDir = client->environment()->paths().homeDirPath();
    ASSERT_TRUE(uitest::runUntil([&] { return homeDir.isCompleted(); }));
    const std::filesystem::path logs = std::filesystem::path(homeDir.value()) / "logs";
    EXPECT_EQ(commands.calls.back().argv, (std::vector<std::string>{"xdg-open", logs.string()}));
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    // The fake has no xdg-open, as a desktop without it: the failure is logged and shown.
    EXPECT_TRUE(uitest::runUntil([&] {
        auto* toast = dynamic_cast<Gtk::Label*>(uitest::findByName(window, "toast_text"));
        return toast != nullptr && toast->get_text() == "Couldn't open the logs folder";
    }));
    EXPECT_GE(client->consoleCount("Failed to open logs folder: "), 1u) << client->consoleText();
    // One that exits with an error (no file manager for folders) is told too.
    commands.answer("xdg-open", services::CommandResult{4, "", "no method available"});
    const std::size_t failures = client->consoleCount("Failed to open logs folder: ");
    uitest::click(row(page, "OpenLogsFolderItem_row"));
    EXPECT_TRUE(uitest::runUntil(
        [&] { return client->consoleCount("Failed to open logs folder: ") > failures; }));
    EXPECT_GE(client->consoleCount("ended with status 4"), 1u) << client->consoleText();
}

TEST_F(ToolsUiTest, OpenLogsFolderLogsAFileInItsPlace) {
    async::Future<std::string> homeDir = client->environment()->paths().homeDirPath();
    ASSERT_TRUE(uitest::runUntil([&] { return homeDir.isCompleted(); }));
    const std::filesystem::path logs = std::filesystem::path(homeDir.value()) / "logs";
    std::filesystem::remove_all(logs);
    std::ofstream(logs.string()) << "not a folder";
    const std::size_t calls = client->environment().commands->calls.size();
    async::Future<void> opening = pages::openLogsFolder(*deps);
    ASSERT_TRUE(uitest::runUntil([&] { return opening.isCompleted(); }));
    EXPECT_FALSE(opening.hasError());
    EXPECT_EQ(client->environment().commands->calls.size(), calls);
    EXPECT_GE(client->consoleCount("Failed to open logs folder: "), 1u) << client->consoleText();
    EXPECT_TRUE(std::filesystem::is_regular_file(logs));
    std::filesystem::remove(logs);
}

TEST_F(ToolsUiTest, ClearDataAsksThenWipesTheStoreKeepsSecretsAndCloses) {
    auto& environment = client->environment();
    environment.secrets->values()["kept-secret"] = "value";
    async::spawn(environment.preferenceStore->setBool("sendDeviceHeaders", false));
    uitest::settle();

    async::Future<void> cancelled = pages::clearAllData(*deps);
    uitest::settle();
    press("Cancel");
    ASSERT_TRUE(uitest::runUntil([&] { return cancelled.isCompleted(); }));
    EXPECT_TRUE(environment.preferenceStore->containsKey("sendDeviceHeaders"));
    EXPECT_FALSE(environment.window.closed);

    async::Future<void> clearing = pages::clearAllData(*deps);
    uitest::settle();
    press("Confirm");
    ASSERT_TRUE(uitest::runUntil([&] { return clearing.isCompleted(); }, 30s))
        << client->consoleText();
    EXPECT_FALSE(clearing.hasError());
    EXPECT_TRUE(environment.window.closed);
    EXPECT_FALSE(environment.preferenceStore->containsKey("sendDeviceHeaders"));
    EXPECT_EQ(environment.secrets->values().at("kept-secret"), "value");
}

// A preset or accent picked on the theme page was stored but the open window kept its old
// colours: only the text scale reached the style sheet.
TEST_F(ToolsUiTest, StoredThemeChangesRethemeTheOpenWindow) {
    const theme::Theme before = themes_->theme();
    ThemeProps props = config().themeProps;
    props.primaryColor = 0xFFE91E63;
    client->ref().read(providers::themeSettingProvider.notifier()).setState(props);
    uitest::settle();
    EXPECT_EQ(themes_->props().primaryColor, 0xFFE91E63);
    EXPECT_NE(themes_->theme().colorScheme, before.colorScheme);
    saveWindow("tools_hub_pink_accent");

    // The text scale the theme manager applied stays while the accent changes again.
    const auto scale = themes_->props().textScale;
    props.primaryColor = 0xFF2196F3;
    client->ref().read(providers::themeSettingProvider.notifier()).setState(props);
    uitest::settle();
    EXPECT_EQ(themes_->props().primaryColor, 0xFF2196F3);
    EXPECT_EQ(themes_->props().textScale, scale);
}

// The background's orbs once ignored the theme page: both painted in the accent, whatever the
// stored orb colours, blur and scheme variant; and a pushed page's mesh ran on under the pages
// that covered it.
TEST_F(ToolsUiTest, TheMeshFollowsTheStoredOrbsAndStandsStillWhileCovered) {
    // The mesh moves only while the desktop wants animations (the harness turns them off).
    struct AnimationsOn {
        AnimationsOn() { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }
        ~AnimationsOn() { Gtk::Settings::get_default()->property_gtk_enable_animations() = false; }
    } animations;
    auto* home = dynamic_cast<widgets::CommonScaffold*>(client->root().navigator().get_child());
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->mesh(), nullptr);
    // The defaults: two greens, the second the light one.
    EXPECT_EQ(home->mesh()->theme().colors, (widgets::MeshColors{0xFF009938, 0xFF2BFF7A}));
    EXPECT_EQ(home->mesh()->theme().orbBlur, 4.0);

    ThemeProps props = config().themeProps;
    props.orbColorPrimary = 0xFF8B5CF6;
    props.orbColorSecondary = 0xFFA855F7;
    props.orbBlur = 2.0;
    client->ref().read(providers::themeSettingProvider.notifier()).setState(props);
    uitest::settle();
    EXPECT_EQ(home->mesh()->theme().colors, (widgets::MeshColors{0xFF8B5CF6, 0xFFA855F7}));
    EXPECT_EQ(home->mesh()->theme().orbBlur, 2.0);
    saveWindow("mesh_amethyst_orbs");

    // The scheme variant filters both: monochrome orbs are grey.
    props.schemeVariant = SchemeVariant::monochrome;
    client->ref().read(providers::themeSettingProvider.notifier()).setState(props);
    uitest::settle();
    for (widgets::Argb c : {home->mesh()->theme().colors.a, home->mesh()->theme().colors.b}) {
        EXPECT_EQ((c >> 16) & 0xFF, (c >> 8) & 0xFF);
        EXPECT_EQ((c >> 8) & 0xFF, c & 0xFF);
    }
    // Without an orb colour the accent's primary stands in.
    props.schemeVariant = SchemeVariant::fidelity;
    props.orbColorPrimary = std::nullopt;
    props.orbColorSecondary = std::nullopt;
    client->ref().read(providers::themeSettingProvider.notifier()).setState(props);
    uitest::settle();
    const widgets::Argb primary = themes_->theme().colorScheme.primary;
    EXPECT_EQ(home->mesh()->theme().colors, (widgets::MeshColors{primary, primary}));

    // A page-form sheet has a mesh of its own: it runs while its page is on top and still, and
    // stands still under a page pushed over it.
    auto* sheetBody = Gtk::make_managed<Gtk::Box>();
    async::spawn(widgets::showExtend<bool>(*home, [sheetBody](widgets::SheetType type) {
        widgets::AdaptiveSheetScaffoldOptions options;
        options.type = type;
        options.body = sheetBody;
        options.title = "Tools";
        return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
    }));
    widgets::CommonScaffold* sheet = nullptr;
    ASSERT_TRUE(uitest::runUntil([&] {
        sheet = findType<widgets::CommonScaffold>(*client->root().navigator().topPage());
        return sheet != nullptr && sheet->mesh() != nullptr && sheet->mesh()->isAnimating();
    }));
    EXPECT_FALSE(home->mesh()->isAnimating());
    Gtk::Widget& covering = open(Gtk::make_managed<Gtk::Box>(), "Theme");
    EXPECT_FALSE(sheet->mesh()->isAnimating());
    ASSERT_TRUE(widgets::closeRouteOf(covering));
    EXPECT_TRUE(uitest::runUntil([&] { return sheet->mesh()->isAnimating(); }));
}

// The theme page once changed nothing on screen: its presets and its blur slider stored their
// values, and the background went on painting both orbs in the scheme's primary with the default
// blur. A user picks a preset and drags the blur to its end; the background of the page under the
// theme page is then painted from the stored orbs, each through the scheme variant, and the stored
// blur.
TEST_F(ToolsUiTest, PresetAndBlurPickedOnTheThemePageRepaintTheBackground) {
    // With animations off every orb stands at its base strength, so the painting is exact.
    ASSERT_FALSE(animation::desktopAnimationsEnabled());
    auto* home = dynamic_cast<widgets::CommonScaffold*>(client->root().navigator().get_child());
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->mesh(), nullptr);
    widgets::MeshBackground& mesh = *home->mesh();
    const auto painted = [&mesh](widgets::MeshColors colors, double blur) {
        auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, mesh.get_allocated_width(),
                                                 mesh.get_allocated_height());
        auto cr = Cairo::Context::create(image);
        widgets::MeshImage painter;
        painter.paint(cr->cobj(), image->get_width(), image->get_height(),
                      widgets::meshOrbs(colors, std::nullopt), widgets::meshStop(blur),
                      mesh.theme().pageColor);
        image->flush();
        return image;
    };

    pages::openThemePage(*home, *deps);
    const pages::theme_page::ThemePreset& preset = pages::theme_page::kThemePresets[2];
    Gtk::Widget& tile = pressable("theme_preset_2");
    uitest::clickAsUser(tile);
    ASSERT_TRUE(
        uitest::runUntil([&] { return themeProps().orbColorPrimary == preset.topOrbArgb; }));
    EXPECT_EQ(themeProps().orbColorSecondary, preset.bottomOrbArgb);
    Gtk::Widget& slider = pressable("orb_blur_slider");
    uitest::dragAsUser(slider, -2 * slider.get_allocated_width(), 0);
    ASSERT_TRUE(uitest::runUntil([&] { return themeProps().orbBlur == 1.0; }))
        << "blur " << themeProps().orbBlur;

    uitest::clickAsUser(pressable("common_scaffold_back"));
    ASSERT_TRUE(uitest::runUntil([&] {
        widgets::Navigator& navigator = client->root().navigator();
        return navigator.firstPageCurrent() && !navigator.firstPageUncovering();
    }));
    uitest::settle();
    const ThemeProps props = themeProps();
    const widgets::MeshColors stored{
        static_cast<widgets::Argb>(theme::applyColorFilter(
            static_cast<theme::Color>(preset.topOrbArgb), props.schemeVariant)),
        static_cast<widgets::Argb>(theme::applyColorFilter(
            static_cast<theme::Color>(preset.bottomOrbArgb), props.schemeVariant))};
    const widgets::Argb primary = themes_->theme().colorScheme.primary;
    const Cairo::RefPtr<Cairo::ImageSurface> shown = uitest::renderWidget(mesh);
    uitest::saveArtefact(shown, "mesh_after_theme_page");
    const uitest::ImageComparison asStored = uitest::compareImages(shown, painted(stored, 1.0), 2);
    EXPECT_TRUE(asStored.matches) << asStored.message;
    // The check tells the two looks apart: the accent-only background differs clearly.
    const uitest::ImageComparison accentOnly =
        uitest::compareImages(shown, painted({primary, primary}, 4.0), 2);
    EXPECT_FALSE(accentOnly.matches);
    EXPECT_GT(accentOnly.maxChannelDelta, 20);
}

// A failed task on a pushed page once showed no error and wrote no log line: the tools sheet and
// the pages opened from its rows made their scaffolds without the root's effects. No control of
// the client fails on its own within a test's time (the update check folds every failure into its
// state; only its 300-second time-out reaches the loading run), so the task here fails at once, on
// the scaffolds a user's presses opened in the client's window.
TEST_F(ToolsUiTest, AFailedTaskOnAPushedPageIsLoggedAndShownAsOnTheHomePage) {
    const AppLocalizations& l = AppLocalizations::current();
    // The settings hub as the dashboard's menu opens it (the menu needs a profile): a page-form
    // sheet.
    Gtk::Widget* home = client->root().navigator().get_child();
    ASSERT_NE(home, nullptr);
    async::spawn(widgets::showExtend<bool>(*home, [this](widgets::SheetType type) {
        widgets::AdaptiveSheetScaffoldOptions options;
        options.type = type;
        options.body = widgets::safeArea(pages::buildToolsView(*deps));
        options.title = "Tools";
        return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
    }));
    Gtk::Widget& updateRow = pressable("_UpdateItem_row");
    uitest::clickAsUser(pressable("_InfoItem_row"));
    Gtk::Widget& about = pressable("about_view");

    struct Row {
        const char* name;
        Gtk::Widget* inside;
        std::optional<std::string> title;
    };
    const Row rows[] = {{"the tools sheet", &updateRow, l.checkUpdate()},
                        {"the about page", &about, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        widgets::CommonScaffoldState* scaffold = widgets::commonScaffoldStateOf(*row.inside);
        ASSERT_NE(scaffold, nullptr);
        ASSERT_NE(widgets::commonScaffoldStateOf(*home), scaffold);
        const std::size_t open = openLayers();
        const std::string label = row.title.value_or("loadingRun");
        const std::string started = "[loadingRun] start: " + label;
        const std::string failed =
            "[loadingRun] error/timeout: " + label + " -> update source unreachable";
        const std::size_t startedBefore = client->consoleCount(started);
        const std::size_t failedBefore = client->consoleCount(failed);
        std::function<async::Future<int>()> failing = [] {
            return async::Future<int>::failed(std::runtime_error("update source unreachable"));
        };
        auto result = scaffold->loadingRun<int>(failing, row.title);
        ASSERT_TRUE(uitest::runUntil([&] { return result.isCompleted(); }));
        EXPECT_EQ(result.value(), std::nullopt);
        EXPECT_EQ(client->consoleCount(started), startedBefore + 1) << consoleText();
        EXPECT_EQ(client->consoleCount(failed), failedBefore + 1) << consoleText();
        EXPECT_FALSE(scaffold->loading());
        ASSERT_TRUE(uitest::runUntil([&] { return openLayers() == open + 1; }));
        Gtk::Widget* dialog = topLayer();
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(shownText(*dialog, l.genericErrorMessage()), nullptr);
        EXPECT_NE(shownText(*dialog, row.title.value_or(l.errorTitle())), nullptr);
        saveWindow(std::string("pushed_page_error_") + (row.title ? "tools" : "about"));
        Gtk::Button* ok = buttonLabelled(*dialog, l.ok());
        ASSERT_NE(ok, nullptr);
        std::shared_ptr<bool> gone = watchGone(dialog);
        uitest::clickAsUser(*ok);
        waitGone(gone);
    }
}

// Every page as drawn in English and in Russian, saved for looking at.
TEST_F(ToolsUiTest, EveryPageInEnglishAndRussian) {
    setConfig([](Config& c) { c.appSetting.developerMode = true; });
    struct Page {
        const char* name;
        std::function<Gtk::Widget*()> build;
    };
    const std::vector<Page> pagesToDraw = {
        {"hub", [&] { return pages::buildToolsView(*deps); }},
        {"config", [&] { return pages::buildConfigView(*deps); }},
        {"general", [&] { return pages::buildGeneralView(*deps); }},
        {"network", [&] { return pages::buildNetworkView(*deps); }},
        {"dns", [&] { return pages::buildDnsView(*deps); }},
        {"application", [&] { return pages::buildApplicationSettingView(*deps); }},
    };
    for (const char* language : {"en", "ru"}) {
        AppLocalizations::load(Locale{language, std::nullopt, std::nullopt});
        for (const Page& page : pagesToDraw) {
            SCOPED_TRACE(std::string(page.name) + " " + language);
            Gtk::Widget* body = page.build();
            open(body, page.name);
            EXPECT_GT(body->get_allocated_height(), 0);
            expectIconsResolve(*body);
            saveWindow(std::string("tools_page_") + page.name + "_" + language);
            client->root().navigator().popToFirst();
            EXPECT_TRUE(uitest::runUntil([&] {
                auto& n = client->root().navigator();
                return n.firstPageCurrent() && !n.firstPageUncovering();
            }));
        }
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

}  // namespace
}  // namespace vostrel
