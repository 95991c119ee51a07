// Loading a locale, looking texts up through accessors and by key string, and the fallbacks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/intl/intl.h"
#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"

namespace vostrel {
namespace {

// Follows a locale from its name to the texts on show: the name is brought to canonical form and
// matched to a table, the table is registered, and lookups go through accessors, key strings or
// the app channel. The registered tables and the default locale are shared by the whole process,
// so a load also changes what earlier AppLocalizations objects answer. The order of loads within a
// test therefore matters, and the fixture resets that state around each of its tests. The two name
// tests pass everything in themselves and do without the fixture.
Locale locale(std::string language, std::optional<std::string> country = std::nullopt,
              std::optional<std::string> script = std::nullopt) {
    // Locale takes the script before the country, while this helper takes the country first
    // because more rows need it. locale("zh", "CN", "Hans") becomes Locale{"zh", "Hans", "CN"}.
    return Locale{std::move(language), std::move(script), std::move(country)};
}

// Every test starts from the state at process start.
class Localisation : public ::testing::Test {
  protected:
    // Resetting before the test as well as after it makes the result independent of whatever ran
    // earlier in the process.
    void SetUp() override { intl::resetForTests(); }
    void TearDown() override { intl::resetForTests(); }

    static std::string loadedTable() {
        // Null when the default locale matches no registered table; the tests read that as "none".
        const auto* catalogue = intl::catalogueForDefaultLocale();
        return catalogue ? std::string(catalogue->localeName) : "none";
    }
};

TEST(LocaleNames, CanonicalForms) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"en", "en"},
        {"zh-cn", "zh_CN"},
        {"zh_CN", "zh_CN"},
        {"ja_jp", "ja_JP"},
        {"fil-ph", "fil_PH"},
        {"zh_Hans_CN", "zh_Hans_CN"},
        {"sr_Latn", "sr_Latn"},
        {"en_", "en_"},
        {"", ""},
        {"abcd", "abcd"},
        {"abcdef", "abcdef"},
        {"en-US-x", "en_US-x"},
        {"C", "C"},
        {"en_USA", "en_USA"},
        {"__", "__"},
    };
    for (const auto& [name, canonical] : rows) {
        SCOPED_TRACE(name);
        // The separator after the language becomes an underscore and a short region becomes upper
        // case: "zh-cn" gives "zh_CN". In "en-US-x" only the first separator changes and the x
        // stays small. Names without a separator come back unchanged.
        EXPECT_EQ(intl::canonicalizedLocale(name), canonical);
    }
}

TEST(LocaleNames, MatchingTriesNameCanonicalFormLanguageAndTwins) {
    // Plays the part of the available tables. "he" and "nb" are here for the twin codes: "iw"
    // finds "he" and "no" finds "nb".
    const std::set<std::string, std::less<>> known = {"en", "ja", "ru", "zh_CN", "he", "nb"};
    auto isKnown = [&known](std::string_view name) { return known.contains(name); };
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"ja", "ja"},    {"ja_JP", "ja"},    {"JA_jp", "ja"}, {"zh-cn", "zh_CN"},
        {"zh_TW", {}},   {"zh", {}},         {"iw", "he"},    {"iw_IL", "he"},
        {"no", "nb"},    {"no_NO", "nb"},    {"de_DE", {}},   {"", {}},
        {"en_US", "en"}, {"zh_Hans_CN", {}}, {"ru-RU", "ru"}, {"\xff\xfe", {}},
    };
    for (const auto& [name, match] : rows) {
        SCOPED_TRACE(name);
        // The fallback goes to the bare language and not to a sister region: "ja_JP" finds "ja",
        // but "zh_TW" doesn't find "zh_CN", as "zh" itself isn't known. Bytes that form no name
        // give no match.
        EXPECT_EQ(intl::verifiedLocale(name, isKnown), match);
    }
}

TEST_F(Localisation, BeforeAnyLoadLookupsAnswerTheirDefaults) {
    EXPECT_FALSE(intl::hasRegistry());
    // A language without a table reports false and leaves the registry uncreated, as the next line
    // checks.
    EXPECT_FALSE(intl::initializeMessages("de_DE"));
    EXPECT_FALSE(intl::hasRegistry());
    EXPECT_EQ(loadedTable(), "none");
    EXPECT_EQ(intl::defaultLocale(), "en_US");  // asked while unset
}

TEST_F(Localisation, LoadingASupportedLocaleRegistersItsTableAndSetsTheCanonicalName) {
    auto texts = AppLocalizations::load(locale("ja", "JP"));
    // The default locale keeps the country although the table found is plain "ja".
    EXPECT_EQ(intl::defaultLocale(), "ja_JP");
    EXPECT_EQ(loadedTable(), "ja");
    EXPECT_EQ(texts.tools(), "設定");
    EXPECT_EQ(AppLocalizations::current().errorTitle(), "エラー");
    EXPECT_EQ(texts.addNamedSubscription("example.com"), "example.com を追加");
    EXPECT_EQ(texts.validUntil("31.12.2026"), "31.12.2026まで");
    EXPECT_EQ(texts.byKey("dashboard"), "ダッシュボード");
    // The registration is under the matched name, not under ja_JP.
    EXPECT_EQ(intl::_findGeneratedMessagesFor("ja_JP"), &intl::messages_ja::instance());
}

TEST_F(Localisation, AnUnsupportedLocaleLeavesEnglishFallbacksAndTheKeyForLookupsByKey) {
    auto texts = AppLocalizations::load(locale("de", "DE"));
    EXPECT_EQ(intl::defaultLocale(), "de_DE");
    EXPECT_EQ(loadedTable(), "none");
    // Accessors fall back to an English text, with arguments still filled in. A lookup by key
    // string has no such text to fall back on and returns the key, as byKey shows below.
    EXPECT_EQ(texts.tools(), "Settings");
    EXPECT_EQ(texts.show(), "Show");
    EXPECT_EQ(texts.portTip("Port"), "Port must be between 1024 and 49151");
    EXPECT_EQ(texts.byKey("dashboard"), "dashboard");

    // The screen tree then loads English: from then on the page label reads as text.
    AppLocalizations::load(locale("en"));
    EXPECT_EQ(texts.byKey("dashboard"), "Dashboard");
}

TEST_F(Localisation, AFailedMatchIsForgottenOnceATableIsRegistered) {
    AppLocalizations::load(locale("ja"));
    intl::setDefaultLocale("ru_RU");
    // This question has to come before the Russian table is registered, since it is what makes the
    // failed match remembered.
    EXPECT_EQ(loadedTable(), "none");  // remembered: ru_RU matches nothing registered
    // Registers the table without touching the default locale, which is still ru_RU and now
    // matches "ru".
    EXPECT_TRUE(intl::initializeMessages("ru"));
    EXPECT_EQ(loadedTable(), "ru");
}

TEST_F(Localisation, EveryInstanceAnswersInTheLanguageOfTheLatestLoad) {
    auto first = AppLocalizations::load(locale("ru"));
    // Kept to compare addresses after other languages have been loaded in between.
    const intl::MessageLookup* russian = intl::catalogueForDefaultLocale();
    EXPECT_EQ(first.stop(), "Стоп");
    AppLocalizations::load(locale("zh", "CN"));
    EXPECT_EQ(first.stop(), "暂停");
    AppLocalizations::load(locale("en"));
    EXPECT_EQ(first.stop(), "Stop");
    AppLocalizations::load(locale("ru"));
    EXPECT_EQ(first.stop(), "Стоп");
    // The Russian table was built once and stays registered.
    EXPECT_EQ(intl::catalogueForDefaultLocale(), russian);
    // Setting the name alone is enough here, because the Chinese table is still registered from
    // the earlier load.
    intl::setDefaultLocale("zh_CN");
    EXPECT_EQ(loadedTable(), "zh_CN");
}

TEST_F(Localisation, TextsAreReturnedExactlyAsStored) {
    auto texts = AppLocalizations::load(locale("en"));
    EXPECT_EQ(texts.ago(), " Ago");
    EXPECT_EQ(texts.tip(), "tip");
    EXPECT_EQ(texts.hwidRecovered(), "Device registered\nSubscription updated");
    EXPECT_EQ(texts.delete_(), "Delete");
    AppLocalizations::load(locale("ru"));
    EXPECT_EQ(texts.ago(), " назад");
    EXPECT_EQ(texts.portTip(texts.mixedPort()),
              "Смешанный порт должен быть числом от 1024 до 49151");
    AppLocalizations::load(locale("zh", "CN"));
    // Chinese puts the argument first, so the name of the setting opens the sentence.
    EXPECT_EQ(texts.existsTip(texts.colorSchemes()), "配色方案当前已存在");
}

TEST_F(Localisation, LanguageNamesReadInTheLoadedLanguage) {
    auto texts = AppLocalizations::load(locale("ru"));
    std::vector<std::string> names;
    for (const char* key : {"en", "ja", "ru", "zh_CN"}) {
        // The locale names are themselves keys of the catalogue, which lets a language list look
        // up its labels by locale name.
        names.push_back(texts.byKey(key));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Английский", "Японский", "Русский",
                                               "Упрощенный китайский"}));
    EXPECT_EQ(texts.defaultText(), "По умолчанию");
}

TEST_F(Localisation, LookupByKeyStringFallsBackToTheKey) {
    auto texts = AppLocalizations::load(locale("en"));
    EXPECT_EQ(texts.byKey("tools"), "Settings");
    EXPECT_EQ(texts.byKey("noSuchKey"), "noSuchKey");
    EXPECT_EQ(texts.byKey(""), "");
    // An unknown key comes back whole, whatever its length.
    EXPECT_EQ(texts.byKey(std::string(5000, 'k')), std::string(5000, 'k'));
    // Falling back to the key is for unknown names only; a known message that needs an argument
    // throws.
    EXPECT_THROW(texts.byKey("portTip"), intl::MessageArgumentError);
}

TEST_F(Localisation, TheAppChannelAnswersGetText) {
    AppLocalizations::load(locale("en"));
    struct Row {
        std::string method;
        nlohmann::json argument;
        AppChannelAnswer::Kind kind;
        std::string text;
    };
    using Kind = AppChannelAnswer::Kind;
    const std::vector<Row> rows = {
        {"getText", "tools", Kind::text, "Settings"},
        {"getText", "not a key", Kind::text, "not a key"},
        {"getText", "portTip", Kind::text, ""},
        {"getText", 42, Kind::text, ""},
        {"getText", nullptr, Kind::text, ""},
        {"getText", nlohmann::json::array({"tools"}), Kind::text, ""},
        {"exit", nullptr, Kind::nothing, ""},
        {"somethingElse", "tools", Kind::notImplemented, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.argument.dump());
        // An unknown key is echoed, as byKey does. An argument that isn't a string and a key whose
        // message needs an argument both answer with an empty text, so the exception of byKey
        // doesn't reach the caller.
        AppChannelAnswer answer = answerAppChannel(row.method, row.argument);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.text, row.text);
    }
}

TEST_F(Localisation, TheDelegateSupportsLanguagesAndNeverReloads) {
    AppLocalizationDelegate delegate;
    const std::vector<std::pair<Locale, bool>> rows = {
        {locale("en"), true},       {locale("en", "GB"), true},
        {locale("zh", "TW"), true}, {locale("zh", "CN", "Hans"), true},
        {locale("ru", "UA"), true}, {locale("iw"), false},
        {locale("he"), false},      {locale("pt", "BR"), false},
        {locale(""), false},
    };
    for (const auto& [asked, supported] : rows) {
        SCOPED_TRACE(asked.toString());
        // Only the language decides: "zh_TW" is supported although it matches no table. Twin codes
        // aren't resolved here, so "iw" is refused.
        EXPECT_EQ(delegate.isSupported(asked), supported);
    }
    EXPECT_FALSE(delegate.shouldReload(AppLocalizationDelegate{}));
    EXPECT_EQ(delegate.load(locale("ja")).start(), "開始");
}

}  // namespace
}  // namespace vostrel
