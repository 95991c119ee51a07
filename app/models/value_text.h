#pragma once
// Text forms of basic values shared by records and any-value fields (for logs and diagnostics).

#include <string>

namespace vostrel {

// The shortest decimal that reads back to the same double; whole numbers keep one digit after the
// point ("4.0"); very large or very small magnitudes use an exponent ("1e+21", "1.5e-7"; decimals
// from 0.000001); "NaN", "Infinity", "-Infinity".
void appendReal(std::string& out, double value);
std::string realText(double value);

// Two decimals, then trailing zeros and a trailing point removed: 1.50 -> "1.5", 2.00 -> "2",
// 0.004 -> "0", -0.001 -> "-0" (the sign stays); "NaN", "Infinity", "-Infinity". Always a point
// and ASCII digits, independent of the process locale.
std::string fixedText(double value);

}  // namespace vostrel
