#pragma once
// Country keys of proxy names: a flag (two regional-indicator symbols, U+1F1E6 to U+1F1FF) found
// in a name, or the whole name of a proxy that carries no flag. The country work mode and the
// screens group proxies by these keys.
//
// Pure functions over UTF-8 texts; safe from any thread. Malformed UTF-8 bytes are kept as they
// are and never form part of a flag.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel {

// Country key -> proxy names, keys in first-seen order.
using CountryGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The first two adjacent regional indicators of the text (in a run of three, the first two).
std::optional<std::string> extractCountryFlag(std::string_view text);

// The text without its flags (pairs of regional indicators), trimmed; a lone indicator stays.
std::string stripCountryFlag(std::string_view text);

// Each name under its flag, or under itself when it has none.
CountryGroups groupNodesByCountry(const std::vector<std::string>& names);

// The names under `key`; else [key] when the key is itself one of the names; else empty.
std::vector<std::string> resolveCountryKeyNodes(const std::vector<std::string>& names,
                                                std::string_view key);

}  // namespace vostrel
