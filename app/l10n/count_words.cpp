/*
 * Chooses the word form that agrees with a number. countForm() reduces the catalogue's plural
 * category to three forms, and the word functions map those to texts.
 */
#include "app/l10n/count_words.h"

#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"

namespace vostrel {

CountForm countForm(std::int64_t count) {
    // The catalogue's Russian counting rule, the one rule for every counted text.
    switch (intl::pluralCategory(intl::PluralRule::russian, count)) {
        case intl::PluralCategory::one:
            return CountForm::one;
        case intl::PluralCategory::few:
            return CountForm::few;
        // Both categories share the `many` form, so every category has an answer.
        case intl::PluralCategory::many:
        case intl::PluralCategory::other:
            break;
    }
    return CountForm::many;
}

namespace {

// The three texts arrive already looked up; the count only decides which is returned.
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

// Here the genitive is the `few` form (22), while for hours it is the `many` form (25).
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
