/*
 * Checks the lookup from enum value to name and back on a small three-value enum whose traits are
 * specialised here. The lookups run as ordinary tests, while the rules for a well-formed table are
 * checked with static_assert, so breaking one of those stops the build and not the test run.
 */
#include "platform/common/enum_table.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

enum class Colour { red, green, blue };

}  // namespace

// A specialisation must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again after.
template <>
struct EnumTraits<Colour> {
    static constexpr std::string_view name = "Colour";
    static constexpr std::array entries{
        EnumEntry{Colour::red, "red"},
        EnumEntry{Colour::green, "green"},
        EnumEntry{Colour::blue, "blue"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(Colour);

namespace {

TEST(EnumTable, EveryValueMapsToItsNameAndBack) {
    for (const auto& entry : EnumTraits<Colour>::entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(enumName(entry.value), entry.name);
        EXPECT_EQ(enumFromName<Colour>(entry.name), entry.value);
    }
}

TEST(EnumTable, UnknownNameAndOutOfRangeValueFindNothing) {
    // Names match by exact case: "red" is in the table, "Red" is not.
    EXPECT_EQ(enumFromName<Colour>("Red"), std::nullopt);
    EXPECT_EQ(enumFromName<Colour>(""), std::nullopt);
    // The cast is well defined because a scoped enum has int beneath it; 7 matches no entry, so
    // the caller's fallback comes back.
    EXPECT_EQ(enumName(static_cast<Colour>(7), "unknown"), "unknown");
    EXPECT_EQ(enumName(Colour::blue, "unknown"), "blue");
}

TEST(EnumTable, WellFormednessRejectsGapsOrderAndRepeatedNames) {
    // Red is 0 and blue is 2, so the missing 1 is the gap.
    constexpr std::array gap{EnumEntry{Colour::red, "red"}, EnumEntry{Colour::blue, "blue"}};
    constexpr std::array swapped{EnumEntry{Colour::green, "green"}, EnumEntry{Colour::red, "red"}};
    constexpr std::array repeated{EnumEntry{Colour::red, "x"}, EnumEntry{Colour::green, "x"}};
    // The names differ here and only the third string repeats, which shows that it has to be
    // unique as well.
    constexpr std::array repeatedWire{EnumEntry{Colour::red, "red", "x"},
                                      EnumEntry{Colour::green, "green", "x"}};
    static_assert(!enum_detail::entriesAreWellFormed(gap));
    static_assert(!enum_detail::entriesAreWellFormed(swapped));
    static_assert(!enum_detail::entriesAreWellFormed(repeated));
    static_assert(!enum_detail::entriesAreWellFormed(repeatedWire));
    static_assert(enum_detail::entriesAreWellFormed(EnumTraits<Colour>::entries));
}

}  // namespace
}  // namespace vostrel
