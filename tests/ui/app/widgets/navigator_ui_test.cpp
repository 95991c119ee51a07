// The navigator: pages pushed over the first page zoom in from a control, pop with results,
// refuse pops that cannot happen, and go back to the first page at once.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <string>

#include "app/widgets/gtk/navigator.h"
#include "platform/animation/ticker.h"
#include "platform/async/test_loop.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// Drives a Navigator inside a 225 by 180 offscreen window and checks its route stack, its push
// futures and its drawn pixels. Time moves by hand: a test pushes a page, waits in zoomStarted
// until the zoom runs, advances the shared fake tickers, then polls with runUntil until the stack
// or phase has settled. Tests that read the value of a push first call loop.runUntilIdle, because
// the result reaches its future through the loop.
class NavigatorUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::initUiTest(); }

    NavigatorUiTest() : home(0xFF303030), navigator(home, &tickers) {
        window.set_default_size(225, 180);
        window.add(navigator);
        window.show_all();
        // Tests rely on a laid-out navigator, so construction waits for the full width. EXPECT is
        // used because a gtest ASSERT returns from its function, which a constructor does not
        // allow.
        EXPECT_TRUE(uitest::runUntil([&] { return navigator.get_allocated_width() == 225; }));
    }

    static unsigned pixel(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
        image->flush();
        // The stride counts bytes, so the row offset is added before the cast; x then steps over
        // whole 32-bit pixels. The value reads as 0xAARRGGBB.
        return reinterpret_cast<const unsigned*>(image->get_data() + y * image->get_stride())[x];
    }

    // Lets the pushed page be laid out and its zoom begin.
    bool zoomStarted(Gtk::Widget& page) {
        return uitest::runUntil([&] {
            // Looked up afresh on each poll, since the transition may not exist yet right after a
            // push.
            PageZoomTransition* zoom = navigator.transitionOf(page);
            return zoom != nullptr && zoom->isTransitioning();
        });
    }

    async::TestLoop loop;
    animation::FakeTickerProvider tickers{milliseconds(10)};
    Gtk::OffscreenWindow window;
    Swatch home;
    // Declared last because it is built from home and tickers; members are destroyed in reverse,
    // so it also goes before both of them.
    Navigator navigator;
};

TEST_F(NavigatorUiTest, PushZoomsFromTheControlAndMatchesItsGoldens) {
    auto* page = Gtk::make_managed<Swatch>(0xFF2962FF);
    auto result = navigator.push<int>(page, [] {
        return std::optional<animation::ZoomSource>(animation::ZoomSource{{20, 30, 80, 40}, 0, 0});
    });
    ASSERT_TRUE(zoomStarted(*page));
    tickers.frame();
    const struct {
        const char* name;
        int advanceMs;
    } points[] = {{"navigator_zoom_early", 50}, {"navigator_zoom_late", 100}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        // Advances add up: the goldens show the zoom at 50 ms and at 50 + 100 = 150 ms.
        tickers.advance(milliseconds(point.advanceMs));
        uitest::settle();
        auto image = uitest::renderWidget(navigator);
        uitest::saveArtefact(image, point.name);
        EXPECT_TRUE(uitest::compareWithGolden(image, point.name, 2, 0.002).matches);
    }
    // Brings the total to 550 ms, past the 500 ms zoom.
    tickers.advance(milliseconds(400));
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().phase(1) == RoutePhase::shown; }));
    uitest::settle();
    auto shown = uitest::renderWidget(navigator);
    uitest::saveArtefact(shown, "navigator_shown");
    EXPECT_TRUE(uitest::compareWithGolden(shown, "navigator_shown", 2, 0.002).matches);
    // The first and the last pixel of the 225 by 180 area: the shown page must cover it from
    // corner to corner.
    EXPECT_EQ(pixel(shown, 0, 0), 0xFF2962FFu);
    EXPECT_EQ(pixel(shown, 224, 179), 0xFF2962FFu);
    EXPECT_FALSE(home.is_sensitive()) << "the first page takes no input under a pushed one";
    EXPECT_FALSE(result.isCompleted());
}

TEST_F(NavigatorUiTest, PopsCompleteThePushWithTheirResult) {
    struct Row {
        const char* name;
        std::any result;
        std::optional<std::string> expected;
    };
    // A result of the wrong type ends as nullopt, just like no result, so the pusher cannot tell
    // the two apart.
    const Row rows[] = {
        {"a result of the pushed type", std::any(std::string("saved")), std::string("saved")},
        {"no result", std::any(), std::nullopt},
        {"a result of another type", std::any(42), std::nullopt},
    };
    // All rows share one navigator, so each must leave the stack empty or the next row's size of 1
    // would not hold.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* page = Gtk::make_managed<Swatch>(0xFF2962FF);
        auto result = navigator.push<std::string>(page);
        ASSERT_TRUE(zoomStarted(*page));
        tickers.advance(milliseconds(600));  // past the 500 ms zoom
        EXPECT_EQ(navigator.topPage(), page);
        ASSERT_TRUE(navigator.pop(row.result));
        loop.runUntilIdle();
        ASSERT_TRUE(result.isCompleted());
        EXPECT_EQ(result.value(), row.expected);
        // The page zooms back out, then goes; the first page takes input again.
        EXPECT_EQ(navigator.routes().size(), 1u);
        // A popped route still counts in size() while it zooms out, although its future has
        // already completed.
        tickers.advance(milliseconds(600));
        ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().size() == 0; }));
        EXPECT_TRUE(home.is_sensitive());
        // The first page is drawn again once the layout after the layer's leaving has run.
        EXPECT_TRUE(uitest::runUntil(
            [&] { return pixel(uitest::renderWidget(navigator), 112, 90) == 0xFF303030u; },
            milliseconds(1000)));
    }
}

TEST_F(NavigatorUiTest, PopsThatCannotHappenAreRefusedWithoutHarm) {
    EXPECT_FALSE(navigator.pop()) << "the first page stays";
    auto* page = Gtk::make_managed<Swatch>(0xFF2962FF);
    auto result = navigator.push<int>(page);
    ASSERT_TRUE(zoomStarted(*page));
    tickers.advance(milliseconds(100));  // mid-zoom
    EXPECT_TRUE(navigator.popPage(*page, 5));
    // The refused second pop must not replace the first result: the future below still holds 5,
    // not 6.
    EXPECT_FALSE(navigator.popPage(*page, 6)) << "popped twice";
    // The only pushed page is already leaving, so nothing is left to pop.
    EXPECT_FALSE(navigator.pop());
    loop.runUntilIdle();
    EXPECT_EQ(result.value(), std::optional<int>(5));
    tickers.advance(milliseconds(600));  // past the 500 ms zoom
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().size() == 0; }));
}

TEST_F(NavigatorUiTest, PopToFirstEmptiesTheStackAndPagesPoppedBeforeTheirZoomJustGo) {
    auto* a = Gtk::make_managed<Swatch>(0xFFFF0000);
    auto first = navigator.push<int>(a);
    ASSERT_TRUE(zoomStarted(*a));
    // Finishes the first zoom, so the stack then holds one settled page and one whose zoom has not
    // begun.
    tickers.advance(milliseconds(600));
    auto* b = Gtk::make_managed<Swatch>(0xFF00FF00);
    auto second = navigator.push<int>(b);  // popped before its zoom begins
    navigator.popToFirst();
    loop.runUntilIdle();
    EXPECT_EQ(first.value(), std::nullopt);
    EXPECT_EQ(second.value(), std::nullopt);
    // Popped routes stop being live at once, while size() reaches 0 only after they have left,
    // hence the wait at the end.
    EXPECT_EQ(navigator.routes().liveCount(), 0u);
    EXPECT_EQ(navigator.topPage(), nullptr);
    tickers.advance(milliseconds(600));  // past the 500 ms zoom
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().size() == 0; }));
}

TEST_F(NavigatorUiTest, ZoomSourceIsNothingForAControlNotOnScreen) {
    Swatch detached(0xFF000000, 10, 10);
    EXPECT_EQ(zoomSourceRectOf(detached, navigator), std::nullopt);
    std::optional<drawing::Rect> homeRect = zoomSourceRectOf(home, navigator);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(homeRect.has_value());
    EXPECT_EQ(homeRect->width, 225);
    EXPECT_EQ(homeRect->height, 180);
    EXPECT_EQ(navigatorOf(home), &navigator);
    EXPECT_EQ(navigatorOf(detached), nullptr);
}

TEST_F(NavigatorUiTest, NavigatorDestroyedWithPagesPushedCompletesTheirFutures) {
    // This navigator is never put in a window, so its page is still waiting to be shown when the
    // navigator goes.
    auto holder = std::make_unique<Navigator>(*Gtk::make_managed<Swatch>(0xFF000000), &tickers);
    auto result = holder->push<int>(Gtk::make_managed<Swatch>(0xFF2962FF));
    // The future outlives the navigator and must still complete, with nullopt, or whoever awaits
    // the page would wait forever.
    holder.reset();
    loop.runUntilIdle();
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(result.value(), std::nullopt);
}

}  // namespace
}  // namespace vostrel::widgets
