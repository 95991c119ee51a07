#pragma once
// What the theme page and its accent section decide, without GTK: the six presets and what
// applying one writes, which tile is selected, the accent list's edits (add, edit, delete,
// reset), the scheme button's label, the accent grid's geometry, the sliders' values and labels,
// and the palette dialog's colour model (hue/saturation/value, the hue wheel and square geometry,
// the hex field). Every edit is a pure function from the current ThemeProps to the next one; the
// page hands it to the ThemeSetting notifier's updateState.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/theme.h"

namespace vostrel::pages::theme_page {

using Argb32 = std::int64_t;

struct ThemePreset {
    std::string_view titleKey;
    Argb32 accentArgb;
    Argb32 topOrbArgb;
    Argb32 bottomOrbArgb;
};

inline constexpr std::array<ThemePreset, 6> kThemePresets{{
    {"presetVostrel", 0xFF15803D, 0xFF15803D, 0xFF22C55E},
    {"presetFrost", 0xFF38BDF8, 0xFF60A5FA, 0xFF38BDF8},
    {"presetAmethyst", 0xFFA78BFA, 0xFF8B5CF6, 0xFFA855F7},
    {"presetCrimson", 0xFFEF4444, 0xFFF87171, 0xFFB91C1C},
    {"presetAmber", 0xFFF59E0B, 0xFFFBBF24, 0xFFB45309},
    {"presetStealth", 0xFF64748B, 0xFF94A3B8, 0xFF475569},
}};

inline constexpr Argb32 kDefaultAccent = 0xFF15803D;
inline constexpr Argb32 kPaletteStartColor = 0xFF22C55E;
// The accent grid: cell pitch, minimum columns, gap.
inline constexpr double kAccentCellPitch = 96;
inline constexpr int kAccentMinColumns = 3;
inline constexpr double kAccentGap = 16;

// The message key a preset title is looked up by, or none when the key is not a preset title
// (then the key itself is shown).
std::optional<std::string_view> presetTitleKey(std::string_view titleKey);

// A preset is selected when the accent and both orbs equal its three colours.
bool presetSelected(const ThemeProps& props, const ThemePreset& preset);
// Accent and orbs from the preset; its accent appended to the saved colours unless present.
ThemeProps applyPreset(ThemeProps props, const ThemePreset& preset);
// The width of one preset tile, three to a row with 16 between them.
double presetTileWidth(double available);

// True when the accent and the saved colours are the defaults (the reset button hides).
bool accentIsDefault(const ThemeProps& props);
// The message key of the scheme button's label.
std::string_view schemeLabelKey(SchemeVariant variant);
// The variants the scheme dialog offers, in order.
std::vector<SchemeVariant> schemeOptions();

// Adding a picked colour: none when it is already saved (nothing is written).
std::optional<ThemeProps> addAccent(ThemeProps props, Argb32 color);
// A colour confirmed from a cell: it becomes the accent, appended when not yet saved.
ThemeProps editAccent(ThemeProps props, Argb32 color);
// Removes the first occurrence of `color`; a deleted accent falls back to the default accent
// when that is still saved, else to none (the desktop's accent).
ThemeProps deleteAccent(ThemeProps props, Argb32 color);
// Default accent, colours and variant, both orbs following the accent; the rest kept.
ThemeProps resetAccent(ThemeProps props);

struct AccentGrid {
    int columns;
    double cellSize;
};
AccentGrid accentGrid(double width);

// The palette's result: full alpha whatever the picked colour's alpha.
Argb32 toArgb(Argb32 value);

// The blur slider: 1..5 in whole steps. The thumb shows the stored value clamped; the label the
// rounded one; a drag snaps.
double blurSliderValue(double orbBlur);
int blurLabel(double orbBlur);
double snapBlur(double value);
// The text-scale slider: 0.8..1.4, continuous.
inline constexpr double kMinScale = 0.8;
inline constexpr double kMaxScale = 1.4;
double clampScale(double value);
// The stored scale of a text-scale setting (a number, else 1).
double storedScale(const TextScale& textScale);
bool storedScaleEnabled(const TextScale& textScale);
// "125%".
std::string scalePercentLabel(double scale);

// A slider's track from x = 0 to `width`: the value under x (clamped, snapped to `divisions`
// steps when given) and the x of a value.
double sliderValueAt(double x, double width, double min, double max,
                     std::optional<int> divisions = std::nullopt);
double sliderXOf(double value, double width, double min, double max);

// Colours as hue (0..360), saturation and value (0..1).
struct Hsv {
    double h = 0;
    double s = 0;
    double v = 0;
};
Hsv toHsv(Argb32 color);
Argb32 fromHsv(const Hsv& hsv);

// The picker's geometry in a square area of side `size`: a hue ring (outer radius size / 2,
// ring width kHueRingWidth) around a saturation/value square inscribed in the ring's inner circle.
inline constexpr double kHueRingWidth = 24;
struct PickerGeometry {
    double size;
    double cx() const { return size / 2; }
    double cy() const { return size / 2; }
    double outerRadius() const { return size / 2; }
    double innerRadius() const { return size / 2 - kHueRingWidth; }
    // The square's left/top edge and side.
    double squareOrigin() const;
    double squareSide() const;
};
enum class PickerPart { none, ring, square };
PickerPart pickerPartAt(const PickerGeometry& geometry, double x, double y);
// The hue at a point (angle about the centre, 0 at the right, growing clockwise on screen).
double hueAt(const PickerGeometry& geometry, double x, double y);
// The middle of the ring at `hue`.
void huePoint(const PickerGeometry& geometry, double hue, double& x, double& y);
// Saturation (left to right) and value (bottom to top) at a point, clamped to the square.
void svAt(const PickerGeometry& geometry, double x, double y, double& s, double& v);
void svPoint(const PickerGeometry& geometry, double s, double v, double& x, double& y);

// The hex field: "#RRGGBB" or "RRGGBB" (surrounding blanks ignored, any letter case). Every
// other text is an error with a reason the field shows.
enum class HexError { empty, tooLong, wrongLength, notHex };
struct HexResult {
    std::optional<Argb32> color;
    std::optional<HexError> error;
};
HexResult parseHexField(std::string_view text);
// "#RRGGBB", upper case.
std::string hexText(Argb32 color);

}  // namespace vostrel::pages::theme_page
