// What list rows decide (radio un-toggling, the selected option, the scroll to it, the section
// layout) and the editing steps of the list and map editors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/kit_texts.h"
#include "app/widgets/list_model.h"

namespace vostrel::widgets {
namespace {

using Strings = std::vector<std::string>;

// The second argument is the current selection. Pressing the value that is already selected gives
// an empty result, which clears the choice.
TEST(RadioPressValue, PicksItsValueOrClearsTheSelectedOne) {
    EXPECT_EQ(radioPressValue<std::string>("a", std::nullopt), std::optional<std::string>("a"));
    EXPECT_EQ(radioPressValue<std::string>("a", std::string("b")), std::optional<std::string>("a"));
    EXPECT_EQ(radioPressValue<std::string>("a", std::string("a")), std::nullopt);
}

TEST(SelectedOptionIndex, FindsTheFirstEqualOption) {
    const std::vector<int> options = {3, 5, 5, 9};
    // The value 5 stands at indexes 1 and 2, and the first of them wins.
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(5)), std::optional<std::size_t>(1));
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(9)), std::optional<std::size_t>(3));
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(4)), std::nullopt);
    // An empty selection finds nothing, and neither does a search in an empty list; the result is
    // an empty optional and not an index that could be mistaken for a row.
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>()), std::nullopt);
    EXPECT_EQ(selectedOptionIndex(std::vector<int>{}, std::optional<int>(1)), std::nullopt);
}

TEST(ScrollOffsetToShow, PutsTheRowOnTopAsFarAsTheContentScrolls) {
    struct Row {
        const char* name;
        double rowTop, content, viewport, expected;
    };
    // The offset is the row's top limited to 0..content - viewport, with that upper end at least
    // 0. For a top of 1900 the limit is 2000 - 500 = 1500; for a content of 300 it is 0. NaN would
    // pass through plain comparisons, so it gets a row of its own.
    const Row rows[] = {
        {"middle row", 480, 2000, 500, 480},
        {"last rows stop at the end", 1900, 2000, 500, 1500},
        {"content shorter than the view", 100, 300, 500, 0},
        {"negative row top", -20, 2000, 500, 0},
        {"NaN", std::nan(""), 2000, 500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(scrollOffsetToShow(row.rowTop, row.content, row.viewport), row.expected);
    }
}

// A section as a long list shows it: a header of unknown height, then rows of 72 with
// dividers of height 0 between them.
ListExtents sectionExtents(std::size_t rows) {
    // With a title, n rows give one header, n rows and n - 1 dividers, 2n slots in all.
    const std::vector<SectionSlot> slots = sectionLayout(rows, std::string("Settings"));
    ListExtents extents(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The header is skipped on purpose: it keeps its estimated height, as a row does that has
        // not been measured yet.
        if (slots[i].kind != SectionSlot::Kind::header) {
            extents.setHeight(i, slots[i].kind == SectionSlot::Kind::row ? 72 : 0);
        }
    }
    return extents;
}

TEST(ListExtents, EstimatesUnknownRowsAndMovesTheRowsBelowASetHeight) {
    // All four rows start at the estimate of 50, so the list is 200 high before a single one is
    // measured.
    ListExtents extents(4, 50);
    EXPECT_DOUBLE_EQ(extents.extent(), 200);
    EXPECT_FALSE(extents.known(1));
    // The return value says whether something changed. Setting 80 instead of 50 moves the rows
    // below by 30, so row 2 goes from 100 to 130.
    EXPECT_TRUE(extents.setHeight(1, 80));
    EXPECT_TRUE(extents.known(1));
    EXPECT_DOUBLE_EQ(extents.rowTop(1), 50);
    EXPECT_DOUBLE_EQ(extents.rowTop(2), 130);
    EXPECT_DOUBLE_EQ(extents.extent(), 230);
    // The same height again changes nothing; the first row changing moves all below it.
    EXPECT_FALSE(extents.setHeight(1, 80));
    EXPECT_TRUE(extents.setHeight(0, 10));
    // Rows 0 to 2 now measure 10, 80 and 50, which puts the top of row 3 at 140.
    EXPECT_DOUBLE_EQ(extents.rowTop(3), 140);
    // An index past the end gives the end of the list, 190, instead of reading outside it.
    EXPECT_DOUBLE_EQ(extents.rowTop(99), 190);
    // Bad heights count as nothing; rows past the end are ignored.
    for (double bad : {-5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        extents.setHeight(2, bad);
        EXPECT_DOUBLE_EQ(extents.height(2), 0);
    }
    EXPECT_FALSE(extents.setHeight(4, 100));
    // Row 2 now counts as 0, so 10 + 80 + 0 + 50 = 140 remains. The rejected height for row 4 has
    // added nothing.
    EXPECT_DOUBLE_EQ(extents.extent(), 140);
}

TEST(ListExtents, FindsTheRowsInAndNearTheViewport) {
    // Header 56 (estimated), then row i of the section at 56 + 72 i.
    const ListExtents section = sectionExtents(500);
    // 500 rows, 499 dividers and one header make 1000 slots.
    ASSERT_EQ(section.count(), 1000u);
    EXPECT_DOUBLE_EQ(section.extent(), 56 + 500 * 72);
    const ListExtents big(10000, 72);
    using Range = ListExtents::Range;
    struct Case {
        const char* name;
        // This member is a reference, and the last case binds a temporary to it. That works
        // because brace initialisation of an aggregate keeps the temporary alive as long as the
        // array.
        const ListExtents& extents;
        double offset, viewport, margin;
        Range expected;
    };
    // A range includes its first row and excludes its last. Offset 36000 is the top of row 500;
    // the view holds 10 rows and the margin adds 5 on each side, giving 495 to 515. One pixel
    // further the view ends inside row 510, so the range ends at 511. In the section, slot 2 is
    // the divider at 128 with no height, and slot 3 is the row that starts there.
    const Case cases[] = {
        {"first screen", big, 0, 720, 0, {0, 10}},
        {"first screen with a margin below", big, 0, 720, 360, {0, 15}},
        {"deep, edges exactly on row boundaries", big, 36000, 720, 360, {495, 515}},
        {"a pixel into a row takes it", big, 36001, 720, 0, {500, 511}},
        {"the end", big, 719280, 720, 360, {9985, 10000}},
        {"past the end gives the last row", big, 1e9, 720, 0, {9999, 10000}},
        {"negative and NaN offsets are the top", big, std::nan(""), 144, 0, {0, 2}},
        {"no viewport, no margin: nothing", big, 100, 0, 0, {}},
        // A divider (height 0) on the top edge is not shown; the row under it is.
        {"section after the header", section, 56, 144, 0, {1, 4}},
        {"section, a divider's edge", section, 56 + 72, 72, 0, {3, 4}},
        {"empty list", ListExtents(), 0, 720, 360, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range got = c.extents.rowsIn(c.offset, c.viewport, c.margin);
        EXPECT_EQ(got.first, c.expected.first);
        EXPECT_EQ(got.last, c.expected.last);
    }
    // The divider and the row below it share the top 128, and the slot with a height is the one
    // found. Half a pixel higher still belongs to slot 1.
    EXPECT_EQ(section.rowAt(56 + 72), 3u);
    EXPECT_EQ(section.rowAt(56 + 71.5), 1u);
    // An empty list also answers 0, although it has no row 0, so a caller has to check the count
    // before using the index.
    EXPECT_EQ(ListExtents().rowAt(10), 0u);
}

TEST(ListExtents, ScrollsARowToTheTopOrJustIntoView) {
    const ListExtents extents(100, 50);  // 5000 high
    struct Case {
        const char* name;
        std::size_t row;
        double offset, expectedTop, expectedReveal;
    };
    // Row 30 spans 1500 to 1550. To the top means 1500, while just into view means 1550 - 500 =
    // 1050. Row 95 cannot reach the top because the list scrolls no further than 5000 - 500 =
    // 4500, but its bottom edge at 4800 needs only 4300.
    const Case cases[] = {
        // Viewport 500: rows 0 to 9 are visible at offset 0.
        {"visible row stays put", 5, 0, 250, 0},
        {"row below comes up to the bottom edge", 30, 0, 1500, 1050},
        {"row above comes down to the top edge", 10, 2000, 500, 500},
        {"last rows stop at the end", 95, 0, 4500, 4300},
        {"a row past the end is the end", 500, 0, 4500, 4500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(extents.topAlignedOffset(c.row, 500), c.expectedTop);
        EXPECT_DOUBLE_EQ(extents.revealOffset(c.row, c.offset, 500), c.expectedReveal);
    }
    // A row higher than the viewport is shown from its top.
    ListExtents tall(3, 50);
    // The row now spans 50 to 950. Lining up its bottom edge would give 450 and hide its
    // beginning, so its top decides.
    tall.setHeight(1, 900);
    EXPECT_DOUBLE_EQ(tall.revealOffset(1, 0, 500), 50);
    EXPECT_DOUBLE_EQ(tall.maxOffset(500), 500);
    // Two rows of 50 are lower than the viewport, and the largest offset is then 0 and not -400.
    EXPECT_DOUBLE_EQ(ListExtents(2, 50).maxOffset(500), 0);
}

TEST(SectionLayout, HeaderOnlyWithRowsAndTitleDividersBetweenRows) {
    using K = SectionSlot::Kind;
    // A title alone does not make a section: without rows there is no header either.
    EXPECT_TRUE(sectionLayout(0, std::string("Title")).empty());
    EXPECT_EQ(sectionLayout(1, std::nullopt), (std::vector<SectionSlot>{{K::row, 0}}));
    // Only rows carry a counting index; headers and dividers have 0 there. No divider follows the
    // last row.
    EXPECT_EQ(sectionLayout(3, std::string("Title")), (std::vector<SectionSlot>{{K::header, 0},
                                                                                {K::row, 0},
                                                                                {K::divider, 0},
                                                                                {K::row, 1},
                                                                                {K::divider, 0},
                                                                                {K::row, 2}}));
}

TEST(ReorderedItems, MovesByTheReorderableListsConvention) {
    struct Row {
        const char* name;
        std::size_t from, to;
        Strings expected;
    };
    // The target counts places in the list as it is before the item is taken out. So 3 means the
    // end of three items, and both 1 and 2 leave item 1 where it is. A target may equal the size;
    // beyond that, or with a bad source, the list comes back unchanged.
    const Row rows[] = {
        {"first to the end", 0, 3, {"b", "c", "a"}},  {"last to the start", 2, 0, {"c", "a", "b"}},
        {"onto itself", 1, 1, {"a", "b", "c"}},       {"just below itself", 1, 2, {"a", "b", "c"}},
        {"from out of range", 7, 0, {"a", "b", "c"}}, {"to out of range", 0, 9, {"a", "b", "c"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reorderedItems(Strings{"a", "b", "c"}, row.from, row.to), row.expected);
    }
}

// Rows of 40, 100, 60 and 40 (tops 0, 40, 140, 200) and a 64 high room row after them that no
// lifted row may pass.
ListExtents carriedRows() {
    ListExtents rows(5);
    const double heights[] = {40, 100, 60, 40, 64};
    for (std::size_t i = 0; i < 5; ++i) {
        rows.setHeight(i, heights[i]);
    }
    return rows;
}

// The top of the lifted row is compared with the middles of the others, laid out as if the lifted
// row were gone. Without the first row they stand at 0..100, 100..160 and 160..200, with middles
// at 50, 130 and 180. A top of exactly 130 has not yet passed the third row, and 131 has.
TEST(ReorderDrag, TheGapFollowsTheLiftedTopPastTheMiddlesOfTheOtherRows) {
    const ListExtents rows = carriedRows();
    struct Row {
        const char* name;
        std::size_t from;
        double top;
        std::size_t gap;
    };
    const Row cases[] = {
        {"the first, not moved", 0, 0, 0},
        // Without the first row the second stands at 0..100: its middle is at 50.
        {"the first, short of the second's middle", 0, 49, 0},
        {"the first, past the second's middle", 0, 51, 1},
        {"the first, at the third's middle", 0, 130, 1},
        {"the first, past the third's middle", 0, 131, 2},
        {"the first, far below: last, never past the room", 0, 10'000, 3},
        {"the last, not moved", 3, 200, 3},
        {"the last, short of the third's middle", 3, 171, 3},
        {"the last, above the third's middle", 3, 169, 2},
        {"the last, above the second's middle", 3, 89, 1},
        {"the last, far above", 3, -500, 0},
        {"a middle row, held in place", 1, 40, 1},
        {"a middle row, nudged up above the first's middle", 1, 19, 0},
        {"not a finite place: it stays", 2, std::numeric_limits<double>::quiet_NaN(), 2},
        {"from out of range", 9, 100, 0},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        // The count of 4 leaves out the fifth row, the room, so the gap can be 3 at most. A lifted
        // row that is out of range gives 0.
        EXPECT_EQ(reorderGap(rows, 4, row.from, row.top), row.gap);
    }
}

// For every lifted row and every gap, the other rows moved aside and the gap stand exactly where
// the dropped list lays them out, and the drop hands reorderedItems the move that gives that list.
TEST(ReorderDrag, DisplacedRowsAndTheDropAgreeWithTheReorderedList) {
    const ListExtents rows = carriedRows();
    // Both loops together cover all 16 pairs of lifted row and gap, including the four where the
    // row goes back to its own place.
    for (std::size_t from = 0; from < 4; ++from) {
        for (std::size_t gap = 0; gap < 4; ++gap) {
            SCOPED_TRACE("from " + std::to_string(from) + " gap " + std::to_string(gap));
            // The gap counts places among the list without the lifted row, while reorderedItems
            // counts them with it. Moving row 0 into gap 2 therefore needs the target 3.
            const std::vector<std::size_t> order = reorderedItems(
                std::vector<std::size_t>{0, 1, 2, 3}, from, reorderTarget(from, gap));
            ASSERT_EQ(order[gap], from);
            double top = 0;
            for (std::size_t place = 0; place < order.size(); ++place) {
                const std::size_t row = order[place];
                if (row != from) {
                    // For row 0 in gap 2, rows 1 and 2 move up by its height of 40, from 40 and
                    // 140 to 0 and 100, and row 3 stays at 200. The heights are whole numbers, so
                    // the sums are exact and can be compared with EXPECT_EQ.
                    EXPECT_EQ(
                        rows.rowTop(row) + reorderDisplacement(row, from, gap, rows.height(from)),
                        top)
                        << "row " << row;
                } else {
                    EXPECT_EQ(reorderDisplacement(row, from, gap, rows.height(from)), 0);
                }
                top += rows.height(row);
            }
        }
    }
    // A lifted height that is not a number gives no displacement, so NaN does not get into the
    // positions of the other rows.
    EXPECT_EQ(reorderDisplacement(1, 0, 2, std::numeric_limits<double>::quiet_NaN()), 0);
}

// The items hold "a" twice on purpose: editing and deleting touch the first match only, and a
// value that is not found leaves the list as it was.
TEST(ListEditing, AddsEditsDeletesAndChecksUniqueness) {
    const Strings items = {"a", "b", "a"};
    EXPECT_EQ(listWithAdded(items, "c"), (Strings{"a", "b", "a", "c"}));
    EXPECT_EQ(listWithEdited(items, "a", "z"), (Strings{"z", "b", "a"}));
    EXPECT_EQ(listWithEdited(items, "q", "z"), items);
    EXPECT_EQ(listWithDeleted(items, "a"), (Strings{"b", "a"}));
    EXPECT_EQ(listWithDeleted(items, "q"), items);
    // The last argument is the value being edited, empty when adding. A value already in the list
    // is refused unless it is the edited one itself.
    EXPECT_FALSE(listAccepts(items, "b", std::nullopt));
    EXPECT_TRUE(listAccepts(items, "b", std::string("b")));  // editing it unchanged
    EXPECT_FALSE(listAccepts(items, "b", std::string("a")));
    EXPECT_TRUE(listAccepts(items, "c", std::nullopt));
}

TEST(MapEditing, KeepsPlacesAndOneEntryPerKey) {
    // The entries are pairs in a fixed order and not a sorted map, so the position of each one is
    // part of what is checked.
    const MapEntries entries = {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}};
    EXPECT_EQ(mapWithAdded(entries, {"k4", "v4"}).back(),
              (std::pair<std::string, std::string>{"k4", "v4"}));
    // A new key keeps the entry's place.
    EXPECT_EQ(mapWithEdited(entries, "k2", {"renamed", "x"}),
              (MapEntries{{"k1", "v1"}, {"renamed", "x"}, {"k3", "v3"}}));
    // Deleting needs key and value to match.
    EXPECT_EQ(mapWithDeleted(entries, {"k2", "other"}), entries);
    EXPECT_EQ(mapWithDeleted(entries, {"k2", "v2"}), (MapEntries{{"k1", "v1"}, {"k3", "v3"}}));
    // While k2 is edited, k3 belongs to another entry and is refused; keeping k2 is allowed.
    EXPECT_FALSE(mapAcceptsKey(entries, "k3", std::string("k2")));
    EXPECT_TRUE(mapAcceptsKey(entries, "k2", std::string("k2")));
    EXPECT_TRUE(mapAcceptsKey(entries, "k9", std::nullopt));
    // A duplicate key collapses into the first place with the later value.
    EXPECT_EQ(mapFromEntries({{"a", "1"}, {"b", "2"}, {"a", "3"}}),
              (MapEntries{{"a", "3"}, {"b", "2"}}));
    // A map is reordered by the same function as a plain list, with 3 standing for the end.
    EXPECT_EQ(reorderedItems(entries, 0, 3),
              (MapEntries{{"k2", "v2"}, {"k3", "v3"}, {"k1", "v1"}}));
}

TEST(KitTexts, EnglishUntilInstalledAndEmptyOnesFallBack) {
    // The tips are built from another text passed in, so the word for value or key appears inside
    // the sentence.
    EXPECT_EQ(kitTexts().emptyTip(kitTexts().value()), "Value cannot be empty");
    EXPECT_EQ(kitTexts().existsTip(kitTexts().key()), "Current Key already exists");
    KitTexts own;
    own.submit = [] { return std::string("Senden"); };
    setKitTexts(own);
    EXPECT_EQ(kitTexts().submit(), "Senden");
    // Only submit was installed; a text left empty falls back to English one by one and not as a
    // whole set.
    EXPECT_EQ(kitTexts().reset(), "Reset");
    // The installed texts outlive this test, so they are put back for tests that run later in the
    // same process.
    setKitTexts({});
    EXPECT_EQ(kitTexts().submit(), "Submit");
}

TEST(KitTexts, TheTextsChangedNoticeReachesTheListenersPresentWhenItStarts) {
    std::vector<std::string> heard;
    auto first = onTextsChanged([&] { heard.push_back("first"); });
    // Both handles must exist before the second listener is made, because it captures them by
    // reference. They stay empty until something is assigned.
    TextsChangedSubscription added;
    bool adding = true;
    TextsChangedSubscription third;
    // The second listener removes the third and adds a fourth while the notice runs: the third
    // is not told, the fourth only from the next notice on.
    auto second = onTextsChanged([&] {
        heard.push_back("second");
        third.close();
        // Without this flag each later notice would subscribe again and replace the handle held in
        // added.
        if (adding) {
            adding = false;
            added = onTextsChanged([&] { heard.push_back("added"); });
        }
    });
    // The third subscribes after the second, so the second has already closed it by the time its
    // turn comes.
    third = onTextsChanged([&] { heard.push_back("third"); });
    notifyTextsChanged();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    heard.clear();
    {
        // A handle that goes removes its listener; a moved-from one removes nothing.
        TextsChangedSubscription moved = std::move(first);
        // By now the third is gone and the added one is in place, after the two older listeners.
        notifyTextsChanged();
        EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "added"}));
    }
    heard.clear();
    // The subscription went to the moved handle, which removed the listener at the end of its
    // block. Closing the empty handle left here must not take away somebody else's.
    first.close();
    notifyTextsChanged();
    EXPECT_EQ(heard, (std::vector<std::string>{"second", "added"}));

    // A listener may remove itself while it runs.
    heard.clear();
    // The listener is created before its handle exists, so it holds a shared pointer through which
    // it can reach the handle once that has been assigned.
    auto once = std::make_shared<TextsChangedSubscription>();
    *once = onTextsChanged([&heard, once] {
        heard.push_back("once");
        once->close();
    });
    // The other two listeners are closed first, so the list holds entries from the last one alone.
    // It is heard once in two notices because it was gone by the second.
    second.close();
    added.close();
    notifyTextsChanged();
    notifyTextsChanged();
    EXPECT_EQ(heard, (std::vector<std::string>{"once"}));
    once.reset();
}

}  // namespace
}  // namespace vostrel::widgets
