#include "app/l10n/count_words.h"

#include "app/l10n/l10n.h"

namespace vostrel {

CountForm countForm(std::int64_t count) {
    // Counts are never negative; a negative one reads like its magnitude.
    const std::int64_t n = count < 0 ? -(count % 100) : count;
    const std::int64_t lastDigit = n % 10;
    const std::int64_t lastTwo = n % 100;
    if (lastDigit == 1 && lastTwo != 11) {
        return CountForm::one;
    }
    if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14)) {
        return CountForm::few;
    }
    return CountForm::many;
}

namespace {

std::string byCountForm(std::int64_t count, std::string one, std::string few, std::string many) {
    switch (countForm(count)) {
        case CountForm::one:
            return one;
        case CountForm::few:
            return few;
        case CountForm::many:
            break;
    }
    return many;
}

}  // namespace

std::string dayWord(const AppLocalizations& texts, std::int64_t count) {
    return byCountForm(count, texts.day(), texts.daysGenitive(), texts.days());
}

std::string hourWord(const AppLocalizations& texts, std::int64_t count) {
    return byCountForm(count, texts.hour(), texts.hoursPlural(), texts.hoursGenitive());
}

std::string remainingWord(const AppLocalizations& texts, std::int64_t count) {
    return countForm(count) == CountForm::one ? texts.remainingSingular() : texts.remainingPlural();
}

}  // namespace vostrel
