#pragma once
// The platform facts a test's or a benchmark's root starts its global state with (the product's
// come from the desktop in app/main.cpp): core version "1.19.31", package "vostrel" 2.0.0 build 7,
// English as the platform's locale, no accent colour or palette, no error-mapper rule and the
// plain "Something went wrong." sentence. A caller changes the field it needs on the returned
// value and hands it to ControlRoot (app/control_root.h). Header only.

#include <optional>
#include <string>
#include <string_view>

#include "app/control_root.h"

namespace vostrel::harness {

inline StatePlatform testPlatform() {
    return StatePlatform{
        .coreVersion = "1.19.31",
        .packageInfo =
            [] {
                return async::Future<PackageInfo>::ready(PackageInfo{"vostrel", "2.0.0", "7"});
            },
        .corePalette = {},
        .accentColor = {},
        .platformLocale =
            [] {
                return Locale{"en", std::nullopt, std::nullopt};
            },
        .loadLocalizations = [](const Locale&) {},
        .mapError = [](std::string_view) { return std::optional<std::string>(); },
        .genericErrorMessage = [] { return std::string("Something went wrong."); },
    };
}

}  // namespace vostrel::harness
