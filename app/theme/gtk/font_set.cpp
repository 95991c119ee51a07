/*
 * Adds the application's font configuration to fontconfig's current one, then tests whether each
 * requested family leads to the intended font. Since fontconfig answers with the nearest font it
 * has, a missing one shows only in the returned name. Loading must therefore come before the
 * checks.
 */
#include "app/theme/gtk/font_set.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "app/theme/text_style.h"
#include "app/theme/theme_log.h"

namespace vostrel::theme {

namespace {
// The real family name behind each requested one; an alias that lands elsewhere means the font
// is missing.
struct Expected {
    const char* requested;
    const char* real;
};
constexpr Expected kFamilies[] = {
    {kSansFamily, "Inter"}, {kMonoFamily, "JetBrains Mono"}, {kEmojiFamily, "Noto Color Emoji"}};
}  // namespace

std::string resolveFontFamily(const std::string& family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));  // NOLINT
    // Both substitutions have to precede the match: the first applies the configuration's rules,
    // including aliases, and the second fills in defaults for what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string resolved;
    FcChar8* name = nullptr;
    // The name belongs to the match, so it is copied before the pattern is destroyed. Without a
    // match the result stays empty.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        resolved = reinterpret_cast<const char*>(name);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return resolved;
}

std::vector<FontCheck> registerApplicationFonts(const std::string& fontsConf) {
    FcInit();
    FcConfig* config = FcConfigGetCurrent();
    if (!g_file_test(fontsConf.c_str(), G_FILE_TEST_IS_REGULAR) ||
        !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(fontsConf.c_str()), FcTrue))
        themeLog("font configuration " + fontsConf + " could not be read; system fonts are used");
    // Pango caches fontconfig's answers; tell its font map that the configuration changed.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // The call applies just to a fontconfig-backed map; Pango can be using another backend.
    if (PANGO_IS_FC_FONT_MAP(map))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));

    std::vector<FontCheck> checks;
    for (const Expected& family : kFamilies) {
        FontCheck check{family.requested, resolveFontFamily(family.requested), false};
        // Compares with the real name, not the requested one: the sans family counts as installed
        // when the answer is "Inter". An empty answer counts as missing.
        check.installed = check.resolved == family.real;
        if (!check.installed)
            themeLog("font " + check.family + " is not installed; the system font (" +
                     check.resolved + ") is used");
        checks.push_back(std::move(check));
    }
    return checks;
}

}  // namespace vostrel::theme
