#pragma once

// A test over the whole client in its window: the stand-in core, real HTTP, the bundled fonts,
// English texts and the style sheet, the root mounted and ready (see ClientRoot).

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/l10n.h"
#include "app/models/theme.h"
#include "app/startup/app_screen_ports.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/theme/theme.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::uitest {

class ClientWindowTest : public ::testing::Test {
  protected:
    static std::string sourceDir() {
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        return source != nullptr ? source : ".";
    }

    static void SetUpTestSuite() {
        initUiTest();
        theme::registerApplicationFonts(sourceDir() + "/assets/fonts/fonts.conf");
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    }

    // Starts the client in a window of `width` x `height` and waits until it is ready; call it
    // from SetUp through ASSERT_NO_FATAL_FAILURE.
    void startClient(int width = 450, int height = 720) {
        using namespace std::chrono_literals;
        themes_ = std::make_unique<theme::StyleSheetInstaller>(Gdk::Screen::get_default(),
                                                               sourceDir() + "/assets/icons");
        themes_->update(ThemeProps{}, theme::kFallbackAccentColor);
        window.set_default_size(width, height);
        window.set_resizable(false);
        client = std::make_unique<ClientRoot>(window);
        ASSERT_TRUE(runUntil([&] { return client->started().isCompleted(); }, 20s));
        client->mount();
        state = &client->state();
        container = &client->ref();
        screenPorts = std::make_unique<AppScreenPorts>(*client->environment(), client->state());
        window.show_all();
        ASSERT_TRUE(runUntil([&] { return window.get_allocated_width() == width; }));
        ASSERT_TRUE(runUntil([&] { return client->ready(); }, 60s)) << consoleText();
    }

    // The window goes first, then the client; what they leave queued runs out before the next.
    void stopClient() {
        using namespace std::chrono_literals;
        window.hide();
        // The ports go after the client: a flow the client's teardown lets run to its next wait
        // may still log through them.
        client.reset();
        screenPorts.reset();
        runUntil([] { return false; }, 200ms);
    }

    std::string consoleText() const { return client->consoleText(); }

    std::unique_ptr<theme::StyleSheetInstaller> themes_;
    Gtk::Window window;
    std::unique_ptr<ClientRoot> client;
    GlobalState* state = nullptr;
    reactive::Container* container = nullptr;
    // The screen ports over the client's environment and state, for screens a test opens alone.
    std::unique_ptr<AppScreenPorts> screenPorts;
};

}  // namespace vostrel::uitest
