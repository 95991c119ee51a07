// The main window's set-up and visibility on a real GTK window under Xvfb (no window manager):
// the lock refused ends the process before any window work, the saved corner is restored only
// when it lies on the screen, a window without a saved position is centred, a close request
// reaches the application and the window stays, hide asks for the render pause and show ends it.

#include "app/common/gtk/window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/render.h"
#include "tests/support/ui/main_loop.h"

namespace vostrel {
namespace {

using engine::testing::runLoopUntil;

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    WindowTest() : gtkWindow_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
        g_object_ref_sink(gtkWindow_);
        gtk_container_add(GTK_CONTAINER(gtkWindow_), gtk_drawing_area_new());
        // Shown by the runner before the application starts, at the runner's size.
        gtk_window_set_default_size(gtkWindow_, 1280, 720);
        gtk_widget_show_all(GTK_WIDGET(gtkWindow_));
        EXPECT_TRUE(runLoopUntil([&] { return mapped(); }));
    }
    ~WindowTest() override {
        gtk_widget_destroy(GTK_WIDGET(gtkWindow_));
        g_object_unref(gtkWindow_);
    }

    Window makeWindow(bool lockHeld) {
        return Window(gtkWindow_, {[lockHeld] { return async::Future<bool>::ready(lockHeld); },
                                   [this](int status) { exits.push_back(status); },
                                   [this] { render_.resume(); }, [this] { render_.pause(); }});
    }
    bool mapped() const { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow_)) != 0; }
    GdkRectangle frame() const {
        GdkRectangle rect{};
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(gtkWindow_)), &rect);
        return rect;
    }
    bool frameIs(int x, int y, int width, int height) const {
        auto rect = frame();
        return rect.x == x && rect.y == y && rect.width == width && rect.height == height;
    }
    // Runs the loop a while longer, so a move that should not happen would have happened.
    void settle() {
        bool done = false;
        g_timeout_add(
            200,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &done);
        runLoopUntil([&] { return done; });
    }

    GtkWindow* gtkWindow_;
    std::vector<int> exits;
    Throttler throttler_;
    Render render_{throttler_, {}};
};

TEST_F(WindowTest, RefusedLockEndsTheProcessBeforeAnyWindowWork) {
    Window window = makeWindow(false);
    auto done = window.init(WindowProps{450, 650, 100.0, 100.0});
    ASSERT_TRUE(runLoopUntil([&] { return done.isCompleted(); }));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(gtk_window_get_decorated(gtkWindow_));
    EXPECT_TRUE(gtk_window_get_resizable(gtkWindow_));
}

TEST_F(WindowTest, SavedCornerOnTheScreenIsRestoredAtTheFixedSize) {
    struct Row {
        const char* name;
        WindowProps props;
        int x;
        int y;
    };
    // The screen is 1280 x 800.
    const Row rows[] = {
        {"top-left corner on the screen", {450, 650, 40.0, 120.0}, 120, 40},
        {"only the bottom-right corner on the screen", {450, 650, -100.0, -300.0}, -300, -100},
        {"no position saved: centred", {450, 650, std::nullopt, std::nullopt}, 415, 40},
        {"0, 0 saved: centred all the same", {450, 650, 0.0, 0.0}, 415, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gtk_window_move(gtkWindow_, 10, 10);
        ASSERT_TRUE(runLoopUntil([&] { return frame().x == 10 && frame().y == 10; }));
        Window window = makeWindow(true);
        auto done = window.init(row.props);
        ASSERT_TRUE(runLoopUntil([&] { return done.isCompleted(); }));
        EXPECT_TRUE(done.hasValue());
        EXPECT_TRUE(runLoopUntil([&] { return frameIs(row.x, row.y, 450, 720); }))
            << frame().width << "x" << frame().height << "+" << frame().x << "+" << frame().y;
        EXPECT_FALSE(gtk_window_get_decorated(gtkWindow_));
        EXPECT_FALSE(gtk_window_get_resizable(gtkWindow_));
    }
    EXPECT_TRUE(exits.empty());
}

TEST_F(WindowTest, SavedPositionOnNoDisplayLeavesTheWindowWhereItIs) {
    gtk_window_move(gtkWindow_, 30, 20);
    ASSERT_TRUE(runLoopUntil([&] { return frame().x == 30 && frame().y == 20; }));
    Window window = makeWindow(true);
    auto done = window.init(WindowProps{450, 650, 5000.0, 5000.0});
    ASSERT_TRUE(runLoopUntil([&] { return done.isCompleted(); }));
    ASSERT_TRUE(runLoopUntil([&] { return frame().width == 450 && frame().height == 720; }));
    settle();
    EXPECT_EQ(frame().x, 30);
    EXPECT_EQ(frame().y, 20);
}

TEST_F(WindowTest, CloseRequestReachesTheListenerAndHideShowFollowTheRenderPause) {
    Window window = makeWindow(true);
    auto done = window.init(WindowProps{});
    ASSERT_TRUE(runLoopUntil([&] { return done.isCompleted(); }));
    int requests = 0;
    window.setCloseRequestListener([&] { ++requests; });
    gtk_window_close(gtkWindow_);
    ASSERT_TRUE(runLoopUntil([&] { return requests == 1; }));
    EXPECT_TRUE(mapped());
    EXPECT_TRUE(exits.empty());

    (void)window.hide();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow_)));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gtkWindow_));
    (void)window.show();
    EXPECT_TRUE(runLoopUntil([&] { return mapped(); }));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(gtkWindow_));
    EXPECT_FALSE(render_.isPaused());

    window.close();
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The render pause follows what the window system shows: the window reports its visibility at
// once and at every hide and show.
TEST_F(WindowTest, VisibilityIsReportedAtOnceAndAtEveryHideAndShow) {
    Window window = makeWindow(true);
    std::vector<bool> reports;
    window.followVisibility([&](bool shown) {
        reports.push_back(shown);
        render_.setWindowShown(shown);
    });
    EXPECT_EQ(reports, std::vector<bool>{true});

    (void)window.hide();
    ASSERT_TRUE(runLoopUntil([&] { return reports.size() == 2; }));
    EXPECT_FALSE(reports.back());
    (void)window.show();
    ASSERT_TRUE(runLoopUntil([&] { return reports.size() == 3; }));
    EXPECT_TRUE(reports.back());
    EXPECT_FALSE(render_.isPaused());
}

}  // namespace
}  // namespace vostrel
