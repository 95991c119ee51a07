/*
 * Builds the Material 3 type scale for a scheme, derives variants of a single style, and works out
 * the factor interface text is scaled by. The style helpers edit and return a copy, so calls can
 * be nested and the caller's style stays as it was. The scale rule reads raw JSON values, so it
 * checks the kind of each one before converting it.
 */
#include "app/theme/text_style.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/theme/theme_log.h"

namespace vostrel::theme {

TextTheme materialTextTheme(const ColorScheme& scheme) {
    // Line height is passed in pixels but stored as a multiple of the size, so bodyLarge with 16
    // and 24 keeps 1.5.
    const auto style = [&](double size, int weight, double lineHeight, double spacing) {
        return TextStyle{size,    weight,           scheme.onSurface, std::string(kSansFamily),
                         spacing, lineHeight / size};
    };
    TextTheme t;
    t.displayLarge = style(57, 400, 64, -0.25);
    t.displayMedium = style(45, 400, 52, 0);
    t.displaySmall = style(36, 400, 44, 0);
    t.headlineLarge = style(32, 400, 40, 0);
    t.headlineMedium = style(28, 400, 36, 0);
    t.headlineSmall = style(24, 400, 32, 0);
    t.titleLarge = style(22, 400, 28, 0);
    t.titleMedium = style(16, 500, 24, 0.15);
    t.titleSmall = style(14, 500, 20, 0.1);
    t.bodyLarge = style(16, 400, 24, 0.5);
    t.bodyMedium = style(14, 400, 20, 0.25);
    t.bodySmall = style(12, 400, 16, 0.4);
    t.labelLarge = style(14, 500, 20, 0.1);
    t.labelMedium = style(12, 500, 16, 0.5);
    t.labelSmall = style(11, 500, 16, 0.5);
    return t;
}

namespace TextStyleExtension {

TextStyle adjustSize(const TextStyle& style, int n) {
    TextStyle next = style;
    if (!next.fontSize) {
        themeLog("adjustSize on a style without a font size");
        return next;
    }
    *next.fontSize += n;
    return next;
}

TextStyle toLight(const TextStyle& style) {
    TextStyle next = style;
    if (next.color)
        next.color = ColorExtension::opacity80(*next.color);
    return next;
}

TextStyle toLighter(const TextStyle& style) {
    TextStyle next = style;
    if (next.color)
        next.color = ColorExtension::opacity60(*next.color);
    return next;
}

TextStyle toBold(const TextStyle& style) {
    TextStyle next = style;
    next.fontWeight = 700;
    return next;
}

TextStyle toJetBrainsMono(const TextStyle& style) {
    TextStyle next = style;
    next.fontFamily = kMonoFamily;
    return next;
}

}  // namespace TextStyleExtension

double textScaleFactor(const TextScale& setting, double platformFactor) {
    const Json& enable = setting.enable.json();
    const Json& scale = setting.scale.json();
    // The platform's factor stands unless the switch is the boolean true and the scale is a
    // number. A null switch counts as unset and is not logged.
    double factor = platformFactor;
    if (enable.is_boolean() && enable.get<bool>()) {
        if (scale.is_number())
            factor = scale.get<double>();
        else
            themeLog("text scale is not a number, the platform's factor is used");
    } else if (!enable.is_boolean() && !enable.is_null()) {
        themeLog("text scale switch is not a boolean, scaling is off");
    }
    // Written as a negated range test so that NaN, which fails both comparisons, also enters the
    // branch. std::clamp would not limit NaN, so it becomes 1.0; a factor of 2.0 ends as 1.4.
    if (!(factor >= kMinTextScale && factor <= kMaxTextScale)) {
        const double limited =
            std::isnan(factor) ? 1.0 : std::clamp(factor, kMinTextScale, kMaxTextScale);
        themeLog(fmt::format("text scale {} limited to {}", factor, limited));
        factor = limited;
    }
    return factor;
}

}  // namespace vostrel::theme
