/*
 * Holds the process-wide text scale in one function-local static and scales sizes by it at half
 * rate.
 */
#include "app/common/num_ext.h"

#include "app/models/value_text.h"

#include <cmath>
#include <cstdio>

namespace vostrel {

namespace {
double& textScale() {
    static double scale = 1.0;
    return scale;
}
}  // namespace

double currentTextScale() {
    return textScale();
}

void setCurrentTextScale(double scale) {
    textScale() = scale;
}

namespace NumExt {

std::string fixed(double value) {
    return fixedText(value);
}

double ap(double value) {
    // At scale 1.4 the factor is 1.2, so 10 becomes 12.
    return value * ((currentTextScale() - 1.0) * 0.5 + 1.0);
}

}  // namespace NumExt

}  // namespace vostrel
