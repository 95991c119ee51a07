#pragma once
// Tonal palettes: the colours of one hue and chroma at every tone, and the helpers the scheme
// variants use to derive palettes from a seed (colour temperature, disliked colours).
// Values; a palette caches the tones it has solved, so one palette is not shared between
// threads while it is in use.

#include <array>
#include <utility>
#include <vector>

#include "platform/color/hct.h"

namespace vostrel::color {

class TonalPalette {
  public:
    // The seed's own hue and chroma, with the seed as key colour.
    static TonalPalette fromHct(const Hct& hct);
    // A key colour is searched: the colour of that hue and chroma whose tone is nearest 50.
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    const Hct& keyColor() const { return keyColor_; }

    Argb tone(double tone) const;
    Hct getHct(double tone) const { return Hct::fromArgb(this->tone(tone)); }

  private:
    TonalPalette(double hue, double chroma, Hct keyColor);
    double hue_;
    double chroma_;
    Hct keyColor_;
    // Tones solved so far; a scheme asks for a dozen or so, so a short list beats a tree.
    mutable std::vector<std::pair<double, Argb>> cache_;
};

// Colours people commonly find unpleasant (dark yellow-greens) are lifted to tone 70.
bool isDisliked(const Hct& hct);
Hct fixIfDisliked(const Hct& hct);

// Colour temperature relations of one input colour against its hue wheel at the same chroma
// and tone.
class TemperatureCache {
  public:
    explicit TemperatureCache(Hct input);
    // The colour of opposite temperature.
    Hct complement();
    // `count` colours at equal temperature steps around the wheel, the input in the middle.
    std::vector<Hct> analogous(int count = 5, int divisions = 12);

  private:
    // Index kInput stands for the input colour in the temperature tables.
    static constexpr int kInput = 361;
    // Solves the wheel; its temperatures are estimates unless every one is needed exactly.
    void ensureTables(bool everyTemperatureExact);
    // The exact temperature of an index (the tables hold estimates until one is asked for).
    double temperature(int index);
    double relativeTemperature(int index);

    Hct hctAt(int index) const { return Hct::fromArgb(byHue_[static_cast<std::size_t>(index)]); }

    Hct input_;
    bool tablesReady_ = false;
    // Hue 0..360 at the input's chroma and tone, as colours; a full HCT is made only for the
    // few that are asked for.
    std::array<Argb, 361> byHue_{};
    // Temperature per index (by hue, then the input): an estimate until made exact.
    std::array<double, kInput + 1> temps_{};
    std::array<bool, kInput + 1> exact_{};
    int coldest_ = 0;  // index of the coldest temperature (exact)
    int warmest_ = 0;  // index of the warmest temperature (exact)
};

}  // namespace vostrel::color
