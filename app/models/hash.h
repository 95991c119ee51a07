#pragma once
// Hash combining for the record hashes. Hashes are computed on request, never stored or sent, so
// the function only has to spread bits well and be consistent with the record equality.

#include <cstddef>
#include <cstdint>

namespace vostrel {

constexpr std::size_t hashMix(std::size_t x) {
    // splitmix64 finaliser.
    std::uint64_t z = static_cast<std::uint64_t>(x) + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

// Order-dependent: combining a then b differs from b then a.
constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return hashMix(seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

}  // namespace vostrel
