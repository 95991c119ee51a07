#include "app/theme/gtk/font_warmup.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/theme/gtk/measure.h"

namespace vostrel::theme {

namespace {

// Enough text to load each font and shape with it; the glyphs a screen shows are measured when
// it lays them out (measuring more here would only keep unused glyphs in the caches).
constexpr const char* kSampleText = "Ag0";

// The families of the style sheet's text, in its order.
std::string styleSheetFamilies() {
    return std::string(kSansFamily) + "," + kEmojiFamily + ",sans-serif";
}

// A text style as the style sheet gives it to GTK: CSS pixels become points (72 to the inch
// against 96).
PangoFontDescription* styleSheetFont(const TextStyle& style, double textScale) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, styleSheetFamilies().c_str());
    pango_font_description_set_weight(font,
                                      static_cast<PangoWeight>(style.fontWeight.value_or(400)));
    pango_font_description_set_size(
        font, static_cast<int>(
                  std::lround(style.fontSize.value_or(14.0) * textScale * 0.75 * PANGO_SCALE)));
    return font;
}

// Styles of one family, size and weight share their fonts.
std::vector<TextStyle> distinct(const std::vector<TextStyle>& styles) {
    std::vector<TextStyle> unique;
    for (const TextStyle& style : styles) {
        const bool seen = std::any_of(unique.begin(), unique.end(), [&style](const TextStyle& s) {
            return s.fontSize == style.fontSize && s.fontWeight == style.fontWeight &&
                   s.fontFamily == style.fontFamily;
        });
        if (!seen)
            unique.push_back(style);
    }
    return unique;
}

void layOut(PangoContext* context, PangoFontDescription* font) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, kSampleText, -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    pango_font_description_free(font);
}

}  // namespace

FontWarmup::FontWarmup(GdkScreen* screen, const std::vector<TextStyle>& styles, double textScale) {
    // As GDK sets up the Pango context of the screen's widgets.
    const double resolution = gdk_screen_get_resolution(screen);
    const cairo_font_options_t* screenOptions = gdk_screen_get_font_options(screen);
    cairo_font_options_t* options =
        screenOptions != nullptr ? cairo_font_options_copy(screenOptions) : nullptr;
    worker_ = std::thread([this, styles = distinct(styles), textScale, resolution, options] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* context = pango_font_map_create_context(map);
        pango_cairo_context_set_font_options(context, options);
        pango_cairo_context_set_resolution(context, resolution);
        for (const TextStyle& style : styles) {
            layOut(context, styleSheetFont(style, textScale));
            layOut(context, newFontDescription(style, textScale));
        }
        g_object_unref(context);
        if (options != nullptr)
            cairo_font_options_destroy(options);
        map_ = map;
    });
}

FontWarmup::~FontWarmup() {
    if (worker_.joinable())
        worker_.join();
    if (map_ != nullptr)
        g_object_unref(map_);
}

void FontWarmup::adopt() {
    if (!worker_.joinable())
        return;
    worker_.join();
    if (PANGO_IS_CAIRO_FONT_MAP(map_))
        pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map_));
    g_clear_object(&map_);
}

}  // namespace vostrel::theme
