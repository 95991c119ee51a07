// What other parts of the client read from the localisation: count words, the group word for an
// automatic selection and the relative-time words.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/common/datetime_ext.h"
#include "app/common/error_mapper.h"
#include "app/l10n/count_words.h"
#include "app/l10n/figure_texts.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/intl/intl.h"
#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"
#include "app/models/app_state.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Checks code outside the catalogue that words its output in the loaded language: day and hour
// counts, group names, relative times, traffic and delay figures, and error sentences. Each test
// loads a locale, which changes state shared by the whole process, calls the neighbour and
// compares the text. The teardown puts that state back and clears the sources held by the
// relative-time words and the error mapper. There is no setup step, so a test either loads what it
// needs or relies on the state left by the teardown before it.
class LocalisedNeighbours : public ::testing::Test {
  protected:
    void TearDown() override {
        intl::resetForTests();
        // This source and the error mapper's are held outside the localisation state, so
        // resetForTests() is followed by clearing both; otherwise one set by then could reach the
        // next test.
        setLastUpdateWordsSource(nullptr);
        ErrorMapper::setLocaleSource(nullptr);
    }
};

TEST_F(LocalisedNeighbours, RussianCountFormsPickTheRightWords) {
    // The object isn't tied to Russian: after the English load further down, the same object
    // answers in English.
    auto texts = AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    struct Row {
        std::int64_t count;
        CountForm form;
        std::string day;
        std::string hour;
        std::string remaining;
    };
    const std::vector<Row> rows = {
        {1, CountForm::one, "день", "час", "Остался"},
        {2, CountForm::few, "дня", "часа", "Осталось"},
        {5, CountForm::many, "дней", "часов", "Осталось"},
        {11, CountForm::many, "дней", "часов", "Осталось"},
        {21, CountForm::one, "день", "час", "Остался"},
        {22, CountForm::few, "дня", "часа", "Осталось"},
        {25, CountForm::many, "дней", "часов", "Осталось"},
        {111, CountForm::many, "дней", "часов", "Осталось"},
        {0, CountForm::many, "дней", "часов", "Осталось"},
        {12, CountForm::many, "дней", "часов", "Осталось"},
        {14, CountForm::many, "дней", "часов", "Осталось"},
        {104, CountForm::few, "дня", "часа", "Осталось"},
        {1001, CountForm::one, "день", "час", "Остался"},
        {-21, CountForm::one, "день", "час", "Остался"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        // The last two digits decide first: 11 to 14 take many, so 111 does too. Otherwise a last
        // digit of 1 takes one, 2 to 4 take few and the rest many, which makes 104 few and 1001
        // one. The sign plays no part, so -21 counts like 21.
        EXPECT_EQ(countForm(row.count), row.form);
        EXPECT_EQ(dayWord(texts, row.count), row.day);
        EXPECT_EQ(hourWord(texts, row.count), row.hour);
        // Only two words exist here: the singular goes with the form one, and few and many share
        // the other.
        EXPECT_EQ(remainingWord(texts, row.count), row.remaining);
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    EXPECT_EQ(dayWord(texts, 1), "day");
    EXPECT_EQ(dayWord(texts, 3), "days");
    // countForm() knows no language, so 21 takes the form one in English as well and reads "hour".
    EXPECT_EQ(hourWord(texts, 21), "hour");
    EXPECT_EQ(hourWord(texts, 5), "hours");
}

TEST_F(LocalisedNeighbours, AnAutomaticallySelectingGroupShowsTheLoadedWord) {
    Group smart;
    smart.type = GroupType::Smart;
    smart.now = "Smart - Select";
    // Created before either load. The word is looked up at the time of the call, so the one object
    // follows both languages.
    LocalizedGroupTexts texts;
    AppLocalizations::load(Locale{"ja", std::nullopt, std::nullopt});
    EXPECT_EQ(GroupExt::getCurrentSelectedName(smart, "", texts), "自動");
    AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    EXPECT_EQ(GroupExt::getCurrentSelectedName(smart, "", texts), "Авто");
}

TEST_F(LocalisedNeighbours, RelativeTimesSpeakTheLoadedLanguage) {
    constexpr std::int64_t kNow = 1'700'000'000'000'000;
    // Holds the present at kNow, so the ages below are exact. It must stay alive while the
    // descriptions are asked for.
    async::TestLoop loop{async::WallTime(std::chrono::microseconds(kNow))};
    const DateTime fiveMinutesAgo{kNow - std::chrono::microseconds(5min).count(), false};
    const DateTime threeDaysAgo{kNow - std::chrono::microseconds(72h).count(), false};
    struct Row {
        Locale locale;
        std::string minutes;
        std::string days;
    };
    const std::vector<Row> rows = {
        {{"en", std::nullopt, std::nullopt}, "5 Minutes Ago", "3 days Ago"},
        {{"ru", std::nullopt, std::nullopt}, "5 минут назад", "3 дня назад"},
        {{"ja", std::nullopt, "JP"}, "5 分前", "3 日前"},
        {{"zh", std::nullopt, "CN"}, "5 分钟前", "3 天前"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale.toString());
        AppLocalizations::load(row.locale);
        // The spacing before the last word comes from the catalogue: " Ago" brings its own space,
        // while the Japanese "前" joins directly to "5 分".
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(fiveMinutesAgo), row.minutes);
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(threeDaysAgo), row.days);
    }
}

TEST_F(LocalisedNeighbours, RussianRelativeTimesTakeTheFormOfTheirCount) {
    // "1 Минут назад" and "2 Часов назад": the unit word once stood in one form for every count.
    constexpr std::int64_t kNow = 1'700'000'000'000'000;
    // A fixed present again, so that each age lands exactly on its unit, such as 24h on one day.
    async::TestLoop loop{async::WallTime(std::chrono::microseconds(kNow))};
    AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    const std::vector<std::pair<std::chrono::microseconds, std::string>> rows = {
        {1min, "1 минуту назад"},    {2min, "2 минуты назад"},
        {11min, "11 минут назад"},   {21min, "21 минуту назад"},
        {1h, "1 час назад"},         {3h, "3 часа назад"},
        {5h, "5 часов назад"},       {24h, "1 день назад"},
        {22 * 24h, "22 дня назад"},  {25 * 24h, "25 дней назад"},
        {30 * 24h, "1 месяц назад"}, {120 * 24h, "4 месяца назад"},
        {365 * 24h, "1 год назад"},  {5 * 365 * 24h, "5 лет назад"},
    };
    for (const auto& [ago, text] : rows) {
        SCOPED_TRACE(text);
        // Ages are given in microseconds, like kNow. The larger units fit months of 30 days and
        // years of 365: 120 days read as 4 months and 5 times 365 days as 5 years. The Russian
        // unit follows the count, with "1 минуту", "2 минуты" and "11 минут".
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(DateTime{kNow - ago.count(), false}), text);
    }
    // Thirty seconds is less than a minute, so a fixed phrase without a count is shown.
    EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(DateTime{kNow - 30'000'000, false}),
              "Только что");
}

TEST_F(LocalisedNeighbours, CountedTextsTakeTheFormTheirLanguagePicks) {
    // "30 Секунды": the count was joined to one word for every number.
    struct Row {
        std::int64_t n;
        intl::PluralCategory russian;
        std::string ru;
        std::string en;
    };
    using C = intl::PluralCategory;
    const std::vector<Row> rows = {
        {0, C::many, "0 секунд", "0 Seconds"},       {1, C::one, "1 секунда", "1 Second"},
        {2, C::few, "2 секунды", "2 Seconds"},       {4, C::few, "4 секунды", "4 Seconds"},
        {5, C::many, "5 секунд", "5 Seconds"},       {11, C::many, "11 секунд", "11 Seconds"},
        {12, C::many, "12 секунд", "12 Seconds"},    {14, C::many, "14 секунд", "14 Seconds"},
        {21, C::one, "21 секунда", "21 Seconds"},    {22, C::few, "22 секунды", "22 Seconds"},
        {25, C::many, "25 секунд", "25 Seconds"},    {101, C::one, "101 секунда", "101 Seconds"},
        {111, C::many, "111 секунд", "111 Seconds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        // Takes the rule directly, apart from any loaded language. 101 ends in 01 and takes one,
        // while 111 ends in 11 and takes many.
        EXPECT_EQ(intl::pluralCategory(intl::PluralRule::russian, row.n), row.russian);
        // English uses the singular for exactly 1, so 21 is other here although Russian treats it
        // as one.
        EXPECT_EQ(intl::pluralCategory(intl::PluralRule::oneOther, row.n),
                  row.n == 1 ? C::one : C::other);
        // A language with a single form, as Japanese below, gets other for each count.
        EXPECT_EQ(intl::pluralCategory(intl::PluralRule::invariant, row.n), C::other);
        // The text is read in the same expression as its load, because the load for the next
        // language changes what all the objects answer.
        EXPECT_EQ(
            AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt}).secondsCount(row.n),
            row.ru);
        EXPECT_EQ(
            AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt}).secondsCount(row.n),
            row.en);
        EXPECT_EQ(AppLocalizations::load(Locale{"ja", std::nullopt, "JP"}).secondsCount(row.n),
                  std::to_string(row.n) + " 秒");
    }
    // The count words of the remaining time follow the same Russian rule.
    for (const Row& row : rows) {
        // The two functions return different enums, so they are compared form by form. When one
        // and few agree, what is left agrees too.
        EXPECT_EQ(countForm(row.n) == CountForm::one, row.russian == C::one) << row.n;
        EXPECT_EQ(countForm(row.n) == CountForm::few, row.russian == C::few) << row.n;
    }
    // Counts at the ends of the range keep their digits and a form.
    EXPECT_EQ(AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt})
                  .secondsCount(std::numeric_limits<std::int64_t>::min()),
              "-9223372036854775808 секунд");
    // current() still answers in Russian from the load just above. The sign is ignored when the
    // form is picked: -21 goes with 21, and the smallest value ends in 08 and takes many.
    EXPECT_EQ(AppLocalizations::current().secondsCount(-21), "-21 секунда");
    // A counted text has no plain form: looked up by its key it is refused like an argument.
    EXPECT_THROW(AppLocalizations::current().byKey("secondsCount"), intl::MessageArgumentError);
}

TEST_F(LocalisedNeighbours, FiguresShowTheUnitsAndWordsOfTheLoadedLanguage) {
    struct Row {
        Locale locale;
        std::string traffic;
        std::string speed;
        std::string delay;
        std::string failed;
    };
    const std::vector<Row> rows = {
        {{"en", std::nullopt, std::nullopt}, "1024 MB", "1.5KB", "120 ms", "n/a"},
        {{"ru", std::nullopt, std::nullopt}, "1024 МБ", "1.5КБ", "120 мс", "н/д"},
        {{"zh", std::nullopt, "CN"}, "1024 MB", "1.5KB", "120 ms", "不可用"},
    };
    // Exactly 1024 MB, which stays in megabytes: reaching 1024 isn't enough to move on to the next
    // unit.
    const TrafficValue gib(1024LL * 1024 * 1024);
    // 1536 divided by 1024 gives the 1.5 in the speed column.
    const TrafficValue kib(1536);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale.toString());
        const AppLocalizations texts = AppLocalizations::load(row.locale);
        EXPECT_EQ(trafficText(texts, gib), row.traffic);
        // The empty last argument replaces the space that stands between number and unit by
        // default, giving "1.5KB" and not "1.5 KB".
        EXPECT_EQ(trafficText(texts, kib, ""), row.speed);
        EXPECT_EQ(delayText(texts, 120), row.delay);
        // A negative delay stands for a failed measurement and gives a word in place of a number.
        EXPECT_EQ(delayText(texts, -1), row.failed);
        // Zero isn't shown as "0 ms": like an absent value, it gives no text at all, so callers
        // must handle an empty optional.
        EXPECT_EQ(delayText(texts, 0), std::nullopt);
        EXPECT_EQ(delayText(texts, std::nullopt), std::nullopt);
    }
    const AppLocalizations texts = AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    const std::vector<std::pair<TrafficUnit, std::string>> units = {
        {TrafficUnit::B, "Б"},   {TrafficUnit::KB, "КБ"}, {TrafficUnit::MB, "МБ"},
        {TrafficUnit::GB, "ГБ"}, {TrafficUnit::TB, "ТБ"},
    };
    for (const auto& [unit, text] : units) {
        // The Russian table translates each unit, unlike the Japanese and Chinese ones, which keep
        // the English letters.
        EXPECT_EQ(trafficUnitText(texts, unit), text);
    }
}

TEST_F(LocalisedNeighbours, ErrorSentencesFollowTheDefaultLocaleOfTheLoad) {
    const std::vector<std::pair<Locale, std::string>> rows = {
        {{"ru", std::nullopt, "RU"}, "ru"}, {{"ja", std::nullopt, "JP"}, "ja"},
        {{"zh", std::nullopt, "TW"}, "zh"},  // no Chinese table for zh_TW, yet the name is Chinese
        {{"de", std::nullopt, "DE"}, "en"}, {{"en", std::nullopt, std::nullopt}, "en"},
    };
    // Asked before any load, so it depends on the default locale being unset, in which case
    // English is picked.
    EXPECT_EQ(ErrorMapper::_pick("en", "ja", "ru", "zh"), "en");
    for (const auto& [locale, picked] : rows) {
        SCOPED_TRACE(locale.toString());
        AppLocalizations::load(locale);
        // The choice follows the language in the default locale's name and not the table that was
        // found. That is how zh_TW gets the Chinese sentence without a table, while de_DE, which
        // has no sentence of its own, gets the English one.
        EXPECT_EQ(ErrorMapper::_pick("en", "ja", "ru", "zh"), picked);
    }
}

}  // namespace
}  // namespace vostrel
