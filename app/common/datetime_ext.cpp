/*
 * Compares a time with the current wall clock and words the distance. lastUpdateTimeDesc() asks
 * the installed source for its words on each call, so a language change shows at the next call,
 * and then picks the largest unit that fits at least once.
 */
#include "app/common/datetime_ext.h"

#include <chrono>
#include <cstdint>

#include "platform/common/clock.h"

namespace vostrel {

namespace {

LastUpdateWordsSource& wordsSource() {
    // Never deleted, so the source stays usable during static destruction at exit.
    static LastUpdateWordsSource* source = new LastUpdateWordsSource();
    return *source;
}

}  // namespace

const LastUpdateWords& englishLastUpdateWords() {
    static const LastUpdateWords words{"Years",   "Months", "days", "Hours",
                                       "Minutes", "Just",   " Ago"};
    return words;
}

void setLastUpdateWordsSource(LastUpdateWordsSource source) {
    wordsSource() = std::move(source);
}

namespace DateTimeExtension {

bool isBeforeNow(const DateTime& time) {
    return time.microsecondsSinceEpoch < wallMicrosecondsNow();
}

std::string lastUpdateTimeDesc(const DateTime& time) {
    const LastUpdateWords words = wordsSource() ? wordsSource()() : englishLastUpdateWords();
    const std::int64_t elapsed = wallMicrosecondsNow() - time.microsecondsSinceEpoch;
    constexpr std::int64_t kMinute = 60LL * 1000 * 1000;
    constexpr std::int64_t kHour = 60 * kMinute;
    constexpr std::int64_t kDay = 24 * kHour;
    auto phrase = [&words](std::int64_t count, LastUpdateUnit unit, const std::string& word) {
        // A phrase function replaces the whole text, including the count and the "ago" part.
        if (words.phrase) {
            return words.phrase(unit, count);
        }
        return std::to_string(count) + " " + word + words.ago;
    };
    // Division truncates toward zero, so a future time gives zero or negative counts and falls
    // through to `just`.
    const std::int64_t days = elapsed / kDay;
    // Tested from the largest unit down: 400 days give 1 year, 364 days give 12 months.
    if (days >= 365) {
        return phrase(days / 365, LastUpdateUnit::years, words.years);
    }
    if (days >= 30) {
        return phrase(days / 30, LastUpdateUnit::months, words.months);
    }
    if (days >= 1) {
        return phrase(days, LastUpdateUnit::days, words.days);
    }
    if (elapsed / kHour >= 1) {
        return phrase(elapsed / kHour, LastUpdateUnit::hours, words.hours);
    }
    if (elapsed / kMinute >= 1) {
        return phrase(elapsed / kMinute, LastUpdateUnit::minutes, words.minutes);
    }
    return words.just;
}

}  // namespace DateTimeExtension

}  // namespace vostrel
