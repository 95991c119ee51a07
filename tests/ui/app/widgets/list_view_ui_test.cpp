// Long lists in a 450 x 720 window: which rows exist after a scroll, a row's state kept while
// it is scrolled away, scrolling a row to the top (also when the counted heights were wrong),
// keyboard focus moving into rows not built yet, and lists of nothing or of hostile texts.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/list_view.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

constexpr std::size_t kRows = 500;

class ListViewUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    ListViewUiTest() {
        window.set_default_size(450, 720);
        window.add(holder);
        window.show_all();
    }

    // A page of `rows` rows in one section, as a screen builds it: the header, then rows with
    // dividers between them; every third row a switch whose value lives in `switches`.
    LazyListView& showSection(std::size_t rows, std::function<std::string(std::size_t)> title,
                              bool hints = true) {
        switches.assign(rows, false);
        slots = sectionLayout(rows, std::string("Settings"));
        auto build = [this, title](std::size_t index) -> Gtk::Widget* {
            ++built;
            const SectionSlot& slot = slots[index];
            if (slot.kind == SectionSlot::Kind::header) {
                return Gtk::make_managed<ListHeader>("Settings");
            }
            if (slot.kind == SectionSlot::Kind::divider) {
                return Gtk::make_managed<Gtk::Box>();
            }
            return row(slot.row, title(slot.row));
        };
        LazyListView::HeightHint heightOf;
        if (hints) {
            heightOf = [this](std::size_t index) -> std::optional<double> {
                if (slots[index].kind == SectionSlot::Kind::header) {
                    return std::nullopt;
                }
                return slots[index].kind == SectionSlot::Kind::row ? 72 : 0;
            };
        }
        return show(*generateListView(slots.size(), build, heightOf));
    }

    Gtk::Widget* row(std::size_t index, const std::string& title) {
        ListItemOptions item;
        item.titleText = title;
        item.subtitleText = std::string("What it does");
        if (index % 3 == 0) {
            item.delegate = std::make_shared<SwitchDelegate>(
                switches[index], [this, index](bool value) { switches[index] = value; });
        } else {
            item.onTap = [] {};
        }
        return Gtk::make_managed<ListItem>(std::move(item));
    }

    LazyListView& show(LazyListView& list) {
        holder.pack_start(list, Gtk::PACK_EXPAND_WIDGET);
        list.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return settled(list); }));
        return list;
    }

    // Every row in view is attached and laid out where the list counts it.
    static bool settled(LazyListView& list) {
        auto adjustment = list.get_vadjustment();
        const double page = adjustment->get_page_size();
        if (page <= 0 ||
            adjustment->get_upper() != std::max(page, std::ceil(list.extents().extent()) + 16)) {
            return false;
        }
        const ListExtents::Range shown =
            list.extents().rowsIn(adjustment->get_value(), adjustment->get_page_size(), 0);
        for (std::size_t i = shown.first; i < shown.last; ++i) {
            Gtk::Widget* widget = list.rowWidget(i);
            if (list.extents().height(i) <= 0) {
                continue;
            }
            // The allocation lies inside the row's margins.
            if (widget == nullptr || !widget->get_mapped() ||
                widget->get_allocation().get_y() - widget->get_margin_top() !=
                    static_cast<int>(list.extents().rowTop(i)) ||
                widget->get_allocated_height() + widget->get_margin_top() +
                        widget->get_margin_bottom() !=
                    static_cast<int>(list.extents().height(i))) {
                return false;
            }
        }
        return true;
    }

    static bool scrollTo(LazyListView& list, double value) {
        list.get_vadjustment()->set_value(value);
        return uitest::runUntil([&] { return settled(list); });
    }

    // The slot of the section's row `row`.
    std::size_t slotOf(std::size_t row) const { return row == 0 ? 1 : 2 * row + 1; }

    static std::string titleOf(Gtk::Widget& row) {
        return uitest::textOf(uitest::require<Gtk::Label>(row, "list_title"));
    }

    Gtk::Window window;
    Gtk::Box holder{Gtk::ORIENTATION_VERTICAL};
    std::vector<SectionSlot> slots;
    std::vector<bool> switches;
    std::size_t built = 0;
};

TEST_F(ListViewUiTest, ALongListBuildsOnlyTheRowsNearTheViewAndTheRightOnesAfterAScroll) {
    LazyListView& list =
        showSection(kRows, [](std::size_t i) { return "Setting " + std::to_string(i); });
    auto adjustment = list.get_vadjustment();
    ASSERT_EQ(list.count(), 2 * kRows);
    // The whole list scrolls: every row's counted height and 16 below the last.
    const double header = list.extents().height(0);
    EXPECT_GT(header, 24);
    EXPECT_DOUBLE_EQ(adjustment->get_upper(), header + kRows * 72.0 + 16);
    // A screen and a bit: far fewer than all the rows were built.
    EXPECT_LT(built, 60u);
    EXPECT_LT(list.attachedRows().size(), 60u);

    struct Stop {
        const char* name;
        double offset;
    };
    const Stop stops[] = {{"middle", 18000},
                          {"an offset inside a row", 20017},
                          {"the end", 1e9},
                          {"back to the top", 0}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        ASSERT_TRUE(scrollTo(list, stop.offset));
        const ListExtents::Range shown =
            list.extents().rowsIn(adjustment->get_value(), adjustment->get_page_size(), 0);
        ASSERT_FALSE(shown.empty());
        for (std::size_t i = shown.first; i < shown.last; ++i) {
            if (slots[i].kind == SectionSlot::Kind::row) {
                ASSERT_NE(list.rowWidget(i), nullptr);
                EXPECT_EQ(titleOf(*list.rowWidget(i)), "Setting " + std::to_string(slots[i].row));
            }
        }
        // Rows far from the view are gone.
        const std::vector<std::size_t> attached = list.attachedRows();
        EXPECT_LT(attached.size(), 80u);
        for (std::size_t index : attached) {
            EXPECT_LT(std::abs(list.extents().rowTop(index) - adjustment->get_value()), 2 * 720.0)
                << "row " << index;
        }
    }
    EXPECT_DOUBLE_EQ(adjustment->get_value(), 0);
    EXPECT_NE(list.rowWidget(0), nullptr);
}

TEST_F(ListViewUiTest, AToggledRowKeepsItsStateWhenScrolledAwayAndBack) {
    // Built rows show the screen's state; handed-in rows are kept whole.
    struct Case {
        const char* name;
        bool handedIn;
    };
    for (const Case& c : {Case{"built from state", false}, Case{"handed in", true}}) {
        SCOPED_TRACE(c.name);
        for (Gtk::Widget* child : holder.get_children()) {
            holder.remove(*child);
        }
        LazyListView* list = nullptr;
        if (c.handedIn) {
            switches.assign(kRows, false);
            std::vector<Gtk::Widget*> rows;
            for (std::size_t i = 0; i < kRows; ++i) {
                rows.push_back(row(i, "Setting " + std::to_string(i)));
            }
            list = &show(*generateListView(generateSection(rows, std::string("Settings"))));
        } else {
            list =
                &showSection(kRows, [](std::size_t i) { return "Setting " + std::to_string(i); });
        }
        const std::size_t slot = slotOf(3);
        Gtk::Widget* before = list->rowWidget(slot);
        ASSERT_NE(before, nullptr);
        auto& item = dynamic_cast<ListItem&>(*before);
        ASSERT_NE(item.switchControl(), nullptr);
        uitest::click(item);
        EXPECT_TRUE(switches[3]);
        EXPECT_TRUE(item.switchControl()->get_active());

        ASSERT_TRUE(scrollTo(*list, 25000));
        EXPECT_EQ(list->rowWidget(slot), nullptr);
        if (c.handedIn) {
            EXPECT_EQ(before->get_parent(), nullptr);
        }
        ASSERT_TRUE(scrollTo(*list, 0));
        Gtk::Widget* after = list->rowWidget(slot);
        ASSERT_NE(after, nullptr);
        auto* again = dynamic_cast<ListItem*>(after);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->switchControl()->get_active());
        EXPECT_FALSE(
            dynamic_cast<ListItem&>(*list->rowWidget(slotOf(6))).switchControl()->get_active());
        if (c.handedIn) {
            EXPECT_EQ(after, before);
        }
        // Still a working row: a tap flips it back.
        uitest::click(*again);
        EXPECT_FALSE(switches[3]);
    }
}

TEST_F(ListViewUiTest, TheSelectedRowIsScrolledToTheTopAlsoWhenTheCountedHeightsWereWrong) {
    struct Case {
        const char* name;
        bool hints;
    };
    for (const Case& c : {Case{"heights known", true}, Case{"heights estimated", false}}) {
        SCOPED_TRACE(c.name);
        for (Gtk::Widget* child : holder.get_children()) {
            holder.remove(*child);
        }
        LazyListView& list = showSection(
            kRows, [](std::size_t i) { return "Setting " + std::to_string(i); }, c.hints);
        auto adjustment = list.get_vadjustment();
        for (std::size_t target : {std::size_t(250), std::size_t(40), std::size_t(499)}) {
            SCOPED_TRACE(target);
            const std::size_t slot = slotOf(target);
            list.scrollToRow(slot);
            // The rows scroll as far as the padding below the last one.
            ASSERT_TRUE(uitest::runUntil([&] {
                const double room = adjustment->get_page_size() - 16;
                const double wanted = list.extents().topAlignedOffset(slot, room);
                return settled(list) && list.rowWidget(slot) != nullptr &&
                       std::abs(adjustment->get_value() - wanted) < 1;
            }));
            Gtk::Widget& shown = *list.rowWidget(slot);
            EXPECT_EQ(titleOf(shown), "Setting " + std::to_string(target));
            const double top = shown.get_allocation().get_y() - adjustment->get_value();
            if (target == 499) {
                // The last row can only come as far as the end: it is the bottom one in view.
                EXPECT_NEAR(top + shown.get_allocated_height() + 16, adjustment->get_page_size(),
                            1);
            } else {
                EXPECT_NEAR(top, 0, 1);
            }
        }
    }
}

TEST_F(ListViewUiTest, KeyboardFocusMovesRowByRowIntoRowsNotBuiltYet) {
    LazyListView& list =
        showSection(kRows, [](std::size_t i) { return "Setting " + std::to_string(i); });
    auto adjustment = list.get_vadjustment();
    // Xvfb runs no window manager to hand out the focus: the window is given it the way GTK
    // delivers the X server's focus change (without it, focus moves stop at the focused row).
    GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
    focusIn->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    focusIn->focus_change.send_event = TRUE;
    focusIn->focus_change.in = TRUE;
    gdk_event_set_device(
        focusIn, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(focusIn);
    gdk_event_free(focusIn);
    Gtk::Widget* first = list.rowWidget(slotOf(0));
    ASSERT_NE(first, nullptr);
    first->grab_focus();
    ASSERT_TRUE(first->has_focus());
    auto focusedRow = [&]() -> std::optional<std::size_t> {
        for (std::size_t index : list.attachedRows()) {
            if (list.rowWidget(index)->has_focus()) {
                return slots[index].row;
            }
        }
        return std::nullopt;
    };
    // Down through 30 rows (well past the first screen), then up through 10.
    for (int i = 1; i <= 30; ++i) {
        g_signal_emit_by_name(window.gobj(), "move-focus", GTK_DIR_DOWN);
        uitest::settle();
        ASSERT_EQ(focusedRow(), std::optional<std::size_t>(i));
    }
    for (int i = 29; i >= 20; --i) {
        g_signal_emit_by_name(window.gobj(), "move-focus", GTK_DIR_UP);
        uitest::settle();
        ASSERT_EQ(focusedRow(), std::optional<std::size_t>(i));
    }
    // The focused row is in view.
    ASSERT_TRUE(uitest::runUntil([&] { return settled(list); }));
    Gtk::Widget& focused = *list.rowWidget(slotOf(20));
    const double top = focused.get_allocation().get_y() - adjustment->get_value();
    EXPECT_GE(top, 0);
    EXPECT_LE(top + focused.get_allocated_height(), adjustment->get_page_size());
    // Scrolled far away, the focused row stays (its widget keeps the focus).
    ASSERT_TRUE(scrollTo(list, 30000));
    EXPECT_EQ(list.rowWidget(slotOf(20)), &focused);
    EXPECT_TRUE(focused.has_focus());
}

TEST_F(ListViewUiTest, EmptyListsAndHostileTextsAreLaidOutSanely) {
    // No rows, built or handed in: only the padding, and nothing to scroll to or focus.
    for (LazyListView* empty :
         {generateListView(0, [](std::size_t) -> Gtk::Widget* { return nullptr; }),
          generateListView(std::vector<Gtk::Widget*>{}),
          generateListView(std::vector<Gtk::Widget*>{nullptr, nullptr})}) {
        show(*empty);
        EXPECT_EQ(empty->count(), 0u);
        empty->scrollToRow(5);
        uitest::settle();
        EXPECT_TRUE(empty->attachedRows().empty());
        EXPECT_LE(empty->get_vadjustment()->get_upper(), empty->get_allocated_height());
        holder.remove(*empty);
    }
    // Rows of 10,000 characters, emoji sequences and right-to-left text, scrolled through.
    const std::vector<std::string> titles = {
        std::string(10000, 'x'),
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 "
        "\U0001F3F3\uFE0F\u200D\U0001F308",
        "\u05e9\u05dc\u05d5\u05dd \u0639\u0627\u0644\u0645 \u202Eabc",
    };
    LazyListView& list =
        showSection(kRows, [&titles](std::size_t i) { return titles[i % titles.size()]; });
    for (double offset : {0.0, 12000.0, 1e9}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(scrollTo(list, offset));
        for (std::size_t index : list.attachedRows()) {
            Gtk::Widget& shown = *list.rowWidget(index);
            EXPECT_LE(shown.get_allocated_width(), 450);
            if (slots[index].kind == SectionSlot::Kind::row) {
                EXPECT_EQ(shown.get_allocated_height(), 72);
                EXPECT_EQ(titleOf(shown), titles[slots[index].row % titles.size()]);
            }
        }
    }
    uitest::settle();
    auto image = uitest::renderWidget(list, 0xFF000000);
    EXPECT_EQ(image->get_width(), list.get_allocated_width());
}

}  // namespace
}  // namespace vostrel::widgets
