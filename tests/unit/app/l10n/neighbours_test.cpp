// What other parts of the client read from the localisation: count words, the group word for an
// automatic selection and the relative-time words.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/common/datetime_ext.h"
#include "app/common/error_mapper.h"
#include "app/l10n/count_words.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/intl/intl.h"
#include "app/l10n/l10n.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

class LocalisedNeighbours : public ::testing::Test {
  protected:
    void TearDown() override {
        intl::resetForTests();
        setLastUpdateWordsSource(nullptr);
        ErrorMapper::setLocaleSource(nullptr);
    }
};

TEST_F(LocalisedNeighbours, RussianCountFormsPickTheRightWords) {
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
        EXPECT_EQ(countForm(row.count), row.form);
        EXPECT_EQ(dayWord(texts, row.count), row.day);
        EXPECT_EQ(hourWord(texts, row.count), row.hour);
        EXPECT_EQ(remainingWord(texts, row.count), row.remaining);
    }
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    EXPECT_EQ(dayWord(texts, 1), "day");
    EXPECT_EQ(dayWord(texts, 3), "days");
    EXPECT_EQ(hourWord(texts, 21), "hour");
    EXPECT_EQ(hourWord(texts, 5), "hours");
}

TEST_F(LocalisedNeighbours, AnAutomaticallySelectingGroupShowsTheLoadedWord) {
    Group smart;
    smart.type = GroupType::Smart;
    smart.now = "Smart - Select";
    LocalizedGroupTexts texts;
    AppLocalizations::load(Locale{"ja", std::nullopt, std::nullopt});
    EXPECT_EQ(GroupExt::getCurrentSelectedName(smart, "", texts), "自動");
    AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    EXPECT_EQ(GroupExt::getCurrentSelectedName(smart, "", texts), "Авто");
}

TEST_F(LocalisedNeighbours, RelativeTimesSpeakTheLoadedLanguage) {
    constexpr std::int64_t kNow = 1'700'000'000'000'000;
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
        {{"ru", std::nullopt, std::nullopt}, "5 Минут назад", "3 дней назад"},
        {{"ja", std::nullopt, "JP"}, "5 分前", "3 日前"},
        {{"zh", std::nullopt, "CN"}, "5 分钟前", "3 天前"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.locale.toString());
        AppLocalizations::load(row.locale);
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(fiveMinutesAgo), row.minutes);
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(threeDaysAgo), row.days);
    }
}

TEST_F(LocalisedNeighbours, ErrorSentencesFollowTheDefaultLocaleOfTheLoad) {
    const std::vector<std::pair<Locale, std::string>> rows = {
        {{"ru", std::nullopt, "RU"}, "ru"}, {{"ja", std::nullopt, "JP"}, "ja"},
        {{"zh", std::nullopt, "TW"}, "zh"},  // no Chinese table for zh_TW, yet the name is Chinese
        {{"de", std::nullopt, "DE"}, "en"}, {{"en", std::nullopt, std::nullopt}, "en"},
    };
    EXPECT_EQ(ErrorMapper::_pick("en", "ja", "ru", "zh"), "en");
    for (const auto& [locale, picked] : rows) {
        SCOPED_TRACE(locale.toString());
        AppLocalizations::load(locale);
        EXPECT_EQ(ErrorMapper::_pick("en", "ja", "ru", "zh"), picked);
    }
}

}  // namespace
}  // namespace vostrel
