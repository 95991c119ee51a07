#pragma once
// NameTable: the one list of names of a small enumeration, used both ways (value to name, name
// to value), in place of a hand-written switch and its matching if-chain.
//
// Values are numbered 0..N-1 and listed once each, in order; `isDense()` proves that at compile
// time and makes the name lookup an index:
//
//     enum class LogLevel { Debug, Info, Warning, Error, Silent };
//     inline constexpr NameTable<LogLevel, 5> kLogLevelNames{{{
//         {LogLevel::Debug, "debug"},
//         ...
//     }}};
//     static_assert(kLogLevelNames.isDense());
//     kLogLevelNames.name(LogLevel::Info);     // "info"
//     kLogLevelNames.find("error");            // LogLevel::Error, or nothing for an unknown name
//
// Header-only, no dependencies beyond the standard library; constant data, safe from any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vostrel {

template <class E>
struct NameEntry {
    E value;
    std::string_view name;
};

template <class E, std::size_t N>
struct NameTable {
    std::array<NameEntry<E>, N> entries;

    // Entry i holds value i and no name is listed twice.
    constexpr bool isDense() const {
        for (std::size_t i = 0; i < N; ++i) {
            if (static_cast<std::size_t>(entries[i].value) != i)
                return false;
            for (std::size_t j = i + 1; j < N; ++j) {
                if (entries[i].name == entries[j].name)
                    return false;
            }
        }
        return true;
    }

    // The name of `value`; `otherwise` for a value outside the table (a cast integer).
    constexpr std::string_view name(E value, std::string_view otherwise = {}) const {
        const auto at = static_cast<std::size_t>(value);
        return at < N ? entries[at].name : otherwise;
    }

    // The value named exactly `text`, or nothing.
    constexpr std::optional<E> find(std::string_view text) const {
        for (const auto& entry : entries) {
            if (entry.name == text)
                return entry.value;
        }
        return std::nullopt;
    }
};

}  // namespace vostrel
