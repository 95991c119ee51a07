#pragma once
// Utils: identifiers, labels, locales, file names, the local address and small display rules.
//
// The application environment holds the client's instance. id() and uuidV4() use an ordinary
// (not cryptographic) random source and are not for secrets. Threading: an instance is not shared
// between threads.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/locale.h"
#include "app/common/network_interfaces.h"

namespace vostrel {

class Utils {
  public:
    // Reads the machine's interfaces through `interfaces`; the system's when null.
    explicit Utils(std::shared_ptr<const NetworkInterfaceSource> interfaces = nullptr);

    // Microseconds since 1970 (current async clock) in decimal, then 8 random letters a-z.
    std::string id() const;
    // A random version-4 UUID, lower-case hexadecimal grouped 8-4-4-4-12.
    std::string uuidV4() const;
    // The next label for a taken name: "Home" -> "Home(1)", "Home(9)" -> "Home(10)". Always
    // differs from `label`.
    std::string getOverwriteLabel(std::string_view label) const;
    // "en" -> en; "zh_CN" -> zh, CN; "zh_Hans_CN" -> zh, Hans, CN; none for none or another count
    // of parts.
    std::optional<Locale> getLocaleForString(const std::optional<std::string>& text) const;
    // The file name of a Content-Disposition value: the RFC 5987 "filename*" (charset''name,
    // percent-decoded as UTF-8) when present and decodable, else "filename", else none.
    std::optional<std::string> getFileNameForDisposition(
        const std::optional<std::string>& value) const;
    // The local address for display (see pickLocalIpAddress), "" when there is none.
    std::string getLocalIpAddress() const;
    // None for none or 0; "n/a" for a negative delay; else "<n> ms".
    std::optional<std::string> delayBadgeLabel(std::optional<int> delay) const;
    // Profile columns for a width: width / 320 rounded down, at least 1.
    int getProfilesColumns(double width) const;
    // Negative, zero or positive as version a is lower than, equal to or higher than b
    // ("v1.2.3-beta+7" forms; see the source for the exact rule).
    int compareVersions(std::string_view a, std::string_view b) const;

  private:
    std::shared_ptr<const NetworkInterfaceSource> interfaces_;
};

}  // namespace vostrel
