/*
 * Finds the message table for the default locale. addLocale() fills a registry of borrowed tables,
 * and catalogueForDefaultLocale() matches the locale name against it through verifiedLocale(),
 * which tries the spellings from most to least specific. The last match is cached in the registry;
 * a changed locale name or a newly added name causes a fresh match. All of this lives in one
 * static state object.
 */
#include "app/l10n/intl/intl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

namespace vostrel::intl {

namespace {

struct Registry {
    // The tables are not owned and must outlive the registry. The transparent comparator allows
    // lookups by string_view without building a string.
    std::map<std::string, const MessageLookup*, std::less<>> catalogues;
    // The last locale name matched and the table found for it (null: none).
    std::optional<std::string> lastLocale;
    const MessageLookup* lastCatalogue = nullptr;
};

struct LookupState {
    std::optional<std::string> defaultLocale;
    std::optional<Registry> registry;
};

// A function-local static is constructed on first use, so registration also works during static
// initialization.
LookupState& state() {
    static LookupState instance;
    return instance;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    // The character goes in as unsigned because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isSeparator(char c) {
    return c == '-' || c == '_';
}

std::string_view languagePart(std::string_view name) {
    return name.substr(0, name.find_first_of("-_"));
}

// Language codes that changed and are still met in both spellings.
std::optional<std::string_view> deprecatedTwin(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTwins = {{
        {"iw", "he"},
        {"fil", "tl"},
        {"id", "in"},
        {"no", "nb"},
    }};
    for (const auto& [first, second] : kTwins) {
        if (name == first) {
            return second;
        }
        if (name == second) {
            return first;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string canonicalizedLocale(std::string_view name) {
    // This also guarantees that indexes 2 and 3 exist for the separator test below.
    if (name.size() <= 4) {
        return std::string(name);
    }
    // Zero stands for "no separator". "fil-ph" has its separator at index 3 and becomes "fil_PH".
    std::size_t separator = isSeparator(name[2]) ? 2 : isSeparator(name[3]) ? 3 : 0;
    if (separator == 0) {
        return std::string(name);
    }
    std::string region(name.substr(separator + 1));
    if (region.size() < 4) {
        std::transform(region.begin(), region.end(), region.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return std::string(name.substr(0, separator)) + "_" + region;
}

std::optional<std::string> verifiedLocale(std::string_view name,
                                          const std::function<bool(std::string_view)>& known) {
    const std::string canonical = canonicalizedLocale(name);
    const std::string language = lowerAscii(languagePart(name));
    // Order is priority. For "iw-IL" the list is "iw-IL", "iw_IL", "iw", then "he" as the twin of
    // the language part.
    std::vector<std::string> candidates = {std::string(name), canonical, language};
    for (std::string_view base : {name, std::string_view(language), std::string_view(canonical)}) {
        if (auto twin = deprecatedTwin(base)) {
            candidates.emplace_back(*twin);
        }
    }
    for (auto& candidate : candidates) {
        if (known(candidate)) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

namespace {

const std::string& currentDefaultLocale() {
    auto& current = state().defaultLocale;
    if (!current) {
        current = "en_US";
    }
    return *current;
}

}  // namespace

std::string defaultLocale() {
    return currentDefaultLocale();
}

void setDefaultLocale(std::string name) {
    state().defaultLocale = std::move(name);
}

void addLocale(std::string_view name, const MessageLookup& catalogue) {
    auto& registry = state().registry;
    if (!registry) {
        registry.emplace();
    }
    bool added = registry->catalogues.try_emplace(std::string(name), &catalogue).second;
    // `added` becomes true if either spelling is new: "pt-br" also registers "pt_BR".
    added |= registry->catalogues.try_emplace(canonicalizedLocale(name), &catalogue).second;
    if (added) {
        // A name that matched nothing before may match the new table now.
        registry->lastLocale.reset();
        registry->lastCatalogue = nullptr;
    }
}

bool hasRegistry() {
    return state().registry.has_value();
}

const MessageLookup* catalogueForDefaultLocale() {
    auto& registry = state().registry;
    if (!registry) {
        return nullptr;
    }
    const std::string& locale = currentDefaultLocale();
    // An empty `lastLocale` differs from any name, so a reset forces a new match.
    // setDefaultLocale() needs no reset, since the changed name fails this comparison.
    if (registry->lastLocale != locale) {
        const auto& catalogues = registry->catalogues;
        auto match = verifiedLocale(
            locale, [&catalogues](std::string_view name) { return catalogues.contains(name); });
        // find() cannot miss here, because the match was accepted by contains() on the same map.
        registry->lastCatalogue = match ? catalogues.find(*match)->second : nullptr;
        // Stored after a failed match too, so a null table is remembered and not searched for
        // again.
        registry->lastLocale = locale;
    }
    return registry->lastCatalogue;
}

void resetForTests() {
    state() = LookupState{};
}

}  // namespace vostrel::intl
