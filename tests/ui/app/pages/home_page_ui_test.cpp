// The client as a user drives it from its window: the application root (home page, connect
// circle, add-profile sheet and URL dialog, dialog layers) in a real window over the real
// controller, the stand-in core and a loopback subscription server. A profile is added by typing
// its URL into the dialog, the circle connects and disconnects, and bad input (an invalid URL, a
// provider answering 500, a megabyte of pasted text, control characters, a deep link while the
// dialog is open, a burst of clicks on the circle) each end as the screens promise.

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
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/enum/enum.h"
#include "app/l10n/l10n.h"
#include "app/pages/home/gtk/home_page.h"
#include "app/pages/home/navigation.h"
#include "app/pages/profiles/gtk/add_profile_view.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/bare_button.h"
#include "platform/reactive/reactive.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;
using test_support::ProviderReply;

std::string sourceDir() {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return source != nullptr ? source : ".";
}

// Key presses and releases for each character, delivered to the window as GDK delivers typing
// (the focused text view's input method turns them into text).
void typeText(Gtk::Window& window, const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    const glong count = g_utf8_strlen(text.c_str(), -1);
    const char* p = text.c_str();
    for (glong i = 0; i < count; ++i, p = g_utf8_next_char(p)) {
        const guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(p));
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.keyval = keyval;
            GdkKeymapKey* keys = nullptr;
            gint found = 0;
            if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval,
                                                  &keys, &found) &&
                found > 0) {
                event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
                event->key.state = keys[0].level == 1 ? GDK_SHIFT_MASK : 0;
            }
            g_free(keys);
            gdk_event_set_device(event, keyboard);
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    }
}

void pressEnter(Gtk::Window& window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Return;
    event->key.hardware_keycode = 36;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

class HomePageUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        theme::registerApplicationFonts(sourceDir() + "/assets/fonts/fonts.conf");
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    }

    void SetUp() override {
        mixedPort_ = harness::freeLoopbackPort();
        server.serve("/sub", ProviderReply{200,
                                           uitest::standinSubscription(mixedPort_),
                                           {{"Content-Type", "text/yaml"}}});
        server.serve("/broken", ProviderReply{500, "no", {}});
        themes_ = std::make_unique<theme::StyleSheetInstaller>(Gdk::Screen::get_default(),
                                                               sourceDir() + "/assets/icons");
        themes_->update(ThemeProps{}, theme::kFallbackAccentColor);

        window.set_default_size(450, 760);
        window.set_resizable(false);
        client = std::make_unique<uitest::ClientRoot>(window);
        ASSERT_TRUE(uitest::runUntil([&] { return client->started().isCompleted(); }, 20s));
        client->mount(startsWithTun());
        state = &client->state();
        container = &client->ref();
        root = &client->root();
        environment = &client->environment();
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return window.get_allocated_width() == 450; }));
        // The controller's start runs after the first frame.
        const bool ready = uitest::runUntil([&] { return client->ready(); }, 60s);
        ASSERT_TRUE(ready) << consoleText();
        // The start button takes taps once it has seen the finished start.
        ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled(); })) << consoleText();
    }

    void TearDown() override {
        if (client && container != nullptr && client->running()) {
            async::spawn(state->appController()->updateStatus(false));
            uitest::runUntil([&] { return !client->running(); }, 20s);
        }
        window.hide();
        client.reset();
        uitest::runUntil([] { return false; }, 200ms);
    }

    // Whether the TUN setting keeps its default (on) for the start.
    virtual bool startsWithTun() const { return false; }

    std::string consoleText() const { return client->consoleText(); }
    std::size_t consoleCount(const std::string& part) const { return client->consoleCount(part); }

    Gtk::Widget* find(const std::string& name) { return uitest::findByName(window, name); }
    Gtk::Widget& need(const std::string& name) {
        Gtk::Widget* found = nullptr;
        uitest::runUntil([&] {
            found = find(name);
            return found != nullptr && found->get_mapped();
        });
        if (found == nullptr || !found->get_mapped()) {
            saveWindow("home_missing_" + name);
            ADD_FAILURE() << "no widget named " << name << " on screen";
            static Gtk::Label missing;
            return missing;
        }
        return *found;
    }

    bool circleEnabled() {
        auto* button = dynamic_cast<widgets::BareButton*>(find("pv_connect"));
        return button != nullptr && button->enabled();
    }
    bool hasProfile() { return client->hasProfile(); }
    bool running() { return client->running(); }

    // The circle's start button opens the add-profile sheet; its URL row opens the dialog.
    pages::URLFormDialog& openUrlDialog() {
        EXPECT_TRUE(uitest::runUntil([&] { return circleEnabled(); }));
        uitest::click(need("pv_connect"));
        // The start button's sheet stands on a plate of its own.
        uitest::saveArtefact(uitest::renderWidget(need("add_profile_sheet"), 0xFF030305),
                             "home_add_profile_sheet");
        uitest::click(need("add_profile_url"));
        auto* dialog = dynamic_cast<pages::URLFormDialog*>(&need("url_form_dialog"));
        EXPECT_NE(dialog, nullptr);
        uitest::settle();
        return *dialog;
    }

    // The text of the top message or error dialog of the root, or none.
    std::optional<std::string> dialogText() {
        uitest::settle();
        Gtk::Widget* text = nullptr;
        std::vector<Gtk::Widget*> layers;
        for (Gtk::Widget* child : rootOverlay().get_children()) {
            layers.push_back(child);
        }
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            text = uitest::findByName(**it, "dialog_text");
            if (text != nullptr) {
                return uitest::textOf(*text);
            }
        }
        return std::nullopt;
    }
    Gtk::Overlay& rootOverlay() {
        return uitest::require<Gtk::Overlay>(window, "application_root");
    }

    void waitForDialogText(const std::string& wanted) {
        std::optional<std::string> seen;
        EXPECT_TRUE(uitest::runUntil(
            [&] {
                seen = dialogText();
                return seen && *seen == wanted;
            },
            30s))
            << "wanted a dialog with \"" << wanted << "\", saw \"" << seen.value_or("<none>")
            << "\"\n"
            << consoleText();
    }

    // The top open layer of the root's dialogs (nullptr when none is open).
    Gtk::Widget* topLayer() {
        uitest::settle();
        return root->dialogs().topLayer();
    }

    // Imports the loopback subscription through the controller and waits for the circle.
    void importProfile() {
        async::spawn(state->appController()->addProfileFormURL(server.url("/sub")));
        ASSERT_TRUE(uitest::runUntil([&] { return hasProfile(); }, 60s)) << consoleText();
        ASSERT_TRUE(uitest::runUntil([&] { return !state->isConnecting().value(); }, 30s));
        ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled(); }));
    }

    void saveWindow(const std::string& name) {
        uitest::settle();
        uitest::saveArtefact(uitest::renderWidget(window, 0xFF000000), name);
    }

    std::uint16_t mixedPort_ = 0;
    test_support::SubscriptionServer server;
    std::unique_ptr<theme::StyleSheetInstaller> themes_;
    Gtk::Window window;
    std::unique_ptr<uitest::ClientRoot> client;
    fakes::FakeEnvironment* environment = nullptr;
    GlobalState* state = nullptr;
    reactive::Container* container = nullptr;
    Application* root = nullptr;
};

TEST_F(HomePageUiTest, AProfileTypedIntoTheDialogIsImportedAndTheCircleConnectsAndDisconnects) {
    ASSERT_FALSE(hasProfile());
    saveWindow("home_no_profile");
    pages::URLFormDialog& dialog = openUrlDialog();
    const std::string url = server.url("/sub");
    typeText(window, "  " + url + " ");
    EXPECT_EQ(dialog.field().get_buffer()->get_text(), "  " + url + " ");
    saveWindow("home_url_dialog");
    pressEnter(window);

    ASSERT_TRUE(uitest::runUntil([&] { return hasProfile(); }, 60s)) << consoleText();
    const List<Profile> profiles = container->read(providers::profilesProvider);
    ASSERT_EQ(profiles.size(), 1u);
    // The trimmed URL reached the import; the profile is labelled with its host.
    EXPECT_EQ(profiles[0].label, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(server.log(), std::vector<std::string>{"/sub"});
    // The dialog and the sheet are gone; the dashboard is shown.
    ASSERT_TRUE(uitest::runUntil(
        [&] { return find("url_form_dialog") == nullptr && find("add_profile_view") == nullptr; }));
    auto& view = uitest::require<pages::HomePageView>(window, "home_page_view");
    EXPECT_EQ(view.shownLabel(), std::optional(PageLabel::dashboard));
    ASSERT_TRUE(uitest::runUntil([&] { return !state->isConnecting().value(); }, 30s));
    ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled(); }));
    saveWindow("home_stopped");

    uitest::click(need("pv_connect"));
    ASSERT_TRUE(uitest::runUntil([&] { return running() && !state->isConnecting().value(); }, 60s))
        << consoleText();
    uitest::runUntil([] { return false; }, 600ms);
    saveWindow("home_running");

    ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled(); }));
    uitest::click(need("pv_connect"));
    ASSERT_TRUE(uitest::runUntil([&] { return !running() && !state->isConnecting().value(); }, 60s))
        << consoleText();
    EXPECT_EQ(consoleCount("transition already in flight"), 0u) << consoleText();
}

TEST_F(HomePageUiTest, AnInvalidUrlAndAProviderAnswering500ShowTheirMessagesAndAddNothing) {
    const AppLocalizations& l = AppLocalizations::current();
    // Words from the clipboard land in the field through Paste.
    environment->clipboard.writeText("not a subscription");
    pages::URLFormDialog& dialog = openUrlDialog();
    uitest::click(need("url_paste"));
    ASSERT_TRUE(uitest::runUntil(
        [&] { return dialog.field().get_buffer()->get_text() == "not a subscription"; }));
    uitest::click(need("url_submit"));
    waitForDialogText(l.invalidProfileUrl());
    ASSERT_TRUE(root->dialogs().dismissTop());

    // A provider that fails: the loading run's error dialog under the step's title.
    pages::URLFormDialog& again = openUrlDialog();
    typeText(window, server.url("/broken"));
    uitest::click(need("url_submit"));
    EXPECT_TRUE(uitest::runUntil([&] { return server.log().size() == 1; }, 30s));
    std::optional<std::string> seen;
    EXPECT_TRUE(uitest::runUntil(
        [&] {
            seen = dialogText();
            return seen.has_value();
        },
        60s))
        << consoleText();
    EXPECT_NE(seen.value_or(""), l.invalidProfileUrl());
    EXPECT_NE(consoleCount("[loadingRun] error/timeout: " + l.addProfile()), 0u) << consoleText();
    saveWindow("home_import_error");
    EXPECT_FALSE(hasProfile());
    static_cast<void>(again);
}

TEST_F(HomePageUiTest, BadInputEndsAsPromisedWithoutFreezingTheWindow) {
    const AppLocalizations& l = AppLocalizations::current();
    // A blank field keeps the dialog open and imports nothing.
    {
        pages::URLFormDialog& dialog = openUrlDialog();
        typeText(window, "   ");
        uitest::click(need("url_submit"));
        uitest::runUntil([] { return false; }, 200ms);
        EXPECT_EQ(find("url_form_dialog"), &dialog);
        // Control characters and a space in the host: the controller's check refuses it.
        environment->clipboard.writeText("https://exa mple.com/\x01\x02sub");
        uitest::click(need("url_paste"));
        ASSERT_TRUE(uitest::runUntil([&] {
            return dialog.field().get_buffer()->get_text() == "https://exa mple.com/\x01\x02sub";
        }));
        uitest::click(need("url_submit"));
        waitForDialogText(l.invalidProfileUrl());
        ASSERT_TRUE(root->dialogs().dismissTop());
    }
    // A megabyte of text on the clipboard: the paste row opens the dialog with it and the window
    // keeps answering; submitting it is refused as an invalid URL.
    {
        uitest::runUntil([&] { return find("url_form_dialog") == nullptr; });
        if (find("add_profile_view") == nullptr) {
            EXPECT_TRUE(uitest::runUntil([&] { return circleEnabled(); }));
            uitest::click(need("pv_connect"));
        }
        environment->clipboard.writeText(std::string(1 << 20, 'x'));
        uitest::click(need("add_profile_clipboard"));
        auto* dialog = dynamic_cast<pages::URLFormDialog*>(&need("url_form_dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->field().get_buffer()->size(), 1 << 20);
        EXPECT_EQ(find("add_profile_view"), nullptr);
        const auto before = std::chrono::steady_clock::now();
        uitest::settle();
        uitest::click(need("url_submit"));
        waitForDialogText(l.invalidProfileUrl());
        EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
        ASSERT_TRUE(root->dialogs().dismissTop());
    }
    EXPECT_FALSE(hasProfile());

    // A deep link while the dialog is open: its question comes over the dialog, and confirming
    // imports the profile and closes everything down to the home page.
    pages::URLFormDialog& dialog = openUrlDialog();
    static_cast<void>(dialog);
    const std::string url = server.url("/sub");
    std::string encoded;
    for (char c : url) {
        if (c == ':' || c == '/' || c == '?') {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
            encoded += buffer;
        } else {
            encoded += c;
        }
    }
    environment->links.deliver("vostrel://install-config?url=" + encoded);
    Gtk::Widget* confirm = nullptr;
    ASSERT_TRUE(uitest::runUntil(
        [&] {
            for (Gtk::Widget* layer : rootOverlay().get_children()) {
                for (int i = 3; i >= 0; --i) {
                    if (auto* found =
                            uitest::findByName(*layer, "dialog_action_" + std::to_string(i))) {
                        if (uitest::textOf(*found) == l.confirm() && found->get_mapped()) {
                            confirm = found;
                        }
                    }
                }
            }
            return confirm != nullptr;
        },
        20s))
        << consoleText();
    saveWindow("home_deep_link_question");
    uitest::click(*confirm);
    ASSERT_TRUE(uitest::runUntil([&] { return hasProfile(); }, 60s)) << consoleText();
    EXPECT_TRUE(uitest::runUntil(
        [&] { return find("url_form_dialog") == nullptr && find("add_profile_view") == nullptr; }));

    // Ten clicks on the circle within a second: never a second transition while one runs, and
    // the window answers all along.
    ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled(); }, 30s));
    Gtk::Widget& circle = need("pv_connect");
    for (int i = 0; i < 10; ++i) {
        uitest::click(circle);
        uitest::runUntil([] { return false; }, 100ms);
    }
    EXPECT_TRUE(uitest::runUntil([&] { return !state->isConnecting().value(); }, 60s));
    EXPECT_EQ(consoleCount("transition already in flight"), 0u) << consoleText();
    EXPECT_GE(consoleCount("[trace] connect tap"), 1u) << consoleText();
}

// After a dialog closed, the next click was lost: a press on the connect circle did not
// connect. Every dialog kind, closed each way, gives the pointer back at once.
TEST_F(HomePageUiTest, TheFirstClickAfterADialogClosesReachesTheCircle) {
    importProfile();
    enum class Kind { message, password };
    enum class Way { escape, barrier, button };
    struct Row {
        const char* name;
        Kind kind;
        Way way;
    };
    const Row rows[] = {
        {"message, Escape", Kind::message, Way::escape},
        {"message, barrier", Kind::message, Way::barrier},
        {"message, its button", Kind::message, Way::button},
        {"password, Escape", Kind::password, Way::escape},
        {"password, barrier", Kind::password, Way::barrier},
        {"password, its button", Kind::password, Way::button},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<Future<std::optional<bool>>> message;
        std::optional<Future<AuthorizeCode>> password;
        if (row.kind == Kind::message) {
            message = root->dialogs().showMessage(MessageRequest{"Sure?"});
        } else {
            password = (**environment).system().authorizeCore();
        }
        auto answered = [&] { return message ? message->isCompleted() : password->isCompleted(); };
        ASSERT_TRUE(uitest::runUntil([&] { return topLayer() != nullptr; })) << consoleText();
        Gtk::Widget& layer = *topLayer();
        ASSERT_TRUE(uitest::runUntil([&] { return layer.get_mapped(); }));
        switch (row.way) {
            case Way::escape:
                uitest::pressEscapeAsUser(window);
                break;
            case Way::barrier:
                // The lower left corner lies outside the centred card and below the header.
                uitest::clickAsUser(layer, 4, layer.get_allocated_height() - 4);
                break;
            case Way::button:
                uitest::clickAsUser(uitest::require<Gtk::Widget>(
                    layer, row.kind == Kind::message ? "dialog_action_1" : "input_submit"));
                break;
        }
        ASSERT_TRUE(uitest::runUntil(answered)) << "the dialog did not close";
        ASSERT_TRUE(circleEnabled());
        uitest::clickAsUser(need("pv_connect"));
        EXPECT_TRUE(
            uitest::runUntil([&] { return running() && !state->isConnecting().value(); }, 60s))
            << "one click after the dialog closed did not connect\n"
            << consoleText();
        async::spawn(state->appController()->updateStatus(false));
        ASSERT_TRUE(
            uitest::runUntil([&] { return !running() && !state->isConnecting().value(); }, 30s));
        ASSERT_TRUE(uitest::runUntil([&] { return circleEnabled() && topLayer() == nullptr; }));
    }
}

// The administrator-password question kept its English title in a window of another language.
TEST_F(HomePageUiTest, DialogTitlesComeFromTheCatalogueInEveryLanguage) {
    struct Row {
        Locale locale;
        const char* password;
        const char* tip;
    };
    const Row rows[] = {
        {{"en", std::nullopt, std::nullopt}, "Please enter the admin password", "tip"},
        {{"ja", std::nullopt, std::nullopt}, "管理者パスワードを入力してください", nullptr},
        {{"ru", std::nullopt, std::nullopt}, "Введите пароль администратора", nullptr},
        {{"zh", std::nullopt, std::string("CN")}, "请输入管理员密码", nullptr},
    };
    auto shownTitle = [&]() -> std::string {
        std::string title;
        uitest::runUntil([&] {
            Gtk::Widget* layer = topLayer();
            Gtk::Widget* found =
                layer != nullptr ? uitest::findByName(*layer, "dialog_title") : nullptr;
            title = found != nullptr ? uitest::textOf(*found) : std::string();
            return !title.empty();
        });
        return title;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale.languageCode);
        AppLocalizations::load(row.locale);
        const AppLocalizations& l = AppLocalizations::current();
        auto password = (**environment).system().authorizeCore();
        EXPECT_EQ(shownTitle(), row.password);
        ASSERT_TRUE(root->dialogs().dismissTop());
        ASSERT_TRUE(uitest::runUntil([&] { return password.isCompleted(); }));
        ASSERT_TRUE(uitest::runUntil([&] { return topLayer() == nullptr; }));

        auto message = root->dialogs().showMessage(MessageRequest{"?"});
        const std::string tip = shownTitle();
        EXPECT_EQ(tip, l.tip());
        if (row.tip != nullptr) {
            EXPECT_EQ(tip, row.tip);
        }
        ASSERT_TRUE(root->dialogs().dismissTop());
        ASSERT_TRUE(uitest::runUntil([&] { return message.isCompleted(); }));
        ASSERT_TRUE(uitest::runUntil([&] { return topLayer() == nullptr; }));
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

// The TUN setting at its default (on): the start asks for the administrator's password.
class HomePageWithTunUiTest : public HomePageUiTest {
  protected:
    bool startsWithTun() const override { return true; }
};

// The start's password question held the start until someone answered: the circle took no
// taps meanwhile (an auto-run start never connected), and right after Escape the first click
// on the circle was lost. The fixture saw the start finish with the question open. Once
// dismissed, the question came back at the next add.
TEST_F(HomePageWithTunUiTest,
       TheStartsPasswordQuestionHoldsNothingAndIsNotAskedAgainOnceDismissed) {
    auto questionShown = [&] {
        Gtk::Widget* layer = topLayer();
        return layer != nullptr && uitest::findByName(*layer, "input_field") != nullptr;
    };
    ASSERT_TRUE(uitest::runUntil(questionShown)) << consoleText();
    EXPECT_EQ(AppLocalizations::current().pleaseInputAdminPassword(),
              uitest::textOf(uitest::require<Gtk::Widget>(*topLayer(), "dialog_title")));
    saveWindow("home_start_password_question");
    uitest::pressEscapeAsUser(window);
    ASSERT_TRUE(uitest::runUntil([&] { return root->dialogs().openCount() == 0; }))
        << "Escape did not close the question";

    // An add afterwards goes on with TUN off instead of asking again; the stored setting stays.
    importProfile();
    EXPECT_EQ(root->dialogs().openCount(), 0u);
    EXPECT_TRUE(container->read(providers::tunDeclinedProvider));
    EXPECT_TRUE(state->config().patchClashConfig.tun.enable);

    uitest::clickAsUser(need("pv_connect"));
    EXPECT_TRUE(uitest::runUntil([&] { return running() && !state->isConnecting().value(); }, 60s))
        << "one click did not connect\n"
        << consoleText();
    EXPECT_FALSE(container->read(providers::realTunEnableProvider));

    // The same link added again while connected asks nothing either.
    auto adding = state->appController()->addProfileFormURL(server.url("/sub"));
    ASSERT_TRUE(uitest::runUntil([&] { return adding.isCompleted(); }, 60s)) << consoleText();
    EXPECT_FALSE(adding.hasError());
    EXPECT_EQ(root->dialogs().openCount(), 0u);
    EXPECT_FALSE(container->read(providers::realTunEnableProvider));
    EXPECT_EQ(consoleCount("[helper] administrator rights not given"), 1u);
}

}  // namespace
}  // namespace vostrel
