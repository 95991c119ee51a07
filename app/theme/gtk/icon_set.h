#pragma once
// The application's icon set: stroked 24-unit SVG icons (assets/icons/<name>.svg) drawn with
// librsvg in any colour at any size. Each (name, size, colour) is drawn once and kept while the
// kept images fit the cache's byte limit (the least recently used go first; one image larger
// than the limit is drawn but not kept); a missing name draws a placeholder (an outlined square
// with a cross) and is logged once.
// Main thread only; the set lives as long as the theme that made it.

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cstddef>
#include <limits>
#include <list>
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
    // The decoded bytes of the kept images.
    std::size_t cachedBytes() const { return cachedBytes_; }
    // Limits the kept images to `bytes`, dropping the least recently used at once when over.
    void setMaximumSizeBytes(std::size_t bytes);
    std::size_t maximumSizeBytes() const { return maximumBytes_; }

  private:
    using Key = std::tuple<std::string, int, Color>;
    struct Entry {
        Cairo::RefPtr<Cairo::ImageSurface> image;
        std::size_t bytes = 0;
        // Its place in the use order.
        std::list<Key>::iterator used;
    };

    Cairo::RefPtr<Cairo::ImageSurface> render(const std::string& name, int size, Color color);
    void evictOver(std::size_t limit);

    std::string directory_;
    std::map<Key, Entry> cache_;
    // Most recently used first.
    std::list<Key> useOrder_;
    std::size_t cachedBytes_ = 0;
    std::size_t maximumBytes_ = std::numeric_limits<std::size_t>::max();
    std::set<std::string> reportedMissing_;
};

}  // namespace vostrel::theme
