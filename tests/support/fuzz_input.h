#pragma once
// Helpers the fuzz targets share: the input as text and split into the pieces a target feeds to
// several entry points.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between lines that hold only "---" (the seed files use them to give a
// target several inputs at once).
inline std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> out;
    constexpr std::string_view kSeparator = "\n---\n";
    for (;;) {
        const std::size_t at = text.find(kSeparator);
        if (at == std::string_view::npos) {
            out.push_back(text);
            return out;
        }
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + kSeparator.size());
    }
}

// A broken promise of the code under test: a finding like a crash.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace vostrel::fuzz
