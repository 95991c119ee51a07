#pragma once
// The count words of the remaining subscription time, picked by the Russian counting rule, which
// the other languages follow with forms that are equal where they need no distinction.
//
// Threading: main thread only (reads the current language).

#include <cstdint>
#include <string>

namespace vostrel {

class AppLocalizations;

// The three forms of the Russian counting rule.
enum class CountForm {
    one,   // ends in 1, except 11: 1, 21, 101
    few,   // ends in 2 to 4, except 12 to 14: 2, 22, 104
    many,  // everything else: 0, 5 to 20, 25, 111
};
CountForm countForm(std::int64_t count);

// `day`, `daysGenitive` or `days` for the count.
std::string dayWord(const AppLocalizations& texts, std::int64_t count);
// `hour`, `hoursPlural` or `hoursGenitive` for the count.
std::string hourWord(const AppLocalizations& texts, std::int64_t count);
// `remainingSingular` for the one form, else `remainingPlural`.
std::string remainingWord(const AppLocalizations& texts, std::int64_t count);

}  // namespace vostrel
