#pragma once
// Turns the raw text of an error (an exception's what(), a core error line, an HTTP client
// failure) into one short sentence a user can act on, in the interface language; nothing when
// no rule knows the text, so the caller shows its own message.
//
// The rules match the names that the project's errors carry in their what() texts:
// "TimeoutException" (async::TimeoutError), "HttpClientError [<kind>]" with the kinds
// connectionTimeout, sendTimeout, receiveTimeout, badCertificate and connectionError,
// "SocketException" and its "Failed host lookup", "HandshakeException", "FormatException" and
// "MissingPluginException" (platform/services/platform_exceptions.h).
//
// The language is the default locale of the message lookup, read through a source that the
// localisation sets (until then "en"). Static operations; main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

class ErrorMapper {
  public:
    // The current default locale ("en", "ru_RU", ...); empty counts as "en".
    using LocaleSource = std::function<std::string()>;
    // Replaces the locale source; an empty function restores the default ("en").
    static void setLocaleSource(LocaleSource source);

    // The user sentence for `raw`, or nothing.
    static std::optional<std::string> mapError(std::string_view raw);
    // "Failed to start VPN. Another VPN app may be active." in the interface language.
    static std::string vpnStartFailed();
    // The one of the four texts that belongs to the interface language (ru, ja, zh by the
    // locale's prefix, otherwise English).
    static std::string _pick(std::string_view en, std::string_view ja, std::string_view ru,
                             std::string_view zh);
};

}  // namespace vostrel
