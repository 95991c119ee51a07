// The lifecycle port over a real GTK window under Xvfb: showing it with the focus is resumed,
// hiding it is hidden, showing it again comes back, destroying it is detached. Each change is
// heard once; the state found at the start is not a change.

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

    bool becomes(AppLifecycleState state) {
        return runLoopUntil([this, state] { return port_->state() == state; });
    }

    GtkWidget* window_ = nullptr;
    std::unique_ptr<GtkLifecyclePort> port_;
    std::vector<AppLifecycleState> heard_;
};

TEST_F(LifecyclePortTest, ShowHideAndDestroyAreHeardOnceEach) {
    EXPECT_EQ(port_->state(), AppLifecycleState::hidden) << "a window not yet shown";
    EXPECT_TRUE(heard_.empty());

    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(runLoopUntil([this] { return port_->state() != AppLifecycleState::hidden; }));
    // The X server gives the focus even without a window manager; allow the moment it takes.
    ASSERT_TRUE(becomes(AppLifecycleState::resumed)) << "the shown window never got the focus";

    gtk_widget_hide(window_);
    ASSERT_TRUE(becomes(AppLifecycleState::hidden));

    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(becomes(AppLifecycleState::resumed));

    gtk_widget_destroy(window_);
    window_ = nullptr;
    EXPECT_EQ(port_->state(), AppLifecycleState::detached);

    // Each heard state differs from the one before it, and the run ends as it should.
    ASSERT_GE(heard_.size(), 4U);
    for (std::size_t i = 1; i < heard_.size(); ++i) {
        EXPECT_NE(heard_[i], heard_[i - 1]) << "at " << i;
    }
    EXPECT_EQ(heard_.back(), AppLifecycleState::detached);
    EXPECT_NE(std::find(heard_.begin(), heard_.end(), AppLifecycleState::hidden), heard_.end());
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
