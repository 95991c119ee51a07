// What list rows decide (radio un-toggling, the selected option, the scroll to it, the section
// layout) and the editing steps of the list and map editors.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/kit_texts.h"
#include "app/widgets/list_model.h"

namespace vostrel::widgets {
namespace {

using Strings = std::vector<std::string>;

// Pressing the option that is already selected yields std::nullopt, which clears the choice; with
// no selection, or another one, the pressed value comes back. The template argument is spelled out
// because neither a string literal nor std::nullopt has the type std::string to deduce it from.
TEST(RadioPressValue, PicksItsValueOrClearsTheSelectedOne) {
    EXPECT_EQ(radioPressValue<std::string>("a", std::nullopt), std::optional<std::string>("a"));
    EXPECT_EQ(radioPressValue<std::string>("a", std::string("b")), std::optional<std::string>("a"));
    EXPECT_EQ(radioPressValue<std::string>("a", std::string("a")), std::nullopt);
}

TEST(SelectedOptionIndex, FindsTheFirstEqualOption) {
    // The 5 stands at indexes 1 and 2, so the expected 1 proves that the first match wins.
    const std::vector<int> options = {3, 5, 5, 9};
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(5)), std::optional<std::size_t>(1));
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(9)), std::optional<std::size_t>(3));
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>(4)), std::nullopt);
    // No selection gives std::nullopt just like a value that isn't among the options, so a caller
    // must not read the result as index 0.
    EXPECT_EQ(selectedOptionIndex(options, std::optional<int>()), std::nullopt);
    EXPECT_EQ(selectedOptionIndex(std::vector<int>{}, std::optional<int>(1)), std::nullopt);
}

TEST(ScrollOffsetToShow, PutsTheRowOnTopAsFarAsTheContentScrolls) {
    struct Row {
        const char* name;
        double rowTop, content, viewport, expected;
    };
    // The offset is the row's top held between 0 and content minus viewport. For the last rows
    // that limit is 2000 - 500 = 1500, below the wanted 1900. With content 300 in a viewport of
    // 500 the limit would be -200, so the offset stays 0. NaN also has to end as 0.
    const Row rows[] = {
        {"middle row", 480, 2000, 500, 480},
        {"last rows stop at the end", 1900, 2000, 500, 1500},
        {"content shorter than the view", 100, 300, 500, 0},
        {"negative row top", -20, 2000, 500, 0},
        {"NaN", std::nan(""), 2000, 500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // NaN never compares equal here, so the NaN row passes only if a real 0 comes back.
        EXPECT_DOUBLE_EQ(scrollOffsetToShow(row.rowTop, row.content, row.viewport), row.expected);
    }
}

TEST(SectionLayout, HeaderOnlyWithRowsAndTitleDividersBetweenRows) {
    using K = SectionSlot::Kind;
    // A title alone makes no header: without rows the whole section is empty.
    EXPECT_TRUE(sectionLayout(0, std::string("Title")).empty());
    EXPECT_EQ(sectionLayout(1, std::nullopt), (std::vector<SectionSlot>{{K::row, 0}}));
    // Only row slots carry a meaningful index; the header and the dividers keep 0, which the
    // comparison checks too. Three rows give 1 header + 3 rows + 2 dividers = 6 slots, with no
    // divider after the header or the last row.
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
    // The target is a gap counted before the item is taken out, so it may equal the size. Moving 0
    // to 3 removes "a", the gap shifts to 2, and "a" lands last. For item 1, gaps 1 and 2 both
    // mean its present place. An index out of range leaves the list as it was.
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

TEST(ListEditing, AddsEditsDeletesAndChecksUniqueness) {
    // The second "a" shows that editing and deleting touch only the first match.
    const Strings items = {"a", "b", "a"};
    EXPECT_EQ(listWithAdded(items, "c"), (Strings{"a", "b", "a", "c"}));
    EXPECT_EQ(listWithEdited(items, "a", "z"), (Strings{"z", "b", "a"}));
    // A missing item is not appended by an edit; the list comes back unchanged.
    EXPECT_EQ(listWithEdited(items, "q", "z"), items);
    EXPECT_EQ(listWithDeleted(items, "a"), (Strings{"b", "a"}));
    EXPECT_EQ(listWithDeleted(items, "q"), items);
    // The last argument is the item being edited, or std::nullopt when adding. A value already in
    // the list is accepted only if it equals that item.
    EXPECT_FALSE(listAccepts(items, "b", std::nullopt));
    EXPECT_TRUE(listAccepts(items, "b", std::string("b")));  // editing it unchanged
    EXPECT_FALSE(listAccepts(items, "b", std::string("a")));
    EXPECT_TRUE(listAccepts(items, "c", std::nullopt));
}

TEST(MapEditing, KeepsPlacesAndOneEntryPerKey) {
    const MapEntries entries = {{"k1", "v1"}, {"k2", "v2"}, {"k3", "v3"}};
    EXPECT_EQ(mapWithAdded(entries, {"k4", "v4"}).back(),
              (std::pair<std::string, std::string>{"k4", "v4"}));
    // A new key keeps the entry's place.
    EXPECT_EQ(mapWithEdited(entries, "k2", {"renamed", "x"}),
              (MapEntries{{"k1", "v1"}, {"renamed", "x"}, {"k3", "v3"}}));
    // Deleting needs key and value to match.
    EXPECT_EQ(mapWithDeleted(entries, {"k2", "other"}), entries);
    EXPECT_EQ(mapWithDeleted(entries, {"k2", "v2"}), (MapEntries{{"k1", "v1"}, {"k3", "v3"}}));
    // Renaming k2 to k3 is refused because another entry holds k3, while k2 may keep its own key.
    EXPECT_FALSE(mapAcceptsKey(entries, "k3", std::string("k2")));
    EXPECT_TRUE(mapAcceptsKey(entries, "k2", std::string("k2")));
    EXPECT_TRUE(mapAcceptsKey(entries, "k9", std::nullopt));
    // A duplicate key collapses into the first place with the later value.
    EXPECT_EQ(mapFromEntries({{"a", "1"}, {"b", "2"}, {"a", "3"}}),
              (MapEntries{{"a", "3"}, {"b", "2"}}));
    // The same move rule applies to key and value pairs: target 3 is the gap after the last entry.
    EXPECT_EQ(reorderedItems(entries, 0, 3),
              (MapEntries{{"k2", "v2"}, {"k3", "v3"}, {"k1", "v1"}}));
}

TEST(KitTexts, EnglishUntilInstalledAndEmptyOnesFallBack) {
    // The tips are built around the label passed in. These English texts hold only while no others
    // are installed, so this must run before setKitTexts.
    EXPECT_EQ(kitTexts().emptyTip(kitTexts().value()), "Value cannot be empty");
    EXPECT_EQ(kitTexts().existsTip(kitTexts().key()), "Current Key already exists");
    // Only submit is replaced; reset is left alone and must still read "Reset".
    KitTexts own;
    own.submit = [] { return std::string("Senden"); };
    setKitTexts(own);
    EXPECT_EQ(kitTexts().submit(), "Senden");
    EXPECT_EQ(kitTexts().reset(), "Reset");
    // Installed texts outlive the object and the test, so the defaults are put back; otherwise
    // later tests in the same process would see "Senden".
    setKitTexts({});
    EXPECT_EQ(kitTexts().submit(), "Submit");
}

}  // namespace
}  // namespace vostrel::widgets
