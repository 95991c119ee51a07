#pragma once
// The one name-table mechanism for enumerations, used by every layer: value names (text forms,
// error kinds, log levels), wire names (JSON and the core), positions, and the lookups every
// reader and writer uses, in place of a hand-written switch and its matching if-chain.
//
// An enumeration is an `enum class` whose values are numbered 0..N-1 in table order, plus one
// specialisation of `EnumTraits` that lists every value once, in that order:
//
//     enum class WorkMode { standard, smart, country };
//     template <>
//     struct EnumTraits<WorkMode> {
//         static constexpr std::string_view name = "WorkMode";
//         static constexpr std::array entries{
//             EnumEntry{WorkMode::standard, "standard"},   // wire name = value name
//             EnumEntry{WorkMode::smart, "smart"},
//             EnumEntry{WorkMode::country, "country"},
//         };
//     };
//     VOSTREL_CHECK_ENUM_TABLE(WorkMode);
//
// A different wire name is the third argument (`EnumEntry{DnsMode::fakeIp, "fakeIp", "fake-ip"}`);
// a numeric wire value is an integer third argument (`EnumEntry{ResultType::error, "error", -1}`),
// and then every entry of that table must be numeric. A third name that one format uses for the
// value (GroupType's profile types, "url-test") is a fourth argument after the wire name.
// VOSTREL_CHECK_ENUM_TABLE proves at compile time that entry i holds value i and that names and
// wire names are unique; the completeness test walks every value to its names and back.
//
// A table is specialised in namespace vostrel, beside the enumeration's header or, for an
// enumeration only one file names, in that file.
//
// Header only, no dependencies beyond the standard library. Tables are constant data: safe to
// read from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vostrel {

template <class E>
struct EnumEntry {
    E value;
    std::string_view name;
    std::string_view wire;
    std::int64_t number = 0;
    bool numeric = false;
    std::string_view alias{};

    constexpr EnumEntry(E v, std::string_view n) : value(v), name(n), wire(n) {}
    constexpr EnumEntry(E v, std::string_view n, std::string_view w) : value(v), name(n), wire(w) {}
    constexpr EnumEntry(E v, std::string_view n, std::string_view w, std::string_view a)
        : value(v), name(n), wire(w), alias(a) {}
    constexpr EnumEntry(E v, std::string_view n, int w)
        : value(v), name(n), wire(n), number(w), numeric(true) {}
};

// Specialised once per enumeration (see the header comment).
template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
    { EnumTraits<E>::name } -> std::convertible_to<std::string_view>;
    EnumTraits<E>::entries;
};

namespace enum_detail {

// Entry i holds value i, all wire values are of one kind, and no name, alias or wire value is
// listed twice.
template <class E, std::size_t N>
constexpr bool entriesAreWellFormed(const std::array<EnumEntry<E>, N>& entries) {
    bool numeric = !entries.empty() && entries[0].numeric;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (static_cast<std::size_t>(entries[i].value) != i)
            return false;
        if (entries[i].numeric != numeric)
            return false;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[i].name == entries[j].name)
                return false;
            if (!entries[i].alias.empty() && entries[i].alias == entries[j].alias)
                return false;
            if (numeric ? entries[i].number == entries[j].number
                        : entries[i].wire == entries[j].wire) {
                return false;
            }
        }
    }
    return true;
}

template <class E>
constexpr bool tableIsWellFormed() {
    return entriesAreWellFormed(EnumTraits<E>::entries);
}

}  // namespace enum_detail

#define VOSTREL_CHECK_ENUM_TABLE(E)                               \
    static_assert(::vostrel::enum_detail::tableIsWellFormed<E>(), \
                  #E ": entries must list values in declaration order, names unique")

// Whether the wire values of E are JSON numbers (only ResultType) rather than texts.
template <Enumeration E>
constexpr bool enumHasNumericWire() {
    return !EnumTraits<E>::entries.empty() && EnumTraits<E>::entries[0].numeric;
}

template <Enumeration E>
constexpr std::string_view enumTypeName() {
    return EnumTraits<E>::name;
}

template <Enumeration E>
constexpr std::size_t enumCount() {
    return EnumTraits<E>::entries.size();
}

template <Enumeration E>
constexpr const EnumEntry<E>& enumEntry(E value) {
    return EnumTraits<E>::entries[static_cast<std::size_t>(value)];
}

// All values in table order.
template <Enumeration E>
constexpr auto enumValues() {
    std::array<E, enumCount<E>()> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = EnumTraits<E>::entries[i].value;
    return values;
}

template <Enumeration E>
constexpr std::string_view enumName(E value) {
    return enumEntry(value).name;
}

// The name of `value`, or `otherwise` for a value outside the table (an integer cast to E).
template <Enumeration E>
constexpr std::string_view enumName(E value, std::string_view otherwise) {
    const auto at = static_cast<std::size_t>(value);
    return at < enumCount<E>() ? EnumTraits<E>::entries[at].name : otherwise;
}

// The text form: "WorkMode.standard".
template <Enumeration E>
std::string enumText(E value) {
    std::string out(EnumTraits<E>::name);
    out += '.';
    out += enumName(value);
    return out;
}

template <Enumeration E>
constexpr std::string_view enumWire(E value) {
    return enumEntry(value).wire;
}

template <Enumeration E>
constexpr std::int64_t enumWireNumber(E value) {
    return enumEntry(value).number;
}

template <Enumeration E>
constexpr std::optional<E> enumFromName(std::string_view name) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

// Exact comparison, case included.
template <Enumeration E>
constexpr std::optional<E> enumFromWire(std::string_view wire) {
    if constexpr (enumHasNumericWire<E>()) {
        return std::nullopt;
    } else {
        for (const auto& entry : EnumTraits<E>::entries) {
            if (entry.wire == wire)
                return entry.value;
        }
        return std::nullopt;
    }
}

// The third name of a table that has one (see EnumEntry).
template <Enumeration E>
constexpr std::string_view enumAlias(E value) {
    return enumEntry(value).alias;
}

template <Enumeration E>
constexpr std::optional<E> enumFromAlias(std::string_view alias) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (!entry.alias.empty() && entry.alias == alias)
            return entry.value;
    }
    return std::nullopt;
}

template <Enumeration E>
constexpr std::optional<E> enumFromWireNumber(std::int64_t number) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.numeric && entry.number == number)
            return entry.value;
    }
    return std::nullopt;
}

// The wire names in table order joined by ", " (the list the strict readers quote).
template <Enumeration E>
std::string enumWireList() {
    std::string out;
    bool first = true;
    for (const auto& entry : EnumTraits<E>::entries) {
        if (!first)
            out += ", ";
        first = false;
        if (entry.numeric) {
            out += std::to_string(entry.number);
        } else {
            out += entry.wire;
        }
    }
    return out;
}

}  // namespace vostrel
