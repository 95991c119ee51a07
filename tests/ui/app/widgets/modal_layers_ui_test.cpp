// Sheets and dialogs as layers of a window's root overlay: their motion (goldens), the height a
// sheet may take, dragging a sheet away or back, dialogs that may or may not be dismissed,
// closing a holder from inside (layers and pushed pages), the common dialog's sizes, the input
// dialog, the sheet scaffold's two forms and showExtend.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/common_dialog.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/animation/ticker.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// The input-only window GTK gave `widget`, else the window it draws on.
GdkWindow* eventWindowOf(Gtk::Widget& widget) {
    GdkWindow* drawn = widget.get_window()->gobj();
    for (GList* child = gdk_window_peek_children(drawn); child; child = child->next) {
        auto* window = static_cast<GdkWindow*>(child->data);
        gpointer owner = nullptr;
        gdk_window_get_user_data(window, &owner);
        if (owner == widget.gobj() && gdk_window_is_visible(window)) {
            return window;
        }
    }
    return drawn;
}

// A pointer event at root height `y` and time `timeMs` (only differences matter here).
void sendPointer(GdkEventType type, GdkWindow* window, double y, guint32 timeMs) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = timeMs;
        event->motion.x = 10;
        event->motion.y = 10;
        event->motion.x_root = 10;
        event->motion.y_root = y;
        event->motion.state = GDK_BUTTON1_MASK;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = timeMs;
        event->button.x = 10;
        event->button.y = 10;
        event->button.x_root = 10;
        event->button.y_root = y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void sendKey(Gtk::Window& window, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(event->key.window));
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

class ModalLayersUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    ModalLayersUiTest() : navigator(home, &tickers), layers(overlay, &tickers) {
        tickers.setAnimationsEnabled(false);
        home.pack_start(left, Gtk::PACK_EXPAND_WIDGET);
        home.pack_start(right, Gtk::PACK_EXPAND_WIDGET);
        home.set_homogeneous(true);
        overlay.add(navigator);
        window.set_default_size(450, 720);
        window.add(overlay);
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] {
            return overlay.get_allocated_width() == 450 && overlay.get_allocated_height() == 720;
        }));
    }

    // Waits until the closing layers have left the overlay.
    bool layersGone(std::size_t remaining = 0) {
        return uitest::runUntil([&] { return overlay.get_children().size() == remaining + 1; });
    }

    template <class T>
    bool settled(const async::Future<T>& future) {
        return uitest::runUntil([&] { return future.isCompleted(); });
    }

    Gtk::Widget& sheet() { return uitest::require<Gtk::Widget>(*layers.topLayer(), "modal_sheet"); }

    // Drags the top sheet down by `distance` px over `durationMs` and lets go.
    void dragSheet(double distance, guint32 durationMs) {
        GdkWindow* target = eventWindowOf(sheet());
        sendPointer(GDK_BUTTON_PRESS, target, 400, 1000);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) {
            sendPointer(GDK_MOTION_NOTIFY, target, 400 + distance * i / steps,
                        1000 + durationMs * i / steps);
        }
        sendPointer(GDK_BUTTON_RELEASE, target, 400 + distance, 1000 + durationMs);
        uitest::settle();
    }

    animation::FakeTickerProvider tickers{milliseconds(10)};
    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::Box home{Gtk::ORIENTATION_HORIZONTAL};
    Swatch left{0xFF2962FF};
    Swatch right{0xFFFF6D00};
    Navigator navigator;
    ModalOverlayLayers layers;
};

TEST_F(ModalLayersUiTest, ASheetSlidesUpAndADialogFadesInAndMatchTheirGoldens) {
    tickers.setAnimationsEnabled(true);
    struct Row {
        const char* name;
        bool sheet;
    };
    for (const Row& row : {Row{"modal_sheet", true}, Row{"modal_dialog", false}}) {
        SCOPED_TRACE(row.name);
        auto closed = row.sheet
                          ? layers.showSheet<int>([](SheetType) {
                                return Gtk::make_managed<Swatch>(0xFF00C853, -1, 200);
                            })
                          : layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 160, 120));
        uitest::settle();
        tickers.frame();
        const struct {
            const char* suffix;
            int advanceMs;
        } points[] = {{"_early", 40}, {"_late", 60}, {"_rest", 300}};
        for (const auto& point : points) {
            tickers.advance(milliseconds(point.advanceMs));
            uitest::settle();
            window.check_resize();
            const std::string name = std::string(row.name) + point.suffix;
            auto image = uitest::renderWidget(overlay, 0xFF000000);
            uitest::saveArtefact(image, name);
            EXPECT_TRUE(uitest::compareWithGolden(image, name, 2, 0.002).matches) << name;
        }
        EXPECT_TRUE(layers.dismissTop());
        ASSERT_TRUE(settled(closed));
        EXPECT_EQ(closed.value(), std::nullopt);
        tickers.advance(milliseconds(300));
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(ModalLayersUiTest, ASheetTakesAtMostHalfTheWindowUnlessScrollControlled) {
    struct Row {
        const char* name;
        int content;
        bool scrollControlled;
        int expected;
    };
    const Row rows[] = {
        {"short content", 200, false, 200},
        {"tall content capped at half", 600, false, 360},
        {"tall content, scroll-controlled", 600, true, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int content = row.content;
        auto closed = layers.showSheet<int>(
            [content](SheetType type) -> Gtk::Widget* {
                EXPECT_EQ(type, SheetType::bottomSheet);
                auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
                scroller->set_propagate_natural_height(true);
                scroller->add(*Gtk::make_managed<Swatch>(0xFF00C853, -1, content));
                return scroller;
            },
            SheetProps{row.scrollControlled});
        ASSERT_TRUE(uitest::runUntil([&] { return sheet().get_allocated_height() > 1; }));
        uitest::settle();
        EXPECT_EQ(sheet().get_allocated_height(), row.expected);
        // It lies along the lower edge.
        int x = 0;
        int y = 0;
        sheet().translate_coordinates(overlay, 0, 0, x, y);
        EXPECT_EQ(y + sheet().get_allocated_height(), 720);
        layers.closeAll();
        ASSERT_TRUE(settled(closed));
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(ModalLayersUiTest, ADraggedSheetClosesPastAThirdOrOnAFlingAndOtherwiseSlidesBack) {
    struct Row {
        const char* name;
        double distance;
        guint32 durationMs;
        bool closes;
    };
    // The sheet is 300 high: a third is 100.
    const Row rows[] = {
        {"slow drag past a third", 120, 1000, true},
        {"slow drag short of a third", 80, 1000, false},
        {"short fast fling down", 40, 20, true},
        {"upwards drag", -150, 1000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto closed = layers.showSheet<int>(
            [](SheetType) { return Gtk::make_managed<Swatch>(0xFF00C853, -1, 300); });
        ASSERT_TRUE(uitest::runUntil([&] { return sheet().get_allocated_height() == 300; }));
        dragSheet(row.distance, row.durationMs);
        EXPECT_EQ(closed.isCompleted(), row.closes);
        if (row.closes) {
            EXPECT_EQ(closed.value(), std::nullopt);
            EXPECT_TRUE(layersGone());
        } else {
            EXPECT_EQ(layers.openCount(), 1u);
            layers.closeAll();
            EXPECT_TRUE(layersGone());
        }
    }
}

TEST_F(ModalLayersUiTest, ADialogThatMayNotBeDismissedStaysUntilItsContentClosesIt) {
    auto* content = Gtk::make_managed<Swatch>(0xFF00C853, 160, 120);
    auto answer = layers.showDialog<std::string>(content, false);
    uitest::settle();
    // The barrier, Escape and dismissTop leave it open.
    uitest::sendButton(GDK_BUTTON_PRESS, layers.topLayer()->get_window()->gobj(), 5, 5, 5, 5);
    sendKey(window, GDK_KEY_Escape);
    EXPECT_FALSE(layers.dismissTop());
    uitest::settle();
    EXPECT_FALSE(answer.isCompleted());
    EXPECT_EQ(layers.openCount(), 1u);
    // A press on the dialog itself does not count as the barrier even for a dismissible one.
    auto over = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 160, 120));
    uitest::settle();
    Gtk::Widget& holder = *layers.topContent()->get_parent();
    uitest::sendButton(GDK_BUTTON_PRESS, eventWindowOf(holder), 20, 20, 20, 20);
    uitest::settle();
    EXPECT_FALSE(over.isCompleted());
    // Escape closes the dismissible top one only.
    sendKey(window, GDK_KEY_Escape);
    ASSERT_TRUE(settled(over));
    EXPECT_EQ(over.value(), std::nullopt);
    EXPECT_TRUE(layersGone(1));
    EXPECT_TRUE(closeRouteOf(*content, std::string("done")));
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.value(), std::optional<std::string>("done"));
    // Closed twice: refused, the first result stands.
    EXPECT_FALSE(closeRouteOf(*content, std::string("again")));
    EXPECT_TRUE(layersGone());
}

// After a layer closed, the next click was lost: the leaving barrier still took the pointer
// until its exit motion ended, and the keys stayed with its fields. Whichever way it closes, a
// layer gives both back the moment it does.
TEST_F(ModalLayersUiTest, AClosingLayerGivesThePointerAndTheKeysBackAtOnce) {
    tickers.setAnimationsEnabled(true);
    Gtk::Button below("below");
    int clicks = 0;
    below.signal_clicked().connect([&clicks] { ++clicks; });
    home.pack_start(below, Gtk::PACK_EXPAND_WIDGET);
    below.show();
    ASSERT_TRUE(uitest::runUntil([&] { return below.get_allocated_width() > 1; }));
    enum class Kind { dialog, sheet };
    enum class Way { escape, barrier, content };
    struct Row {
        const char* name;
        Kind kind;
        Way way;
    };
    const Row rows[] = {
        {"dialog, Escape", Kind::dialog, Way::escape},
        {"dialog, barrier", Kind::dialog, Way::barrier},
        {"dialog, from its content", Kind::dialog, Way::content},
        {"sheet, Escape", Kind::sheet, Way::escape},
        {"sheet, barrier", Kind::sheet, Way::barrier},
        {"sheet, from its content", Kind::sheet, Way::content},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        below.grab_focus();
        auto* content = Gtk::make_managed<Swatch>(0xFF00C853, 160, 120);
        auto answer = row.kind == Kind::dialog
                          ? layers.showDialog<int>(content)
                          : layers.showSheet<int>([content](SheetType) { return content; });
        uitest::settle();
        tickers.frame();
        tickers.advance(milliseconds(300));
        ASSERT_EQ(layers.openCount(), 1u);
        // The window's focus widget (whether the window itself is active depends on the X server).
        EXPECT_NE(window.get_focus(), &below);
        switch (row.way) {
            case Way::escape:
                sendKey(window, GDK_KEY_Escape);
                break;
            case Way::barrier:
                uitest::clickAsUser(*layers.topLayer(), 4, 4);
                break;
            case Way::content:
                EXPECT_TRUE(closeRouteOf(*content, 1));
                break;
        }
        ASSERT_TRUE(settled(answer));
        // Still leaving: the exit motion has not moved yet.
        ASSERT_EQ(overlay.get_children().size(), 2u);
        EXPECT_EQ(window.get_focus(), &below);
        const int before = clicks;
        uitest::clickAsUser(below);
        EXPECT_EQ(clicks, before + 1);
        tickers.advance(milliseconds(300));
        ASSERT_TRUE(layersGone());
    }
}

// The start's password question once stayed open on Escape: the window had moved the keyboard
// focus out of it (to the page, or nowhere) when it was shown after the question opened.
TEST_F(ModalLayersUiTest, EscapeClosesTheTopLayerWhereverTheKeyboardFocusIs) {
    Gtk::Entry outside;
    home.pack_start(outside, Gtk::PACK_EXPAND_WIDGET);
    outside.show();
    for (bool focusNowhere : {false, true}) {
        SCOPED_TRACE(focusNowhere ? "no focus" : "focus on the page");
        auto answer = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 160, 120));
        uitest::settle();
        if (focusNowhere) {
            window.unset_focus();
            ASSERT_EQ(window.get_focus(), nullptr);
        } else {
            outside.grab_focus();
            ASSERT_EQ(window.get_focus(), &outside);
        }
        sendKey(window, GDK_KEY_Escape);
        ASSERT_TRUE(settled(answer));
        EXPECT_EQ(answer.value(), std::nullopt);
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(ModalLayersUiTest, LayersStackInOpeningOrderBelowTheNotices) {
    Swatch notice(0xFFFFFFFF, 40, 40);
    notice.set_halign(Gtk::ALIGN_START);
    notice.set_valign(Gtk::ALIGN_START);
    overlay.add_overlay(notice);
    notice.show();
    auto first = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 20, 20));
    Gtk::Widget* firstLayer = layers.topLayer();
    auto second = layers.showSheet<int>(
        [](SheetType) { return Gtk::make_managed<Swatch>(0xFF00C853, -1, 20); });
    Gtk::Widget* secondLayer = layers.topLayer();
    uitest::settle();
    const std::vector<Gtk::Widget*> stacked = overlay.get_children();
    ASSERT_EQ(stacked.size(), 4u);
    EXPECT_EQ(stacked[1], firstLayer);
    EXPECT_EQ(stacked[2], secondLayer);
    EXPECT_EQ(stacked[3], &notice);
    // The notice, drawn last, shows over the barriers.
    auto image = uitest::renderWidget(overlay, 0xFF000000);
    image->flush();
    EXPECT_EQ(reinterpret_cast<const unsigned*>(image->get_data() + 10 * image->get_stride())[10],
              0xFFFFFFFFu);
    layers.closeAll();
    EXPECT_TRUE(layersGone(1));
    static_cast<Gtk::Container&>(overlay).remove(notice);
}

TEST_F(ModalLayersUiTest, CloseRouteOfFindsTheInnermostHolderAndRefusesTwice) {
    // A page of the navigator.
    auto* page = Gtk::make_managed<Gtk::Box>();
    auto* inside = Gtk::make_managed<Swatch>(0xFF00C853, 20, 20);
    page->pack_start(*inside);
    auto popped = navigator.push<int>(page);
    uitest::settle();
    EXPECT_EQ(modalLayersOf(*inside), &layers);
    // A result of another type counts as none.
    auto wrongType = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 20, 20));
    uitest::settle();
    EXPECT_TRUE(closeRouteOf(*layers.topContent(), std::string("text")));
    ASSERT_TRUE(settled(wrongType));
    EXPECT_EQ(wrongType.value(), std::nullopt);
    EXPECT_TRUE(closeRouteOf(*inside, 7));
    ASSERT_TRUE(settled(popped));
    EXPECT_EQ(popped.value(), std::optional<int>(7));
    EXPECT_FALSE(closeRouteOf(*inside, 8));
    // Nothing holds the first page, nor a widget outside any window.
    EXPECT_FALSE(closeRouteOf(home, 1));
    Swatch loose(0xFF000000);
    EXPECT_FALSE(closeRouteOf(loose, 1));
    EXPECT_EQ(modalLayersOf(loose), nullptr);
}

TEST_F(ModalLayersUiTest, ALayerClosedDuringItsOwnEntranceLeavesAndAnswersOnce) {
    tickers.setAnimationsEnabled(true);
    auto* content = Gtk::make_managed<Swatch>(0xFF00C853, -1, 200);
    auto closed = layers.showSheet<int>([content](SheetType) { return content; });
    uitest::settle();
    tickers.frame();
    tickers.advance(milliseconds(50));
    EXPECT_TRUE(closeRouteOf(*content, 3));
    EXPECT_FALSE(closeRouteOf(*content, 4));
    EXPECT_FALSE(layers.dismissTop());
    ASSERT_TRUE(settled(closed));
    EXPECT_EQ(closed.value(), std::optional<int>(3));
    EXPECT_EQ(overlay.get_children().size(), 2u);  // still leaving
    tickers.advance(milliseconds(300));
    EXPECT_TRUE(layersGone());
    // A builder that gives nothing opens nothing.
    auto nothing = layers.showSheet<int>([](SheetType) -> Gtk::Widget* { return nullptr; });
    EXPECT_TRUE(nothing.isCompleted());
    EXPECT_EQ(layers.openCount(), 0u);
}

// A dialog opened while another is leaving (a message after a submitted form) does not keep
// the leaving one in the picture of the window behind its barrier.
TEST_F(ModalLayersUiTest, ALayerOpenedWhileAnotherLeavesDoesNotKeepItInItsBackdrop) {
    tickers.setAnimationsEnabled(true);
    const auto pixel = [](const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
        image->flush();
        return reinterpret_cast<const unsigned*>(image->get_data() + y * image->get_stride())[x];
    };
    auto form = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 300, 300));
    uitest::settle();
    tickers.frame();
    tickers.advance(milliseconds(200));
    ASSERT_TRUE(layers.dismissTop());
    // At once, before the form has faded: the message's barrier takes its picture now.
    auto message = layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF000000, 40, 40));
    uitest::settle();
    tickers.frame();
    tickers.advance(milliseconds(300));
    ASSERT_TRUE(layersGone(1));
    uitest::settle();
    auto image = uitest::renderWidget(overlay);
    uitest::saveArtefact(image, "modal_backdrop_after_leaving");
    // Where the form was and the message is not: the orange page behind the barrier, not green.
    const unsigned seen = pixel(image, 225 + 100, 360);
    const unsigned red = (seen >> 16) & 0xFF;
    const unsigned green = (seen >> 8) & 0xFF;
    EXPECT_GT(red, green) << std::hex << seen;
    EXPECT_TRUE(layers.dismissTop());
    EXPECT_TRUE(settled(message));
    EXPECT_TRUE(settled(form));
}

TEST_F(ModalLayersUiTest, CommonDialogSizesItsContentToTheWindowAndHasNoEmptyTitle) {
    struct Row {
        const char* name;
        int width, height;
        int contentWidth;
        int maxHeight;
    };
    const Row rows[] = {{"large window", 1000, 700, 300, 500},
                        {"small window", 300, 400, 260, 360}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.resize(row.width, row.height);
        // Both sides: on a loaded machine the window can be laid out at the new width while its
        // height is still the old one, and a dialog opened then sizes itself to that.
        ASSERT_TRUE(uitest::runUntil([&] {
            return overlay.get_allocated_width() == row.width &&
                   overlay.get_allocated_height() == row.height;
        }));
        CommonDialogOptions options;
        options.child = Gtk::make_managed<Swatch>(0xFF00C853, 10, 2000);
        auto* dialog = Gtk::make_managed<CommonDialog>(std::move(options));
        auto closed = layers.showDialog<int>(dialog);
        uitest::settle();
        ASSERT_TRUE(uitest::runUntil(
            [&] { return dialog->scroller().get_allocated_width() == row.contentWidth; }));
        EXPECT_EQ(dialog->scroller().get_allocated_width(), row.contentWidth);
        // The scroller's height follows its width at the next idle (the content's height at its
        // real width), and the dialog is laid out again after it: wait for that layout.
        EXPECT_TRUE(uitest::runUntil([&] { return dialog->get_allocated_height() <= row.height; }))
            << dialog->get_allocated_height();
        // Tall content fills the box; on the small window the card's own padding takes its
        // share of the window first.
        EXPECT_LE(dialog->scroller().get_allocated_height(), row.maxHeight);
        EXPECT_GE(dialog->scroller().get_allocated_height(), row.maxHeight - 48);
        EXPECT_LE(dialog->get_allocated_height(), row.height);
        EXPECT_EQ(uitest::findByName(*dialog, "dialog_title"), nullptr);
        layers.closeAll();
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(ModalLayersUiTest, HostileTitlesAndTextsStayInsideTheWindow) {
    const std::string longText(10000, 'W');
    const std::string rtl = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
    const std::string emoji = "\U0001F1FA\U0001F1F8 \U0001F468\u200D\U0001F469\u200D\U0001F467";
    bool first = true;
    for (const std::string& title : {longText, rtl, emoji}) {
        CommonDialogOptions options;
        options.title = title;
        options.titleBuilder = [title] { return std::optional<std::string>(title); };
        // The long body once: laying out 10,000 wrapped characters takes seconds.
        auto* label = Gtk::make_managed<Gtk::Label>((first ? longText : title) + rtl + emoji);
        first = false;
        label->set_line_wrap(true);
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        options.child = label;
        options.contentPadding = -30;  // refused: counts as none
        auto* dialog = Gtk::make_managed<CommonDialog>(std::move(options));
        auto closed = layers.showDialog<int>(dialog);
        ASSERT_TRUE(uitest::runUntil([&] { return dialog->get_allocated_width() > 1; }));
        uitest::settle();
        EXPECT_LE(dialog->get_allocated_width(), 450);
        EXPECT_LE(dialog->get_allocated_height(), 720);
        EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(*dialog, "dialog_title")), title);
        auto image = uitest::renderWidget(overlay, 0xFF000000);
        EXPECT_EQ(image->get_width(), 450);
        layers.closeAll();
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(ModalLayersUiTest, TheInputDialogSubmitsValidTextResetsAndRefusesInvalidText) {
    auto notEmpty = [](const std::string& text) -> std::optional<std::string> {
        if (text.empty()) {
            return std::string("Value cannot be empty");
        }
        return std::nullopt;
    };
    // Reset only when the reset value differs from the value.
    {
        InputDialog same({"Port", "7890", std::string("px"), std::string("7890"), notEmpty});
        EXPECT_FALSE(same.hasReset());
        EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(same, "input_suffix")), "px");
    }
    auto* dialog = Gtk::make_managed<InputDialog>(
        InputDialogOptions{"Port", "7890", std::nullopt, std::string("1080"), notEmpty});
    EXPECT_TRUE(dialog->hasReset());
    auto answer = layers.showDialog<std::string>(dialog);
    uitest::settle();
    EXPECT_TRUE(dialog->field().is_focus());
    // No error before the user types; an emptied field shows it and Submit is refused.
    EXPECT_EQ(dialog->shownError(), "");
    dialog->field().set_text("");
    EXPECT_EQ(dialog->shownError(), "Value cannot be empty");
    uitest::click(uitest::require<Gtk::Button>(*dialog, "input_submit"));
    uitest::settle();
    EXPECT_FALSE(answer.isCompleted());
    // Reset closes at once with the reset value, invalid text or not.
    uitest::click(uitest::require<Gtk::Button>(*dialog, "input_reset"));
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.value(), std::optional<std::string>("1080"));
    EXPECT_TRUE(layersGone());

    // Enter submits the text exactly as typed.
    auto* second = Gtk::make_managed<InputDialog>(InputDialogOptions{"Name", "", {}, {}, {}});
    auto typed = layers.showDialog<std::string>(second);
    uitest::settle();
    second->field().set_text("  spaced  ");
    second->field().activate();
    ASSERT_TRUE(settled(typed));
    EXPECT_EQ(typed.value(), std::optional<std::string>("  spaced  "));
    EXPECT_TRUE(layersGone());
}

TEST_F(ModalLayersUiTest, ThePasswordPromptMasksItsFieldAndAnswersThroughTheLayers) {
    LayersInputDialog port(home);
    vostrel::InputDialog::Request request;
    request.title = "Please enter the admin password";
    request.obscureText = true;
    auto answer = port.show(request);
    uitest::settle();
    auto* dialog = dynamic_cast<InputDialog*>(layers.topContent());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->field().get_visibility());
    dialog->field().set_text("secret");
    EXPECT_TRUE(dialog->submit());
    ASSERT_TRUE(settled(answer));
    EXPECT_EQ(answer.value(), std::optional<std::string>("secret"));
    // The typed text does not stay in the leaving dialog.
    EXPECT_EQ(dialog->field().get_text(), "");
    EXPECT_TRUE(layersGone());
    // Dismissed: nothing.
    auto dismissed = port.show(request);
    uitest::settle();
    EXPECT_TRUE(layers.dismissTop());
    ASSERT_TRUE(settled(dismissed));
    EXPECT_EQ(dismissed.value(), std::nullopt);
    // Without a window's layers: nothing, at once.
    Swatch loose(0xFF000000);
    LayersInputDialog lost(loose);
    auto none = lost.show(request);
    ASSERT_TRUE(none.isCompleted());
    EXPECT_EQ(none.value(), std::nullopt);
}

TEST_F(ModalLayersUiTest, TheSheetScaffoldFramesOneBodyAsSheetOrPage) {
    int titleTaps = 0;
    auto builder = [&titleTaps](bool tappable) {
        return [&titleTaps, tappable](SheetType type) -> Gtk::Widget* {
            AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title = "Tools";
            options.titleBuilder = [] { return std::optional<std::string>("Werkzeuge"); };
            auto* body = Gtk::make_managed<Swatch>(0xFF00C853, -1, 100);
            body->set_name("sheet_body");
            options.body = body;
            if (tappable) {
                options.onTitleTap = [&titleTaps] { ++titleTaps; };
            }
            return Gtk::make_managed<AdaptiveSheetScaffold>(std::move(options));
        };
    };
    // The sheet form: handle, centred title from the builder, the body; the title tap area.
    auto sheetClosed = layers.showSheet<int>(builder(true));
    uitest::settle();
    Gtk::Widget& top = *layers.topContent();
    EXPECT_NE(uitest::findByName(top, "sheet_drag_handle"), nullptr);
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(top, "sheet_title")), "Werkzeuge");
    uitest::click(uitest::require<Gtk::Widget>(top, "pv_settings_title"));
    EXPECT_EQ(titleTaps, 1);
    EXPECT_TRUE(closeRouteOf(uitest::require<Gtk::Widget>(top, "sheet_body"), 5));
    ASSERT_TRUE(settled(sheetClosed));
    EXPECT_EQ(sheetClosed.value(), std::optional<int>(5));
    EXPECT_TRUE(layersGone());

    // The page form through showExtend: the body waits for the zoom to end; back pops it.
    tickers.setAnimationsEnabled(true);
    auto pageClosed = showExtend<int>(home, builder(false));
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.topPage() != nullptr; }));
    Gtk::Widget& page = *navigator.topPage();
    EXPECT_EQ(uitest::findByName(page, "pv_settings_title"), nullptr);
    auto& deferred = uitest::require<DeferredPageBody>(page, "deferred_page_body");
    ASSERT_TRUE(uitest::runUntil([&] {
        PageZoomTransition* zoom = navigator.transitionOf(page);
        return zoom != nullptr && zoom->isTransitioning();
    }));
    tickers.frame();
    tickers.advance(milliseconds(200));
    uitest::settle();
    EXPECT_FALSE(deferred.revealed());
    tickers.advance(milliseconds(400));
    EXPECT_TRUE(uitest::runUntil([&] { return deferred.revealed(); }));
    uitest::click(uitest::require<Gtk::Widget>(page, "sheet_back"));
    ASSERT_TRUE(settled(pageClosed));
    EXPECT_EQ(pageClosed.value(), std::nullopt);
    // No navigator: nothing, at once.
    Swatch loose(0xFF000000);
    auto none = showExtend<int>(loose, builder(false));
    EXPECT_TRUE(none.isCompleted());
}

// A deferred body once appeared at full strength in one frame; it fades in over 150 ms.
TEST_F(ModalLayersUiTest, ARevealedDeferredBodyFadesIn) {
    tickers.setAnimationsEnabled(true);
    Gtk::OffscreenWindow offscreen;
    offscreen.set_default_size(200, 200);
    auto* child = Gtk::make_managed<Swatch>(0xFF00C853);
    DeferredPageBody deferred(child, &tickers);
    offscreen.add(deferred);
    offscreen.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return deferred.revealed(); }));
    EXPECT_EQ(child->get_opacity(), 0.0);
    tickers.advance(milliseconds(70));
    EXPECT_GT(child->get_opacity(), 0.0);
    EXPECT_LT(child->get_opacity(), 1.0);
    tickers.advance(milliseconds(100));
    EXPECT_EQ(child->get_opacity(), 1.0);
}

}  // namespace
}  // namespace vostrel::widgets
