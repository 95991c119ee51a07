#pragma once
// Which locale the client speaks: the supported locales, the platform's preferred locales as a
// desktop program reads them from the environment, and the resolution of preferred locales
// against the supported ones.
//
// Pure functions over values; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/locale.h"

namespace vostrel {

// en, ja, ru, zh_CN, in this order; resolution falls back to the first.
std::span<const Locale> supportedLocales();

// The name a load registers and sets as the default locale: the language alone when the country
// is present but empty, else the text form, in canonical form ("zh" + "CN" -> "zh_CN").
std::string canonicalLocaleName(const Locale& locale);

// The preferred value of a deprecated language subtag ("iw" -> "he", "in" -> "id",
// "mo" -> "ro"); any other code is returned unchanged.
std::string_view replaceDeprecatedLanguageSubtag(std::string_view language);

// Whether a supported locale has the same language (after replacing deprecated subtags);
// country and script play no part, so every Chinese locale is supported.
bool isSupportedLanguage(const Locale& locale);

// The toolkit's standard resolution: for each preferred locale in turn an exact match, then
// language with script, language with country; a language-only match is kept while the next
// preferred locale may still match more closely; then a country match; else the first supported.
Locale resolveLocale(std::span<const Locale> preferred, std::span<const Locale> supported);

// The locale variables, as read from the process environment (unset: none).
struct LocaleEnvironment {
    std::optional<std::string> language;    // LANGUAGE: a colon-separated priority list
    std::optional<std::string> lcAll;       // LC_ALL
    std::optional<std::string> lcMessages;  // LC_MESSAGES
    std::optional<std::string> lang;        // LANG

    static LocaleEnvironment fromProcess();
};

// "ja_JP.UTF-8" -> ja, JP; "de" -> de; "C", "POSIX" and their codeset forms -> en. None for a
// name that is no locale (empty, or a language that is not two or three letters).
std::optional<Locale> localeFromPosixName(std::string_view name);

// The platform's preferred locales, most preferred first, never empty: the messages locale is
// the first set of LC_ALL, LC_MESSAGES and LANG; when it is C or POSIX (or nothing is set) the
// answer is English alone, else the entries of LANGUAGE come first, then that locale. Entries
// that are no locale are skipped.
std::vector<Locale> platformLocales(const LocaleEnvironment& environment);

}  // namespace vostrel
