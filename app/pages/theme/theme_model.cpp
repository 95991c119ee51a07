/*
 * Computes the next theme settings, slider positions and picker colours from plain values, keeping
 * no state between calls. The edits take ThemeProps by value, change the copy and return it, so a
 * caller's settings stay as they were until the result is stored. The mappings come in opposite
 * pairs, such as sliderValueAt() with sliderXOf() and hueAt() with huePoint(): one reads a pointer
 * position, the other places the marker. Change both halves together, or the marker drifts away
 * from the pointer.
 */
#include "app/pages/theme/theme_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "app/models/any_value.h"
#include "app/models/json.h"

namespace vostrel::pages::theme_page {

namespace {

bool contains(const List<std::int64_t>& list, Argb32 color) {
    return std::find(list.begin(), list.end(), color) != list.end();
}

// Builds a new list and leaves the given one untouched.
List<std::int64_t> appended(const List<std::int64_t>& list, Argb32 color) {
    std::vector<std::int64_t> items = list.vector();
    items.push_back(color);
    return List<std::int64_t>(std::move(items));
}

}  // namespace

std::optional<std::string_view> presetTitleKey(std::string_view titleKey) {
    // This list is wider than kThemePresets: it also accepts titles that have no tile there.
    static constexpr std::array<std::string_view, 8> kKnown{
        "presetVostrel", "presetEmerald", "presetFrost",   "presetAmethyst",
        "presetMagma",   "presetAmber",   "presetCrimson", "presetStealth"};
    if (std::find(kKnown.begin(), kKnown.end(), titleKey) != kKnown.end()) {
        // The returned view is the caller's own, so it is valid only as long as the text passed
        // in.
        return titleKey;
    }
    return std::nullopt;
}

bool presetSelected(const ThemeProps& props, const ThemePreset& preset) {
    // The settings' colours are optional, and an unset one equals no colour. Settings without an
    // orb colour therefore match no preset.
    return props.primaryColor == preset.accentArgb && props.orbColorPrimary == preset.topOrbArgb &&
           props.orbColorSecondary == preset.bottomOrbArgb;
}

ThemeProps applyPreset(ThemeProps props, const ThemePreset& preset) {
    if (!contains(props.primaryColors, preset.accentArgb)) {
        props.primaryColors = appended(props.primaryColors, preset.accentArgb);
    }
    props.primaryColor = preset.accentArgb;
    props.orbColorPrimary = preset.topOrbArgb;
    props.orbColorSecondary = preset.bottomOrbArgb;
    return props;
}

double presetTileWidth(double available) {
    // The 32 are the two gaps between three tiles: 332 available gives tiles 100 wide.
    return std::max(0.0, (available - 32) / 3);
}

bool accentIsDefault(const ThemeProps& props) {
    // The lists are compared in order, so the default colours in another order do not count as
    // default.
    return props.primaryColor == kDefaultAccent &&
           props.primaryColors.vector() == defaultPrimaryColors().vector();
}

std::string_view schemeLabelKey(SchemeVariant variant) {
    switch (variant) {
        case SchemeVariant::vibrant:
            return "schemeBright";
        case SchemeVariant::expressive:
            return "schemeExpressive";
        case SchemeVariant::neutral:
            return "schemeNeutral";
        case SchemeVariant::monochrome:
            return "schemeMono";
        default:
            // Fidelity and every variant not named above share this label.
            return "schemeCalm";
    }
}

std::vector<SchemeVariant> schemeOptions() {
    return {SchemeVariant::fidelity, SchemeVariant::vibrant, SchemeVariant::monochrome,
            SchemeVariant::neutral, SchemeVariant::expressive};
}

std::optional<ThemeProps> addAccent(ThemeProps props, Argb32 color) {
    if (contains(props.primaryColors, color)) {
        return std::nullopt;
    }
    props.primaryColor = color;
    props.primaryColors = appended(props.primaryColors, color);
    return props;
}

ThemeProps editAccent(ThemeProps props, Argb32 color) {
    // The colour edited from stays in the list: picking a saved colour only selects it, and a new
    // one is added beside the old.
    props.primaryColor = color;
    if (!contains(props.primaryColors, color)) {
        props.primaryColors = appended(props.primaryColors, color);
    }
    return props;
}

ThemeProps deleteAccent(ThemeProps props, Argb32 color) {
    std::vector<std::int64_t> items = props.primaryColors.vector();
    const auto found = std::find(items.begin(), items.end(), color);
    if (found != items.end()) {
        items.erase(found);
    }
    // Store the shortened list before looking for the fallback. Deleting the default accent while
    // it is in use must not find the entry just removed; unless it was saved twice, the accent
    // becomes unset.
    props.primaryColors = List<std::int64_t>(std::move(items));
    if (props.primaryColor == color) {
        props.primaryColor = contains(props.primaryColors, kDefaultAccent)
                                 ? std::optional<std::int64_t>(kDefaultAccent)
                                 : std::nullopt;
    }
    return props;
}

ThemeProps resetAccent(ThemeProps props) {
    props.primaryColor = kDefaultAccent;
    props.primaryColors = defaultPrimaryColors();
    props.schemeVariant = SchemeVariant::fidelity;
    props.orbColorPrimary = std::nullopt;
    props.orbColorSecondary = std::nullopt;
    return props;
}

AccentGrid accentGrid(double width) {
    const double w = std::max(0.0, width);
    // Rounding up keeps the cells below the pitch: 400 wide gives 5 columns, and (400 - 64) / 5
    // makes cells of 67.2. At 150 the minimum of 3 applies, with cells of 39.3.
    const int columns =
        std::max(kAccentMinColumns, static_cast<int>(std::ceil(w / kAccentCellPitch)));
    // When the gaps alone are wider than the area, the cell size is 0 and not negative.
    const double cell = std::max(0.0, (w - (columns - 1) * kAccentGap) / columns);
    return {columns, cell};
}

Argb32 toArgb(Argb32 value) {
    return (value & 0xFFFFFF) | 0xFF000000;
}

double blurSliderValue(double orbBlur) {
    // std::clamp would hand NaN on to the rounding in blurLabel().
    if (std::isnan(orbBlur)) {
        return 1;
    }
    return std::clamp(orbBlur, 1.0, 5.0);
}

int blurLabel(double orbBlur) {
    // Clamped first, then rounded with halves going up: 2.5 shows 3, and 7.2 shows 5.
    return static_cast<int>(std::lround(blurSliderValue(orbBlur)));
}

double snapBlur(double value) {
    return std::round(blurSliderValue(value));
}

double clampScale(double value) {
    if (std::isnan(value)) {
        return 1;
    }
    return std::clamp(value, kMinScale, kMaxScale);
}

double storedScale(const TextScale& textScale) {
    const Json& scale = textScale.scale.json();
    return scale.is_number() ? scale.get<double>() : 1.0;
}

bool storedScaleEnabled(const TextScale& textScale) {
    const Json& enable = textScale.enable.json();
    // The type is tested before the value is read; anything but a stored true counts as off.
    return enable.is_boolean() && enable.get<bool>();
}

std::string scalePercentLabel(double scale) {
    // Rounding matters: 1.15 * 100 falls just below 115 in floating point, and cutting it off
    // would show 114%.
    return std::to_string(std::lround(scale * 100)) + "%";
}

double sliderValueAt(double x, double width, double min, double max, std::optional<int> divisions) {
    // Written as negations so that NaN is caught as well. A track without width, as before the
    // first layout, gives the minimum and avoids a division by zero.
    if (!(width > 0) || !(max > min)) {
        return min;
    }
    const double t = std::clamp(x / width, 0.0, 1.0);
    if (divisions && *divisions > 0) {
        // From 1 to 5 in 4 divisions on a track of 200, x = 90 gives t = 0.45, so 1.8 steps round
        // to 2 and the value is 3.
        const double steps = std::round(t * *divisions);
        return min + (max - min) * steps / *divisions;
    }
    return min + (max - min) * t;
}

double sliderXOf(double value, double width, double min, double max) {
    // An empty range would divide by zero below, so its thumb stays at the left end.
    if (!(max > min)) {
        return 0;
    }
    const double t = std::clamp((value - min) / (max - min), 0.0, 1.0);
    return t * width;
}

Hsv toHsv(Argb32 color) {
    const double r = ((color >> 16) & 0xFF) / 255.0;
    const double g = ((color >> 8) & 0xFF) / 255.0;
    const double b = (color & 0xFF) / 255.0;
    const double hi = std::max({r, g, b});
    const double lo = std::min({r, g, b});
    const double delta = hi - lo;
    Hsv hsv;
    hsv.v = hi;
    // Black has no saturation to compute; the test avoids dividing by zero.
    hsv.s = hi > 0 ? delta / hi : 0;
    // Greys have no hue of their own and keep 0.
    if (delta > 0) {
        double h = 0;
        if (hi == r) {
            // A red leaning to blue gives a negative part here, which the wrap below turns into
            // the upper end of the circle: 0xFFFF0080 comes to about -30 and becomes 330.
            h = std::fmod((g - b) / delta, 6.0);
        } else if (hi == g) {
            h = (b - r) / delta + 2;
        } else {
            h = (r - g) / delta + 4;
        }
        h *= 60;
        if (h < 0) {
            h += 360;
        }
        hsv.h = h;
    }
    return hsv;
}

Argb32 fromHsv(const Hsv& hsv) {
    // Any angle is accepted: 360 becomes 0, and -30 becomes 330.
    double h = std::fmod(hsv.h, 360.0);
    if (h < 0) {
        h += 360;
    }
    const double s = std::clamp(hsv.s, 0.0, 1.0);
    const double v = std::clamp(hsv.v, 0.0, 1.0);
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(h / 60, 2.0) - 1));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    // Each 60 degrees has its own strongest and middle channel. Hue 90 at full saturation and
    // value is in sector 1 with x = 0.5, giving 0xFF80FF00. The remainder covers a tiny negative
    // hue that rounds to exactly 360 when wrapped.
    switch (static_cast<int>(h / 60) % 6) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    // Adds the share common to all channels; the clamp absorbs rounding errors before the value is
    // packed into 8 bits.
    const auto byte = [m](double part) {
        return static_cast<Argb32>(std::lround(std::clamp(part + m, 0.0, 1.0) * 255));
    };
    return 0xFF000000 | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

double PickerGeometry::squareSide() const {
    // The factor gives the largest square that fits the inner circle; the 8 keep its corners off
    // the ring. A size of 200 has an inner radius of 76 and a side of about 99.5.
    return std::max(0.0, innerRadius() * std::sqrt(2.0) - 8);
}

double PickerGeometry::squareOrigin() const {
    return size / 2 - squareSide() / 2;
}

PickerPart pickerPartAt(const PickerGeometry& geometry, double x, double y) {
    const double dx = x - geometry.cx();
    const double dy = y - geometry.cy();
    const double distance = std::hypot(dx, dy);
    if (distance <= geometry.outerRadius() && distance >= geometry.innerRadius()) {
        return PickerPart::ring;
    }
    const double o = geometry.squareOrigin();
    const double side = geometry.squareSide();
    if (x >= o && x <= o + side && y >= o && y <= o + side) {
        return PickerPart::square;
    }
    return PickerPart::none;
}

double hueAt(const PickerGeometry& geometry, double x, double y) {
    // Screen y grows downwards, which makes the angle run clockwise: a point straight below the
    // centre is 90, one straight above comes out as -90 and becomes 270.
    double degrees = std::atan2(y - geometry.cy(), x - geometry.cx()) * 180 / std::numbers::pi;
    if (degrees < 0) {
        degrees += 360;
    }
    // A tiny negative angle plus 360 can round to 360 itself; this keeps the result below it.
    return degrees >= 360 ? degrees - 360 : degrees;
}

void huePoint(const PickerGeometry& geometry, double hue, double& x, double& y) {
    // Half the ring's width in from the outer edge: 88 for a size of 200.
    const double radius = geometry.outerRadius() - kHueRingWidth / 2;
    const double radians = hue * std::numbers::pi / 180;
    x = geometry.cx() + radius * std::cos(radians);
    y = geometry.cy() + radius * std::sin(radians);
}

void svAt(const PickerGeometry& geometry, double x, double y, double& s, double& v) {
    const double o = geometry.squareOrigin();
    const double side = geometry.squareSide();
    // A picker too small for a square reports black instead of dividing by zero.
    if (!(side > 0)) {
        s = 0;
        v = 0;
        return;
    }
    // Clamping lets a drag that leaves the square continue along its edge.
    s = std::clamp((x - o) / side, 0.0, 1.0);
    v = std::clamp(1 - (y - o) / side, 0.0, 1.0);
}

void svPoint(const PickerGeometry& geometry, double s, double v, double& x, double& y) {
    const double o = geometry.squareOrigin();
    const double side = geometry.squareSide();
    x = o + std::clamp(s, 0.0, 1.0) * side;
    y = o + (1 - std::clamp(v, 0.0, 1.0)) * side;
}

HexResult parseHexField(std::string_view text) {
    // Anything longer than a colour with blanks around it is not one; no need to look further.
    if (text.size() > 64) {
        return {std::nullopt, HexError::tooLong};
    }
    // std::isspace is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    // One sign only, and after the blanks are gone: a second one is left in the text and fails the
    // checks below.
    if (!text.empty() && text.front() == '#') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return {std::nullopt, HexError::empty};
    }
    // The length is judged before the digits, so a seven-character text with a wrong letter
    // reports its length. Six digits also keep the value within 24 bits, clear of the alpha added
    // at the end.
    if (text.size() != 6) {
        return {std::nullopt, HexError::wrongLength};
    }
    Argb32 value = 0;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        int digit = 0;
        if (u >= '0' && u <= '9') {
            digit = u - '0';
        } else if (u >= 'a' && u <= 'f') {
            digit = u - 'a' + 10;
        } else if (u >= 'A' && u <= 'F') {
            digit = u - 'A' + 10;
        } else {
            return {std::nullopt, HexError::notHex};
        }
        value = value * 16 + digit;
    }
    return {0xFF000000 | value, std::nullopt};
}

std::string hexText(Argb32 color) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "#";
    // Starts at the top four bits of red and so leaves the alpha out: 0xFF15803D gives #15803D.
    for (int shift = 20; shift >= 0; shift -= 4) {
        text += kDigits[(color >> shift) & 0xF];
    }
    return text;
}

}  // namespace vostrel::pages::theme_page
