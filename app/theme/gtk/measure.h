#pragma once
// `Measure`: the application's text measurer over Pango, made by the style-sheet installer for the
// current theme and text-scale factor. Its cache of heights lives as long as the object; the
// next theme brings a new one. Main thread only.

#include <map>
#include <optional>
#include <string>

#include "app/theme/theme.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace vostrel::theme {

enum class TextDirection { ltr, rtl };

// What is measured: a text, its style, a line limit and a direction (left to right when none).
struct TextItem {
    std::string text;
    TextStyle style;
    std::optional<int> maxLines;
    std::optional<TextDirection> direction;
};

struct TextSize {
    double width = 0;
    double height = 0;
};

// A new Pango font description of a style at a text scale (family, weight, size in pixels);
// the caller frees it.
PangoFontDescription* newFontDescription(const TextStyle& style, double textScale);

class Measure {
  public:
    static Measure of(const Theme& theme, double textScale);
    ~Measure();
    Measure(Measure&& other) noexcept;
    Measure& operator=(Measure&& other) noexcept;
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    // The size of the text laid out at unlimited width.
    TextSize computeTextSize(const TextItem& item);
    // Heights of "X" in the bodyMedium and titleMedium styles, measured once.
    double bodyMediumHeight();
    double titleMediumHeight();

    double textScale() const { return textScale_; }
    // How many layouts this measurer has made (the cache is observable in tests).
    int layoutCount() const { return layoutCount_; }

  private:
    Measure(const Theme& theme, double textScale);
    double cachedHeight(const std::string& key, const TextStyle& style);
    PangoContext* context();

    TextTheme textTheme_;
    double textScale_;
    PangoContext* context_ = nullptr;
    std::map<std::string, double> cache_;
    int layoutCount_ = 0;
};

}  // namespace vostrel::theme
