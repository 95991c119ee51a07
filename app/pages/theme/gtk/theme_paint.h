#pragma once
// Small cairo helpers the theme page's drawn parts share. Main thread only.

#include <cairomm/context.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vostrel::pages::theme_page {

// The colour's red, green and blue, its alpha times `alpha`.
inline void setArgb(const Cairo::RefPtr<Cairo::Context>& cr, std::int64_t color, double alpha = 1) {
    cr->set_source_rgba(static_cast<double>((color >> 16) & 0xFF) / 255.0,
                        static_cast<double>((color >> 8) & 0xFF) / 255.0,
                        static_cast<double>(color & 0xFF) / 255.0,
                        alpha * static_cast<double>((color >> 24) & 0xFF) / 255.0);
}

inline void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w,
                        double h, double r) {
    if (w <= 0 || h <= 0) {
        return;
    }
    r = std::min({r, w / 2, h / 2});
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

}  // namespace vostrel::pages::theme_page
