/*
 * Turns a source color, a variant, a dark flag and a contrast level into the colors of a whole
 * scheme. The constructor derives six tonal palettes; a color is then its role's palette read at
 * the tone worked out for that role. That tone starts from a raw value and is moved until it meets
 * the contrast and distance demands in the role's rule, which may first need the tone of a
 * background role. Both stages are remembered in the scheme, so roles can ask for one another
 * without repeating work. The role numbers, the rules and the field table share one order, and the
 * code relies on it.
 */
#include "platform/color/dynamic_scheme.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vostrel::color {

namespace {

// Roles in the order of ColorScheme's fields.
enum Role : int {
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    primaryFixed,
    primaryFixedDim,
    onPrimaryFixed,
    onPrimaryFixedVariant,
    inversePrimary,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    secondaryFixed,
    secondaryFixedDim,
    onSecondaryFixed,
    onSecondaryFixedVariant,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    tertiaryFixed,
    tertiaryFixedDim,
    onTertiaryFixed,
    onTertiaryFixedVariant,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    background,
    onBackground,
    surface,
    onSurface,
    surfaceDim,
    surfaceBright,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    surfaceVariant,
    onSurfaceVariant,
    inverseSurface,
    inverseOnSurface,
    outline,
    outlineVariant,
    shadow,
    scrim,
    surfaceTint,
    kRoleEnd
};
// This compares the counts and not the order. A role inserted in the middle must go to the same
// place in the enum and in the table of colorRoleFields(), and must not split a block that
// makeRuleOf() reaches by offset.
static_assert(kRoleEnd == kColorRoleCount);
// Negative, so that it can't be mistaken for a role; roles count up from 0.
constexpr int kNone = -1;

// Contrast ratios between tones (WCAG relative luminance).
namespace contrast {

// Luminance runs from 0 to 100 here, so the 5.0 is the 0.05 of the WCAG formula. Black against
// white gives 105 / 5 = 21, the highest ratio there is. The order of the arguments doesn't matter.
double ratioOfYs(double y1, double y2) {
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double toneA, double toneB) {
    toneA = math::clampDouble(0.0, 100.0, toneA);
    toneB = math::clampDouble(0.0, 100.0, toneB);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

// -1 when no tone reaches the ratio.
double lighter(double tone, double ratio) {
    // Solves the contrast formula for the light side. From tone 0 a ratio of 4.5 needs a luminance
    // of 4.5 * 5 - 5 = 17.5, which is about tone 48.9, and 49.3 after the margin below.
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1;
    // The 0.4 steps a little past the exact solution, so the ratio is met with some room. A ratio
    // out of reach shows as a tone above 100: from tone 50 a ratio of 7 would need a luminance of
    // about 159, and the answer is -1.
    const double returnValue = lstarFromY(lightY) + 0.4;
    if (returnValue < 0 || returnValue > 100)
        return -1;
    return returnValue;
}

double darker(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = yFromLstar(tone);
    // The same formula solved for the dark side. From tone 50, with a luminance of about 18.4, a
    // ratio of 4.5 leaves about 0.2, which is near tone 1.4 once the margin is taken off. A ratio
    // of 7 would leave a negative luminance, which no tone has.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1;
    const double returnValue = lstarFromY(darkY) - 0.4;
    if (returnValue < 0 || returnValue > 100)
        return -1;
    return returnValue;
}

// Falls back to white where lighter() finds nothing, so the caller gets a usable tone but must
// measure the ratio itself; foregroundTone() does so.
double lighterUnsafe(double tone, double ratio) {
    const double safe = lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

// The counterpart with black as the fallback. The result may likewise miss the ratio.
double darkerUnsafe(double tone, double ratio) {
    const double safe = darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}

}  // namespace contrast

bool tonePrefersLightForeground(double tone) {
    // The tone is rounded first, so the switch happens at 59.5: 59.4 still takes a light
    // foreground and 59.5 a dark one.
    return math::roundHalfUp(tone) < 60.0;
}

// The tone of a foreground that reaches `ratio` against a background of `bgTone`.
double foregroundTone(double bgTone, double ratio) {
    // Both directions are solved and then measured again, because either may be a fallback that
    // misses the ratio. For a background of 90 and a ratio of 4.5, the light side ends at 100 with
    // a ratio of about 1.3, while the dark side gives about tone 42.5 and passes. As 90 prefers a
    // dark foreground, 42.5 is returned.
    const double lighterTone = contrast::lighterUnsafe(bgTone, ratio);
    const double darkerTone = contrast::darkerUnsafe(bgTone, ratio);
    const double lighterRatio = contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = contrast::ratioOfTones(darkerTone, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // Matters when both sides miss the ratio and dark is ahead by less than 0.1: the light
        // tone is kept, so such a small lead doesn't flip the foreground.
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighterTone
                   : darkerTone;
    }
    // The preferred dark side wins when it reaches the ratio or is at least as good as the light
    // one. Otherwise the light side is taken, even if it misses the ratio too.
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

// Minimum contrast by contrast level (-1, 0, 0.5, 1).
struct ContrastCurve {
    double low, normal, medium, high;
    // Interpolates between the two nearest stops and holds the end values outside -1 to 1. A curve
    // of 3, 4.5, 7, 7 gives 3.75 at level -0.5 and 5.75 at level 0.25. The curves also serve for
    // plain tones, as in the surface cases of computeRawTone().
    double get(double level) const {
        if (level <= -1.0)
            return low;
        if (level < 0.0)
            return math::lerp(low, normal, (level - (-1)) / 1);
        if (level < 0.5)
            return math::lerp(normal, medium, (level - 0) / 0.5);
        if (level < 1.0)
            return math::lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};

// How roleA stands to roleB: nearer to the surface in both modes, or the lighter or darker of the
// two in both modes. pairTone() turns the last two into near and far, which depends on the mode.
enum class Polarity { nearer, lighter, darker };

// Two roles kept at least `delta` tones apart.
struct ToneDeltaPair {
    int roleA;
    int roleB;
    double delta;
    Polarity polarity;
    // Decides what happens when the farther tone lands in 50 to 59: true moves both roles out of
    // that range, false moves the farther one alone.
    bool stayTogether;
};

enum class PaletteKind { primary, secondary, tertiary, neutral, neutralVariant, error };

// What computeTone() needs to adjust a role. With a pair, pairTone() does all the work. Without a
// pair, a missing background or curve means that the raw tone is final. A second background must
// be a plain role or kNone, since it is looked up without going through backgroundOf().
struct RoleRule {
    PaletteKind palette;
    bool isBackground = false;
    int background = kNone;  // kHighestSurface: surfaceBright in dark, surfaceDim in light
    int secondBackground = kNone;
    std::optional<ContrastCurve> curve;
    std::optional<ToneDeltaPair> pair;
};

// A placeholder that backgroundOf() must turn into a role before it reaches tone() or ruleOf(),
// where it would be used as an array index.
constexpr int kHighestSurface = -2;

// Tries the four accent families first and leaves the remaining roles to the switch. The four
// numbers of each curve are the least contrast at levels -1, 0, 0.5 and 1.
RoleRule makeRuleOf(int role) {
    using P = PaletteKind;
    constexpr ContrastCurve accent{3, 4.5, 7, 7};
    constexpr ContrastCurve onAccent{4.5, 7, 11, 21};
    constexpr ContrastCurve container{1, 1, 3, 4.5};
    constexpr ContrastCurve onContainer{3, 4.5, 7, 11};
    // The container is the one nearer to the surface, and the accent lies at least 10 tones beyond
    // it. In a light scheme that typically means a container at 90 and an accent at 40, far more
    // than the minimum.
    const auto accentPair = [](int containerRole, int accentRole) {
        return ToneDeltaPair{containerRole, accentRole, 10, Polarity::nearer, false};
    };
    // The fixed role stays the lighter one in both modes. In a light scheme it is therefore nearer
    // to the surface, and in a dark scheme its dim partner is.
    const auto fixedPair = [](int fixed, int fixedDim) {
        return ToneDeltaPair{fixed, fixedDim, 10, Polarity::lighter, true};
    };
    // The accent families share one shape: palette, then offsets from the family's first role.
    const auto family = [&](P palette, int base, int fixedBase) -> std::optional<RoleRule> {
        // These offsets depend on the enum order: the accent, its foreground, the container and
        // the container's foreground must follow one another. With secondary at 9, onSecondary is
        // 10, secondaryContainer 11 and onSecondaryContainer 12. The fixed block of four likewise
        // counts from fixedBase.
        const int accentRole = base, onAccentRole = base + 1, containerRole = base + 2;
        if (role == accentRole)
            return RoleRule{palette, true,   kHighestSurface,
                            kNone,   accent, accentPair(containerRole, accentRole)};
        if (role == onAccentRole)
            return RoleRule{palette, false, accentRole, kNone, onAccent, {}};
        if (role == containerRole)
            return RoleRule{palette, true,      kHighestSurface,
                            kNone,   container, accentPair(containerRole, accentRole)};
        if (role == base + 3)
            return RoleRule{palette, false, containerRole, kNone, onContainer, {}};
        // The error family has no fixed roles. Without this stop, kNone + 1 would come out as 0,
        // the number of primary.
        if (fixedBase == kNone)
            return std::nullopt;
        const int fixed = fixedBase, fixedDim = fixedBase + 1;
        if (role == fixed || role == fixedDim)
            return RoleRule{palette, true,      kHighestSurface,
                            kNone,   container, fixedPair(fixed, fixedDim)};
        // Text on a fixed color may sit on either shade, so both are given as backgrounds and
        // computeTone() checks the ratio against the two.
        if (role == fixedBase + 2)
            return RoleRule{palette, false, fixedDim, fixed, onAccent, {}};
        if (role == fixedBase + 3)
            return RoleRule{palette, false, fixedDim, fixed, onContainer, {}};
        return std::nullopt;
    };
    if (auto rule = family(P::primary, primary, primaryFixed))
        return *rule;
    if (auto rule = family(P::secondary, secondary, secondaryFixed))
        return *rule;
    if (auto rule = family(P::tertiary, tertiary, tertiaryFixed))
        return *rule;
    if (auto rule = family(P::error, error, kNone))
        return *rule;
    switch (role) {
        case inversePrimary:
            return {P::primary, false, inverseSurface, kNone, accent, {}};
        case onBackground:
            return {P::neutral, false, background, kNone, ContrastCurve{3, 3, 4.5, 7}, {}};
        case onSurface:
            return {P::neutral, false, kHighestSurface, kNone, onAccent, {}};
        case onSurfaceVariant:
            return {P::neutralVariant, false, kHighestSurface, kNone, onContainer, {}};
        case inverseOnSurface:
            return {P::neutral, false, inverseSurface, kNone, onAccent, {}};
        case outline:
            return {P::neutralVariant,
                    false,
                    kHighestSurface,
                    kNone,
                    ContrastCurve{1.5, 3, 4.5, 7},
                    {}};
        case outlineVariant:
            return {P::neutralVariant, false, kHighestSurface, kNone, container, {}};
        case surfaceVariant:
            return {P::neutralVariant, true, kNone, kNone, {}, {}};
        case surfaceTint:
            return {P::primary, true, kNone, kNone, {}, {}};
        case shadow:
        case scrim:
            return {P::neutral, false, kNone, kNone, {}, {}};
        default:  // the surfaces and the background
            // With no background, curve or pair, these roles keep their raw tone. This also ends
            // the recursion: the accents are measured against a surface, which depends on nothing
            // further.
            return {P::neutral, true, kNone, kNone, {}, {}};
    }
}

// The rules do not change: built once.
const RoleRule& ruleOf(int role) {
    // The index isn't checked, so the caller must pass a real role, with kNone and kHighestSurface
    // already dealt with.
    static const std::array<RoleRule, kRoleEnd> rules = [] {
        std::array<RoleRule, kRoleEnd> all{};
        for (int each = 0; each < kRoleEnd; ++each)
            all[static_cast<std::size_t>(each)] = makeRuleOf(each);
        return all;
    }();
    return rules[static_cast<std::size_t>(role)];
}

double rotatedHue(const Hct& source, const std::vector<double>& breakpoints,
                  const std::vector<double>& rotations) {
    // N breakpoints enclose N - 1 ranges, so the last one just closes the final range. The list
    // must not be empty, as size() - 1 would wrap around.
    const std::size_t size = std::min(breakpoints.size() - 1, rotations.size());
    const double sourceHue = source.hue();
    double rotation = sourceHue;  // no matching range leaves the hue itself, as the reference
    for (std::size_t i = 0; i < size; i++) {
        // A range includes its lower end and excludes its upper one, so a hue on a breakpoint
        // belongs to the range that starts there. With the expressive tables a hue of 30 falls in
        // 21 to 51, is rotated by 95 and becomes 125.
        if (sourceHue >= breakpoints[i] && sourceHue < breakpoints[i + 1]) {
            rotation = math::sanitizeDegrees(rotations[i]);
            break;
        }
    }
    return math::sanitizeDegrees(sourceHue + rotation);
}

// The tone nearest `tone` in the given direction whose solved chroma is closest to `chroma`.
double findDesiredChromaByTone(double hue, double chroma, double tone, bool byDecreasingTone) {
    double answer = tone;
    Hct closestToChroma = Hct::from(hue, chroma, tone);
    if (closestToChroma.chroma() < chroma) {
        double chromaPeak = closestToChroma.chroma();
        while (closestToChroma.chroma() < chroma) {
            answer += byDecreasingTone ? -1.0 : 1.0;
            const Hct potentialSolution = Hct::from(hue, chroma, answer);
            // Chroma that starts to fall means the peak for this hue has been passed, and going on
            // would only lose more. The tone has already been stepped by then, so the result is
            // the last tone tried.
            if (chromaPeak > potentialSolution.chroma())
                break;
            // Close enough: a difference below 0.4 ends the walk, even though the loop condition
            // would still hold.
            if (std::abs(potentialSolution.chroma() - chroma) < 0.4)
                break;
            const double potentialDelta = std::abs(potentialSolution.chroma() - chroma);
            const double currentDelta = std::abs(closestToChroma.chroma() - chroma);
            if (potentialDelta < currentDelta)
                closestToChroma = potentialSolution;
            chromaPeak = std::max(chromaPeak, potentialSolution.chroma());
        }
    }
    return answer;
}

// Hues in degrees, rising from 0 to 360 without gaps, so that any hue from 0 up to 360 falls into
// exactly one range of rotatedHue().
const std::vector<double> kExpressiveBreakpoints{0, 21, 51, 121, 151, 191, 271, 321, 360};
const std::vector<double> kVibrantBreakpoints{0, 41, 61, 101, 131, 181, 251, 301, 360};

TonalPalette primaryPaletteFor(Variant variant, const Hct& s) {
    switch (variant) {
        case Variant::content:
        case Variant::fidelity:
            return TonalPalette::fromHueAndChroma(s.hue(), s.chroma());
        case Variant::fruitSalad:
            // The shifted hue can leave the circle and must be wrapped: a source hue of 20 gives
            // -30, which becomes 330.
            return TonalPalette::fromHueAndChroma(math::sanitizeDegrees(s.hue() - 50.0), 48.0);
        case Variant::monochrome:
            return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
        case Variant::neutral:
            return TonalPalette::fromHueAndChroma(s.hue(), 12.0);
        case Variant::rainbow:
            return TonalPalette::fromHueAndChroma(s.hue(), 48.0);
        case Variant::tonalSpot:
            return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
        case Variant::expressive:
            return TonalPalette::fromHueAndChroma(math::sanitizeDegrees(s.hue() + 240), 40);
        case Variant::vibrant:
            // Solved colors may have less chroma than requested, so this high figure works as a
            // request for as much as the tone can carry.
            return TonalPalette::fromHueAndChroma(s.hue(), 200.0);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
}

TonalPalette secondaryPaletteFor(Variant variant, const Hct& s) {
    switch (variant) {
        case Variant::content:
        case Variant::fidelity:
            // Subtracting 32 wins above a chroma of 64 and halving wins below it, so weak colors
            // don't drop to zero or under. A chroma of 80 gives 48, while 40 gives 20 instead of
            // 8.
            return TonalPalette::fromHueAndChroma(s.hue(),
                                                  std::max(s.chroma() - 32.0, s.chroma() * 0.5));
        case Variant::fruitSalad:
            return TonalPalette::fromHueAndChroma(math::sanitizeDegrees(s.hue() - 50.0), 36.0);
        case Variant::monochrome:
            return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
        case Variant::neutral:
            return TonalPalette::fromHueAndChroma(s.hue(), 8.0);
        case Variant::rainbow:
        case Variant::tonalSpot:
            return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
        case Variant::expressive:
            return TonalPalette::fromHueAndChroma(
                rotatedHue(s, kExpressiveBreakpoints, {45, 95, 45, 20, 45, 90, 45, 45, 45}), 24.0);
        case Variant::vibrant:
            return TonalPalette::fromHueAndChroma(
                rotatedHue(s, kVibrantBreakpoints, {18, 15, 10, 12, 15, 18, 15, 12, 12}), 24.0);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
}

TonalPalette tertiaryPaletteFor(Variant variant, const Hct& s) {
    switch (variant) {
        case Variant::content:
            // Index 2 is the last of the three colors requested, so the first argument can't go
            // below 3 without changing the index.
            return TonalPalette::fromHct(fixIfDisliked(TemperatureCache(s).analogous(3, 6)[2]));
        case Variant::fidelity:
            return TonalPalette::fromHct(fixIfDisliked(TemperatureCache(s).complement()));
        case Variant::fruitSalad:
            return TonalPalette::fromHueAndChroma(s.hue(), 36.0);
        case Variant::monochrome:
            return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
        case Variant::neutral:
            return TonalPalette::fromHueAndChroma(s.hue(), 16.0);
        case Variant::rainbow:
        case Variant::tonalSpot:
            return TonalPalette::fromHueAndChroma(math::sanitizeDegrees(s.hue() + 60.0), 24.0);
        case Variant::expressive:
            return TonalPalette::fromHueAndChroma(
                rotatedHue(s, kExpressiveBreakpoints, {120, 120, 20, 45, 20, 15, 20, 120, 120}),
                32.0);
        case Variant::vibrant:
            return TonalPalette::fromHueAndChroma(
                rotatedHue(s, kVibrantBreakpoints, {35, 30, 20, 25, 30, 35, 30, 25, 25}), 32.0);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 24.0);
}

TonalPalette neutralPaletteFor(Variant variant, const Hct& s, bool forVariant) {
    // forVariant: the neutral-variant palette (outlines, surface variants).
    switch (variant) {
        case Variant::content:
        case Variant::fidelity:
            // The neutrals keep an eighth of the source chroma, and the variant palette gets 4
            // more so that it stays visibly tinted: a chroma of 48 gives 6 and 10. A gray source
            // leaves 0 and 4.
            return TonalPalette::fromHueAndChroma(
                s.hue(), forVariant ? (s.chroma() / 8.0) + 4.0 : s.chroma() / 8.0);
        case Variant::fruitSalad:
            return TonalPalette::fromHueAndChroma(s.hue(), forVariant ? 16.0 : 10.0);
        case Variant::monochrome:
        case Variant::rainbow:
            return TonalPalette::fromHueAndChroma(s.hue(), 0.0);
        case Variant::neutral:
            return TonalPalette::fromHueAndChroma(s.hue(), 2.0);
        case Variant::tonalSpot:
            return TonalPalette::fromHueAndChroma(s.hue(), forVariant ? 8.0 : 6.0);
        case Variant::expressive:
            return TonalPalette::fromHueAndChroma(math::sanitizeDegrees(s.hue() + 15),
                                                  forVariant ? 12 : 8);
        case Variant::vibrant:
            return TonalPalette::fromHueAndChroma(s.hue(), forVariant ? 12 : 10);
    }
    return TonalPalette::fromHueAndChroma(s.hue(), 6.0);
}

// The same for every scheme; copied with the tones it has solved so far.
TonalPalette standardErrorPalette() {
    thread_local const TonalPalette palette = TonalPalette::fromHueAndChroma(25.0, 84.0);
    return palette;
}

}  // namespace

// Tone rules of the roles; a friend of DynamicScheme so the rules read its palettes directly.
struct DynamicScheme::Impl {
    static const TonalPalette& palette(const DynamicScheme& s, PaletteKind kind) {
        switch (kind) {
            case PaletteKind::primary:
                return s.primary_;
            case PaletteKind::secondary:
                return s.secondary_;
            case PaletteKind::tertiary:
                return s.tertiary_;
            case PaletteKind::neutral:
                return s.neutral_;
            case PaletteKind::neutralVariant:
                return s.neutralVariant_;
            case PaletteKind::error:
                return s.error_;
        }
        return s.primary_;
    }

    static int backgroundOf(const DynamicScheme& s, int background) {
        // Picks the surface that is hardest to stand out from. Foregrounds are light in a dark
        // scheme, so the lightest surface is the critical one; in a light scheme it is the
        // dimmest. At level 0 these are tones 24 and 87, against 22 and 90 for
        // surfaceContainerHighest.
        if (background == kHighestSurface)
            return s.isDark_ ? surfaceBright : surfaceDim;
        return background;
    }

    // The role's tone before contrast adjustment.
    static double rawTone(DynamicScheme& s, int role) {
        // Computed on first use. Some raw tones ask for another role's raw tone, as
        // onPrimaryContainer does for primaryContainer, so these lookups must never form a circle.
        auto& slot = s.rawTones_[static_cast<std::size_t>(role)];
        if (!slot)
            slot = computeRawTone(s, role);
        return *slot;
    }

    // Gives the starting tones, chosen by mode and variant; the surfaces also depend on the
    // contrast level. Monochrome has its own values for many roles, since it can't set them apart
    // by hue or chroma.
    static double computeRawTone(DynamicScheme& s, int role) {
        const bool dark = s.isDark_;
        const bool mono = s.variant_ == Variant::monochrome;
        const bool fidelity = s.variant_ == Variant::fidelity || s.variant_ == Variant::content;
        const double level = s.contrastLevel_;
        const auto pick = [dark](double darkTone, double lightTone) {
            return dark ? darkTone : lightTone;
        };
        switch (role) {
            case primary:
                return mono ? pick(100, 0) : pick(80, 40);
            case onPrimary:
                return mono ? pick(10, 90) : pick(20, 100);
            case primaryContainer:
                // Fidelity and content show the source color itself here, so the container takes
                // the source's tone in both modes. Its foreground can then have no fixed tone and
                // is solved for a ratio of 4.5 against the container.
                if (fidelity)
                    return s.source_.tone();
                return mono ? pick(85, 25) : pick(30, 90);
            case onPrimaryContainer:
                if (fidelity)
                    return foregroundTone(rawTone(s, primaryContainer), 4.5);
                return mono ? pick(0, 100) : pick(90, 30);
            case primaryFixed:
            case tertiaryFixed:
                return mono ? 40.0 : 90.0;
            case primaryFixedDim:
            case tertiaryFixedDim:
                return mono ? 30.0 : 80.0;
            case onPrimaryFixed:
            case onTertiaryFixed:
                return mono ? 100.0 : 10.0;
            case onPrimaryFixedVariant:
            case onTertiaryFixedVariant:
                return mono ? 90.0 : 30.0;
            case inversePrimary:
                return pick(40, 80);
            case secondary:
                return pick(80, 40);
            case onSecondary:
                return mono ? pick(10, 100) : pick(20, 100);
            case secondaryContainer: {
                const double initialTone = pick(30, 90);
                if (mono)
                    return pick(30, 85);
                if (!fidelity)
                    return initialTone;
                // Searches away from the surface for a tone that carries the secondary chroma:
                // downwards from 90 in a light scheme, upwards from 30 in a dark one.
                return findDesiredChromaByTone(s.secondary_.hue(), s.secondary_.chroma(),
                                               initialTone, !dark);
            }
            case onSecondaryContainer:
                if (mono)
                    return pick(90, 10);
                if (!fidelity)
                    return pick(90, 30);
                return foregroundTone(rawTone(s, secondaryContainer), 4.5);
            case secondaryFixed:
                return mono ? 80.0 : 90.0;
            case secondaryFixedDim:
                return mono ? 70.0 : 80.0;
            case onSecondaryFixed:
                return 10.0;
            case onSecondaryFixedVariant:
                return mono ? 25.0 : 30.0;
            case tertiary:
                return mono ? pick(90, 25) : pick(80, 40);
            case onTertiary:
                return mono ? pick(10, 90) : pick(20, 100);
            case tertiaryContainer:
                if (mono)
                    return pick(60, 49);
                if (!fidelity)
                    return pick(30, 90);
                // Takes the tertiary color at the source's tone and reads the tone back after
                // fixIfDisliked(), which may have changed it.
                return fixIfDisliked(s.tertiary_.getHct(s.source_.tone())).tone();
            case onTertiaryContainer:
                if (mono)
                    return pick(0, 100);
                if (!fidelity)
                    return pick(90, 30);
                return foregroundTone(rawTone(s, tertiaryContainer), 4.5);
            case error:
                return pick(80, 40);
            case onError:
                return pick(20, 100);
            case errorContainer:
                return pick(30, 90);
            case onErrorContainer:
                return mono ? pick(90, 10) : pick(90, 30);
            case background:
            case surface:
                return pick(6, 98);
            case onBackground:
            case onSurface:
                return pick(90, 10);
            case surfaceDim:
                // Higher contrast moves the surfaces further from the extreme tone of their mode.
                // In a light scheme this one is 87 up to level 0, 83.5 at level 0.25 and 75 at
                // level 1. Foregrounds are measured against the moved tone, so these curves affect
                // them as well.
                return dark ? 6 : ContrastCurve{87, 87, 80, 75}.get(level);
            case surfaceBright:
                return dark ? ContrastCurve{24, 24, 29, 34}.get(level) : 98;
            case surfaceContainerLowest:
                return dark ? ContrastCurve{4, 4, 2, 0}.get(level) : 100;
            case surfaceContainerLow:
                return dark ? ContrastCurve{10, 10, 11, 12}.get(level)
                            : ContrastCurve{96, 96, 96, 95}.get(level);
            case surfaceContainer:
                return dark ? ContrastCurve{12, 12, 16, 20}.get(level)
                            : ContrastCurve{94, 94, 92, 90}.get(level);
            case surfaceContainerHigh:
                return dark ? ContrastCurve{17, 17, 21, 25}.get(level)
                            : ContrastCurve{92, 92, 88, 85}.get(level);
            case surfaceContainerHighest:
                return dark ? ContrastCurve{22, 22, 26, 30}.get(level)
                            : ContrastCurve{90, 90, 84, 80}.get(level);
            case surfaceVariant:
                return pick(30, 90);
            case onSurfaceVariant:
                return pick(80, 30);
            case inverseSurface:
                return pick(90, 20);
            case inverseOnSurface:
                return pick(20, 95);
            case outline:
                return pick(60, 50);
            case outlineVariant:
                return pick(30, 80);
            case shadow:
            case scrim:
                return 0;
            case surfaceTint:
                return pick(80, 40);
            default:
                return 50;
        }
    }

    // The role's final tone: contrast against its background(s) and the distance to its pair.
    static double tone(DynamicScheme& s, int role) {
        // Nothing here clears the stored tones, so they hold only as long as the mode, variant,
        // level and palettes stay as constructed. The lookup recurses through backgrounds, for
        // example from onPrimary to primary to a surface, so a rule must not lead back to its own
        // role.
        auto& slot = s.tones_[static_cast<std::size_t>(role)];
        if (!slot)
            slot = computeTone(s, role);
        return *slot;
    }

    static double computeTone(DynamicScheme& s, int role) {
        const RoleRule& rule = ruleOf(role);
        const double level = s.contrastLevel_;
        const bool decreasingContrast = level < 0;
        // Paired roles leave here, because pairTone() handles their background, their contrast and
        // the range from 50 to 59 by itself.
        if (rule.pair)
            return pairTone(s, role, rule, *rule.pair);

        double answer = rawTone(s, role);
        if (rule.background == kNone || !rule.curve)
            return answer;
        const double bgTone = tone(s, backgroundOf(s, rule.background));
        const double desiredRatio = rule.curve->get(level);
        // A tone that already has enough contrast is left alone. In a dark scheme onSurface starts
        // at 90 on a surface of 24, a ratio of about 8.9 where level 0 asks for 7, so it stays. At
        // level 1 the surface is 34 and the demand is 21, which is out of reach, so the tone goes
        // to 100.
        if (contrast::ratioOfTones(bgTone, answer) < desiredRatio)
            answer = foregroundTone(bgTone, desiredRatio);
        // Below level 0 the tone is solved even when it passes, which brings surplus contrast down
        // towards the lower ratio. The check above alone could only raise it.
        if (decreasingContrast)
            answer = foregroundTone(bgTone, desiredRatio);
        if (rule.isBackground && 50 <= answer && answer < 60)
            answer = contrast::ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
        if (rule.secondBackground == kNone)
            return answer;

        const double bgTone1 = bgTone;
        const double bgTone2 = tone(s, rule.secondBackground);
        const double upper = std::max(bgTone1, bgTone2);
        const double lower = std::min(bgTone1, bgTone2);
        // The tone was solved against the first background alone, so it must still prove itself on
        // both.
        if (contrast::ratioOfTones(upper, answer) >= desiredRatio &&
            contrast::ratioOfTones(lower, answer) >= desiredRatio)
            return answer;
        // A tone lighter than both backgrounds has to clear the lighter one, and a tone darker
        // than both has to clear the darker one; the other background then passes as well. Either
        // option is -1 if it doesn't exist.
        const double lightOption = contrast::lighter(upper, desiredRatio);
        const double darkOption = contrast::darker(lower, desiredRatio);
        const int available = (lightOption != -1 ? 1 : 0) + (darkOption != -1 ? 1 : 0);
        // One background that prefers a light foreground is enough to choose light, with white as
        // the fallback. Otherwise a single existing option is taken, and when both or neither
        // exist, dark wins with black as its fallback.
        if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2))
            return lightOption < 0 ? 100 : lightOption;
        if (available == 1)
            return lightOption != -1 ? lightOption : darkOption;
        return darkOption < 0 ? 0 : darkOption;
    }

    // Solves both roles of the pair together and returns the one asked for. The partner's call
    // repeats the work from the same raw tones, so the two results fit together as long as both
    // rules carry the same pair and the same background. It must start from rawTone(): asking
    // tone() for the partner would come straight back here.
    static double pairTone(DynamicScheme& s, int role, const RoleRule& rule,
                           const ToneDeltaPair& pair) {
        const bool dark = s.isDark_;
        const double level = s.contrastLevel_;
        // A light surface is near the light end, so the lighter role is the nearer one in a light
        // scheme and the farther one in a dark scheme.
        const bool aIsNearer = pair.polarity == Polarity::nearer ||
                               (pair.polarity == Polarity::lighter && !dark) ||
                               (pair.polarity == Polarity::darker && dark);
        const int nearer = aIsNearer ? pair.roleA : pair.roleB;
        const int farther = aIsNearer ? pair.roleB : pair.roleA;
        const bool amNearer = role == nearer;
        // The direction away from the surface: up in a dark scheme, down in a light one.
        // Multiplying a difference by it makes the distance positive when the farther role is on
        // the proper side.
        const double expansionDir = dark ? 1 : -1;
        const double delta = pair.delta;
        double nTone = rawTone(s, nearer);
        double fTone = rawTone(s, farther);

        const RoleRule& nearerRule = ruleOf(nearer);
        const RoleRule& fartherRule = ruleOf(farther);
        // Each role is held to its own curve but against the same background, before the distance
        // between them is looked at. As in computeTone(), a negative level solves both tones again
        // to bring the contrast down.
        if (rule.background != kNone && nearerRule.curve && fartherRule.curve) {
            const double bgTone = tone(s, backgroundOf(s, rule.background));
            const double nContrast = nearerRule.curve->get(level);
            const double fContrast = fartherRule.curve->get(level);
            if (contrast::ratioOfTones(bgTone, nTone) < nContrast)
                nTone = foregroundTone(bgTone, nContrast);
            if (contrast::ratioOfTones(bgTone, fTone) < fContrast)
                fTone = foregroundTone(bgTone, fContrast);
            if (level < 0) {
                nTone = foregroundTone(bgTone, nContrast);
                fTone = foregroundTone(bgTone, fContrast);
            }
        }

        // The farther role gives way first, and the nearer one moves only if the end of the scale
        // stops it. In a dark fidelity scheme with a source tone of 95, the container is 95 and
        // primary 80. Primary would go to 105 and is cut to 100, which leaves 5, so the container
        // drops to 90.
        if ((fTone - nTone) * expansionDir < delta) {
            fTone = math::clampDouble(0, 100, nTone + delta * expansionDir);
            if (!((fTone - nTone) * expansionDir >= delta))
                nTone = math::clampDouble(0, 100, fTone - delta * expansionDir);
        }

        // Tones 50..59 give too little contrast against both black and white.
        const auto moveNearerOutOfTheMiddle = [&] {
            // The nearer role jumps to the edge that lies away from the surface, and the farther
            // one is pushed along if the distance would shrink. In a dark scheme 55 and 62 become
            // 60 and 70, while 55 and 80 become 60 and 80.
            if (expansionDir > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        };
        if (50 <= nTone && nTone < 60) {
            moveNearerOutOfTheMiddle();
        } else if (50 <= fTone && fTone < 60) {
            // Moving the farther role alone increases the distance, since it goes away from the
            // nearer one: in a light scheme 65 and 55 become 65 and 49. A pair that stays together
            // crosses the range as a whole, so that its two shades don't end up on opposite sides.
            if (pair.stayTogether)
                moveNearerOutOfTheMiddle();
            else
                fTone = expansionDir > 0 ? 60 : 49;
        }
        return amNearer ? nTone : fTone;
    }

    static Argb argb(DynamicScheme& s, int role) {
        // The rule supplies the palette, and with it hue and chroma; the solved tone supplies the
        // lightness.
        return palette(s, ruleOf(role).palette).tone(tone(s, role));
    }
};

// A field's position in this table is used as its Role number. Two swapped lines would still
// compile, yet they would put one role's color into the other's field.
const std::array<ColorRoleField, kColorRoleCount>& colorRoleFields() {
    using S = ColorScheme;
    static const std::array<ColorRoleField, kColorRoleCount> fields{{
        {"primary", &S::primary},
        {"onPrimary", &S::onPrimary},
        {"primaryContainer", &S::primaryContainer},
        {"onPrimaryContainer", &S::onPrimaryContainer},
        {"primaryFixed", &S::primaryFixed},
        {"primaryFixedDim", &S::primaryFixedDim},
        {"onPrimaryFixed", &S::onPrimaryFixed},
        {"onPrimaryFixedVariant", &S::onPrimaryFixedVariant},
        {"inversePrimary", &S::inversePrimary},
        {"secondary", &S::secondary},
        {"onSecondary", &S::onSecondary},
        {"secondaryContainer", &S::secondaryContainer},
        {"onSecondaryContainer", &S::onSecondaryContainer},
        {"secondaryFixed", &S::secondaryFixed},
        {"secondaryFixedDim", &S::secondaryFixedDim},
        {"onSecondaryFixed", &S::onSecondaryFixed},
        {"onSecondaryFixedVariant", &S::onSecondaryFixedVariant},
        {"tertiary", &S::tertiary},
        {"onTertiary", &S::onTertiary},
        {"tertiaryContainer", &S::tertiaryContainer},
        {"onTertiaryContainer", &S::onTertiaryContainer},
        {"tertiaryFixed", &S::tertiaryFixed},
        {"tertiaryFixedDim", &S::tertiaryFixedDim},
        {"onTertiaryFixed", &S::onTertiaryFixed},
        {"onTertiaryFixedVariant", &S::onTertiaryFixedVariant},
        {"error", &S::error},
        {"onError", &S::onError},
        {"errorContainer", &S::errorContainer},
        {"onErrorContainer", &S::onErrorContainer},
        {"background", &S::background},
        {"onBackground", &S::onBackground},
        {"surface", &S::surface},
        {"onSurface", &S::onSurface},
        {"surfaceDim", &S::surfaceDim},
        {"surfaceBright", &S::surfaceBright},
        {"surfaceContainerLowest", &S::surfaceContainerLowest},
        {"surfaceContainerLow", &S::surfaceContainerLow},
        {"surfaceContainer", &S::surfaceContainer},
        {"surfaceContainerHigh", &S::surfaceContainerHigh},
        {"surfaceContainerHighest", &S::surfaceContainerHighest},
        {"surfaceVariant", &S::surfaceVariant},
        {"onSurfaceVariant", &S::onSurfaceVariant},
        {"inverseSurface", &S::inverseSurface},
        {"inverseOnSurface", &S::inverseOnSurface},
        {"outline", &S::outline},
        {"outlineVariant", &S::outlineVariant},
        {"shadow", &S::shadow},
        {"scrim", &S::scrim},
        {"surfaceTint", &S::surfaceTint},
    }};
    return fields;
}

// Sets up the palettes and leaves the tones to be solved when a color is first asked for. The
// error palette is the one that doesn't depend on the source or the variant.
DynamicScheme::DynamicScheme(Hct source, Variant variant, bool isDark, double contrastLevel)
    : source_(source),
      variant_(variant),
      isDark_(isDark),
      contrastLevel_(contrastLevel),
      primary_(primaryPaletteFor(variant, source)),
      secondary_(secondaryPaletteFor(variant, source)),
      tertiary_(tertiaryPaletteFor(variant, source)),
      neutral_(neutralPaletteFor(variant, source, false)),
      neutralVariant_(neutralPaletteFor(variant, source, true)),
      error_(standardErrorPalette()) {}

// Finds the role by comparing member pointers, because the position in the table is the role
// number. A pointer that isn't in the table gives 0.
Argb DynamicScheme::argb(Argb ColorScheme::*role) {
    const auto& fields = colorRoleFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].member == role)
            return Impl::argb(*this, static_cast<int>(i));
    }
    return 0;
}

// Fills the fields in table order, but the order has no effect on the result: a role that needs a
// later one has it solved and stored on the spot.
ColorScheme DynamicScheme::colorScheme() {
    ColorScheme scheme;
    scheme.isDark = isDark_;
    const auto& fields = colorRoleFields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        scheme.*fields[i].member = Impl::argb(*this, static_cast<int>(i));
    return scheme;
}

ColorScheme schemeFromSeed(Argb seed, Variant variant, bool isDark, double contrastLevel) {
    // The scheme object is temporary and its solved tones go with it. Code that needs single roles
    // over time can keep a DynamicScheme instead and reuse them.
    return DynamicScheme(Hct::fromArgb(seed), variant, isDark, contrastLevel).colorScheme();
}

}  // namespace vostrel::color
