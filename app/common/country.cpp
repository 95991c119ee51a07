/*
 * Finds flags in UTF-8 names and groups the names by them. The scans step by whole code points
 * through codePointLength() and test each position with isFlagAt(). Grouping and lookup derive a
 * name's key in the same way, the flag or else the full name, and must stay in step for a group's
 * key to resolve to its members.
 */
#include "app/common/country.h"

#include <algorithm>
#include <unordered_map>

#include "app/common/string_ext.h"

namespace vostrel {

namespace {

// A regional indicator is F0 9F 87 A6 .. F0 9F 87 BF in UTF-8.
constexpr std::size_t kIndicatorBytes = 4;

bool isRegionalIndicatorAt(std::string_view text, std::size_t at) {
    if (at + kIndicatorBytes > text.size()) {
        return false;
    }
    // The cast matters where char is signed: 0xF0 would otherwise be negative and match nothing.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    return byte(0) == 0xF0 && byte(1) == 0x9F && byte(2) == 0x87 && byte(3) >= 0xA6 &&
           byte(3) <= 0xBF;
}

bool isFlagAt(std::string_view text, std::size_t at) {
    return isRegionalIndicatorAt(text, at) && isRegionalIndicatorAt(text, at + kIndicatorBytes);
}

// Bytes of the code point starting at `at` (1 for a malformed byte).
std::size_t codePointLength(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    // A sequence cut off by the end of the text counts as one byte, so callers move on without
    // reading past it.
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

}  // namespace

std::optional<std::string> extractCountryFlag(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += codePointLength(text, at)) {
        if (isFlagAt(text, at)) {
            return std::string(text.substr(at, 2 * kIndicatorBytes));
        }
    }
    return std::nullopt;
}

std::string stripCountryFlag(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (isFlagAt(text, at)) {
            // Skips the pair as a unit, so in a run of three indicators the first two go and the
            // third is kept.
            at += 2 * kIndicatorBytes;
            continue;
        }
        std::size_t length = codePointLength(text, at);
        kept.append(text.substr(at, length));
        at += length;
    }
    return std::string(trimAscii(kept));
}

CountryGroups groupNodesByCountry(const std::vector<std::string>& names) {
    CountryGroups groups;
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& name : names) {
        std::string key = extractCountryFlag(name).value_or(name);
        // A new key is given the index its group is about to take; a known key keeps its old one.
        // The map holds its own copy of the key, so moving it below is fine.
        auto [at, added] = positions.try_emplace(key, groups.size());
        if (added) {
            groups.emplace_back(std::move(key), std::vector<std::string>{});
        }
        // Duplicate names are kept, in input order.
        groups[at->second].second.push_back(name);
    }
    return groups;
}

std::vector<std::string> resolveCountryKeyNodes(const std::vector<std::string>& names,
                                                std::string_view key) {
    std::vector<std::string> nodes;
    for (const auto& name : names) {
        if (extractCountryFlag(name).value_or(name) == key) {
            nodes.push_back(name);
        }
    }
    // Reached when the key is a full name that carries a flag: its own key is the flag, so the
    // loop above did not match it.
    if (nodes.empty() && std::find(names.begin(), names.end(), key) != names.end()) {
        nodes.emplace_back(key);
    }
    return nodes;
}

}  // namespace vostrel
