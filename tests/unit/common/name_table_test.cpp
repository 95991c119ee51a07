/*
 * Checks a constexpr table that maps enum values to names and back, and the density check that
 * guards its layout. Density is tested at compile time, so a violation stops the build.
 */
#include "platform/common/name_table.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

enum class Colour { red, green, blue };
constexpr NameTable<Colour, 3> kColourNames{{{
    {Colour::red, "red"},
    {Colour::green, "green"},
    {Colour::blue, "blue"},
}}};
// Dense means that entry i holds the value i and that no name occurs twice.
static_assert(kColourNames.isDense());

TEST(NameTable, EveryValueMapsToItsNameAndBack) {
    for (const auto& entry : kColourNames.entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(kColourNames.name(entry.value), entry.name);
        EXPECT_EQ(kColourNames.find(entry.name), entry.value);
    }
}

TEST(NameTable, UnknownNameAndOutOfRangeValueFindNothing) {
    EXPECT_EQ(kColourNames.find("Red"), std::nullopt);
    EXPECT_EQ(kColourNames.find(""), std::nullopt);
    // 7 lies beyond the three entries, so the given fallback comes back.
    EXPECT_EQ(kColourNames.name(static_cast<Colour>(7), "unknown"), "unknown");
}

TEST(NameTable, DensityRejectsGapsOrderAndRepeatedNames) {
    // Blue is 2 but sits at index 1.
    constexpr NameTable<Colour, 2> gap{{{{Colour::red, "red"}, {Colour::blue, "blue"}}}};
    constexpr NameTable<Colour, 2> swapped{{{{Colour::green, "green"}, {Colour::red, "red"}}}};
    constexpr NameTable<Colour, 2> repeated{{{{Colour::red, "x"}, {Colour::green, "x"}}}};
    static_assert(!gap.isDense());
    static_assert(!swapped.isDense());
    static_assert(!repeated.isDense());
}

}  // namespace
}  // namespace vostrel
