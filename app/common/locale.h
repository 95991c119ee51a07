#pragma once
// A locale as the settings name it: a language code with optional script and country codes.
//
// A value; safe to share between threads.

#include <optional>
#include <string>

namespace vostrel {

struct Locale {
    std::string languageCode;
    std::optional<std::string> scriptCode;
    std::optional<std::string> countryCode;

    // The canonical name: "en", "zh_CN", "zh_Hans_CN".
    std::string toString() const;
    friend bool operator==(const Locale&, const Locale&) = default;
};

}  // namespace vostrel
