// The edit grid driven by synthesised pointer input on the virtual clock: dragging a tile onto
// another (hover delay, packing goldens, the flight home, what is published), releasing without a
// hover, deleting a tile through its badge, and edge scrolling inside and outside a scroll view.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/super_grid.h"
#include "platform/animation/ticker.h"
#include "platform/async/test_loop.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// A pointer event at (x, y) of `widget`'s input window (the root position is the same point).
void sendPointer(Gtk::Widget& widget, GdkEventType type, double x, double y) {
    GdkWindow* window = uitest::inputWindowOf(widget.gobj());
    if (type != GDK_MOTION_NOTIFY) {
        uitest::sendButton(type, window, x, y, x, y);
        return;
    }
    GdkEvent* event = gdk_event_new(type);
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = x;
    event->motion.y_root = y;
    event->motion.state = GDK_BUTTON1_MASK;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

struct Center {
    double x, y;
};

class SuperGridUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }
};

// One edit grid in a window with its clocks. Five tiles of 100 x 60 on two columns of a 208 px
// grid with gaps of 8:
//   0 1
//   2 3
//   4
struct Scene {
    explicit Scene(bool inScroller = false) {
        const unsigned colours[] = {0xFF4CAF50, 0xFF2196F3, 0xFFFFC107, 0xFFE91E63, 0xFF9C27B0};
        for (unsigned colour : colours) {
            swatches.push_back(std::make_unique<Swatch>(colour, -1, 60));
            cells.push_back(std::make_unique<GridItem>(*swatches.back(), 1));
            items.push_back(cells.back().get());
        }
        SuperGridOptions options;
        options.crossAxisCount = 2;
        options.mainAxisSpacing = 8;
        options.crossAxisSpacing = 8;
        options.onSave = [this] { ++saves; };
        options.debouncer = &debouncer;
        options.tickers = &tickers;
        options.random = [] { return 0.5; };
        grid = std::make_unique<SuperGrid>(items, options);
        // Room for the badges above and beside the grid (a margin lies inside the frame's
        // allocation; a border would not).
        grid->property_margin() = 8;
        frame.add(*grid);
        if (inScroller) {
            scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
            scroller.add(frame);
            window.add(scroller);
            window.set_default_size(224, 100);
        } else {
            window.add(frame);
            window.set_default_size(224, -1);
        }
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return grid->get_allocated_width() == 208; }))
            << grid->get_allocated_width() << " x " << grid->get_allocated_height();
        uitest::settle();
    }

    Center center(int item) const {
        const drawing::Rect rect = grid->itemRect(item);
        return {rect.x + rect.width / 2, rect.y + rect.height / 2};
    }

    // Presses item `from`, lifts it past the drag threshold and moves it onto item `onto`.
    void dragOnto(int from, int onto) {
        const Center start = center(from);
        const Center end = center(onto);
        sendPointer(*grid, GDK_BUTTON_PRESS, start.x, start.y);
        sendPointer(*grid, GDK_MOTION_NOTIFY, start.x + 12, start.y);
        EXPECT_EQ(grid->dragIndex(), from);
        sendPointer(*grid, GDK_MOTION_NOTIFY, end.x, end.y);
    }

    void releaseAt(Center at) { sendPointer(*grid, GDK_BUTTON_RELEASE, at.x, at.y); }

    // The published list as indices into the items handed in.
    std::vector<int> published() const {
        std::vector<int> order;
        for (GridItem* item : grid->currentItems()) {
            order.push_back(
                static_cast<int>(std::find(items.begin(), items.end(), item) - items.begin()));
        }
        return order;
    }

    void expectGolden(const std::string& name) {
        auto image = uitest::renderWidget(frame, 0xFF101014);
        uitest::saveArtefact(image, name);
        EXPECT_TRUE(uitest::compareWithGolden(image, name, 2, 0.002).matches) << name;
    }

    async::TestLoop loop;  // the debouncer's timers run on its virtual clock
    Debouncer debouncer;
    animation::FakeTickerProvider tickers{milliseconds(10)};
    std::vector<std::unique_ptr<Swatch>> swatches;
    std::vector<std::unique_ptr<GridItem>> cells;
    std::vector<GridItem*> items;
    int saves = 0;
    Gtk::OffscreenWindow window;
    Gtk::ScrolledWindow scroller;
    Gtk::Box frame{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<SuperGrid> grid;
};

TEST_F(SuperGridUiTest, CreatingPublishesOnceAndEveryTileWobblesWithItsBadge) {
    Scene scene;
    SuperGrid* grid = scene.grid.get();
    auto& tickers = scene.tickers;
    EXPECT_EQ(scene.saves, 1);
    EXPECT_EQ(scene.published(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(grid->length(), 5);
    scene.expectGolden("super_grid_rest");
    // A half swing every 120 ms, at most 0.012 rad times the tile's factor (0.85 here).
    EXPECT_NEAR(grid->wobbleAngle(2), -0.012 * 0.85, 1e-9);
    tickers.frame();
    tickers.advance(milliseconds(120));
    EXPECT_NEAR(grid->wobbleAngle(2), 0.012 * 0.85, 1e-9);
    EXPECT_NEAR(grid->tileLook(2).rotation, 0.012 * 0.85, 1e-9);
    // The badge sits 8 px over the tile's top-right corner; a tile's middle is no badge.
    const drawing::Rect second = grid->itemRect(1);
    EXPECT_EQ(grid->badgeAt(second.x + second.width + 4, second.y - 4), 1);
    EXPECT_EQ(grid->badgeAt(second.x + second.width / 2, second.y + second.height / 2), -1);
}

TEST_F(SuperGridUiTest, DraggingATileOntoAnotherReordersAfterTheHoverDelayAndFliesItHome) {
    struct Row {
        const char* name;
        int from;
        int onto;
        std::vector<int> order;
        bool goldens;
    };
    const Row rows[] = {
        {"item 3 onto the tile shown first", 3, 0, {3, 0, 1, 2, 4}, true},
        {"item 0 onto the tile shown last", 0, 4, {1, 2, 3, 4, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        SuperGrid& grid = *scene.grid;
        std::vector<drawing::Rect> slots;
        for (int i = 0; i < 5; ++i) {
            slots.push_back(grid.itemRect(i));
        }
        scene.dragOnto(row.from, row.onto);
        scene.loop.advance(milliseconds(599));
        EXPECT_EQ(grid.displayOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
        scene.loop.advance(milliseconds(1));
        EXPECT_EQ(grid.displayOrder(), row.order);
        EXPECT_EQ(grid.targetIndex(),
                  std::find(row.order.begin(), row.order.end(), row.from) - row.order.begin());

        // The others glide to their new places over 300 ms.
        scene.tickers.frame();
        const char* points[] = {"super_grid_packing_early", "super_grid_packing_late"};
        for (const char* point : points) {
            scene.tickers.advance(milliseconds(100));
            uitest::settle();
            if (row.goldens) {
                scene.expectGolden(point);
            }
        }
        scene.tickers.advance(milliseconds(100));
        for (std::size_t position = 0; position < row.order.size(); ++position) {
            const int item = row.order[position];
            if (item != row.from) {
                SCOPED_TRACE(item);
                EXPECT_EQ(grid.itemRect(item), slots[position]);
            }
        }

        scene.releaseAt(scene.center(row.onto));
        EXPECT_TRUE(grid.fakeVisible());
        EXPECT_EQ(scene.published(), row.order);  // taken at once, published when it lands
        EXPECT_EQ(scene.saves, 1);
        scene.tickers.advance(milliseconds(3000));
        EXPECT_FALSE(grid.fakeVisible());
        EXPECT_EQ(scene.saves, 2);
        EXPECT_EQ(scene.published(), row.order);
        EXPECT_EQ(grid.dragIndex(), -1);
        EXPECT_EQ(grid.displayOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
        // The new order is laid out where it was shown, once the window's next layout pass has
        // placed the rebuilt tiles.
        ASSERT_TRUE(uitest::runUntil([&] { return grid.itemRect(0).width > 1; }));
        uitest::settle();
        for (std::size_t position = 0; position < row.order.size(); ++position) {
            EXPECT_EQ(grid.itemRect(static_cast<int>(position)), slots[position]);
        }
    }
}

TEST_F(SuperGridUiTest, RestingUnderTheDelayOrMovingOnWithinItMovesNothingForTheFirstTile) {
    Scene scene;
    SuperGrid& grid = *scene.grid;
    scene.dragOnto(0, 1);
    scene.loop.advance(milliseconds(300));
    const Center third = scene.center(2);
    sendPointer(grid, GDK_MOTION_NOTIFY, third.x, third.y);
    scene.loop.advance(milliseconds(300));
    EXPECT_EQ(grid.displayOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    scene.loop.advance(milliseconds(300));
    EXPECT_EQ(grid.displayOrder(), (std::vector<int>{1, 2, 0, 3, 4}));
    scene.releaseAt(third);
    scene.tickers.advance(milliseconds(3000));
    EXPECT_EQ(scene.published(), (std::vector<int>{1, 2, 0, 3, 4}));
}

TEST_F(SuperGridUiTest, ReleaseWithoutAHoverKeepsTheOrderFliesBackAndStillPublishes) {
    Scene scene;
    SuperGrid* grid = scene.grid.get();
    auto& tickers = scene.tickers;
    const drawing::Rect home = grid->itemRect(2);
    const Center start = scene.center(2);
    sendPointer(*grid, GDK_BUTTON_PRESS, start.x, start.y);
    sendPointer(*grid, GDK_MOTION_NOTIFY, start.x + 12, start.y + 10);
    sendPointer(*grid, GDK_MOTION_NOTIFY, start.x + 30, start.y + 20);
    scene.releaseAt({start.x + 30, start.y + 20});
    ASSERT_TRUE(grid->fakeVisible());
    // The flight starts where the tile was let go and ends in its own slot.
    const auto first = grid->fakeOffset();
    ASSERT_TRUE(first.has_value());
    EXPECT_NEAR(first->x, home.x + 30, 1e-9);
    EXPECT_NEAR(first->y, home.y + 20, 1e-9);
    // No input while it flies.
    const Center other = scene.center(0);
    sendPointer(*grid, GDK_BUTTON_PRESS, other.x, other.y);
    sendPointer(*grid, GDK_MOTION_NOTIFY, other.x + 20, other.y);
    EXPECT_EQ(grid->dragIndex(), 2);
    sendPointer(*grid, GDK_BUTTON_RELEASE, other.x + 20, other.y);
    tickers.frame();
    tickers.advance(milliseconds(3000));
    EXPECT_FALSE(grid->fakeVisible());
    EXPECT_EQ(scene.saves, 2);
    EXPECT_EQ(scene.published(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SuperGridUiTest, PressingABadgeShrinksAndFadesTheTileThenTheOthersCloseTheGap) {
    Scene scene;
    SuperGrid* grid = scene.grid.get();
    auto& tickers = scene.tickers;
    const drawing::Rect second = grid->itemRect(1);
    sendPointer(*grid, GDK_BUTTON_PRESS, second.x + second.width - 4, second.y + 4);
    sendPointer(*grid, GDK_BUTTON_RELEASE, second.x + second.width - 4, second.y + 4);
    EXPECT_EQ(grid->badgeAt(second.x + second.width - 4, second.y + 4), -1);
    tickers.frame();
    tickers.advance(milliseconds(150));
    const WidgetTransform half = grid->tileLook(1);
    EXPECT_GT(half.scale, 0.4);
    EXPECT_LT(half.scale, 1);
    EXPECT_GT(half.opacity, 0);
    EXPECT_LT(half.opacity, 1);
    EXPECT_EQ(grid->length(), 5);
    tickers.advance(milliseconds(160));
    // Gone from sight before the others move; nothing published yet.
    EXPECT_NEAR(grid->tileLook(1).scale, 0.4, 1e-9);
    EXPECT_EQ(grid->tileLook(1).opacity, 0);
    EXPECT_EQ(grid->displayOrder(), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(scene.saves, 1);
    tickers.advance(milliseconds(350));
    EXPECT_EQ(grid->length(), 4);
    EXPECT_EQ(scene.saves, 2);
    EXPECT_EQ(scene.published(), (std::vector<int>{0, 2, 3, 4}));
    // The tile that was third now stands where the deleted one stood.
    ASSERT_TRUE(uitest::runUntil([&] { return grid->itemRect(1).y >= 0; }));
    EXPECT_EQ(grid->itemRect(1).x, second.x);
    EXPECT_EQ(grid->itemRect(1).y, second.y);
}

TEST_F(SuperGridUiTest, WithoutAnimationsEveryChangeLandsAtOnceAndNothingWobbles) {
    Scene scene;
    SuperGrid& grid = *scene.grid;
    scene.tickers.setAnimationsEnabled(false);
    EXPECT_EQ(grid.wobbleAngle(0), 0);

    // A delete shrinks, packs and publishes inside the press.
    const drawing::Rect first = grid.itemRect(0);
    sendPointer(grid, GDK_BUTTON_PRESS, first.x + first.width - 4, first.y + 4);
    sendPointer(grid, GDK_BUTTON_RELEASE, first.x + first.width - 4, first.y + 4);
    EXPECT_EQ(grid.length(), 4);
    EXPECT_EQ(scene.saves, 2);
    EXPECT_EQ(scene.published(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(uitest::runUntil([&] { return grid.itemRect(3).y >= 0; }));

    // A drag lands in its slot as soon as it is let go.
    scene.dragOnto(3, 0);
    scene.loop.advance(milliseconds(600));
    EXPECT_EQ(grid.displayOrder(), (std::vector<int>{3, 0, 1, 2}));
    scene.releaseAt(scene.center(0));
    EXPECT_FALSE(grid.fakeVisible());
    EXPECT_EQ(scene.saves, 3);
    EXPECT_EQ(scene.published(), (std::vector<int>{4, 1, 2, 3}));
}

TEST_F(SuperGridUiTest, EmptyEntriesAndRepeatsAreLeftOutAndAnEmptyGridTakesNoInput) {
    Swatch swatch(0xFF4CAF50, -1, 40);
    GridItem item(swatch, 1);
    int saves = 0;
    SuperGridOptions options;
    options.onSave = [&] { ++saves; };
    SuperGrid grid({nullptr, &item, &item, nullptr}, options);
    EXPECT_EQ(grid.length(), 1);
    EXPECT_EQ(grid.currentItems(), (std::vector<GridItem*>{&item}));
    EXPECT_EQ(saves, 1);

    SuperGrid empty({}, {});
    Gtk::OffscreenWindow window;
    window.set_default_size(100, 50);
    window.add(empty);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return empty.get_allocated_width() == 100; }));
    sendPointer(empty, GDK_BUTTON_PRESS, 50, 10);
    sendPointer(empty, GDK_MOTION_NOTIFY, 80, 30);
    sendPointer(empty, GDK_BUTTON_RELEASE, 80, 30);
    EXPECT_EQ(empty.dragIndex(), -1);
    EXPECT_EQ(empty.length(), 0);
}

// Where GDK delivers real pointer input at (x, y) of `widget`: the pointer is moved there and the
// window under it is picked, as for a user's click.
GdkWindow* windowUnderPointer(Gtk::Widget& widget, int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(widget.get_window()->gobj(), &originX, &originY);
    const Gtk::Allocation box = widget.get_allocation();
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), originX + box.get_x() + x,
                    originY + box.get_y() + y);
    gdk_display_sync(display);
    uitest::settle();
    int localX = 0;
    int localY = 0;
    return gdk_device_get_window_at_position(pointer, &localX, &localY);
}

TEST_F(SuperGridUiTest, TheTilesContentTakesNoPointerInputWhileEditedEvenAfterARebuild) {
    animation::FakeTickerProvider tickers;
    tickers.setAnimationsEnabled(false);
    Gtk::Button first("first");
    Gtk::Button second("second");
    int clicks = 0;
    first.signal_clicked().connect([&] { ++clicks; });
    second.signal_clicked().connect([&] { ++clicks; });
    GridItem firstItem(first, 1);
    GridItem secondItem(second, 1);
    SuperGridOptions options;
    options.crossAxisCount = 2;
    options.tickers = &tickers;
    SuperGrid grid({&firstItem, &secondItem}, options);
    grid.property_margin() = 8;
    Gtk::Window window;
    window.set_default_size(216, 60);
    window.add(grid);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return window.get_mapped() && first.get_mapped(); }));
    uitest::settle();

    auto pickedOwner = [&](int item) {
        const drawing::Rect rect = grid.itemRect(item);
        GdkWindow* picked = windowUnderPointer(grid, static_cast<int>(rect.x + rect.width / 2),
                                               static_cast<int>(rect.y + rect.height / 2));
        gpointer owner = nullptr;
        if (picked != nullptr) {
            gdk_window_get_user_data(picked, &owner);
        }
        return owner;
    };
    EXPECT_EQ(pickedOwner(0), static_cast<gpointer>(grid.gobj()));
    EXPECT_EQ(pickedOwner(1), static_cast<gpointer>(grid.gobj()));

    // Deleting the first tile rebuilds the tiles; the second's button is realized anew.
    const drawing::Rect rect = grid.itemRect(0);
    sendPointer(grid, GDK_BUTTON_PRESS, rect.x + rect.width - 4, rect.y + 4);
    sendPointer(grid, GDK_BUTTON_RELEASE, rect.x + rect.width - 4, rect.y + 4);
    ASSERT_EQ(grid.length(), 1);
    // The rebuilt tile is placed by the window's next layout pass.
    ASSERT_TRUE(
        uitest::runUntil([&] { return second.get_mapped() && grid.itemRect(0).width > 1; }));
    uitest::settle();
    EXPECT_EQ(pickedOwner(0), static_cast<gpointer>(grid.gobj()));
    EXPECT_EQ(clicks, 0);
}

TEST_F(SuperGridUiTest, DraggingPastTheEdgeScrollsOnlyAnEnclosingScrollView) {
    struct Row {
        const char* name;
        bool inScroller;
    };
    for (const Row& row :
         {Row{"inside a scrolled window", true}, Row{"in a plain window", false}}) {
        SCOPED_TRACE(row.name);
        Scene scene(row.inScroller);
        SuperGrid& grid = *scene.grid;
        const int before = scene.tickers.activeTickers();
        const Center start = scene.center(0);
        sendPointer(grid, GDK_BUTTON_PRESS, start.x, start.y);
        sendPointer(grid, GDK_MOTION_NOTIFY, start.x, start.y + 12);
        sendPointer(grid, GDK_MOTION_NOTIFY, start.x, start.y + 80);
        scene.tickers.frame();
        scene.tickers.advance(milliseconds(100));
        if (row.inScroller) {
            EXPECT_GT(scene.scroller.get_vadjustment()->get_value(), 0);
        } else {
            // Nothing ticks for scrolling: only what ran before the drag.
            EXPECT_EQ(scene.tickers.activeTickers(), before);
        }
        scene.releaseAt({start.x, start.y + 80});
        scene.tickers.advance(milliseconds(3000));
        EXPECT_EQ(scene.saves, 2);
    }
}

}  // namespace
}  // namespace vostrel::widgets
