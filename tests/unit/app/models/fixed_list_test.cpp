/*
 * Checks a bounded list that drops its oldest items once it is full, and pins down who shares its
 * storage. Copies made with copyWith and a vector handed to the constructor stay linked to the
 * list, while the vector returned by list() is detached.
 */
#include "app/models/fixed_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vostrel {
namespace {

TEST(FixedListTest, KeepsOnlyTheNewestItemsOldestFirst) {
    FixedList<int> list(3);
    for (int i = 1; i <= 4; ++i) {
        list.add(i);
    }
    EXPECT_EQ(list.list(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[2], 4);
    EXPECT_THROW((void)list[3], std::out_of_range);
}

TEST(FixedListTest, CopyWithSeesLaterAddsThroughEitherObject) {
    FixedList<int> original(3);
    for (int i = 1; i <= 4; ++i) {
        original.add(i);
    }
    // The copy keeps the maximum of 3 and the same storage, so an add through either object evicts
    // for both: 2,3,4 becomes 3,4,5 and then 4,5,6.
    FixedList<int> copy = original.copyWith();
    copy.add(5);
    EXPECT_EQ(original.list(), (std::vector<int>{3, 4, 5}));
    original.add(6);
    EXPECT_EQ(copy.list(), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(copy.sharesItemsWith(original));
    EXPECT_EQ(copy.maxLength(), 3u);

    copy.clear();
    EXPECT_TRUE(original.empty());
}

TEST(FixedListTest, ListPassedInIsTrimmedInPlaceAndShared) {
    auto items = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"a", "b", "c", "d", "e"});
    // With room for two, the constructor itself removes a, b and c from the caller's vector.
    FixedList<std::string> list(2, items);
    EXPECT_EQ(*items, (std::vector<std::string>{"d", "e"}));
    list.add("f");
    EXPECT_EQ(*items, (std::vector<std::string>{"e", "f"}));
}

TEST(FixedListTest, ListIsACopyThatLaterAddsDoNotChange) {
    FixedList<int> list(5);
    list.add(1);
    const std::vector<int> snapshot = list.list();
    list.add(2);
    EXPECT_EQ(snapshot, (std::vector<int>{1}));
}

TEST(FixedListTest, ZeroMaximumLengthHoldsNothing) {
    FixedList<int> list(0);
    list.add(1);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vostrel
