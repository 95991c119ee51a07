#pragma once
// Colour appearance maths: sRGB and CIE L*, the CAM16 colour appearance model and HCT (hue,
// chroma, tone), the colour space the dynamic colour schemes are built in. Pure functions and
// values; safe on any thread.
//
// Results are bit-for-bit reproducible against the published reference implementation of these
// colour spaces (checked by golden fixtures), so every operation keeps its order of arithmetic.

#include <array>
#include <cmath>
#include <cstdint>

namespace vostrel::color {

// 32-bit ARGB, alpha in the top byte.
using Argb = std::uint32_t;

constexpr Argb argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<Argb>(red & 255) << 16) |
           (static_cast<Argb>(green & 255) << 8) | static_cast<Argb>(blue & 255);
}
constexpr int alphaOf(Argb argb) {
    return static_cast<int>((argb >> 24) & 255);
}
constexpr int redOf(Argb argb) {
    return static_cast<int>((argb >> 16) & 255);
}
constexpr int greenOf(Argb argb) {
    return static_cast<int>((argb >> 8) & 255);
}
constexpr int blueOf(Argb argb) {
    return static_cast<int>(argb & 255);
}

namespace math {
// Rounds halves towards positive infinity, as the reference does.
inline double roundHalfUp(double value) {
    const double floor = std::floor(value);
    return value - floor >= 0.5 ? floor + 1.0 : floor;
}
double sanitizeDegrees(double degrees);
int sanitizeDegrees(int degrees);
double clampDouble(double min, double max, double value);
double lerp(double start, double stop, double amount);
inline double signum(double value) {
    if (value < 0)
        return -1;
    if (value == 0)
        return 0;
    return 1;
}
double differenceDegrees(double a, double b);
}  // namespace math

// sRGB component 0..255 <-> linear 0..100.
double linearized(int component);
int delinearized(double linear);
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(Argb argb);
Argb argbFromLstar(double lstar);
std::array<double, 3> labFromArgb(Argb argb);
Argb argbFromXyz(double x, double y, double z);

// CAM16 under the default viewing conditions (sRGB-like: D65, 200 lux, L* 50 background).
struct Cam16 {
    double hue = 0;
    double chroma = 0;
    double j = 0;
    static Cam16 fromArgb(Argb argb);
};

// A colour in HCT. Built from an ARGB value (exact) or solved from hue, chroma and tone (the
// nearest displayable colour: chroma is reduced when the requested one is out of gamut).
class Hct {
  public:
    static Hct fromArgb(Argb argb);
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    double tone() const { return tone_; }
    Argb toArgb() const { return argb_; }

    static bool isYellow(double hue) { return hue >= 105 && hue < 125; }

  private:
    explicit Hct(Argb argb);
    Argb argb_ = 0;
    double hue_ = 0;
    double chroma_ = 0;
    double tone_ = 0;
};

// The ARGB value of the given hue, chroma and tone.
Argb solveToArgb(double hueDegrees, double chroma, double lstar);

}  // namespace vostrel::color
