#include "app/models/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace vostrel {

void appendReal(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits and the decimal exponent, then laid out the way the rest of the
    // system prints numbers: plain decimal for exponents in [-6, 21), an exponent otherwise.
    char buffer[40];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    auto ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos)) {
        if (c != '.')
            digits += c;
    }
    int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int n = static_cast<int>(digits.size());
    int pointPos = exponent + 1;  // digits before the decimal point

    if (negative)
        out += '-';
    if (exponent >= 21 || exponent < -6) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent >= 0 ? '+' : '-';
        out += std::to_string(std::abs(exponent));
        return;
    }
    if (pointPos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointPos), '0');
        out += digits;
    } else if (pointPos >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(pointPos - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(pointPos));
        out += '.';
        out.append(digits, static_cast<std::size_t>(pointPos));
    }
}

std::string realText(double value) {
    std::string out;
    appendReal(out, value);
    return out;
}

std::string fixedText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // std::to_chars writes a point and ASCII digits whatever the process locale (printf would
    // write "1024,00" under a Russian LC_NUMERIC).
    char buffer[400];  // two decimals of the largest double fit
    const auto written =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, 2);
    std::string text(buffer, written.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

}  // namespace vostrel
