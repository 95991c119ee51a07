/*
 * Tests the widgets by placing them in offscreen windows, letting GTK handle its pending events,
 * and then drawing them into images or asking for their state. Animations run either on GTK's real
 * frame clock or on a fake ticker provider that moves only when a test advances it, which makes
 * exact values at given times possible. Both kinds depend on a display, which is opened once for
 * the whole suite.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/mesh_background.h"
#include "platform/animation/curves.h"
#include "tests/support/golden_image.h"

namespace vostrel::widgets {
namespace {

using std::chrono::milliseconds;

// Shared setup and drawing helpers. A widget has to be shown in a window and settled before
// render(), because its allocation gives the image size.
class WidgetsUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // Sets up gtkmm's type wrapping without a Gtk::Main object, since GTK itself was
        // initialised through the C call above.
        Gtk::Main::init_gtkmm_internals();
    }
    // The setting belongs to the whole process and some tests turn it off, so it is put back
    // before each test.
    void SetUp() override { setAnimations(true); }
    static void setAnimations(bool enabled) {
        Gtk::Settings::get_default()->property_gtk_enable_animations() = enabled;
    }
    // Handles pending events without blocking. The limit of 20 rounds matters because a running
    // animation can keep producing new events, and the loop might then never find the queue empty.
    static void settle() {
        for (int i = 0; i < 20 && Gtk::Main::events_pending(); ++i) {
            Gtk::Main::iteration(false);
        }
    }
    // The widget as drawn on its allocation.
    static cairo_surface_t* render(Gtk::Widget& widget) {
        // The caller owns the returned surface and has to destroy it.
        auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, widget.get_allocated_width(),
                                                 widget.get_allocated_height());
        cairo_t* cr = cairo_create(image);
        gtk_widget_draw(widget.gobj(), cr);
        cairo_destroy(cr);
        // Drawing must be flushed before pixel() reads the image memory directly.
        cairo_surface_flush(image);
        return image;
    }
    // The stride is in bytes, so the row offset is added before the cast, and x then counts whole
    // 32-bit pixels. Coordinates are not checked against the image size.
    static unsigned pixel(cairo_surface_t* image, int x, int y) {
        return reinterpret_cast<unsigned*>(cairo_image_surface_get_data(image) +
                                           y * cairo_image_surface_get_stride(image))[x];
    }
};

// A plain colour block standing in for any content.
class Swatch : public Gtk::DrawingArea {
  public:
    explicit Swatch(unsigned argb) : argb_(argb) {}

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        drawing::setSource(cr->cobj(), argb_);
        cr->paint();
        return false;
    }

  private:
    unsigned argb_;
};

// Stacks an opaque page, the mesh and the card, with fully transparent content so that the card's
// own look is what gets compared.
TEST_F(WidgetsUiTest, GlassCardOverTheStillMeshMatchesItsGolden) {
    setAnimations(false);  // the orbs stand at their base strengths: a stable picture
    Gtk::OffscreenWindow window;
    window.set_default_size(225, 180);
    Gtk::Overlay overlay;
    MeshBackground mesh(MeshTheme{true, {0xFF7C4DFF, 0xFF00BFA5}, 4.0});
    LiquidCard card;
    card.set_margin_start(24);
    card.set_margin_end(24);
    card.set_margin_top(40);
    card.set_margin_bottom(40);
    Swatch content(0x00000000);
    card.add(content);
    Swatch page(0xFF0E0E12);  // the dark page the background lies on
    overlay.add(page);
    overlay.add_overlay(mesh);
    overlay.add_overlay(card);
    window.add(overlay);
    window.show_all();
    settle();
    EXPECT_FALSE(mesh.isAnimating());
    cairo_surface_t* image = render(overlay);
    // An empty string means the picture matched; otherwise the text becomes the failure message.
    EXPECT_EQ(drawing::test::compareWithGolden(image, "ui_glass_card_on_mesh", 3), "");
    cairo_surface_destroy(image);
}

// Takes away one condition at a time, first the settled route, then the shown window, then the
// animation setting. The first two are restored and ticking must resume, so each stop has a single
// cause.
TEST_F(WidgetsUiTest, MeshTicksOnlyWhileItsWindowIsShownAndItsRouteIsSettled) {
    Gtk::OffscreenWindow window;
    window.set_default_size(90, 144);
    MeshBackground mesh;
    window.add(mesh);
    window.show_all();
    settle();
    EXPECT_TRUE(mesh.isAnimating());
    mesh.setRoute(true, true);  // a page transition starts
    EXPECT_FALSE(mesh.isAnimating());
    mesh.setRoute(true, false);
    EXPECT_TRUE(mesh.isAnimating());
    window.hide();
    settle();
    EXPECT_FALSE(mesh.isAnimating());
    window.show();
    settle();
    EXPECT_TRUE(mesh.isAnimating());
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
    // Nothing is settled after this call: render() draws the widget directly, so the new state has
    // to show in the very next draw.
    mask.setDisabled(true);
    cairo_surface_t* grey = render(mask);
    // 0.2126 * 255 is about 54, and 54 + 30 = 84, which is 0x54 in all three channels.
    EXPECT_EQ(pixel(grey, 10, 10), 0xFF545454u);  // 0.2126 * 255 + 30
    cairo_surface_destroy(grey);
    EXPECT_EQ(mask.get_child(), &red);
}

TEST_F(WidgetsUiTest, FadeScaleEntranceFollowsItsTimingOnTheFakeTicker) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    FadeScaleEnterBox box(&tickers);
    EXPECT_EQ(box.transform().opacity, 0);
    EXPECT_DOUBLE_EQ(box.transform().scale, 0.7);
    // The first advance only delivers the starting tick. Time counts from there, so the next 150
    // ms reach the middle of a 300 ms run.
    tickers.advance(milliseconds(10));
    tickers.advance(milliseconds(150));
    double v = animation::curves::easeInOut.transform(0.5);
    EXPECT_DOUBLE_EQ(box.transform().opacity, 1.0);  // full from 0.3 on
    // The scale goes through two curves, easeInOut first and legacyDecelerate on its result, and
    // then maps 0..1 onto 0.7..1.0.
    EXPECT_NEAR(box.transform().scale, 0.7 + 0.3 * animation::curves::legacyDecelerate.transform(v),
                1e-9);
    tickers.advance(milliseconds(150));
    EXPECT_DOUBLE_EQ(box.transform().scale, 1.0);
    EXPECT_EQ(box.controller().status(), animation::AnimationStatus::completed);
    // Early on only part of the fade has happened.
    EXPECT_NEAR(fadeScaleEnterTransform(0.15).opacity, 0.5, 1e-9);
}

// A half turn takes 200 ms here. Flipping back at 100 ms must start from the angle reached and
// need only the remaining 100 ms, without a jump to either end.
TEST_F(WidgetsUiTest, ExpandIconFlippedTwiceEndsWhereTheLastValueSays) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    CommonExpandIcon icon(false, 0xFFFFFFFF, &tickers);
    icon.setExpand(true);
    tickers.advance(milliseconds(10));
    tickers.advance(milliseconds(100));
    EXPECT_NEAR(icon.angle(), M_PI / 2, 1e-9);
    icon.setExpand(false);  // turns back from half way, over half the time
    // A new run begins with a starting tick again, so the angle has not moved yet.
    tickers.advance(milliseconds(10));
    EXPECT_NEAR(icon.angle(), M_PI / 2, 1e-9);
    tickers.advance(milliseconds(100));
    EXPECT_EQ(icon.angle(), 0);
    // An icon created expanded stands at the half turn at once, with no tick needed.
    CommonExpandIcon created(true, 0xFFFFFFFF, &tickers);
    EXPECT_NEAR(created.angle(), M_PI, 1e-12);
}

TEST_F(WidgetsUiTest, WidgetDestroyedInsideItsOwnTransitionLeavesNoTickCallback) {
    Gtk::OffscreenWindow window;
    window.set_default_size(40, 40);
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
    // The box leaves the window before it is deleted, while its entrance may still be running.
    window.remove();
    box.reset();
    // Keeps the main loop going after the deletion, so that a tick callback left behind would get
    // its chance to fire on the destroyed widget.
    deadline = std::chrono::steady_clock::now() + milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        Gtk::Main::iteration(false);
    }
    // And a fake-ticker box destroyed by its own listener mid-run.
    animation::FakeTickerProvider tickers(milliseconds(10));
    auto doomed = std::make_unique<FadeScaleEnterBox>(&tickers);
    tickers.advance(milliseconds(50));
    doomed.reset();
    EXPECT_EQ(tickers.activeTickers(), 0);
    // Advancing once more checks that the provider does not call into the deleted box.
    tickers.advance(milliseconds(50));
}

// The ticker count follows the visibility of the window: one while it is shown, none after hiding,
// although the indicator itself still exists.
TEST_F(WidgetsUiTest, UpdatingIndicatorSpinsOnlyWhileShown) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    LiquidUpdatingIndicator indicator({}, &tickers);
    window.add(indicator);
    window.show_all();
    settle();
    EXPECT_EQ(indicator.get_allocated_width(), 40);
    EXPECT_EQ(tickers.activeTickers(), 1);
    window.hide();
    settle();
    EXPECT_EQ(tickers.activeTickers(), 0);
}

}  // namespace
}  // namespace vostrel::widgets
