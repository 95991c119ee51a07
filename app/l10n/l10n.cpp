/*
 * Switches the program's language and reads texts in it. A load registers the matching table, sets
 * the default locale name and points relative times and error sentences at the new language;
 * current() throws until one load has completed. The lookup functions ask for the default locale's
 * catalogue on each call, so a later load takes effect without refreshing any instance.
 * answerAppChannel offers the same lookup by key name to the native channel.
 */
#include "app/l10n/l10n.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/common/datetime_ext.h"
#include "app/common/error_mapper.h"
#include "app/l10n/intl/intl.h"
#include "app/l10n/intl/messages_all.h"
#include "app/l10n/locale_resolution.h"

namespace vostrel {

namespace {

// Set by load and never reset; current() reads it to refuse access before the first load.
bool& anyLoadCompleted() {
    static bool completed = false;
    return completed;
}

LastUpdateWords currentLastUpdateWords() {
    const auto& texts = AppLocalizations::current();
    LastUpdateWords words{texts.years(),   texts.months(), texts.days(), texts.hours(),
                          texts.minutes(), texts.just(),   texts.ago()};
    // Captures nothing and asks for the current texts on each call, so a counted phrase follows a
    // language change even if these words were fetched before it.
    words.phrase = [](LastUpdateUnit unit, std::int64_t count) {
        const auto& current = AppLocalizations::current();
        switch (unit) {
            case LastUpdateUnit::years:
                return current.yearsAgo(count);
            case LastUpdateUnit::months:
                return current.monthsAgo(count);
            case LastUpdateUnit::days:
                return current.daysAgo(count);
            case LastUpdateUnit::hours:
                return current.hoursAgo(count);
            case LastUpdateUnit::minutes:
                // Minutes are answered after the switch, so that every path through the lambda
                // returns a text.
                break;
        }
        return current.minutesAgo(count);
    };
    return words;
}

}  // namespace

AppLocalizations AppLocalizations::load(const Locale& locale) {
    std::string name = canonicalLocaleName(locale);
    // The result is ignored on purpose: without a match nothing is registered, yet the default
    // name still changes below. This call must come first, because the next one moves the name
    // away.
    intl::initializeMessages(name);
    intl::setDefaultLocale(std::move(name));
    // Relative times ("3 Hours Ago") and error sentences follow the loaded language.
    setLastUpdateWordsSource(&currentLastUpdateWords);
    ErrorMapper::setLocaleSource(&intl::defaultLocale);
    // Set last, so a first load that throws part-way leaves current() still refusing.
    anyLoadCompleted() = true;
    return AppLocalizations();
}

const AppLocalizations& AppLocalizations::current() {
    if (!anyLoadCompleted()) {
        throw std::logic_error("AppLocalizations::current() read before the first load");
    }
    static const AppLocalizations instance;
    return instance;
}

std::string AppLocalizations::lookup(intl::MessageKey key) {
    const intl::MessageLookup* catalogue = intl::catalogueForDefaultLocale();
    // Without a catalogue the English literal is used. The format call also checks the kind, so a
    // key whose message takes an argument or a count throws here.
    return (catalogue ? (*catalogue)[key] : intl::messages_en::literalMessage(key)).format();
}

std::string AppLocalizations::lookup(intl::MessageKey key, std::string_view argument) {
    const intl::MessageLookup* catalogue = intl::catalogueForDefaultLocale();
    return (catalogue ? (*catalogue)[key] : intl::messages_en::literalMessage(key))
        .format(argument);
}

std::string AppLocalizations::lookupCount(intl::MessageKey key, std::int64_t count) {
    const intl::MessageLookup* catalogue = intl::catalogueForDefaultLocale();
    return (catalogue ? (*catalogue)[key] : intl::messages_en::literalMessage(key))
        .formatCount(count);
}

std::string AppLocalizations::byKey(std::string_view name) const {
    const intl::MessageLookup* catalogue = intl::catalogueForDefaultLocale();
    auto key = intl::messageKeyFromName(name);
    // Unlike lookup, there is no English fallback: a missing catalogue gives back the name even
    // when the key is known.
    if (!catalogue || !key) {
        return std::string(name);
    }
    return (*catalogue)[*key].format();
}

bool AppLocalizationDelegate::isSupported(const Locale& locale) const {
    return isSupportedLanguage(locale);
}

AppChannelAnswer answerAppChannel(std::string_view method, const nlohmann::json& argument) {
    if (method == "getText") {
        AppChannelAnswer answer{AppChannelAnswer::Kind::text, {}};
        if (argument.is_string()) {
            // Both current() before the first load and byKey on a message that needs an argument
            // or a count throw; the caller gets the empty text instead. An unknown key is no
            // failure and comes back as its own name.
            try {
                answer.text = AppLocalizations::current().byKey(argument.get<std::string>());
            } catch (const std::exception&) {
                answer.text.clear();
            }
        }
        return answer;
    }
    if (method == "exit") {
        return {AppChannelAnswer::Kind::nothing, {}};
    }
    return {AppChannelAnswer::Kind::notImplemented, {}};
}

}  // namespace vostrel
