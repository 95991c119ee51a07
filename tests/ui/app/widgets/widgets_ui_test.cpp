/*
 * Runs the widgets under GTK and checks their pixels, sizes, motion values and ticking. Tests that
 * read pixels or depend on being shown put the widget in an offscreen window and pump the main
 * loop first, because allocation and mapping have to happen before the checks mean anything. Most
 * motion tests hand the widget a fake ticker provider and advance it in chosen steps, so progress
 * does not depend on the machine's speed; the provider is declared before the widget that uses it
 * and so outlives it. A second fixture builds on the first to compare a captured page with the
 * live one and to drive the page zoom.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/mesh_background.h"
#include "app/widgets/gtk/page_snapshot.h"
#include "platform/animation/curves.h"
#include "tests/support/golden_image.h"
#include "tests/support/swatch.h"

namespace vostrel::widgets {
namespace {

using std::chrono::milliseconds;

class WidgetsUiTest : public ::testing::Test {
  protected:
    // Uses the C check because it returns false without a display instead of ending the process.
    // No Gtk::Main object is created, so gtkmm's wrapper types have to be registered separately.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        Gtk::Main::init_gtkmm_internals();
    }
    // The GTK setting is shared by the whole process, so a test that turned animations off would
    // otherwise affect the next one.
    void SetUp() override { setAnimations(true); }
    static void setAnimations(bool enabled) {
        Gtk::Settings::get_default()->property_gtk_enable_animations() = enabled;
    }
    // Handles pending events without blocking. The cap of 20 matters because a ticking widget can
    // keep queueing new events, and waiting for an empty queue might then not end.
    static void settle() {
        for (int i = 0; i < 20 && Gtk::Main::events_pending(); ++i) {
            Gtk::Main::iteration(false);
        }
    }
    // The widget as drawn on its allocation.
    static cairo_surface_t* render(Gtk::Widget& widget) {
        // The image takes its size from the allocation, so the widget must have been shown and
        // settled before. The caller owns the returned surface and has to destroy it.
        auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, widget.get_allocated_width(),
                                                 widget.get_allocated_height());
        cairo_t* cr = cairo_create(image);
        gtk_widget_draw(widget.gobj(), cr);
        cairo_destroy(cr);
        // Callers read the image memory directly, so pending drawing has to reach it first.
        cairo_surface_flush(image);
        return image;
    }
    // Returns the pixel as one 32-bit word with alpha in the top byte and colours premultiplied by
    // it. The stride counts bytes, so the row offset is added to the byte pointer before the cast,
    // and only then does x count whole pixels.
    static unsigned pixel(cairo_surface_t* image, int x, int y) {
        return reinterpret_cast<unsigned*>(cairo_image_surface_get_data(image) +
                                           y * cairo_image_surface_get_stride(image))[x];
    }
};

// A plain colour block standing in for any content.
using drawing::test::Swatch;

TEST_F(WidgetsUiTest, GlassCardOverTheStillMeshMatchesItsGolden) {
    setAnimations(false);  // the orbs stand at their base strengths: a stable picture
    Gtk::OffscreenWindow window;
    window.set_default_size(225, 180);
    Gtk::Overlay overlay;
    MeshBackground mesh(MeshTheme{true, {0xFF7C4DFF, 0xFF00BFA5}, 4.0, std::nullopt});
    LiquidCard card;
    // In the 225 x 180 window these margins leave the card 225 - 48 = 177 by 180 - 80 = 100, with
    // the mesh visible all around it.
    card.set_margin_start(24);
    card.set_margin_end(24);
    card.set_margin_top(40);
    card.set_margin_bottom(40);
    Swatch content(0x00000000);
    card.add(content);
    Swatch page(0xFF0E0E12);  // the dark page the background lies on
    // The page is the overlay's main child and lies at the bottom; the overlays stack in the order
    // added, so the mesh comes before the card that must cover it.
    overlay.add(page);
    overlay.add_overlay(mesh);
    overlay.add_overlay(card);
    window.add(overlay);
    window.show_all();
    settle();
    EXPECT_FALSE(mesh.isAnimating());
    cairo_surface_t* image = render(overlay);
    EXPECT_EQ(drawing::test::compareWithGolden(image, "ui_glass_card_on_mesh", 4), "");
    cairo_surface_destroy(image);
}

TEST_F(WidgetsUiTest, MeshTicksOnlyWhileItsWindowIsShownAndItsRouteIsSettled) {
    Gtk::OffscreenWindow window;
    window.set_default_size(90, 144);
    MeshBackground mesh;
    window.add(mesh);
    window.show_all();
    settle();
    EXPECT_TRUE(mesh.isAnimating());
    // Only the second argument changes between the two calls, and the result is read without
    // settling, so the route must take effect inside the call itself.
    mesh.setRoute(true, true);  // a page transition starts
    EXPECT_FALSE(mesh.isAnimating());
    mesh.setRoute(true, false);
    EXPECT_TRUE(mesh.isAnimating());
    // Hiding and showing again must stop and resume the ticking without another setRoute call.
    window.hide();
    settle();
    EXPECT_FALSE(mesh.isAnimating());
    window.show();
    settle();
    EXPECT_TRUE(mesh.isAnimating());
    // The setting changes while the mesh is on screen, so the mesh has to follow it at run time
    // and not just read it when created.
    setAnimations(false);
    settle();
    EXPECT_FALSE(mesh.isAnimating());
}

TEST_F(WidgetsUiTest, DisabledMaskGreysItsChildAndKeepsTheSameChild) {
    Gtk::OffscreenWindow window;
    window.set_default_size(20, 20);
    DisabledMask mask;
    Swatch red(0xFFFF0000);
    mask.add(red);
    window.add(mask);
    window.show_all();
    settle();
    cairo_surface_t* live = render(mask);
    EXPECT_EQ(pixel(live, 10, 10), 0xFFFF0000u);
    cairo_surface_destroy(live);
    mask.setDisabled(true);
    cairo_surface_t* grey = render(mask);
    // 54.2 + 30 = 84.2 is stored as 84, which is 0x54 in each colour channel; alpha stays full.
    EXPECT_EQ(pixel(grey, 10, 10), 0xFF545454u);  // 0.2126 * 255 + 30
    cairo_surface_destroy(grey);
    // Comparing addresses shows that the mask changes how the child is drawn and does not replace
    // it.
    EXPECT_EQ(mask.get_child(), &red);
}

TEST_F(WidgetsUiTest, FadeScaleEntranceFollowsItsTimingOnTheFakeTicker) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    FadeScaleEnterBox box(&tickers);
    // Before the first tick the box already stands at the start of its entrance, so it cannot
    // flash at full size.
    EXPECT_EQ(box.transform().opacity, 0);
    EXPECT_DOUBLE_EQ(box.transform().scale, 0.7);
    // The first tick only sets the start time. The next 150 ms are half of the 300 ms run, hence
    // progress 0.5 below.
    tickers.advance(milliseconds(10));
    tickers.advance(milliseconds(150));
    double v = animation::curves::easeInOut.transform(0.5);
    EXPECT_DOUBLE_EQ(box.transform().opacity, 1.0);  // full from 0.3 on
    // Scale passes through two curves in turn, easeInOut and then the decelerate curve, and the
    // result spans 0.7 to 1.0.
    EXPECT_NEAR(box.transform().scale, 0.7 + 0.3 * animation::curves::legacyDecelerate.transform(v),
                1e-9);
    tickers.advance(milliseconds(150));
    EXPECT_DOUBLE_EQ(box.transform().scale, 1.0);
    EXPECT_EQ(box.controller().status(), animation::AnimationStatus::completed);
    // Early on only part of the fade has happened.
    EXPECT_NEAR(fadeScaleEnterTransform(0.15).opacity, 0.5, 1e-9);
}

TEST_F(WidgetsUiTest, ExpandIconFlippedTwiceEndsWhereTheLastValueSays) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    CommonExpandIcon icon(false, 0xFFFFFFFF, &tickers);
    icon.setExpand(true);
    tickers.advance(milliseconds(10));
    // A full turn is pi over 200 ms, so 100 ms after the starting tick the icon is at pi / 2.
    tickers.advance(milliseconds(100));
    EXPECT_NEAR(icon.angle(), M_PI / 2, 1e-9);
    icon.setExpand(false);  // turns back from half way, over half the time
    // The reversal starts a new run whose first tick again counts as zero, so the angle has not
    // moved yet.
    tickers.advance(milliseconds(10));
    EXPECT_NEAR(icon.angle(), M_PI / 2, 1e-9);
    tickers.advance(milliseconds(100));
    EXPECT_EQ(icon.angle(), 0);
    // An icon created expanded stands at its end angle at once, with no tick needed.
    CommonExpandIcon created(true, 0xFFFFFFFF, &tickers);
    EXPECT_NEAR(created.angle(), M_PI, 1e-12);
}

TEST_F(WidgetsUiTest, WidgetDestroyedInsideItsOwnTransitionLeavesNoTickCallback) {
    Gtk::OffscreenWindow window;
    window.set_default_size(40, 40);
    // Without a provider the box runs on GTK's own frame clock, which is why this part waits in
    // real time.
    auto box = std::make_unique<FadeScaleEnterBox>();
    Swatch swatch(0xFF00FF00);
    box->add(swatch);
    window.add(*box);
    window.show_all();
    // A frame or two of the real frame clock, then the box goes mid-entrance.
    auto deadline = std::chrono::steady_clock::now() + milliseconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        Gtk::Main::iteration(false);
    }
    // The box is taken out of the window before it is freed; the swatch is a local that outlives
    // it.
    window.remove();
    box.reset();
    deadline = std::chrono::steady_clock::now() + milliseconds(100);
    // Keeps the loop running after the box is gone. There is nothing to compare here: a tick
    // callback left behind would run on freed memory during this time.
    while (std::chrono::steady_clock::now() < deadline) {
        Gtk::Main::iteration(false);
    }
    // And a fake-ticker box destroyed by its own listener mid-run.
    animation::FakeTickerProvider tickers(milliseconds(10));
    auto doomed = std::make_unique<FadeScaleEnterBox>(&tickers);
    tickers.advance(milliseconds(50));
    doomed.reset();
    EXPECT_EQ(tickers.activeTickers(), 0);
    // One more step after the destruction would reach the freed box if a ticker still pointed at
    // it.
    tickers.advance(milliseconds(50));
}

TEST_F(WidgetsUiTest, UpdatingIndicatorSpinsOnlyWhileShown) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    LiquidUpdatingIndicator indicator(&tickers);
    window.add(indicator);
    window.show_all();
    settle();
    EXPECT_EQ(indicator.get_allocated_width(), 40);
    // One ticker while shown and none once hidden: the spin follows the window's visibility, not
    // the indicator's lifetime.
    EXPECT_EQ(tickers.activeTickers(), 1);
    window.hide();
    settle();
    EXPECT_EQ(tickers.activeTickers(), 0);
}

}  // namespace
}  // namespace vostrel::widgets

namespace vostrel::widgets {
namespace {

// A page as the screens build them: an entry over a scrolled list, both with windows of their
// own, which is why pages move as snapshots.
struct SpikePage {
    // Members are destroyed in reverse order, so the labels go before the list, and the window
    // goes last. The widgets are not managed, so their containers do not free them.
    Gtk::OffscreenWindow window;
    Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
    Gtk::Entry entry;
    Gtk::ScrolledWindow scroller;
    Gtk::ListBox list;
    std::vector<std::unique_ptr<Gtk::Label>> rows;

    SpikePage() {
        // The window gets no default size, so this request decides the 450 x 720 that the snapshot
        // tests count on. The page is not added to the window here, because one test puts a
        // transition in between.
        page.set_size_request(450, 720);
        entry.set_text("subscription url");
        page.pack_start(entry, Gtk::PACK_SHRINK);
        for (int i = 0; i < 40; ++i) {
            rows.push_back(std::make_unique<Gtk::Label>("proxy node " + std::to_string(i)));
            list.append(*rows.back());
        }
        scroller.add(list);
        scroller.get_vadjustment()->set_value(0);
        page.pack_start(scroller, Gtk::PACK_EXPAND_WIDGET);
    }
};

class PageSnapshotTest : public WidgetsUiTest {
  protected:
    // Largest difference in any of the four 8-bit channels: 0xFF102030 against 0xFF122130 gives 2.
    // The casts to int come before the subtraction, which would wrap around in unsigned
    // arithmetic.
    static int channelDelta(unsigned a, unsigned b) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                             static_cast<int>((b >> shift) & 0xFF)));
        }
        return worst;
    }
};

TEST_F(PageSnapshotTest, SnapshotOfAPageWithAListAndAnEntryEqualsTheLivePagePixelForPixel) {
    SpikePage spike;
    spike.window.add(spike.page);
    spike.window.show_all();
    settle();

    spike.scroller.get_vadjustment()->set_value(120);  // a scrolled list, not just its top
    // The live window draws on its frame clock: let a few frames pass.
    auto until = std::chrono::steady_clock::now() + milliseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        Gtk::Main::iteration(false);
    }
    Snapshot snapshot = captureSnapshot(spike.page);
    ASSERT_EQ(cairo_image_surface_get_width(snapshot.get()), 450);
    ASSERT_EQ(cairo_image_surface_get_height(snapshot.get()), 720);
    // The live pixels: what the window itself holds after drawing.
    cairo_surface_t* live = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 450, 720);
    cairo_t* cr = cairo_create(live);
    // The window keeps ownership of this surface, and it need not be an image surface, so it is
    // painted into one whose pixels can be read.
    cairo_set_source_surface(cr, gtk_offscreen_window_get_surface(spike.window.gobj()), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(live);
    int differing = 0;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 450; ++x) {
            differing += channelDelta(pixel(live, x, y), pixel(snapshot.get(), x, y)) > 1;
        }
    }
    // Anti-aliased corners composited in another order may round one step apart.
    EXPECT_EQ(differing, 0);

    // The last zoom frame paints the snapshot exactly where the live page stands; a frame
    // from the centred 90 % rectangle shows it shrunk inside that rectangle.
    drawing::test::Canvas end(450, 720, 0x00000000);
    // The canvas starts fully transparent, so any part of the page the final frame failed to cover
    // would differ.
    paintZoomFrame(end.cr, snapshot.get(), animation::zoomFrame(1, false, 450, 720, std::nullopt),
                   450, 720);
    cairo_surface_flush(end.surface);
    differing = 0;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 450; ++x) {
            // No tolerance here, unlike above: both sides come from the same snapshot, and the
            // final frame must neither scale nor shift it.
            differing += end.pixel(x, y) != pixel(snapshot.get(), x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    drawing::test::Canvas start(450, 720, 0xFFFFFFFF);
    auto early = animation::zoomFrame(0.12, false, 450, 720, std::nullopt);
    paintZoomFrame(start.cr, snapshot.get(), early, 450, 720);
    EXPECT_EQ(start.pixel(5, 5) >> 24, 0xFFu);
    // A centred 90 % rectangle starts 22.5 px from the left and 36 px from the top, so (5, 5) lies
    // outside it. The white canvas must be darkened or tinted there yet stay opaque.
    EXPECT_NE(start.pixel(5, 5), 0xFFFFFFFFu);  // scrim outside the window
    cairo_surface_destroy(live);
}

TEST_F(PageSnapshotTest, ZoomTransitionBlocksInputThenHandsBackTheLivePage) {
    animation::FakeTickerProvider tickers(milliseconds(16));
    SpikePage spike;
    PageZoomTransition transition(&tickers);
    transition.add(spike.page);
    spike.window.add(transition);
    spike.window.show_all();
    settle();
    bool pushed = false;
    transition.push(std::nullopt, [&] { pushed = true; });
    EXPECT_TRUE(transition.isTransitioning());
    // The live page stays in the widget tree but turns invisible as soon as push returns, so it
    // does not show beside its moving snapshot.
    EXPECT_EQ(spike.page.get_opacity(), 0);
    // The zoom is still running after 250 ms and over by 550 ms; the callback must not come before
    // the end.
    tickers.advance(milliseconds(250));
    settle();
    EXPECT_FALSE(pushed);
    tickers.advance(milliseconds(300));
    EXPECT_TRUE(pushed);
    EXPECT_FALSE(transition.isTransitioning());
    EXPECT_EQ(spike.page.get_opacity(), 1);

    // With animations off it is a jump, however often it is repeated.
    tickers.setAnimationsEnabled(false);
    int ends = 0;
    // No tick is advanced between these calls, so each callback has to run inside its own call,
    // including the second push of a page that is already in.
    transition.pop([&] { ++ends; });
    transition.push(std::nullopt, [&] { ++ends; });
    transition.push(std::nullopt, [&] { ++ends; });
    EXPECT_EQ(ends, 3);
    EXPECT_FALSE(transition.isTransitioning());
}

TEST_F(PageSnapshotTest, TransitionDestroyedMidMotionLeavesNoTicker) {
    animation::FakeTickerProvider tickers(milliseconds(16));
    auto transition = std::make_unique<PageZoomTransition>(&tickers);
    Gtk::Label page("page");
    transition->add(page);
    transition->push(animation::ZoomSource{{10, 10, 100, 40}, 0, 0});
    tickers.advance(milliseconds(100));
    // Destroyed 100 ms into the push, with the page still alive; the transition has to release its
    // ticker itself, and the advance below would reach it otherwise.
    transition.reset();
    EXPECT_EQ(tickers.activeTickers(), 0);
    tickers.advance(milliseconds(100));
}

}  // namespace
}  // namespace vostrel::widgets
