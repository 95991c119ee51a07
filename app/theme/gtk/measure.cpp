/*
 * Measures text by laying it out with Pango and reading back its logical size in pixels. The Pango
 * context is created on the first measurement and shared by later ones, so each call sets its
 * direction again, while the layout is made and freed per call. The two named heights go through a
 * small cache, so asking again costs a map lookup. Moving a measurer hands over the context and
 * the cache together.
 */
#include "app/theme/gtk/measure.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <utility>

namespace vostrel::theme {

namespace {
// Logical pixels are device pixels at 96 DPI.
constexpr double kDpi = 96.0;
}  // namespace

// Unset fields fall back to the sans family, weight 400 and 14 pixels.
PangoFontDescription* newFontDescription(const TextStyle& style, double textScale) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.fontFamily.value_or(kSansFamily).c_str());
    pango_font_description_set_weight(font,
                                      static_cast<PangoWeight>(style.fontWeight.value_or(400)));
    // An absolute size is in device pixels times PANGO_SCALE (1024) and isn't converted through
    // the DPI: 14 at scale 1.25 gives 17920.
    pango_font_description_set_absolute_size(
        font, style.fontSize.value_or(14.0) * textScale * PANGO_SCALE);
    return font;
}

Measure::Measure(const Theme& theme, double textScale)
    : textTheme_(theme.textTheme), textScale_(textScale) {}

// Made at the first measurement, so that it comes from the font map that is the default by then
// (the start replaces the first one with fonts loaded beside it).
PangoContext* Measure::context() {
    if (context_ == nullptr) {
        context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(context_, kDpi);
    }
    return context_;
}

Measure Measure::of(const Theme& theme, double textScale) {
    return Measure(theme, textScale);
}

Measure::~Measure() {
    if (context_)
        g_object_unref(context_);
}

// The source is left with a null context, so its destructor doesn't release the reference that
// moved here.
Measure::Measure(Measure&& other) noexcept
    : textTheme_(std::move(other.textTheme_)),
      textScale_(other.textScale_),
      context_(std::exchange(other.context_, nullptr)),
      cache_(std::move(other.cache_)),
      layoutCount_(other.layoutCount_) {}

Measure& Measure::operator=(Measure&& other) noexcept {
    // Without this check a self-move would drop the context's reference and then keep the pointer.
    if (this != &other) {
        if (context_)
            g_object_unref(context_);
        textTheme_ = std::move(other.textTheme_);
        textScale_ = other.textScale_;
        context_ = std::exchange(other.context_, nullptr);
        cache_ = std::move(other.cache_);
        layoutCount_ = other.layoutCount_;
    }
    return *this;
}

TextSize Measure::computeTextSize(const TextItem& item) {
    ++layoutCount_;
    PangoContext* context = this->context();
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = newFontDescription(item.style, textScale_);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy, so this one can go at once.
    pango_font_description_free(font);
    if (item.style.letterSpacing) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(
            attributes, pango_attr_letter_spacing_new(static_cast<int>(*item.style.letterSpacing *
                                                                       textScale_ * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }
    pango_layout_set_auto_dir(layout, FALSE);
    // The context outlives this call and may still hold the direction of the previous text; with
    // auto direction off, this value decides.
    pango_context_set_base_dir(
        context, item.direction == TextDirection::rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
    pango_layout_context_changed(layout);
    pango_layout_set_width(layout, -1);
    pango_layout_set_text(layout, item.text.c_str(), static_cast<int>(item.text.size()));
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // A line limit counts every line, hard line breaks included: only the first lines count.
    if (item.maxLines && pango_layout_get_line_count(layout) > std::max(*item.maxLines, 1)) {
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        width = 0;
        height = 0;
        // A limit below 1 is treated as 1. With three lines and a limit of 2 the loop ends after
        // the second: width is the wider of the two, height the second line's bottom edge.
        for (int line = 0; line < std::max(*item.maxLines, 1); ++line) {
            PangoRectangle logical{};
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            pango_extents_to_pixels(&logical, nullptr);
            width = std::max(width, logical.width);
            height = logical.y + logical.height;
            if (!pango_layout_iter_next_line(iter))
                break;
        }
        pango_layout_iter_free(iter);
    }
    g_object_unref(layout);
    return {static_cast<double>(width), static_cast<double>(height)};
}

// The key alone identifies an entry, so a key must stay tied to one style; the style is read only
// on a miss.
double Measure::cachedHeight(const std::string& key, const TextStyle& style) {
    auto found = cache_.find(key);
    if (found != cache_.end())
        return found->second;
    const double height = computeTextSize(TextItem{"X", style, std::nullopt, std::nullopt}).height;
    cache_.emplace(key, height);
    return height;
}

double Measure::bodyMediumHeight() {
    return cachedHeight("bodyMediumHeight", textTheme_.bodyMedium);
}

double Measure::titleMediumHeight() {
    return cachedHeight("titleMediumHeight", textTheme_.titleMedium);
}

}  // namespace vostrel::theme
