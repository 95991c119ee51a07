#pragma once
// The application's icon set: stroked 24-unit SVG icons (assets/icons/<name>.svg) drawn with
// librsvg in any colour at any size. Each (name, size, colour) is drawn once and kept; a missing
// name draws a placeholder (an outlined square with a cross) and is logged once.
// Main thread only; the set lives as long as the theme that made it.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "app/theme/color_ext.h"

namespace vostrel::theme {

class IconSet {
  public:
    explicit IconSet(std::string directory);

    // The icon at `size` × `size` device pixels in `color` (alpha honoured).
    Cairo::RefPtr<Cairo::ImageSurface> surface(const std::string& name, int size, Color color);
    // Paints the icon with its top-left corner at (x, y).
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name, double x, double y,
              int size, Color color);

    bool has(const std::string& name) const;
    std::size_t cachedCount() const { return cache_.size(); }

  private:
    Cairo::RefPtr<Cairo::ImageSurface> render(const std::string& name, int size, Color color);

    std::string directory_;
    std::map<std::tuple<std::string, int, Color>, Cairo::RefPtr<Cairo::ImageSurface>> cache_;
    std::set<std::string> reportedMissing_;
};

}  // namespace vostrel::theme
