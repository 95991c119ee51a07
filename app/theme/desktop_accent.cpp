/*
 * Turns three kinds of desktop accent setting into an opaque colour, or into none when the input
 * does not fit its form exactly. Each parser works on its arguments alone, so they can be called
 * in any order.
 */
#include "app/theme/desktop_accent.h"

#include <array>
#include <cmath>
#include <sstream>

#include "platform/common/text.h"

namespace vostrel::theme {

std::optional<Color> accentFromPortal(double red, double green, double blue) {
    const auto component = [](double value) -> std::optional<int> {
        // The negated test rejects NaN as well.
        if (!(value >= 0.0 && value <= 1.0))
            return std::nullopt;
        return static_cast<int>(std::lround(value * 255.0));
    };
    const auto r = component(red), g = component(green), b = component(blue);
    if (!r || !g || !b)
        return std::nullopt;
    return color::argbFromRgb(*r, *g, *b);
}

std::optional<Color> accentFromGnomeName(std::string_view name) {
    // GNOME's published accent palette.
    static constexpr std::array<std::pair<std::string_view, Color>, 9> kNamed{{
        {"blue", 0xFF3584E4},
        {"teal", 0xFF2190A4},
        {"green", 0xFF3A944A},
        {"yellow", 0xFFC88800},
        {"orange", 0xFFED5B00},
        {"red", 0xFFE62D42},
        {"pink", 0xFFD56199},
        {"purple", 0xFF9141AC},
        {"slate", 0xFF6F8396},
    }};
    // The match is exact, including case: "Blue" finds nothing.
    for (const auto& [known, value] : kNamed) {
        if (known == name)
            return value;
    }
    return std::nullopt;
}

std::optional<Color> accentFromKdeGlobals(std::string_view fileText) {
    std::istringstream lines{std::string(fileText)};
    std::string line;
    bool inGeneral = false;
    while (std::getline(lines, line)) {
        const std::string_view text = trimAscii(line);
        if (!text.empty() && text.front() == '[') {
            // Each group header sets this anew, so a key of the same name in a later group is not
            // picked up.
            inGeneral = text == "[General]";
            continue;
        }
        if (!inGeneral || text.substr(0, 11) != "AccentColor")
            continue;
        std::string_view rest = trimAscii(text.substr(11));
        // The prefix test also lets longer keys through; requiring "=" right after the name drops
        // them.
        if (rest.empty() || rest.front() != '=')
            continue;
        const std::string_view value = trimAscii(rest.substr(1));
        if (!value.empty() && value.front() == '#') {
            const auto parsed = parseColorText(value);
            // parseColorText accepts three and eight digits too; the length of 7 admits just "#"
            // with six.
            return parsed && value.size() == 7 ? parsed : std::nullopt;
        }
        int parts[3] = {-1, -1, -1};
        std::istringstream numbers{std::string(value)};
        char comma = 0;
        // Spaces around the numbers are skipped, but text after the third one fails the end test:
        // "61, 174, 233" passes and "61,174,233,255" does not. A malformed value ends the search
        // instead of trying later lines.
        if (!(numbers >> parts[0] >> comma) || comma != ',' || !(numbers >> parts[1] >> comma) ||
            comma != ',' || !(numbers >> parts[2]) || !(numbers >> std::ws).eof())
            return std::nullopt;
        for (int part : parts) {
            if (part < 0 || part > 255)
                return std::nullopt;
        }
        return color::argbFromRgb(parts[0], parts[1], parts[2]);
    }
    return std::nullopt;
}

}  // namespace vostrel::theme
