/*
 * Supplies the theme's defaults and its tolerant reader: the theme_detail functions stand in for
 * keys absent from a stored theme, the other defaults initialise members.
 */
#include "app/models/theme.h"

#include "app/models/record_impl.h"

namespace vostrel {

AnyValue defaultTextScaleEnable() {
    static const AnyValue value(Json(false));
    return value;
}

AnyValue defaultTextScaleScale() {
    static const AnyValue value(Json(1.0));
    return value;
}

List<std::int64_t> defaultPrimaryColors() {
    static const List<std::int64_t> list{0xFF15803D, 0xFF38BDF8, 0xFFA78BFA,
                                         0xFFEF4444, 0xFFF59E0B, 0xFF64748B};
    return list;
}

std::optional<std::int64_t> theme_detail::noColor() {
    return std::nullopt;
}

double theme_detail::storedThemeOrbBlur() {
    return kStoredThemeOrbBlur;
}

ThemeProps ThemeProps::safeFromJson(const Json* json) {
    if (json == nullptr)
        return ThemeProps{};
    try {
        // One unreadable field discards the whole stored theme: a text as orbBlur gives blur 4.0
        // and the default colours, while an empty object reads normally, with 5.0 and none.
        return fromJson(*json);
    } catch (const ModelError&) {
        return ThemeProps{};
    }
}

VOSTREL_DEFINE_RECORD(TextScale)
VOSTREL_DEFINE_RECORD(ThemeProps)

}  // namespace vostrel
