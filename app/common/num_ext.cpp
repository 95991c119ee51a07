#include "app/common/num_ext.h"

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
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

double ap(double value) {
    return value * ((currentTextScale() - 1.0) * 0.5 + 1.0);
}

}  // namespace NumExt

}  // namespace vostrel
