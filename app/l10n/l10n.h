#pragma once
// AppLocalizations: the texts the client shows, in the language of the latest load.
//
// One accessor per key the program shows (generated, with the English text as fallback; a
// counted text's accessor takes the count and answers the form the language picks); lookup
// by key string for callers that hold a key in a variable; loading for a locale. Instances carry
// no state: every accessor reads the process-wide lookup, so any instance answers in the language
// of the latest load.
// Threading: main thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/common/locale.h"
#include "app/l10n/intl/message_key.h"

namespace vostrel {

class AppLocalizations {
  public:
    // Registers the table the locale matches (if any), sets the default locale name to the
    // locale's canonical name (also when no table matches) and makes a new instance current.
    // Completes at once.
    static AppLocalizations load(const Locale& locale);
    // The instance of the latest load. Throws std::logic_error before the first load.
    static const AppLocalizations& current();

    // The text of `key` in the current language; the key itself when no table holds it or no
    // table matches the current language. Throws intl::MessageArgumentError when the key names a
    // message that takes an argument or a count.
    std::string byKey(std::string_view key) const;

#include "app/l10n/app_localizations_accessors.inc"

  private:
    AppLocalizations() = default;
    static std::string lookup(intl::MessageKey key);
    static std::string lookup(intl::MessageKey key, std::string_view argument);
    static std::string lookupCount(intl::MessageKey key, std::int64_t count);
};

// What the screen tree's localisation scope asks of the localisation.
class AppLocalizationDelegate {
  public:
    bool isSupported(const Locale& locale) const;
    AppLocalizations load(const Locale& locale) const { return AppLocalizations::load(locale); }
    bool shouldReload(const AppLocalizationDelegate&) const { return false; }
};

// The answer to a call on the native channel "app".
struct AppChannelAnswer {
    enum class Kind { text, nothing, notImplemented };
    Kind kind = Kind::nothing;
    std::string text;
};
// "getText" with a text argument answers the lookup of that text as a key, and the empty text
// for any failure (an argument that is no text, a key of a message taking an argument); "exit"
// answers nothing; any other method is not implemented.
AppChannelAnswer answerAppChannel(std::string_view method, const nlohmann::json& argument);

}  // namespace vostrel
