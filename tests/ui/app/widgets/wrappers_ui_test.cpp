/*
 * Puts the widget wrappers into GTK windows and checks them by the pixels they paint, the widget a
 * press reaches and the values their animations report. Pointer tests go through pressAt, which
 * moves the real pointer and lets GDK pick the target, so the window must first be mapped by
 * showAndWait. The animated wrappers take a fake ticker provider, whose time moves when the test
 * calls frame and advance, while layout and gesture timeouts still need the real main loop.
 * Painted results are rendered to an image and compared as 0xAARRGGBB values.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/common_chip.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "app/widgets/gtk/text_views.h"
#include "platform/animation/curves.h"
#include "platform/drawing/paint.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using std::chrono::milliseconds;

// A plain colour block that counts the presses it receives.
class Pad : public Gtk::EventBox {
  public:
    explicit Pad(unsigned argb) : argb_(argb) {
        // With a window of its own the pad can be picked by GDK, and event->x and event->y count
        // from the pad's corner instead of its parent's.
        set_visible_window(true);
        // Keeps the event box from drawing the theme's background over the colour when on_draw
        // calls the base class.
        set_app_paintable(true);
        signal_button_press_event().connect([this](GdkEventButton* event) {
            ++presses;
            lastX = event->x;
            lastY = event->y;
            // Ends the event here. If it went on to the parents, a handler around the pad would
            // count the same press again.
            return true;
        });
    }
    int presses = 0;
    double lastX = -1;  // where the last press landed, in the pad's coordinates
    double lastY = -1;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        drawing::setSource(cr->cobj(), argb_);
        cr->paint();
        // The base class draws the child, if there is one, so it has to come after the fill or the
        // colour would cover it.
        return Gtk::EventBox::on_draw(cr);
    }

  private:
    unsigned argb_;
};

// A fixed-size colour block without input.
using drawing::test::Swatch;

class WrappersUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        // Leaves the set-up when the variable is missing, since the std::string below must not be
        // built from a null pointer.
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    // Where GDK delivers pointer input at (x, y) of `window`: the real pointer is moved there and
    // GDK picks the window under it (input shapes included), as for a user's click.
    static GdkWindow* windowAt(Gtk::Window& window, int x, int y, int& localX, int& localY) {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int originX = 0;
        int originY = 0;
        // Warping takes root coordinates, so the window's origin is added: with the window at
        // (100, 50), the point (30, 30) is (130, 80) on the screen.
        gdk_window_get_origin(window.get_window()->gobj(), &originX, &originY);
        gdk_device_warp(pointer, gdk_display_get_default_screen(display), originX + x, originY + y);
        // The warp has to reach the X server, and its crossing events have to be handled, before
        // the position is asked for; otherwise the pick could still use the old place.
        gdk_display_sync(display);
        uitest::settle();
        // localX and localY are relative to the picked window, which may be a child's window, not
        // to the toplevel. The result is null when the pointer is over no window of this
        // application.
        GdkWindow* picked = gdk_device_get_window_at_position(pointer, &localX, &localY);
        return picked;
    }

    // A press at (x, y), delivered where GDK picks; `whilePressed` runs before the release.
    static void pressAt(Gtk::Window& window, int x, int y,
                        const std::function<void()>& whilePressed = {}) {
        int localX = 0;
        int localY = 0;
        GdkWindow* target = windowAt(window, x, y, localX, localY);
        // A failed ASSERT leaves pressAt alone; the test is marked as failed but its body carries
        // on after the call.
        ASSERT_NE(target, nullptr);
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(window.get_window()->gobj(), &originX, &originY);
        double rootX = originX + x;
        double rootY = originY + y;
        uitest::sendButton(GDK_BUTTON_PRESS, target, localX, localY, rootX, rootY);
        if (whilePressed) {
            whilePressed();
        }
        // The release goes to the window that took the press, without picking again, as with GDK's
        // implicit grab. A widget that shrinks or moves in `whilePressed` still gets its release.
        uitest::sendButton(GDK_BUTTON_RELEASE, target, localX, localY, rootX, rootY);
        uitest::settle();
    }

    static void showAndWait(Gtk::Window& window) {
        window.show_all();
        // The toplevel needs its GdkWindow on the screen before windowAt can ask for its origin or
        // a pick can find it.
        ASSERT_TRUE(uitest::runUntil([&] { return window.get_mapped(); }));
        uitest::settle();
    }

    static unsigned pixel(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
        image->flush();
        // The stride is in bytes, so the row offset is added to the byte pointer before the cast;
        // x then counts whole 32-bit pixels. Flushing first makes sure pending drawing has reached
        // the memory.
        return reinterpret_cast<const unsigned*>(image->get_data() + y * image->get_stride())[x];
    }
};

TEST_F(WrappersUiTest, InactiveActivateBoxPaintsItsChildButLetsPressesThroughToWhatLiesBelow) {
    Gtk::Window window;
    window.set_default_size(60, 60);
    Gtk::Overlay overlay;
    Pad below(0xFF0000FF);
    Pad above(0xFFFF0000);
    ActivateBox box(false);
    box.add(above);
    overlay.add(below);
    overlay.add_overlay(box);
    window.add(overlay);
    showAndWait(window);

    // Both pads fill the overlay, so red in the middle shows that the inactive box still draws its
    // child over the blue one.
    EXPECT_EQ(pixel(uitest::renderWidget(overlay), 30, 30), 0xFFFF0000u);
    pressAt(window, 30, 30);
    EXPECT_EQ(below.presses, 1);
    EXPECT_EQ(above.presses, 0);

    // The same point is pressed again: `below` stays at 1 from the first press, and the new one
    // now goes to `above`.
    box.setActive(true);
    pressAt(window, 30, 30);
    EXPECT_EQ(below.presses, 1);
    EXPECT_EQ(above.presses, 1);
}

TEST_F(WrappersUiTest, PressesReachTheChildOfATransformBinWhereItIsDrawn) {
    struct Row {
        const char* name;
        WidgetTransform transform;
        int x, y;  // pressed in the window
        bool hits;
        double childX, childY;  // where the child receives it
    };
    WidgetTransform half;
    half.scale = 0.5;
    WidgetTransform moved;
    moved.translateX = 20;
    WidgetTransform turned;
    turned.rotation = std::numbers::pi / 2;
    // The pad fills the 100 by 100 window, so its centre is (50, 50). At half size it is drawn
    // from 25 to 75: a press at 30 is 20 before the centre, which is 40 in the pad, hence 10, and
    // a press at 10 misses it. Moved by 20, x is 30 - 20 = 10. For the quarter turn the offset
    // (-20, -20) is turned back to (-20, 20), hence (30, 70).
    const Row rows[] = {
        {"identity", {}, 30, 30, true, 30, 30},
        {"half size about the centre", half, 30, 30, true, 10, 10},
        {"half size, outside what is drawn", half, 10, 10, false, 0, 0},
        {"moved right", moved, 30, 30, true, 10, 30},
        {"a quarter turn about the centre", turned, 30, 30, true, 30, 70},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Gtk::Window window;
        window.set_default_size(100, 100);
        Gtk::EventBox backdrop;  // what lies around the child
        int backdropPresses = 0;
        backdrop.signal_button_press_event().connect([&](GdkEventButton*) {
            ++backdropPresses;
            return true;
        });
        TransformBin bin;
        Pad pad(0xFF00FF00);
        bin.add(pad);
        backdrop.add(bin);
        window.add(backdrop);
        showAndWait(window);
        // Set after the window is shown, so the input area has to follow a change made to a bin
        // that is already laid out.
        bin.setTransform(row.transform);
        uitest::settle();
        pressAt(window, row.x, row.y);
        EXPECT_EQ(pad.presses, row.hits ? 1 : 0);
        // The pad ends the events it gets, so one press raises exactly one of the two counters; a
        // miss has to fall through to the backdrop.
        EXPECT_EQ(backdropPresses, row.hits ? 0 : 1);
        if (row.hits) {
            // Compared with a tolerance because the inverse of the rotation goes through a sine
            // and cosine that are not exact for pi / 2.
            EXPECT_NEAR(pad.lastX, row.childX, 1e-6);
            EXPECT_NEAR(pad.lastY, row.childY, 1e-6);
        }
    }
}

TEST_F(WrappersUiTest, EffectGestureDetectorShrinksOnlyWhileALongPressLasts) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    auto settings = Gtk::Settings::get_default();
    // Shortens the wait for the gesture to 60 ms. The setting belongs to the whole process, so it
    // is put back at the end of the test.
    g_object_set(settings->gobj(), "gtk-long-press-time", 60, nullptr);
    int taps = 0;
    int longPresses = 0;
    Gtk::Window window;
    window.set_default_size(60, 60);
    EffectGestureDetector detector([&] { ++taps; }, [&] { ++longPresses; }, &tickers);
    Swatch content(0xFF00FF00, 60, 60);
    detector.setContent(content);
    window.add(detector);
    showAndWait(window);

    // A tap runs onTap and leaves the scale alone.
    pressAt(window, 30, 30);
    EXPECT_EQ(taps, 1);
    // Long enough for the whole 200 ms shrink, so an animation started by the tap by mistake would
    // show in the scale.
    tickers.advance(milliseconds(200));
    EXPECT_EQ(detector.scale(), 1);
    EXPECT_EQ(detector.transform().scale, 1);

    // A long press: 0.95 over 200 ms along easeOut, back to 1 when it ends; no tap.
    pressAt(window, 30, 30, [&] {
        // The gesture's timeout runs on the main loop in real time; advancing the fake tickers
        // would not trigger it.
        ASSERT_TRUE(uitest::runUntil([&] { return longPresses == 1; }, milliseconds(3000)));
        // The first frame fixes the animation's start at 0 ms, so the 100 ms that follow are
        // exactly half of its 200 ms.
        tickers.frame();
        tickers.advance(milliseconds(100));
        EXPECT_NEAR(detector.scale(), 1 - 0.05 * animation::curves::easeOut.transform(0.5), 1e-9);
        tickers.advance(milliseconds(100));
        EXPECT_DOUBLE_EQ(detector.transform().scale, 0.95);
    });
    // The release has started the way back, which again needs a first frame before time counts.
    tickers.frame();
    tickers.advance(milliseconds(200));
    EXPECT_DOUBLE_EQ(detector.scale(), 1);
    // Still the one tap from the first press: the release after a long press must not add another.
    EXPECT_EQ(taps, 1);
    // Later tests in this process would otherwise run with 60 ms. A failed ASSERT in the lambda
    // above leaves just the lambda, so this line is still reached.
    g_object_set(settings->gobj(), "gtk-long-press-time", 500, nullptr);
}

TEST_F(WrappersUiTest, FadeThroughFadesTheOldChildOutBeforeTheNewOneAppears) {
    animation::FakeTickerProvider tickers(milliseconds(15));
    Gtk::OffscreenWindow window;
    FadeThroughBox box(0, 0.5, &tickers);
    Swatch red(0xFFFF0000, 40, 40);
    Swatch blue(0xFF0000FF, 40, 40);
    box.setChild(red);  // the first child appears at once
    EXPECT_FALSE(box.controller().isAnimating());
    window.add(box);
    window.show_all();
    uitest::settle();
    EXPECT_EQ(pixel(uitest::renderWidget(box), 20, 20), 0xFFFF0000u);

    // show_all ran before blue was in the box, and a hidden widget gets no allocation.
    blue.show();
    box.setChild(blue);
    EXPECT_EQ(box.outgoing(), &red);
    // Layout runs on the real loop, not on the fake tickers, so blue must have its size before the
    // fade is stepped and drawn.
    ASSERT_TRUE(
        uitest::runUntil([&] { return blue.get_allocated_width() == 40; }, milliseconds(1000)));
    tickers.frame();                    // the transition's first frame, at 0 ms
    tickers.advance(milliseconds(45));  // v = 0.15: the old child half gone, the new one absent
    unsigned mid = pixel(uitest::renderWidget(box), 20, 20);
    // Shifting by 16 takes the red byte and the lowest byte is blue, so each child's share of the
    // pixel can be read separately.
    EXPECT_GT((mid >> 16) & 0xFF, 0x40u);
    EXPECT_EQ(mid & 0xFF, 0u);
    tickers.advance(milliseconds(105));  // v = 0.5: only the new one, partly faded in
    unsigned late = pixel(uitest::renderWidget(box), 20, 20);
    EXPECT_EQ((late >> 16) & 0xFF, 0u);
    EXPECT_GT(late & 0xFF, 0x40u);
    // 45 + 105 + 150 = 300 ms is the end of the transition, where the box has to let go of the old
    // child and clear outgoing().
    tickers.advance(milliseconds(150));
    EXPECT_EQ(box.outgoing(), nullptr);
    EXPECT_EQ(red.get_parent(), nullptr);
    // Drawn again once the layout after the old child's leaving has run.
    EXPECT_TRUE(
        uitest::runUntil([&] { return pixel(uitest::renderWidget(box), 20, 20) == 0xFF0000FFu; },
                         milliseconds(1000)));

    // Animations off: the new child takes over at once.
    tickers.setAnimationsEnabled(false);
    box.setChild(red);
    // No frame or advance comes in between, so setChild itself has to finish the exchange and
    // unparent blue.
    EXPECT_EQ(box.outgoing(), nullptr);
    EXPECT_EQ(blue.get_parent(), nullptr);
}

TEST_F(WrappersUiTest, FadeScaleBoxSitsBottomRightAndSurvivesBeingDestroyedMidTransition) {
    animation::FakeTickerProvider tickers(milliseconds(15));
    Gtk::OffscreenWindow window;
    window.set_size_request(50, 50);
    // Held by pointer so that the box can be destroyed in the middle of the test while both
    // swatches, which live on the stack, outlast it.
    auto box = std::make_unique<FadeScaleBox>(&tickers);
    Swatch first(0xFFFF0000, 10, 10);
    Swatch second(0xFF00FF00, 20, 20);
    box->setChild(first);
    window.add(*box);
    window.show_all();
    uitest::settle();
    // The window is 50 wide and high and the child 10, so the bottom right corner puts it at 50 -
    // 10 = 40 on both axes.
    EXPECT_EQ(first.get_allocation().get_x(), 40);
    EXPECT_EQ(first.get_allocation().get_y(), 40);
    box->setChild(second);
    tickers.advance(milliseconds(60));
    // Makes sure the transition is still running, as the destruction below is meant to interrupt
    // it.
    EXPECT_TRUE(box->controller().isAnimating());
    window.remove();
    box.reset();
    // A ticker left active would call into the destroyed box at the next frame.
    EXPECT_EQ(tickers.activeTickers(), 0);
    // Both the outgoing and the incoming child have to be unparented, since they live on after
    // their container.
    EXPECT_EQ(first.get_parent(), nullptr);
    EXPECT_EQ(second.get_parent(), nullptr);
}

TEST_F(WrappersUiTest, DraggedRowFollowsTheDragAnimationWhileItIsDecorated) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    animation::AnimationController drag(
        tickers, animation::AnimationController::Options::of(milliseconds(100)));
    Gtk::Label row("row");
    Gtk::Widget* decorated = proxyDecorator(row, 3, drag);
    auto* decorator = dynamic_cast<ProxyDecorator*>(decorated);
    ASSERT_NE(decorator, nullptr);
    EXPECT_EQ(row.get_parent(), decorator);
    drag.forward();
    tickers.frame();
    tickers.advance(milliseconds(50));
    // Halfway through the 100 ms the row has half of its growth: 1 + 0.02 / 2 = 1.01.
    EXPECT_DOUBLE_EQ(decorator->transform().scale, 1.01);
    tickers.advance(milliseconds(50));
    EXPECT_DOUBLE_EQ(decorator->transform().scale, 1.02);
    // Takes the label out before its parent is deleted; it belongs to this test's stack.
    decorator->remove();
    delete decorator;  // the list drops the decorator; the drag animation runs on without it
    // Runs the drag back through its frames with the decorator gone. A listener it had left behind
    // would be called on freed memory here.
    drag.reverse();
    tickers.frame();
    tickers.advance(milliseconds(100));
    EXPECT_EQ(drag.value(), 0);
}

// The family of the font Pango chose for the glyphs at byte `index` of the layout's text.
std::string fontFamilyAt(const Glib::RefPtr<Pango::Layout>& layout, int index) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout->gobj());
    std::string family;
    do {
        // Pango ends each line with a null run, so null means going on to the next run, not the
        // end of the text.
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
        // A run covers the bytes from offset up to, but not including, offset + length: an emoji
        // run with offset 1 and length 4 holds the indexes 1 to 4.
        if (run != nullptr && index >= run->item->offset &&
            index < run->item->offset + run->item->length) {
            PangoFontDescription* font = pango_font_describe(run->item->analysis.font);
            // The name belongs to the description, so it is copied into the string before the
            // description is freed. The result stays empty when no run covers `index`.
            family = pango_font_description_get_family(font);
            pango_font_description_free(font);
        }
    } while (family.empty() && pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return family;
}

TEST_F(WrappersUiTest, EmojiTextDrawsItsEmojiInTheEmojiFontAndKeepsToItsLines) {
    theme::TextStyle style;
    style.fontSize = 14;
    // The emoji splits the text into three spans. It takes four bytes in UTF-8, so "a" is byte 0,
    // the emoji bytes 1 to 4 and "b" byte 5; these are the indexes asked for below.
    EmojiText text("a\U0001F600b", style);
    ASSERT_EQ(text.spans().size(), 3u);
    auto layout = text.layoutAt(-1);
    EXPECT_EQ(fontFamilyAt(layout, 1), "Noto Color Emoji");  // drawn through "Twemoji"
    EXPECT_NE(fontFamilyAt(layout, 0), "Noto Color Emoji");
    EXPECT_NE(fontFamilyAt(layout, 5), "Noto Color Emoji");

    // A long text in a narrow box: two lines at most, clipped or ellipsised.
    std::string words = "one two three four five six seven eight nine ten eleven twelve";
    EmojiText clipped(words, style, 2);
    EmojiText ellipsised(words, style, 2, TextOverflow::ellipsis);
    EmojiText unlimited(words, style);
    // Hidden widgets ask for no space.
    clipped.show();
    ellipsised.show();
    unlimited.show();
    int min = 0;
    int twoLines = 0;
    int all = 0;
    int ellipsisHeight = 0;
    clipped.get_preferred_height_for_width(80, min, twoLines);
    unlimited.get_preferred_height_for_width(80, min, all);
    ellipsised.get_preferred_height_for_width(80, min, ellipsisHeight);
    // Shows that the words really need more than the two permitted lines at this width; without
    // that the limit would not be tested.
    EXPECT_GT(all, twoLines * 2);
    // How the overflow is cut must not change the height: the ellipsis stays inside the second
    // line.
    EXPECT_EQ(ellipsisHeight, twoLines);
    EXPECT_EQ(ellipsised.layoutAt(80)->get_line_count(), 2);
    EXPECT_TRUE(ellipsised.layoutAt(80)->is_ellipsized());
}

TEST_F(WrappersUiTest, TooltipTextShowsATooltipOnlyWhenItsTextIsCut) {
    theme::StyleSheetInstaller themes(Gdk::Screen::get_default(), "");
    theme::TextStyle style;
    style.fontSize = 14;
    const std::string words = "Traffic of the current profile";
    double width =
        themes.measure().computeTextSize({words, style, std::nullopt, std::nullopt}).width;
    struct Row {
        const char* name;
        int boxWidth;
        bool tooltip;
    };
    // The widths follow from the measured text, so the rows hold for whatever font is in use: a
    // text 180 wide gets a box of 220, where it fits, and one of 90, where it is cut.
    const Row rows[] = {
        {"fits with room", static_cast<int>(width) + 40, false},
        {"cut", static_cast<int>(width / 2), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Gtk::OffscreenWindow window;
        Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL);
        box.set_size_request(row.boxWidth, -1);
        TooltipText text(themes, {words, style, std::nullopt, std::nullopt});
        // Expanding gives the text the whole width of the box, so the box's size decides whether
        // it is cut.
        box.pack_start(text, Gtk::PACK_EXPAND_WIDGET);
        window.add(box);
        window.show_all();
        uitest::settle();
        EXPECT_EQ(text.showsTooltip(), row.tooltip);
        EXPECT_EQ(text.get_tooltip_text(), row.tooltip ? words : "");
    }
}

TEST_F(WrappersUiTest, ChipsRunTheirActionFromTheirDeleteButtonOrAsAWhole) {
    theme::Theme theme;
    // A mid grey, so that the faint outline can be told from the white background it is rendered
    // on below.
    theme.colorScheme.outlineVariant = 0xFF808080;
    int deletes = 0;
    int presses = 0;
    CommonChip deletable(
        "keyword", ChipType::delete_, [&] { ++deletes; }, theme);
    CommonChip pressable(
        "keyword", ChipType::action, [&] { ++presses; }, theme);
    // Asserted rather than expected, because the button is dereferenced further down.
    ASSERT_NE(deletable.deleteButton(), nullptr);
    EXPECT_EQ(pressable.deleteButton(), nullptr);
    Gtk::Window window;
    Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 8);
    row.pack_start(deletable, Gtk::PACK_SHRINK);
    row.pack_start(pressable, Gtk::PACK_SHRINK);
    window.add(row);
    showAndWait(window);
    EXPECT_EQ(deletable.get_allocated_height(), 32);

    uitest::click(*deletable.deleteButton());
    uitest::click(pressable);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(presses, 1);
    // The outline: the divider colour at alpha 38 on the chip's left edge.
    auto image = uitest::renderWidget(pressable, 0xFFFFFFFF);
    // Half the height keeps clear of the corners, where a rounded outline would not touch the left
    // edge.
    unsigned edge = pixel(image, 0, pressable.get_allocated_height() / 2);
    // 0x80 at alpha 38 over white gives 255 - 127 * 38 / 255, about 236 or 0xEC. The bounds leave
    // room for antialiasing but rule out both a missing outline (0xFF) and an opaque one (0x80).
    EXPECT_LT(edge & 0xFF, 0xFFu);
    EXPECT_GT(edge & 0xFF, 0xE0u);
}

}  // namespace
}  // namespace vostrel::widgets
