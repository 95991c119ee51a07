#pragma once
// Date helpers for display: whether a time has passed and "how long ago" in words.
//
// "Now" is the current async clock (virtual in tests). The words come from a source that the
// localisation fills; until it does, the built-in English words are used.
// Threading: main thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "app/models/date_time.h"

namespace vostrel {

// The words of lastUpdateTimeDesc. `ago` carries its own leading blank where the language needs
// one (English " Ago").
// The units a relative time is counted in.
enum class LastUpdateUnit { years, months, days, hours, minutes };

struct LastUpdateWords {
    std::string years;
    std::string months;
    std::string days;
    std::string hours;
    std::string minutes;
    std::string just;
    std::string ago;
    // When given: the whole phrase for a count of a unit, in the form the language's counting
    // rule picks ("1 минуту назад", "5 минут назад"); the words above then give only `just`.
    std::function<std::string(LastUpdateUnit unit, std::int64_t count)> phrase{};
};

// The English words: "Years", "Months", "days", "Hours", "Minutes", "Just", " Ago".
const LastUpdateWords& englishLastUpdateWords();

// Where the current language's words come from; an empty function restores English.
using LastUpdateWordsSource = std::function<LastUpdateWords()>;
void setLastUpdateWordsSource(LastUpdateWordsSource source);

namespace DateTimeExtension {
// True when `time` lies before now.
bool isBeforeNow(const DateTime& time);
// "3 Hours Ago", "2 days Ago", "Just": whole years (365 days), months (30 days), days, hours or
// minutes since `time`; under a minute, or a time in the future, gives `just` alone.
std::string lastUpdateTimeDesc(const DateTime& time);
}  // namespace DateTimeExtension

}  // namespace vostrel
