// The lifecycle port over a real GTK window under Xvfb: shown without the focus is inactive, with
// it resumed, hidden is hidden, destroyed is detached. Each change is heard once; the state found
// at the start is not a change.

#include "app/manager/gtk/lifecycle_port.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/support/ui/main_loop.h"

namespace vostrel {
namespace {

using engine::testing::runLoopUntil;

class LifecyclePortTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    void SetUp() override {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 200, 120);
        port_ = std::make_unique<GtkLifecyclePort>(GTK_WINDOW(window_));
        port_->addListener(LifecyclePort::Listener{
            .lifecycle = [this](AppLifecycleState state) { heard_.push_back(state); },
            .brightness = {}});
    }
    void TearDown() override {
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
        }
        port_.reset();
    }

    // Xvfb runs no window manager to hand out the focus: the focus change is given to the window
    // the way GTK delivers the X server's one.
    void setFocus(bool in) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = in ? TRUE : FALSE;
        gdk_event_set_device(
            event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    bool becomes(AppLifecycleState state) {
        return runLoopUntil([this, state] { return port_->state() == state; });
    }

    GtkWidget* window_ = nullptr;
    std::unique_ptr<GtkLifecyclePort> port_;
    std::vector<AppLifecycleState> heard_;
};

TEST_F(LifecyclePortTest, ShowFocusHideAndDestroyAreHeardOnceEach) {
    EXPECT_EQ(port_->state(), AppLifecycleState::hidden) << "a window not yet shown";
    EXPECT_TRUE(heard_.empty());

    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(becomes(AppLifecycleState::inactive)) << "shown, not yet focused";
    setFocus(true);
    ASSERT_TRUE(becomes(AppLifecycleState::resumed));
    setFocus(false);
    ASSERT_TRUE(becomes(AppLifecycleState::inactive));
    setFocus(true);
    ASSERT_TRUE(becomes(AppLifecycleState::resumed));

    gtk_widget_hide(window_);
    ASSERT_TRUE(becomes(AppLifecycleState::hidden));
    // The X server takes the focus from a window that is unmapped; that is no change of state.
    setFocus(false);
    EXPECT_EQ(port_->state(), AppLifecycleState::hidden);

    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(becomes(AppLifecycleState::inactive));
    setFocus(true);
    ASSERT_TRUE(becomes(AppLifecycleState::resumed));

    gtk_widget_destroy(window_);
    window_ = nullptr;
    EXPECT_EQ(port_->state(), AppLifecycleState::detached);

    using S = AppLifecycleState;
    // Destroying a shown window hides it first.
    const std::vector<S> expected = {S::inactive, S::resumed, S::inactive, S::resumed, S::hidden,
                                     S::inactive, S::resumed, S::hidden,   S::detached};
    EXPECT_EQ(heard_, expected);
}

TEST_F(LifecyclePortTest, ARemovedListenerHearsNothing) {
    std::vector<AppLifecycleState> other;
    const auto handle = port_->addListener(LifecyclePort::Listener{
        .lifecycle = [&other](AppLifecycleState state) { other.push_back(state); },
        .brightness = {}});
    port_->removeListener(handle);
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(runLoopUntil([this] { return !heard_.empty(); }));
    EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace vostrel
