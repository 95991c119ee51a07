#include "app/pages/home/connect_circle_model.h"

#include <algorithm>
#include <cmath>

namespace vostrel::pages {

double connectSizeFor(double width, double height) {
    const double ratio =
        width > 0 && std::isfinite(width) && std::isfinite(height) ? height / width : 0;
    const double t = std::clamp((ratio - 2.0) / 0.45, 0.0, 1.0);
    return std::clamp(128 + 28 * t, 128.0, 160.0);
}

}  // namespace vostrel::pages
