// The render pause's hold on frames in a real window: stopping takes the dispatcher's callbacks
// out and holds the application's frame tickers, restarting puts the same callbacks back, asks
// for a frame and lets the started tickers tick again. A ticker started while frames are held
// waits for the restart.

#include "app/common/gtk/engine_frame_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/animation/frame_ticker.h"
#include "tests/support/ui/main_loop.h"

namespace vostrel {
namespace {

using engine::testing::runLoopUntil;

// Runs the loop for about `ms` milliseconds.
void runFor(guint ms) {
    bool done = false;
    g_timeout_add(
        ms,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    runLoopUntil([&] { return done; });
}

class EngineFrameSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    EngineFrameSourceTest()
        : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), area_(gtk_drawing_area_new()) {
        gtk_container_add(GTK_CONTAINER(window_), area_);
        gtk_widget_show_all(window_);
        dispatcher_ = std::make_unique<engine::FrameDispatcher>(area_);
        dispatcher_->setCallbacks({[this](std::chrono::microseconds) { ++begins_; },
                                   [this] {
                                       ++draws_;
                                       dispatcher_->requestFrame();  // a busy application
                                   }});
        dispatcher_->requestFrame();
    }
    ~EngineFrameSourceTest() override {
        dispatcher_.reset();
        gtk_widget_destroy(window_);
    }

    GtkWidget* window_;
    GtkWidget* area_;
    std::unique_ptr<engine::FrameDispatcher> dispatcher_;
    int begins_ = 0;
    int draws_ = 0;
};

TEST_F(EngineFrameSourceTest, StopHoldsDispatcherAndTickersAndRestartBringsBothBack) {
    animation::FrameTickerProvider tickers(area_);
    int ticks = 0;
    auto running = tickers.createTicker([&](animation::Elapsed) { ++ticks; });
    int lateTicks = 0;
    auto late = tickers.createTicker([&](animation::Elapsed) { ++lateTicks; });
    running->start();
    ASSERT_TRUE(runLoopUntil([&] { return draws_ > 2 && ticks > 2; }));

    EngineFrameSource source(area_, *dispatcher_);
    source.stopFrames();
    EXPECT_FALSE(dispatcher_->hasCallbacks());
    EXPECT_TRUE(animation::frameTickersPaused());
    late->start();
    EXPECT_TRUE(running->isActive());
    EXPECT_TRUE(late->isActive());
    const int drawsHeld = draws_;
    const int ticksHeld = ticks;
    dispatcher_->requestFrame();  // dropped while held
    runFor(300);
    EXPECT_EQ(draws_, drawsHeld);
    EXPECT_EQ(begins_, drawsHeld);
    EXPECT_EQ(ticks, ticksHeld);
    EXPECT_EQ(lateTicks, 0);

    source.restartFrames();
    EXPECT_FALSE(animation::frameTickersPaused());
    EXPECT_TRUE(dispatcher_->hasCallbacks());
    ASSERT_TRUE(runLoopUntil(
        [&] { return draws_ > drawsHeld + 2 && ticks > ticksHeld + 2 && lateTicks > 2; }));

    // A ticker stopped while held stays stopped after the restart.
    source.stopFrames();
    late->stop();
    source.restartFrames();
    const int lateStopped = lateTicks;
    runFor(200);
    EXPECT_EQ(lateTicks, lateStopped);
    EXPECT_FALSE(late->isActive());
}

TEST_F(EngineFrameSourceTest, ViewGoneLeavesBothOperationsHarmless) {
    EngineFrameSource source(area_, *dispatcher_);
    gtk_widget_destroy(window_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    source.stopFrames();
    source.restartFrames();
    EXPECT_FALSE(animation::frameTickersPaused());
}

}  // namespace
}  // namespace vostrel
