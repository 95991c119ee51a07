#pragma once
// The one nesting limit for every JSON and YAML text read from outside the process or from disk:
// at most kMaxNestingDepth levels of arrays and objects (or sequences and mappings). A deeper
// document is refused as malformed, because writing, comparing or walking it again would recurse
// once per level. The YAML reader (libfyaml) refuses the 64th level on its own; the JSON readers
// check `jsonWithinLimits` before they parse. No real configuration, reply or stored value comes
// near it.
//
// Header-only, standard library only; pure, safe from any thread.

#include <cstddef>
#include <string_view>

namespace vostrel {

inline constexpr std::size_t kMaxNestingDepth = 63;

// False when `text` nests deeper than kMaxNestingDepth or holds a NUL byte (the JSON reader takes
// a NUL for the end of the text and would drop what follows it). Brackets inside strings do not
// count. Text that is not JSON may pass; the parser refuses it.
inline bool jsonWithinLimits(std::string_view text) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            return false;
        }
        if (inString) {
            if (c == '\\') {
                ++i;
                if (i < text.size() && text[i] == '\0') {
                    return false;
                }
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace vostrel
