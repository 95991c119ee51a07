#pragma once
// The fonts of a few text styles, loaded on a worker thread into a font map of its own, which the
// main thread then takes as its default. Matching the families and opening and shaping with the
// fonts of the first screen's text then happen beside the start, not inside its first frame.

#include <thread>
#include <vector>

#include "app/theme/text_style.h"

typedef struct _GdkScreen GdkScreen;
typedef struct _PangoFontMap PangoFontMap;

namespace vostrel::theme {

class FontWarmup {
  public:
    // Reads the screen's resolution and font options here, on the main thread, so that the
    // worker loads the fonts the widgets of that screen ask for: each style as the style sheet
    // gives it (the family list, sizes in points) and as the measurer does (one family, sizes
    // in pixels). Every style costs the worker a font match, so only the few a screen shows.
    // The worker reads the font configuration: register the application's fonts first, and
    // change nothing in it until the adoption.
    FontWarmup(GdkScreen* screen, const std::vector<TextStyle>& styles, double textScale);
    // Waits for the worker; a font map that was not adopted is dropped.
    ~FontWarmup();
    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

    // Waits for the worker and makes its font map the calling thread's default, for every text
    // laid out from then on. Later calls do nothing.
    void adopt();

  private:
    PangoFontMap* map_ = nullptr;  // the worker's until the join
    std::thread worker_;
};

}  // namespace vostrel::theme
