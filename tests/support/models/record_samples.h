#pragma once
// Builds a record with every field set to a value other than its default, generically from the
// record's field table, so one typed test can write and read back every record type.
//
// SampleValue<T>::make(seed) gives a value of the kind; different seeds give different values.
// Enumeration values are chosen from the table, so they are always valid wire names.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/models/record.h"
#include "app/models/value_json.h"

namespace vostrel::testing {

template <class T>
struct SampleValue;

template <class T>
T sample(int seed) {
    return SampleValue<T>::make(seed);
}

template <>
struct SampleValue<std::string> {
    static std::string make(int seed) { return "text " + std::to_string(seed); }
};

template <>
struct SampleValue<std::int64_t> {
    static std::int64_t make(int seed) { return 1000 + seed; }
};

template <>
struct SampleValue<double> {
    static double make(int seed) { return seed + 0.25; }
};

template <>
struct SampleValue<bool> {
    // Alternates, and differs from a default of either value for some seed.
    static bool make(int seed) { return seed % 2 == 0; }
};

template <Enumeration E>
struct SampleValue<E> {
    static E make(int seed) {
        constexpr auto values = enumValues<E>();
        // Skip the first value, which is the usual default.
        return values[static_cast<std::size_t>(1 + seed) % values.size()];
    }
};

template <>
struct SampleValue<DateTime> {
    static DateTime make(int seed) {
        return DateTime::fromComponents(seed % 2 == 1, 2024, 5, 1 + seed % 20, 12, 30, 0, 250, 417);
    }
};

template <>
struct SampleValue<Duration> {
    static Duration make(int seed) { return Duration(86400000000LL + seed); }
};

template <>
struct SampleValue<AnyValue> {
    static AnyValue make(int seed) {
        Json value = Json::object();
        value["seed"] = seed;
        value["list"] = Json::array({1.5, "t", nullptr, true});
        return AnyValue(std::move(value));
    }
};

template <>
struct SampleValue<Number> {
    static Number make(int seed) { return Number(seed + 0.5); }
};

template <class T>
struct SampleValue<std::optional<T>> {
    static std::optional<T> make(int seed) { return sample<T>(seed); }
};

template <class T>
struct SampleValue<List<T>> {
    static List<T> make(int seed) { return List<T>{sample<T>(seed + 1), sample<T>(seed + 2)}; }
};

template <class T>
struct SampleValue<Set<T>> {
    static Set<T> make(int seed) { return Set<T>{sample<T>(seed + 1), sample<T>(seed + 2)}; }
};

template <class K, class V>
struct SampleValue<Map<K, V>> {
    static Map<K, V> make(int seed) {
        return Map<K, V>{{sample<K>(seed + 1), sample<V>(seed + 1)},
                         {sample<K>(seed + 2), sample<V>(seed + 2)}};
    }
};

// Transient fields stay at their defaults: they are not brought back by a read, so a nested
// record with one set could never compare equal after a round trip.
template <Record R>
struct SampleValue<R> {
    static R make(int seed) {
        R record{};
        int next = seed;
        std::apply(
            [&](const auto&... f) {
                auto set = [&](const auto& field) {
                    using T = typename std::decay_t<decltype(field)>::Type;
                    ++next;
                    if (!field.isTransient)
                        record.*field.member = SampleValue<T>::make(next);
                };
                (set(f), ...);
            },
            R::fields());
        return record;
    }
};

// A sample of the kind that differs from `current`.
template <class T>
T sampleOtherThan(const T& current) {
    for (int seed = 0;; ++seed) {
        T value = sample<T>(seed);
        if (!valueEquals(value, current))
            return value;
    }
}

template <Record R>
struct SampleValue<std::shared_ptr<const R>> {
    static std::shared_ptr<const R> make(int seed) {
        return std::make_shared<const R>(sample<R>(seed));
    }
};

}  // namespace vostrel::testing

namespace vostrel {

// Test failures show records in their text form.
template <Record R>
void PrintTo(const R& record, std::ostream* out) {
    *out << record.toString();
}

}  // namespace vostrel
