// From the environment to the language shown: the platform locale, the start-up load, the
// supported check and the screen tree's resolution.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/utils.h"
#include "app/l10n/intl/intl.h"
#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"
#include "app/l10n/locale_resolution.h"

namespace vostrel {
namespace {

// The country comes before the script here, while Locale itself is filled as language, script,
// country. A call with three arguments therefore reads makeLocale("zh", "CN", "Hans"). An omitted
// country stays nullopt, which is not the same as the empty country that the last test passes.
Locale makeLocale(std::string language, std::optional<std::string> country = std::nullopt,
                  std::optional<std::string> script = std::nullopt) {
    return Locale{std::move(language), std::move(script), std::move(country)};
}

// Names the message table the default locale leads to right now. A null catalogue becomes "none",
// so a row can expect a missing table without a null dereference.
std::string tableForDefaultLocale() {
    const auto* catalogue = intl::catalogueForDefaultLocale();
    return catalogue ? std::string(catalogue->localeName) : "none";
}

TEST(LocaleResolution, FromTheEnvironmentToTheLanguageShown) {
    struct Row {
        std::optional<std::string> lang;
        std::optional<std::string> language;  // LANGUAGE
        std::string startupName;              // default locale name after the start-up load
        std::string startupTable;             // table the start-up load makes current
        bool supported;                       // the delegate's answer for the platform locale
        std::string resolved;                 // the screen tree's locale
    };
    // The start-up table and the resolved locale may differ. For zh_TW the load finds no table
    // under that name and gives "none", yet the language is supported and resolution settles on
    // zh_CN. For LANGUAGE "de:ja" the first locale, de, is unsupported, and the second one
    // decides: ja.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, "en", "en", true, "en"},
        {"", std::nullopt, "en", "en", true, "en"},
        {"C", std::nullopt, "en", "en", true, "en"},
        {"C.UTF-8", "ja", "en", "en", true, "en"},  // LANGUAGE is ignored in the C locale
        {"POSIX", std::nullopt, "en", "en", true, "en"},
        {"en_US.UTF-8", std::nullopt, "en_US", "en", true, "en"},
        {"ja_JP.UTF-8", std::nullopt, "ja_JP", "ja", true, "ja"},
        {"ru_RU.UTF-8", std::nullopt, "ru_RU", "ru", true, "ru"},
        {"zh_CN.UTF-8", std::nullopt, "zh_CN", "zh_CN", true, "zh_CN"},
        {"zh_TW.UTF-8", std::nullopt, "zh_TW", "none", true, "zh_CN"},
        {"zh_SG.UTF-8", std::nullopt, "zh_SG", "none", true, "zh_CN"},
        {"pt_BR.UTF-8", std::nullopt, "pt_BR", "none", false, "en"},
        {"de_DE.UTF-8", std::nullopt, "de_DE", "none", false, "en"},
        {"iw_IL.UTF-8", std::nullopt, "iw_IL", "none", false, "en"},
        {"iw", std::nullopt, "iw", "none", false, "en"},
        {"no_NO.UTF-8", std::nullopt, "no_NO", "none", false, "en"},
        {"no", std::nullopt, "no", "none", false, "en"},
        {"en_US.UTF-8", "ru:en", "ru", "ru", true, "ru"},
        {"de_DE.UTF-8", "de:ja", "de", "none", false, "ja"},
        {"fr_FR@euro", std::nullopt, "fr_FR", "none", false, "en"},
        {"???", std::nullopt, "en", "en", true, "en"},  // no locale at all: English
        {"j", "x:y_ZZZZ", "en", "en", true, "en"},
    };
    for (const auto& row : rows) {
        // An unset variable is printed as "(unset)", so a failing row can be told from the one
        // where LANG is set but empty.
        SCOPED_TRACE(row.lang.value_or("(unset)") + " / " + row.language.value_or("(unset)"));
        // Loading changes the default locale, which is shared by the whole process. Without the
        // reset a row could see the table left by the row before it.
        intl::resetForTests();
        // The four values are LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order. The middle
        // two stay unset, so LANG is what decides the locale category in each row.
        LocaleEnvironment environment{row.language, std::nullopt, std::nullopt, row.lang};
        std::vector<Locale> preferred = platformLocales(environment);
        // This has to be a fatal check, because the lines below call front(), which is undefined
        // on an empty vector.
        ASSERT_FALSE(preferred.empty());

        // The start-up load takes the first platform locale as it is, before any resolution
        // against the supported list.
        AppLocalizations::load(preferred.front());
        EXPECT_EQ(intl::defaultLocale(), row.startupName);
        EXPECT_EQ(tableForDefaultLocale(), row.startupTable);
        EXPECT_EQ(AppLocalizationDelegate().isSupported(preferred.front()), row.supported);

        Locale resolved = resolveLocale(preferred, supportedLocales());
        EXPECT_EQ(canonicalLocaleName(resolved), row.resolved);
        // The second load uses the resolved locale, and its table must carry exactly that name, so
        // "none" can no longer appear.
        AppLocalizations::load(resolved);
        EXPECT_EQ(tableForDefaultLocale(), row.resolved);
    }
    intl::resetForTests();
}

TEST(LocaleResolution, TheFirstSetVariableDecides) {
    // LC_ALL, the second value, wins over LC_MESSAGES and LANG.
    LocaleEnvironment environment{std::nullopt, "ru_RU.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8"};
    EXPECT_EQ(platformLocales(environment), std::vector<Locale>{makeLocale("ru", "RU")});
    // An empty LC_ALL counts as unset, so the choice passes to LC_MESSAGES.
    environment.lcAll = "";
    EXPECT_EQ(platformLocales(environment), std::vector<Locale>{makeLocale("ja", "JP")});
    environment.lcMessages.reset();
    // LANGUAGE is a colon-separated list. Its empty entry between "ja" and "de" is dropped, and
    // the locale from LANG is appended last, giving zh_CN, ja, de, de_DE.
    environment.language = "zh_CN:ja::de";
    EXPECT_EQ(platformLocales(environment),
              (std::vector<Locale>{makeLocale("zh", "CN"), makeLocale("ja"), makeLocale("de"),
                                   makeLocale("de", "DE")}));
}

TEST(LocaleResolution, TheStoredSettingIsResolvedAgainstTheSupportedList) {
    struct Row {
        std::string setting;
        std::string startupTable;
        std::string resolved;
    };
    // "zh_Hans_CN" loads no table, since the script is part of the looked-up name, but resolution
    // still reaches zh_CN. "fr" matches nothing and ends at en.
    const std::vector<Row> rows = {
        {"ru", "ru", "ru"},    {"zh_CN", "zh_CN", "zh_CN"}, {"zh_Hans_CN", "none", "zh_CN"},
        {"ja_JP", "ja", "ja"}, {"en_GB", "en", "en"},       {"fr", "none", "en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        intl::resetForTests();
        auto setting = Utils().getLocaleForString(row.setting);
        ASSERT_TRUE(setting);
        AppLocalizations::load(*setting);
        EXPECT_EQ(tableForDefaultLocale(), row.startupTable);
        Locale resolved = resolveLocale(std::vector<Locale>{*setting}, supportedLocales());
        EXPECT_EQ(canonicalLocaleName(resolved), row.resolved);
    }
    intl::resetForTests();
}

TEST(LocaleResolution, ToolkitResolutionPrefersCloserMatchesFromLaterLocales) {
    // The order matters: the first entry is the answer when nothing matches or nothing is
    // preferred. pt_BR is there so that a match on country alone can be seen.
    std::vector<Locale> supported = {makeLocale("en"), makeLocale("ja"), makeLocale("zh", "CN"),
                                     makeLocale("pt", "BR")};
    struct Row {
        std::vector<Locale> preferred;
        Locale resolved;
    };
    // With ja_JP then zh_CN, the language-only match on ja is held back and the exact zh_CN wins.
    // With de between them, the locale after ja_JP brings nothing closer, so ja is taken before
    // zh_CN is looked at.
    const std::vector<Row> rows = {
        {{}, makeLocale("en")},
        {{makeLocale("zh", "TW")}, makeLocale("zh", "CN")},
        // A language-only match waits one locale for a closer match.
        {{makeLocale("zh", "TW"), makeLocale("zh", "CN")}, makeLocale("zh", "CN")},
        {{makeLocale("ja", "JP"), makeLocale("zh", "CN")}, makeLocale("zh", "CN")},
        {{makeLocale("ja", "JP"), makeLocale("de"), makeLocale("zh", "CN")}, makeLocale("ja")},
        {{makeLocale("de", "BR")}, makeLocale("pt", "BR")},  // country alone
        {{makeLocale("zh", "CN", "Hans")}, makeLocale("zh", "CN")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.resolved.toString());
        EXPECT_EQ(resolveLocale(row.preferred, supported), row.resolved);
    }
}

TEST(LocaleResolution, LoadNamesUseTheLanguageAloneForAnEmptyCountry) {
    EXPECT_EQ(canonicalLocaleName(makeLocale("en", "")), "en");
    EXPECT_EQ(canonicalLocaleName(makeLocale("zh", "CN")), "zh_CN");
    EXPECT_EQ(canonicalLocaleName(makeLocale("zh", "CN", "Hans")), "zh_Hans_CN");
    // A lower-case country is raised to upper case, so "cn" and "CN" give the same load name.
    EXPECT_EQ(canonicalLocaleName(makeLocale("zh", "cn")), "zh_CN");
}

}  // namespace
}  // namespace vostrel
