// The window service on a real GTK window under Xvfb (no window manager): fixed size without a
// title bar, placement, close requests that leave the window open, hide and show with the
// taskbar entry, and the monitor list.

#include "platform/plugins/window_service.h"

#include <gtest/gtest.h>

#include "tests/support/ui/main_loop.h"

namespace vostrel::plugins {
namespace {

using engine::testing::runLoopUntil;

// Each test gets a fresh toplevel with a drawing area as its child, unshown until the service
// shows it. The fixture keeps its own reference to the window, so the pointer stays valid even
// after the widget is destroyed.
class WindowServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    WindowServiceTest() : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
        // GTK already owns a toplevel, so this adds a second reference, which the destructor gives
        // back after destroying the window.
        g_object_ref_sink(window_);
        gtk_container_add(GTK_CONTAINER(window_), gtk_drawing_area_new());
    }
    ~WindowServiceTest() override {
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
    bool mapped() const { return gtk_widget_get_mapped(GTK_WIDGET(window_)) != 0; }
    // Asks the window system for the outer frame. The GdkWindow exists only once the widget is
    // realized, so the tests wait for mapped() before calling this.
    GdkRectangle frame() const {
        GdkRectangle rect{};
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &rect);
        return rect;
    }

    GtkWindow* window_;
};

TEST_F(WindowServiceTest, FixedSizeWithoutTitleBarAtTheGivenPlace) {
    WindowService service(window_);
    service.setFixedSize(450, 720);
    service.hideTitleBar();
    ASSERT_TRUE(service.placesWindows());
    EXPECT_TRUE(service.move(120, 40));
    EXPECT_TRUE(service.setKeepAbove(true));
    service.show();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }));
    ASSERT_TRUE(runLoopUntil([&] {
        auto rect = frame();
        return rect.width == 450 && rect.height == 720 && rect.x == 120 && rect.y == 40;
    })) << frame().width
        << "x" << frame().height << "+" << frame().x << "+" << frame().y;
    EXPECT_FALSE(gtk_window_get_decorated(window_));
    EXPECT_FALSE(gtk_window_get_resizable(window_));
}

TEST_F(WindowServiceTest, CentredOnTheScreen) {
    WindowService service(window_);
    service.setFixedSize(450, 720);
    service.hideTitleBar();
    service.center();
    service.show();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }));
    auto monitors = monitorAreas(gdk_display_get_default());
    ASSERT_EQ(monitors.size(), 1u);
    ASSERT_TRUE(runLoopUntil([&] {
        // Integer halves of the free space: on a 1280 wide monitor x is (1280 - 450) / 2 = 415.
        // The monitor's own offset is left out, so the check holds for a monitor at the origin.
        auto rect = frame();
        return rect.x == (monitors[0].width - 450) / 2 && rect.y == (monitors[0].height - 720) / 2;
    })) << frame().x
        << "," << frame().y << " on " << monitors[0].width << "x" << monitors[0].height;
}

TEST_F(WindowServiceTest, CloseRequestReachesTheAppAndTheWindowStays) {
    WindowService service(window_);
    int requests = 0;
    service.preventClose([&] { ++requests; });
    service.show();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }));
    // GTK sends the delete event from an idle, and only for a realized window; hence the wait for
    // mapping before and the loop run after.
    gtk_window_close(window_);
    ASSERT_TRUE(runLoopUntil([&] { return requests == 1; }));
    EXPECT_TRUE(service.isVisible());

    service.hide();
    EXPECT_FALSE(service.isVisible());
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window_));
    service.show();
    EXPECT_TRUE(service.isVisible());
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window_));
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }));
}

TEST_F(WindowServiceTest, PositionAndStatesAreReadBackAsTheWindowSystemSetsThem) {
    WindowService service(window_);
    service.setFixedSize(450, 720);
    service.hideTitleBar();
    EXPECT_FALSE(service.position().has_value());  // not realized yet
    ASSERT_TRUE(service.move(100, 50));
    service.show();
    ASSERT_TRUE(runLoopUntil([&] { return mapped(); }));
    ASSERT_TRUE(runLoopUntil([&] { return frame().x == 100 && frame().y == 50; }));
    ASSERT_TRUE(service.position().has_value());
    EXPECT_EQ(service.position()->x, 100);
    EXPECT_EQ(service.position()->y, 50);
    ASSERT_TRUE(service.size().has_value());
    EXPECT_EQ(service.size()->width, 450);
    // Without a window manager nothing grants keep-above or maximise: both read back false.
    service.setKeepAbove(true);
    service.maximize();
    // Waits until the X server has handled the requests sent so far, then takes in the events that
    // are ready, so false below is not merely an answer read too early.
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(service.isKeepAbove());
    EXPECT_FALSE(service.isMaximized());
}

TEST_F(WindowServiceTest, OutlivesItsWindow) {
    // On the heap so that the service can be destroyed by hand, after its window is gone and with
    // a close callback set.
    auto service = std::make_unique<WindowService>(window_);
    service->preventClose([] {});
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    // The fixture's destructor destroys and unreferences window_ again, so it needs a live
    // replacement; the reference to the old window is already given back.
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    EXPECT_FALSE(service->isVisible());
    service->show();  // no window any more: nothing happens
    service.reset();
}

}  // namespace
}  // namespace vostrel::plugins
