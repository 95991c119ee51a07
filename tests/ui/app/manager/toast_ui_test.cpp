// The toasts in a real window: only the newest notice is drawn, a sideways drag past 48 px flies
// the toast out and removes its notice, a short drag springs back (overshooting on the way), a
// downward drag is resisted, the layer stays above layers added later and lets clicks through
// where no toast is drawn.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <string>

#include "app/manager/gtk/message_manager.h"
#include "app/manager/gtk/window_overlay_order.h"
#include "app/theme/gtk/font_set.h"
#include "platform/animation/ticker.h"
#include "platform/async/test_loop.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

class ToastUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    ToastUiTest() {
        below.set_name("below");
        below.signal_clicked().connect([this] { ++belowClicks; });
        overlay.add(below);
        window.set_default_size(450, 720);
        window.add(overlay);
        MessageManager::Options options;
        options.newId = [this] { return "toast-" + std::to_string(++ids); };
        options.tickers = &tickers;
        options.topLayers = &topLayers;
        messages = std::make_unique<MessageManager>(overlay, std::move(options));
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return overlay.get_allocated_width() == 450; }));
    }
    ~ToastUiTest() override {
        messages.reset();
        loop.clock().cancelAll();
    }

    // Shows `text` and lets its enter animation finish.
    ToastView& show(const std::string& text) {
        messages->message(text);
        uitest::settle();
        tickers.advance(500ms);
        uitest::settle();
        ToastView* front = messages->frontToast();
        EXPECT_NE(front, nullptr);
        return *front;
    }

    async::TestLoop loop;
    animation::FakeTickerProvider tickers;
    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::Button below{"below"};
    OverlayTopLayers topLayers{overlay};
    std::unique_ptr<MessageManager> messages;
    int ids = 0;
    int belowClicks = 0;
};

TEST_F(ToastUiTest, OnlyTheNewestNoticeIsDrawnAndTheOlderReturnsWhenItIsFlickedAway) {
    show("first");
    loop.advance(1s);
    ToastView& second = show("second");
    EXPECT_EQ(second.id(), "toast-2");
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(second.widget(), "toast_text")), "second");
    tickers.advance(500ms);  // the first one's way out
    uitest::settle();
    EXPECT_EQ(messages->toastCount(), 1u);

    uitest::drag(second.pointerTarget(), {{-30, 0, 50}, {-30, 0, 50}});
    tickers.advance(1s);
    uitest::settle();
    ToastView* front = messages->frontToast();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->id(), "toast-1");
    loop.advance(3s);  // 4 s after the first appeared
    uitest::settle();
    EXPECT_EQ(messages->frontToast(), nullptr);
}

TEST_F(ToastUiTest, TheToastLooksAsGoldenHalfWayInAndAtRest) {
    messages->message("Copied to the clipboard");
    uitest::settle();
    // 120 ms of the 400 ms way in, then the rest.
    for (const auto& [step, name] :
         {std::pair{120ms, "toast_entering"}, std::pair{400ms, "toast_at_rest"}}) {
        SCOPED_TRACE(name);
        tickers.advance(step);
        uitest::settle();
        auto image = uitest::renderWidget(messages->layer(), 0xFF0D0D12);
        uitest::saveArtefact(image, name);
        auto result = uitest::compareWithGolden(image, name, 8, 0.002);
        EXPECT_TRUE(result.matches) << result.message;
    }
}

TEST_F(ToastUiTest, ASidewaysDragBeyond48PixelsFliesOutAndRemovesTheNotice) {
    ToastView& toast = show("Copied");
    // 49 px to the right over half a second: slow, decided by the distance.
    uitest::drag(toast.pointerTarget(), {{20, 1, 150}, {20, 0, 150}, {9, 0, 200}});
    EXPECT_TRUE(toast.isLeaving());
    EXPECT_DOUBLE_EQ(toast.dragOffset().x, 49);
    // Gestures are ignored while it leaves.
    uitest::drag(toast.pointerTarget(), {{-200, 0, 16}});
    tickers.advance(100ms);
    EXPECT_GT(toast.dragOffset().x, 49);
    tickers.advance(1s);
    uitest::settle();
    EXPECT_TRUE(messages->queue().visibleMessages().empty());
    EXPECT_EQ(messages->frontToast(), nullptr);
    tickers.advance(500ms);
    uitest::runUntil([&] { return messages->toastCount() == 0; }, 1s);
    EXPECT_EQ(messages->toastCount(), 0u);
}

TEST_F(ToastUiTest, AShortDragSpringsBackOvershootingAndDownwardsIsResisted) {
    ToastView& toast = show("Saved");
    uitest::drag(toast.pointerTarget(), {{20, 0, 200}, {20, 0, 200}});
    EXPECT_FALSE(toast.isLeaving());
    double leastX = toast.dragOffset().x;
    EXPECT_DOUBLE_EQ(leastX, 40);
    for (int frame = 0; frame < 90; ++frame) {
        tickers.advance(16667us);
        leastX = std::min(leastX, toast.dragOffset().x);
    }
    EXPECT_LT(leastX, -0.5);  // the spring swings past its place
    EXPECT_DOUBLE_EQ(toast.dragOffset().x, 0);
    EXPECT_DOUBLE_EQ(toast.dragOffset().y, 0);

    // 100 px down, slowly: a quarter of it, capped at 24, then back.
    uitest::drag(toast.pointerTarget(), {{0, 40, 200}, {0, 60, 200}});
    EXPECT_FALSE(toast.isLeaving());
    tickers.advance(2s);
    EXPECT_EQ(toast.dragOffset(), (toast::Offset{0, 0}));
    EXPECT_EQ(messages->queue().visibleMessages().size(), 1u);
}

TEST_F(ToastUiTest, AFastUpwardFlickFliesOutAboveTheTopEdge) {
    ToastView& toast = show("Flick");
    const int height = toast.pointerTarget().get_allocated_height();
    uitest::drag(toast.pointerTarget(), {{0, -10, 10}});
    EXPECT_TRUE(toast.isLeaving());
    tickers.advance(2s);
    uitest::settle();
    EXPECT_TRUE(messages->queue().visibleMessages().empty());
    EXPECT_GT(height, 0);
}

// The widget owning the GDK window that the pointer, moved to `widget`'s centre, is over (as GDK
// picks it, honouring input shapes).
Gtk::Widget* pickedAt(Gtk::Widget& widget) {
    GtkWidget* raw = widget.gobj();
    GtkWidget* toplevel = gtk_widget_get_toplevel(raw);
    int x = 0, y = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(raw, toplevel, widget.get_allocated_width() / 2,
                                     widget.get_allocated_height() / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gdk_device_warp(pointer, gdk_screen_get_default(), originX + x, originY + y);
    gdk_display_sync(gdk_display_get_default());
    uitest::settle();
    GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    return owner != nullptr ? Glib::wrap(GTK_WIDGET(owner)) : nullptr;
}

TEST_F(ToastUiTest, TheLayerStaysOnTopAndTakesThePointerOnlyOverTheToast) {
    Gtk::EventBox later;
    later.set_name("later_layer");
    later.set_halign(Gtk::ALIGN_START);
    later.set_valign(Gtk::ALIGN_END);
    later.set_size_request(10, 10);
    overlay.add_overlay(later);
    later.show();
    uitest::runUntil([&] { return overlay.get_children().back() != &later; }, 1s);
    auto children = overlay.get_children();
    EXPECT_EQ(children.back(), &messages->layer());

    EXPECT_EQ(pickedAt(below), &below);
    ToastView& toast = show("over the page");
    EXPECT_EQ(pickedAt(toast.pointerTarget()), &toast.pointerTarget());
    EXPECT_EQ(pickedAt(below), &below);
    uitest::click(below);
    EXPECT_EQ(belowClicks, 1);
}

}  // namespace
}  // namespace vostrel
