// ListExt, IterableExt and MapExt.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/iterable.h"

namespace vostrel {
namespace {

// Pins down the edges of the collection helpers: which end a truncation cuts, how an uneven batch
// ends, when a separator appears and when a cache value is computed. Tables of rows drive the list
// tests, with range() giving both the batch input and the sequence expected after joining.
// collect() copies a separated view into a vector so that it can be compared.
std::vector<int> range(int n) {
    std::vector<int> items;
    for (int i = 0; i < n; ++i) {
        items.push_back(i);
    }
    return items;
}

TEST(ListExt, TruncateDropsFromTheFront) {
    struct Row {
        const char* name;
        std::vector<int> list;
        std::size_t n;
        std::vector<int> expected;
    };
    const std::vector<Row> rows = {
        {"longer", {1, 2, 3, 4, 5}, 2, {4, 5}},
        {"exactly n", {1, 2}, 2, {1, 2}},
        {"shorter", {1}, 3, {1}},
        {"to nothing", {1, 2}, 0, {}},
    };
    // Each row is copied because truncate() changes its list in place and the table is const.
    for (auto row : rows) {
        SCOPED_TRACE(row.name);
        // The last n elements stay: five elements cut to two leave {4, 5}. An n above the size
        // changes nothing, and zero empties the list.
        ListExt::truncate(row.list, row.n);
        EXPECT_EQ(row.list, row.expected);
    }
}

TEST(ListExt, BatchCutsConsecutiveHundreds) {
    struct Row {
        int size;
        std::vector<std::size_t> batchSizes;
    };
    const std::vector<Row> rows = {
        {0, {}}, {1, {1}}, {100, {100}}, {101, {100, 1}}, {250, {100, 100, 50}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // 250 elements give 100, 100 and 50. An empty list gives no batch at all, not one empty
        // batch.
        auto batches = ListExt::batch(range(row.size));
        std::vector<std::size_t> sizes;
        std::vector<int> joined;
        for (const auto& b : batches) {
            sizes.push_back(b.size());
            joined.insert(joined.end(), b.begin(), b.end());
        }
        EXPECT_EQ(sizes, row.batchSizes);
        // Sizes alone would miss a lost, repeated or reordered element.
        EXPECT_EQ(joined, range(row.size));
    }
}

std::vector<std::string> collect(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    auto view = IterableExt::separated(items, std::string("|"));
    for (const auto& item : view) {
        out.push_back(item);
    }
    return out;
}

TEST(IterableExt, SeparatedPutsTheSeparatorBetweenEachTwo) {
    EXPECT_EQ(collect({}), std::vector<std::string>{});
    EXPECT_EQ(collect({"a"}), (std::vector<std::string>{"a"}));
    EXPECT_EQ(collect({"a", "b", "c"}), (std::vector<std::string>{"a", "|", "b", "|", "c"}));
}

TEST(IterableExt, SeparatedIsLazyOverTheLiveRange) {
    std::vector<int> items = {1, 2};
    auto view = IterableExt::separated(items, 0);
    items.push_back(3);
    // The third element came after the view was made, so the view must ask the vector for its
    // bounds when it is iterated. Bounds taken earlier could dangle after push_back().
    std::vector<int> out(view.begin(), view.end());
    EXPECT_EQ(out, (std::vector<int>{1, 0, 2, 0, 3}));
}

TEST(MapExt, UpdateCacheValueComputesOnlyForAbsentOrNone) {
    std::map<std::string, std::optional<int>> cache = {{"none", std::nullopt}, {"set", 5}};
    int computed = 0;
    // The result tells whether the callback ran: its first run gives 10, its second 20.
    auto compute = [&computed] { return std::optional<int>(++computed * 10); };
    EXPECT_EQ(MapExt::updateCacheValue(cache, "absent", compute), 10);
    EXPECT_EQ(MapExt::updateCacheValue(cache, "none", compute), 20);
    EXPECT_EQ(MapExt::updateCacheValue(cache, "set", compute), 5);
    EXPECT_EQ(MapExt::updateCacheValue(cache, "absent", compute), 10);
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(cache.at("none"), 20);
}

TEST(MapExt, UpdateCacheValueTreatsANullPointerAsNone) {
    std::map<int, std::shared_ptr<const std::string>> cache = {{1, nullptr}};
    auto& value = MapExt::updateCacheValue(
        cache, 1, [] { return std::make_shared<const std::string>("built"); });
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "built");
    // Equal shared pointers hold the same address, so the built string was stored in the map and
    // not only returned.
    EXPECT_EQ(cache.at(1), value);
}

}  // namespace
}  // namespace vostrel
