/*
 * Encodes a text as a QR module grid, fits that grid into a pixel area and reduces its dark
 * modules to horizontal runs. encodeQr comes first; the matrix's side, margin included, then
 * drives both layoutQr and qrDarkRuns. Runs are counted in modules, while the layout holds the
 * pixel size of a module and the offset of the whole.
 */
#include "app/pages/subscription/handoff_qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace vostrel::pages {

// Coordinates include the quiet zone, and anything outside the symbol is light. With a quiet zone
// of 4 and a size of 21, (5, 6) reads module 2 * 21 + 1 = 43, while (3, 6) is margin.
bool QrMatrix::dark(int x, int y) const {
    const int mx = x - quietZone;
    const int my = y - quietZone;
    if (mx < 0 || my < 0 || mx >= size || my >= size) {
        return false;
    }
    return modules[static_cast<std::size_t>(my) * static_cast<std::size_t>(size) +
                   static_cast<std::size_t>(mx)] != 0;
}

QrMatrix encodeQr(std::string_view text, int quietZone) {
    if (text.empty()) {
        throw std::runtime_error("QR code of an empty text");
    }
    struct Free {
        void operator()(QRcode* code) const { QRcode_free(code); }
    };
    // Cleared so that the value read after a failure comes from this encoding, and copied there
    // before building the message can change it.
    errno = 0;
    // Version 0: the smallest that holds the data.
    std::unique_ptr<QRcode, Free> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code) {
        const int reason = errno;
        throw std::runtime_error(std::string("QR code not made: ") +
                                 (reason == ERANGE ? "text too long" : std::strerror(reason)));
    }
    QrMatrix matrix;
    matrix.version = code->version;
    matrix.size = code->width;
    matrix.quietZone = std::max(quietZone, 0);
    const std::size_t count =
        static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.modules.resize(count);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < count; ++i) {
        matrix.modules[i] = static_cast<std::uint8_t>(code->data[i] & 1U);
    }
    return matrix;
}

// Whole-pixel modules, centred: side 29 in 300 x 200 gives module 6, extent 174 and offset (63,
// 13). An area smaller than the side gives module 0, so nothing fits.
QrLayout layoutQr(int side, int width, int height) {
    QrLayout layout;
    if (side <= 0) {
        return layout;
    }
    layout.module = std::max(std::min(width, height) / side, 0);
    layout.extent = layout.module * side;
    layout.x = std::max((width - layout.extent) / 2, 0);
    layout.y = std::max((height - layout.extent) / 2, 0);
    return layout;
}

// A row of light, dark, dark, light, dark yields runs at 1 of length 2 and at 4 of length 1. Runs
// end with their row.
std::vector<QrRun> qrDarkRuns(const QrMatrix& matrix) {
    std::vector<QrRun> runs;
    const int side = matrix.side();
    for (int y = 0; y < side; ++y) {
        int x = 0;
        while (x < side) {
            if (!matrix.dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < side && matrix.dark(x, y)) {
                ++x;
            }
            runs.push_back(QrRun{start, y, x - start});
        }
    }
    return runs;
}

}  // namespace vostrel::pages
