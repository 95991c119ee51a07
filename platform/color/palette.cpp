#include "platform/color/palette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace vostrel::color {

namespace {

// The key colour of a hue and chroma: binary search over tones for the one nearest 50 that still
// reaches the requested chroma.
class KeyColorSearch {
  public:
    KeyColorSearch(double hue, double requestedChroma)
        : hue_(hue), requestedChroma_(requestedChroma) {}

    Hct create() {
        constexpr int kPivotTone = 50;
        constexpr int kToneStepSize = 1;
        constexpr double kEpsilon = 0.01;
        int lowerTone = 0;
        int upperTone = 100;
        while (lowerTone < upperTone) {
            const int midTone = (lowerTone + upperTone) / 2;
            const bool sufficientChroma = maxChroma(midTone) >= requestedChroma_ - kEpsilon;
            // The slope is only needed where the chroma falls short (each maximum is a solve).
            const auto isAscending = [&] {
                return maxChroma(midTone) < maxChroma(midTone + kToneStepSize);
            };
            if (sufficientChroma) {
                if (std::abs(lowerTone - kPivotTone) < std::abs(upperTone - kPivotTone)) {
                    upperTone = midTone;
                } else {
                    if (lowerTone == midTone)
                        return Hct::from(hue_, requestedChroma_, lowerTone);
                    lowerTone = midTone;
                }
            } else if (isAscending()) {
                lowerTone = midTone + kToneStepSize;
            } else {
                upperTone = midTone;
            }
        }
        return Hct::from(hue_, requestedChroma_, lowerTone);
    }

  private:
    // The highest chroma reachable at a hue and tone. The scheme's palettes mostly share the
    // seed's hue, so answers are kept per thread for the last few hues (exact: same inputs, same
    // answer).
    double maxChroma(int tone) {
        struct HueTable {
            double hue;
            std::array<double, 101> chroma;  // NaN until solved
        };
        thread_local std::array<HueTable, 8> tables{};
        thread_local std::size_t next = 0;
        thread_local bool initialised = false;
        if (!initialised) {
            for (HueTable& table : tables) {
                table.hue = std::nan("");
                table.chroma.fill(std::nan(""));
            }
            initialised = true;
        }
        HueTable* table = nullptr;
        for (HueTable& candidate : tables) {
            if (candidate.hue == hue_)
                table = &candidate;
        }
        if (!table) {
            table = &tables[next++ % tables.size()];
            table->hue = hue_;
            table->chroma.fill(std::nan(""));
        }
        double& slot = table->chroma[static_cast<std::size_t>(tone)];
        if (std::isnan(slot))
            slot = Hct::from(hue_, kMaxChromaValue, tone).chroma();
        return slot;
    }

    static constexpr double kMaxChromaValue = 200.0;
    double hue_;
    double requestedChroma_;
};

Argb averageArgb(Argb a, Argb b) {
    const auto mean = [](int x, int y) {
        return static_cast<int>(math::roundHalfUp((x + y) / 2.0));
    };
    return argbFromRgb(mean(redOf(a), redOf(b)), mean(greenOf(a), greenOf(b)),
                       mean(blueOf(a), blueOf(b)));
}

// The colour temperature: warm colours above 0, cool ones below.
double rawTemperature(Argb color) {
    const auto lab = labFromArgb(color);
    const double hue = math::sanitizeDegrees(std::atan2(lab[2], lab[1]) * 180.0 / std::numbers::pi);
    const double chroma = std::sqrt((lab[1] * lab[1]) + (lab[2] * lab[2]));
    return -0.5 + 0.02 * std::pow(chroma, 1.07) *
                      std::cos(math::sanitizeDegrees(hue - 50.0) * std::numbers::pi / 180.0);
}

// rawTemperature from a single-precision cube root and power, without the angle: within 1e-6 of
// it for every colour (all 2^24 checked), bounded by kTemperatureError with room to spare.
constexpr double kTemperatureError = 1e-5;

double temperatureEstimate(Argb color) {
    const double red = linearized(redOf(color));
    const double green = linearized(greenOf(color));
    const double blue = linearized(blueOf(color));
    const double x = (0.41233895 * red + 0.35762064 * green + 0.18051042 * blue) / 95.047;
    const double y = (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 100.0;
    const double z = (0.01932141 * red + 0.11916382 * green + 0.95034478 * blue) / 108.883;
    const auto labF = [](double t) {
        constexpr double e = 216.0 / 24389.0;
        constexpr double kappa = 24389.0 / 27.0;
        if (!(t > e))
            return (kappa * t + 16) / 116;
        // Cube root: a first guess from the exponent bits (within a few percent), then three
        // Newton steps (each squares the relative error).
        double root =
            std::bit_cast<double>(std::bit_cast<std::uint64_t>(t) / 3 + 0x2A9F7893782DA1CEull);
        for (int i = 0; i < 3; ++i)
            root -= (root * root * root - t) / (3 * root * root);
        return root;
    };
    const double fy = labF(y);
    const double a = 500.0 * (labF(x) - fy);
    const double b = 200.0 * (fy - labF(z));
    const double chroma = std::sqrt(a * a + b * b);
    if (chroma == 0.0)
        return -0.5;
    // chroma^1.07 * cos(hue - 50 degrees) = chroma^0.07 * (a cos 50 + b sin 50)
    const double towardWarm = a * 0.6427876096865394 + b * 0.766044443118978;
    const double chromaPower = std::exp2(0.07f * std::log2(static_cast<float>(chroma)));
    return -0.5 + 0.02 * chromaPower * towardWarm;
}

bool isBetween(double angle, double a, double b) {
    if (a < b)
        return a <= angle && angle <= b;
    return a <= angle || angle <= b;
}

}  // namespace

TonalPalette::TonalPalette(double hue, double chroma, Hct keyColor)
    : hue_(hue), chroma_(chroma), keyColor_(keyColor) {}

TonalPalette TonalPalette::fromHct(const Hct& hct) {
    return TonalPalette(hct.hue(), hct.chroma(), hct);
}

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
    return TonalPalette(hue, chroma, KeyColorSearch(hue, chroma).create());
}

Argb TonalPalette::tone(double tone) const {
    for (const auto& [known, argb] : cache_) {
        if (known == tone)
            return argb;
    }
    // Tone 99 of a yellow hue is solved as the mean of 98 and 100: the solver's answer there is
    // visibly greenish.
    const Argb argb = tone == 99 && Hct::isYellow(hue_)
                          ? averageArgb(this->tone(98), this->tone(100))
                          : solveToArgb(hue_, chroma_, tone);
    cache_.emplace_back(tone, argb);
    return argb;
}

bool isDisliked(const Hct& hct) {
    const double hue = math::roundHalfUp(hct.hue());
    const bool huePasses = hue >= 90.0 && hue <= 111.0;
    const bool chromaPasses = math::roundHalfUp(hct.chroma()) > 16.0;
    const bool tonePasses = math::roundHalfUp(hct.tone()) < 65.0;
    return huePasses && chromaPasses && tonePasses;
}

Hct fixIfDisliked(const Hct& hct) {
    return isDisliked(hct) ? Hct::from(hct.hue(), hct.chroma(), 70.0) : hct;
}

TemperatureCache::TemperatureCache(Hct input) : input_(input) {}

void TemperatureCache::ensureTables(bool everyTemperatureExact) {
    if (tablesReady_)
        return;
    for (std::size_t hue = 0; hue < 360; ++hue)
        byHue_[hue] = solveToArgb(static_cast<double>(hue), input_.chroma(), input_.tone());
    byHue_[360] = byHue_[0];  // 360 degrees is hue 0 again
    for (std::size_t i = 0; i < byHue_.size(); ++i) {
        temps_[i] =
            everyTemperatureExact ? rawTemperature(byHue_[i]) : temperatureEstimate(byHue_[i]);
    }
    temps_[kInput] = rawTemperature(input_.toArgb());
    exact_.fill(everyTemperatureExact);
    exact_[kInput] = true;

    // The ends of a stable sort by temperature: the first of the coldest, the last of the warmest
    // (the input counts last). Only temperatures whose bounds reach the extremes can be one: those
    // are made exact and the ends chosen among them.
    double coldestBound = temps_[kInput];
    double warmestBound = temps_[kInput];
    for (int i = 0; i < kInput; ++i) {
        coldestBound = std::min(coldestBound, temps_[i] + kTemperatureError);
        warmestBound = std::max(warmestBound, temps_[i] - kTemperatureError);
    }
    coldest_ = -1;
    warmest_ = -1;
    for (int i = 0; i <= kInput; ++i) {
        if (!exact_[i] && temps_[i] - kTemperatureError > coldestBound &&
            temps_[i] + kTemperatureError < warmestBound)
            continue;
        const double temp = temperature(i);
        if (coldest_ < 0 || temp < temps_[coldest_])
            coldest_ = i;
        if (warmest_ < 0 || !(temp < temps_[warmest_]))
            warmest_ = i;
    }
    tablesReady_ = true;
}

double TemperatureCache::temperature(int index) {
    if (!exact_[index]) {
        temps_[index] = rawTemperature(index == kInput ? input_.toArgb() : byHue_[index]);
        exact_[index] = true;
    }
    return temps_[index];
}

double TemperatureCache::relativeTemperature(int index) {
    const double coldest = temps_[coldest_];
    const double range = temps_[warmest_] - coldest;
    const double differenceFromColdest = temperature(index) - coldest;
    if (range == 0.0)
        return 0.5;
    return differenceFromColdest / range;
}

Hct TemperatureCache::complement() {
    ensureTables(false);
    const auto hueAt = [this](int index) {
        return index == kInput ? input_.hue() : hctAt(index).hue();
    };
    const int coldest = coldest_;
    const int warmest = warmest_;
    const double coldestHue = hueAt(coldest);
    const double coldestTemp = temps_[coldest];
    const double warmestHue = hueAt(warmest);
    const double range = temps_[warmest] - coldestTemp;
    const bool startHueIsColdestToWarmest = isBetween(input_.hue(), coldestHue, warmestHue);
    const double startHue = startHueIsColdestToWarmest ? warmestHue : coldestHue;
    const double endHue = startHueIsColdestToWarmest ? coldestHue : warmestHue;
    const double complementRelativeTemp = 1.0 - relativeTemperature(kInput);

    // The hues of the search, in its order.
    std::array<int, 361> candidates{};
    std::size_t count = 0;
    for (double hueAddend = 0.0; hueAddend <= 360.0; hueAddend += 1.0) {
        const double hue = math::sanitizeDegrees(startHue + hueAddend);
        if (isBetween(hue, startHue, endHue))
            candidates[count++] = static_cast<int>(math::roundHalfUp(hue));
    }
    // A hue whose error is surely above another's cannot be the answer: the others' errors are
    // made exact and the first smallest wins, as it would among all exact errors.
    const auto errorOf = [&](double temp) {
        return std::abs(complementRelativeTemp - (temp - coldestTemp) / range);
    };
    const double bound = kTemperatureError / std::abs(range);
    double leastUpper = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = candidates[i];
        leastUpper = std::min(leastUpper, errorOf(temps_[index]) + (exact_[index] ? 0.0 : bound));
    }
    double smallestError = 1000.0;
    int answer = static_cast<int>(math::roundHalfUp(input_.hue()));
    for (std::size_t i = 0; i < count; ++i) {
        const int index = candidates[i];
        if (!exact_[index] && errorOf(temps_[index]) - bound > leastUpper)
            continue;
        const double error = errorOf(temperature(index));
        if (error < smallestError) {
            smallestError = error;
            answer = index;
        }
    }
    return hctAt(answer);
}

std::vector<Hct> TemperatureCache::analogous(int count, int divisions) {
    // It sums differences over the whole wheel: every temperature exact.
    ensureTables(true);
    for (int i = 0; i < kInput; ++i)
        temperature(i);  // where complement() left estimates
    const int startHue = static_cast<int>(math::roundHalfUp(input_.hue()));
    const int startIndex = startHue;
    double lastTemp = relativeTemperature(startIndex);
    std::vector<int> allColors{startIndex};

    double absoluteTotalTempDelta = 0.0;
    for (int i = 0; i < 360; i++) {
        const int hue = math::sanitizeDegrees(startHue + i);
        const double temp = relativeTemperature(hue);
        absoluteTotalTempDelta += std::abs(temp - lastTemp);
        lastTemp = temp;
    }
    int hueAddend = 1;
    const double tempStep = absoluteTotalTempDelta / divisions;
    double totalTempDelta = 0.0;
    lastTemp = relativeTemperature(startIndex);
    const auto size = [&allColors] { return static_cast<int>(allColors.size()); };
    while (size() < divisions) {
        const int hue = math::sanitizeDegrees(startHue + hueAddend);
        const double temp = relativeTemperature(hue);
        totalTempDelta += std::abs(temp - lastTemp);
        double desiredTotalTempDeltaForIndex = size() * tempStep;
        bool indexSatisfied = totalTempDelta >= desiredTotalTempDeltaForIndex;
        int indexAddend = 1;
        while (indexSatisfied && size() < divisions) {
            allColors.push_back(hue);
            desiredTotalTempDeltaForIndex = (size() + indexAddend) * tempStep;
            indexSatisfied = totalTempDelta >= desiredTotalTempDeltaForIndex;
            indexAddend++;
        }
        lastTemp = temp;
        hueAddend++;
        if (hueAddend > 360) {
            while (size() < divisions)
                allColors.push_back(hue);
            break;
        }
    }

    std::vector<Hct> answers{input_};
    const auto wrap = [&](int index) {
        while (index < 0)
            index += size();
        if (index >= size())
            index %= size();
        return hctAt(allColors[static_cast<std::size_t>(index)]);
    };
    const int increaseHueCount = (count - 1) / 2;
    for (int i = 1; i < increaseHueCount + 1; i++)
        answers.insert(answers.begin(), wrap(-i));
    const int decreaseHueCount = count - increaseHueCount - 1;
    for (int i = 1; i < decreaseHueCount + 1; i++)
        answers.push_back(wrap(i));
    return answers;
}

}  // namespace vostrel::color
