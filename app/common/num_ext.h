#pragma once
// Number display helpers and the text scale they follow.
//
// The text scale is one process-wide value that the theme sets whenever it builds (1.0 until
// then). Threading: main thread only.

#include <string>

namespace vostrel {

// The current text scale (the theme clamps it to 0.8 ... 1.4 before setting it).
double currentTextScale();
void setCurrentTextScale(double scale);

namespace NumExt {
// Two digits after the point, then trailing zeros and a trailing point removed:
// 1.5 -> "1.5", 2 -> "2", 0.004 -> "0", -0.001 -> "-0".
std::string fixed(double value);
// `value` scaled at half the rate of the text scale s: value * ((s - 1) * 0.5 + 1).
double ap(double value);
}  // namespace NumExt

}  // namespace vostrel
