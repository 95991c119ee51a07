#pragma once
// The two checks every record type of the client goes through, as type-parameterised suites that
// each test file instantiates for its own group of records (so no one file compiles them all):
// a record with every field set is written and read back and equals the original, except
// transient fields (back at their default) and the fields whose written and read forms differ by
// design; and every field table follows the declaration order of its struct.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "app/models/core_reports.h"
#include "app/models/record.h"
#include "app/models/value_json.h"
#include "tests/support/models/record_samples.h"

namespace vostrel::testing {

// Fields that a write and read do not bring back by design.
template <class R>
struct Departures {
    static constexpr std::array<std::string_view, 0> fields{};
};
// The time of reading, never the written text.
template <>
struct Departures<Log> {
    static constexpr std::array<std::string_view, 1> fields{"dateTime"};
};
// Read from the core's capitalised usage keys, written with the lower-case ones.
template <>
struct Departures<ExternalProvider> {
    static constexpr std::array<std::string_view, 1> fields{"subscriptionInfo"};
};

template <class R>
bool departs(std::string_view name) {
    const auto& fields = Departures<R>::fields;
    return std::find(fields.begin(), fields.end(), name) != fields.end();
}

template <class R>
class RecordRoundTripTest : public ::testing::Test {};
TYPED_TEST_SUITE_P(RecordRoundTripTest);

TYPED_TEST_P(RecordRoundTripTest, WrittenThenReadBackEqualsTheOriginal) {
    using R = TypeParam;
    for (int seed : {0, 1}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        R original = sample<R>(seed);
        std::apply(
            [&](const auto&... f) {
                auto setTransient = [&](const auto& field) {
                    if (field.isTransient)
                        original.*field.member = sampleOtherThan(original.*field.member);
                };
                (setTransient(f), ...);
            },
            R::fields());
        const std::string text = original.toJsonText();
        EXPECT_EQ(text, dumpJson(original.toJson()));
        const R back = R::fromJson(Json::parse(text));
        const R defaults{};
        bool whole = true;
        std::apply(
            [&](const auto&... f) {
                auto check = [&](const auto& field) {
                    const auto& read = back.*field.member;
                    if (field.isTransient) {
                        whole = false;
                        EXPECT_TRUE(valueEquals(read, defaults.*field.member))
                            << field.name << " is transient and reads as its default, not "
                            << valueText(read);
                    } else if (departs<R>(field.name)) {
                        whole = false;
                    } else {
                        EXPECT_TRUE(valueEquals(read, original.*field.member))
                            << field.name << ": wrote " << valueText(original.*field.member)
                            << ", read " << valueText(read) << "\n"
                            << text;
                    }
                };
                (check(f), ...);
            },
            R::fields());
        if (whole) {
            EXPECT_EQ(back, original);
            EXPECT_EQ(back.hashCode(), original.hashCode());
        }
    }
}

REGISTER_TYPED_TEST_SUITE_P(RecordRoundTripTest, WrittenThenReadBackEqualsTheOriginal);

template <class R>
class RecordTableTest : public ::testing::Test {};
TYPED_TEST_SUITE_P(RecordTableTest);

// A table listed out of order would write keys, compare and print in the wrong order.
TYPED_TEST_P(RecordTableTest, FieldTableFollowsTheDeclarationOrder) {
    using R = TypeParam;
    const R record{};
    const char* previous = nullptr;
    std::string_view previousName;
    std::apply(
        [&](const auto&... f) {
            auto check = [&](const auto& field) {
                const char* at = reinterpret_cast<const char*>(&(record.*field.member));
                if (previous != nullptr) {
                    EXPECT_LT(previous, at) << field.name << " is listed after " << previousName
                                            << " but declared before it";
                }
                previous = at;
                previousName = field.name;
            };
            (check(f), ...);
        },
        R::fields());
    // The text form opens with the record's name and its first field.
    const std::string text = record.toString();
    const std::string opening =
        recordTextName<R>() + "(" + std::string(std::get<0>(R::fields()).name) + ": ";
    EXPECT_EQ(text.substr(0, opening.size()), opening);
}

REGISTER_TYPED_TEST_SUITE_P(RecordTableTest, FieldTableFollowsTheDeclarationOrder);

}  // namespace vostrel::testing
