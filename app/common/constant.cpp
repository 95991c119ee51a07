/*
 * Scales the shared padding and tile sizes.
 */
#include "app/common/constant.h"

#include <algorithm>

#include "app/common/num_ext.h"

namespace vostrel {

const EdgeInsets& baseInfoEdgeInsets() {
    static const EdgeInsets insets = EdgeInsets::all(NumExt::ap(16));
    return insets;
}

double getWidgetHeight(double rows) {
    // Two rows give 184 before scaling; zero rows give -16, raised to 0.
    return NumExt::ap(std::max(rows * 84 + (rows - 1) * 16, 0.0));
}

}  // namespace vostrel
