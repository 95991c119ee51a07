/*
 * Works out which language to speak from the process environment and a list of supported locales.
 * fromProcess copies the variables, platformLocales turns them into an ordered list by way of
 * localeFromPosixName, and resolveLocale matches such a list against the supported locales. Only
 * fromProcess touches process state; the rest depends on its arguments and constant tables.
 * canonicalLocaleName then gives the name under which a locale is loaded.
 */
#include "app/l10n/locale_resolution.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "app/l10n/intl/intl.h"

namespace vostrel {

namespace {

const std::array<Locale, 4> kSupportedLocales = {{
    {"en", std::nullopt, std::nullopt},
    {"ja", std::nullopt, std::nullopt},
    {"ru", std::nullopt, std::nullopt},
    {"zh", std::nullopt, "CN"},
}};

// Answers true for an empty text, so callers check the length themselves.
bool isAsciiLetters(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Copies the value, so later changes to the environment do not affect it. A variable set to
// nothing gives an empty string, not none.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool isCLocale(std::string_view name) {
    // Cuts the codeset and modifier, so "C.UTF-8" compares as "C"; without either, the whole name
    // is kept.
    std::string_view base = name.substr(0, name.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

}  // namespace

std::span<const Locale> supportedLocales() {
    return kSupportedLocales;
}

std::string canonicalLocaleName(const Locale& locale) {
    // This branch uses the language code alone, so a script is dropped along with the empty
    // country.
    if (locale.countryCode && locale.countryCode->empty()) {
        return intl::canonicalizedLocale(locale.languageCode);
    }
    return intl::canonicalizedLocale(locale.toString());
}

// The result views either the constant table or the caller's own characters, so it must not
// outlive the argument.
std::string_view replaceDeprecatedLanguageSubtag(std::string_view language) {
    // The language subtag registry's deprecated two-letter codes, which locale settings still
    // carry; none of the longer deprecated codes names a language close to a supported one.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kReplaced = {{
        {"in", "id"},
        {"iw", "he"},
        {"ji", "yi"},
        {"jw", "jv"},
        {"mo", "ro"},
    }};
    for (const auto& [deprecated, preferred] : kReplaced) {
        if (language == deprecated) {
            return preferred;
        }
    }
    return language;
}

bool isSupportedLanguage(const Locale& locale) {
    std::string_view language = replaceDeprecatedLanguageSubtag(locale.languageCode);
    return std::any_of(
        kSupportedLocales.begin(), kSupportedLocales.end(), [language](const Locale& supported) {
            return replaceDeprecatedLanguageSubtag(supported.languageCode) == language;
        });
}

Locale resolveLocale(std::span<const Locale> preferred, std::span<const Locale> supported) {
    if (supported.empty()) {
        // Guards the later supported.front(), which is undefined on an empty span.
        return kSupportedLocales.front();
    }
    // Gives a pointer into the caller's supported list, or null; the first match in list order
    // wins.
    auto find = [supported](auto matches) -> const Locale* {
        auto found = std::find_if(supported.begin(), supported.end(), matches);
        return found == supported.end() ? nullptr : &*found;
    };
    const Locale* languageMatch = nullptr;
    const Locale* countryMatch = nullptr;
    for (const Locale& wanted : preferred) {
        if (find([&wanted](const Locale& s) { return s == wanted; })) {
            return wanted;
        }
        if (wanted.scriptCode) {
            if (auto* match = find([&wanted](const Locale& s) {
                    return s.languageCode == wanted.languageCode &&
                           s.scriptCode == wanted.scriptCode;
                })) {
                return *match;
            }
        }
        if (wanted.countryCode) {
            if (auto* match = find([&wanted](const Locale& s) {
                    return s.languageCode == wanted.languageCode &&
                           s.countryCode == wanted.countryCode;
                })) {
                return *match;
            }
        }
        // A language match stands once the next preferred locale had its chance to match more
        // closely.
        if (languageMatch) {
            return *languageMatch;
        }
        // With en, ja, ru and zh_CN supported, zh_TW followed by de keeps zh_CN here; de finds
        // nothing closer, so the next round returns zh_CN.
        languageMatch =
            find([&wanted](const Locale& s) { return s.languageCode == wanted.languageCode; });
        // The weakest match: only the first one is kept, and only while no language has matched. A
        // lone de_CN ends up as zh_CN this way.
        if (!languageMatch && !countryMatch && wanted.countryCode) {
            countryMatch =
                find([&wanted](const Locale& s) { return s.countryCode == wanted.countryCode; });
        }
    }
    // Catches a language match made by the last preferred locale, which has no following round to
    // return it: a lone zh_TW gives zh_CN.
    if (languageMatch) {
        return *languageMatch;
    }
    return countryMatch ? *countryMatch : supported.front();
}

LocaleEnvironment LocaleEnvironment::fromProcess() {
    // The values fill the struct by position, so this order must follow the order of its fields.
    return {environmentValue("LANGUAGE"), environmentValue("LC_ALL"),
            environmentValue("LC_MESSAGES"), environmentValue("LANG")};
}

std::optional<Locale> localeFromPosixName(std::string_view name) {
    // Tested first, because "C" is a single letter and would fail the length check below.
    if (isCLocale(name)) {
        return Locale{"en", std::nullopt, std::nullopt};
    }
    std::string_view base = name.substr(0, name.find_first_of(".@"));
    std::string_view language = base.substr(0, base.find('_'));
    if (language.size() < 2 || language.size() > 3 || !isAsciiLetters(language)) {
        return std::nullopt;
    }
    Locale locale{std::string(language), std::nullopt, std::nullopt};
    // A base longer than the language means an underscore follows it, so skipping one more
    // character stays in range. "ja_" leaves an empty country and is rejected, as is "zh_Hans_CN",
    // whose remainder is too long.
    if (language.size() < base.size()) {
        std::string_view country = base.substr(language.size() + 1);
        if (country.empty() || country.size() > 3 || country.find('_') != country.npos) {
            return std::nullopt;
        }
        locale.countryCode = std::string(country);
    }
    return locale;
}

std::vector<Locale> platformLocales(const LocaleEnvironment& environment) {
    const std::optional<std::string>* messages = nullptr;
    // The order is the precedence, and a variable that is set but empty counts as unset.
    for (const auto* variable : {&environment.lcAll, &environment.lcMessages, &environment.lang}) {
        if (*variable && !(*variable)->empty()) {
            messages = variable;
            break;
        }
    }
    const Locale english{"en", std::nullopt, std::nullopt};
    if (!messages || isCLocale(**messages)) {
        return {english};
    }
    std::vector<Locale> locales;
    auto add = [&locales](std::string_view name) {
        auto locale = localeFromPosixName(name);
        // Whole locales are compared, so ja and ja_JP both stay while an exact repeat is dropped.
        if (locale && std::none_of(locales.begin(), locales.end(),
                                   [&](const Locale& l) { return l == *locale; })) {
            locales.push_back(std::move(*locale));
        }
    };
    std::string_view list = environment.language ? *environment.language : std::string_view();
    // LANGUAGE "ja:en" with LANG "ja_JP.UTF-8" gives ja, en, ja_JP. An empty entry, as in
    // "ja::en", yields no locale and is skipped.
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        add(list.substr(0, colon));
        list = colon == list.npos ? std::string_view() : list.substr(colon + 1);
    }
    add(**messages);
    // Reached when no name could be read, such as LANG "x" alone; it keeps the list non-empty for
    // callers that take its front.
    if (locales.empty()) {
        locales.push_back(english);
    }
    return locales;
}

}  // namespace vostrel
