// The window header in a real window: its look while running and while stopped (golden PNGs),
// the buttons' actions and the flags they show as the window reports them, the close button's
// red hover, a double click that maximises like the button, and a drag handed to the window
// system.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/manager/gtk/window_header.h"
#include "app/manager/gtk/window_overlay_order.h"
#include "app/theme/gtk/font_set.h"
#include "platform/animation/ticker.h"
#include "tests/support/fakes/scripted_window.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

using fakes::ScriptedWindow;

class WindowHeaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    WindowHeaderTest() {
        WindowHeader::Deps deps{scripted};
        deps.beginMoveDrag = [this](int button, int x, int y, guint32) {
            drags.push_back({button, x, y});
        };
        deps.backOrExit = [this] { ++closes; };
        deps.statusText = [](bool running) { return std::string(running ? "Running" : "Stopped"); };
        deps.tickers = &tickers;
        header = std::make_unique<WindowHeader>(std::move(deps));
        content.set_size_request(450, 680);
        overlay.add(content);
        mountWindowHeader(overlay, *header, content, topLayers);
        window.set_default_size(450, 720);
        window.add(overlay);
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return header->get_allocated_width() == 450; }));
    }

    struct Drag {
        int button;
        int x;
        int y;
    };
    ScriptedWindow scripted;
    animation::FakeTickerProvider tickers;
    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::DrawingArea content;
    OverlayTopLayers topLayers{overlay};
    std::unique_ptr<WindowHeader> header;
    std::vector<Drag> drags;
    int closes = 0;
};

TEST_F(WindowHeaderTest, LooksAsGoldenWhileStoppedAndWhileRunning) {
    EXPECT_EQ(header->get_allocated_height(), kHeaderHeight);
    EXPECT_EQ(content.get_allocation().get_y(), kHeaderHeight);
    // The snapshot follows the frame that drew the change: taken before it, a busy machine
    // compared an all-black "running" header.
    uitest::DrawCounter draws(*header);
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        header->setRunning(running);
        header->queue_draw();
        ASSERT_TRUE(draws.waitForNext());
        uitest::settle();
        EXPECT_EQ(header->status().label().get_text(), running ? "Running" : "Stopped");
        auto image = uitest::renderWidget(*header, 0xFF000000);
        const std::string name = running ? "window_header_running" : "window_header_stopped";
        uitest::saveArtefact(image, name);
        auto result = uitest::compareWithGolden(image, name, 8, 0.002);
        EXPECT_TRUE(result.matches) << result.message;
    }
}

TEST_F(WindowHeaderTest, ButtonsActAndShowWhatTheWindowReportsBack) {
    // Pin: a window system that refuses keep-above leaves the pin inactive.
    scripted.obeys = false;
    uitest::click(header->pinButton());
    EXPECT_FALSE(header->pinButton().isActive());
    scripted.obeys = true;
    uitest::click(header->pinButton());
    EXPECT_TRUE(header->pinButton().isActive());
    uitest::click(header->pinButton());
    EXPECT_FALSE(header->pinButton().isActive());

    uitest::click(header->maximizeButton());
    EXPECT_EQ(header->maximizeButton().glyph(), HeaderGlyph::restore);
    uitest::click(header->maximizeButton());
    EXPECT_EQ(header->maximizeButton().glyph(), HeaderGlyph::maximize);

    uitest::click(header->minimizeButton());
    uitest::click(header->closeButton());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(scripted.calls, (std::vector<std::string>{"above", "above", "not above", "maximize",
                                                        "unmaximize", "minimize"}));
}

TEST_F(WindowHeaderTest, TheCloseButtonTurnsRedUnderThePointer) {
    WindowControlButton& close = header->closeButton();
    uitest::click(close);  // enters it on the way
    EXPECT_TRUE(close.isHovered());
    tickers.advance(200ms);
    uitest::settle();
    auto image = uitest::renderWidget(close, 0xFF000000);
    uitest::saveArtefact(image, "window_header_close_hover");
    const unsigned char* corner = image->get_data();  // BGRA, premultiplied, opaque here
    EXPECT_EQ(corner[2], 0xEE);
    EXPECT_EQ(corner[1], 0x2C);
    EXPECT_EQ(corner[0], 0x3C);
}

TEST_F(WindowHeaderTest, ADoubleClickMaximisesAndADragGoesToTheWindowSystem) {
    // The header's own input window among the windows of the one it draws on.
    GdkWindow* input = nullptr;
    for (GList* child = gdk_window_peek_children(header->get_window()->gobj()); child != nullptr;
         child = child->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(static_cast<GdkWindow*>(child->data), &owner);
        if (owner == header->gobj()) {
            input = static_cast<GdkWindow*>(child->data);
        }
    }
    ASSERT_NE(input, nullptr);
    int ox = 0, oy = 0;
    gdk_window_get_origin(input, &ox, &oy);
    // Somewhere in the drag area, left of the buttons and right of the status.
    const double x = 200;
    const double y = 20;
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE, GDK_BUTTON_PRESS,
                              GDK_2BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        uitest::sendButton(type, input, x, y, ox + x, oy + y);
    }
    uitest::settle();
    EXPECT_EQ(scripted.maximized, true);
    EXPECT_EQ(header->maximizeButton().glyph(), HeaderGlyph::restore);
    EXPECT_TRUE(drags.empty());

    uitest::drag(*header, {{2, 0, 16}, {10, 5, 16}});
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].button, 1);
}

}  // namespace
}  // namespace vostrel
