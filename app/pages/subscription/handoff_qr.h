#pragma once
// The QR code that tells a phone where to send its link: the module matrix of a text, as the
// encoder gives it, with a light quiet zone around it, and the integer layout that draws it
// crisply in a box. No drawing here; gtk/receive_profile_dialog paints the matrix.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vostrel::pages {

// Modules of light margin on each side, as the standard asks.
inline constexpr int kQrQuietZone = 4;

struct QrMatrix {
    // 1 to 40.
    int version = 0;
    // Modules per side of the symbol, without the quiet zone (17 + 4 * version).
    int size = 0;
    int quietZone = 0;
    // size * size entries, row by row: 1 for a dark module.
    std::vector<std::uint8_t> modules;

    // Modules per side with the quiet zone.
    int side() const { return size + 2 * quietZone; }
    // Whether the module at (x, y) of the whole side, quiet zone included, is dark; outside the
    // symbol it is light.
    bool dark(int x, int y) const;
};

// The text encoded as bytes at error-correction level M in the smallest version that holds it.
// Throws std::runtime_error when the encoder refuses it (too long for version 40).
QrMatrix encodeQr(std::string_view text, int quietZone = kQrQuietZone);

// Where the matrix lies in a box: every module `module` px square, the whole side (quiet zone
// included) centred. `module` is 0 when the box is smaller than one px per module.
struct QrLayout {
    int module = 0;
    int x = 0;
    int y = 0;
    // module * side.
    int extent = 0;
    bool operator==(const QrLayout&) const = default;
};
QrLayout layoutQr(int side, int width, int height);

// One run of dark modules in a row of the whole side: [x, x + length) at row y.
struct QrRun {
    int x = 0;
    int y = 0;
    int length = 0;
    bool operator==(const QrRun&) const = default;
};
// The dark runs, row by row, left to right: what a painter fills.
std::vector<QrRun> qrDarkRuns(const QrMatrix& matrix);

}  // namespace vostrel::pages
