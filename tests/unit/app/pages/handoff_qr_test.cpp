// The hand-off's QR code: the version the payload needs, the light quiet zone and the finder
// patterns of the symbol, that the matrix is bit for bit what the encoder made, the integer
// layout in the dialog's box and the runs a painter fills.
#include "app/pages/subscription/handoff_qr.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/handoff.h"

namespace vostrel::pages {
namespace {

const std::string kNonce = "00112233445566778899aabbccddeeff";

TEST(HandoffQr, TheSmallestVersionThatHoldsTheTextIsChosen) {
    struct Case {
        std::string text;
        int version;
    };
    const Case cases[] = {
        // 14 bytes fill version 1 at level M; one more needs version 2.
        {std::string(14, 'a'), 1},
        {std::string(15, 'a'), 2},
        // The payload of a hand-off: 101 bytes, version 6 (5 holds 84, 6 holds 106).
        {handoffQrPayload("192.168.1.20", kHandoffPort, kNonce), 6},
        // The longest address still fits version 6.
        {handoffQrPayload("255.255.255.255", kHandoffPort, kNonce), 6},
        // The largest symbol is full at 2331 bytes.
        {std::string(2331, 'z'), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        const QrMatrix matrix = encodeQr(c.text);
        EXPECT_EQ(matrix.version, c.version);
        EXPECT_EQ(matrix.size, 17 + 4 * c.version);
        EXPECT_EQ(matrix.modules.size(), static_cast<std::size_t>(matrix.size * matrix.size));
        EXPECT_EQ(matrix.side(), matrix.size + 2 * kQrQuietZone);
    }
}

TEST(HandoffQr, TextsTheEncoderRefusesAreAClearError) {
    EXPECT_THROW(encodeQr(std::string(2332, 'z')), std::runtime_error);
    EXPECT_THROW(encodeQr(""), std::runtime_error);
}

TEST(HandoffQr, TheMatrixIsTheEncodersWithALightQuietZone) {
    const std::string payload = handoffQrPayload("10.0.0.7", kHandoffPort, kNonce);
    const QrMatrix matrix = encodeQr(payload);
    QRcode* code =
        QRcode_encodeData(static_cast<int>(payload.size()),
                          reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M);
    ASSERT_NE(code, nullptr);
    ASSERT_EQ(matrix.size, code->width);
    int differing = 0;
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            const bool expected = (code->data[y * code->width + x] & 1) != 0;
            differing += matrix.dark(x + kQrQuietZone, y + kQrQuietZone) != expected ? 1 : 0;
        }
    }
    QRcode_free(code);
    EXPECT_EQ(differing, 0);

    // Nothing dark in the margin, and outside the side.
    const int side = matrix.side();
    for (int i = 0; i < side; ++i) {
        for (int q = 0; q < kQrQuietZone; ++q) {
            EXPECT_FALSE(matrix.dark(i, q));
            EXPECT_FALSE(matrix.dark(i, side - 1 - q));
            EXPECT_FALSE(matrix.dark(q, i));
            EXPECT_FALSE(matrix.dark(side - 1 - q, i));
        }
    }
    EXPECT_FALSE(matrix.dark(-1, 10));
    EXPECT_FALSE(matrix.dark(10, side));
}

TEST(HandoffQr, ThreeCornersCarryTheSquareFinderPattern) {
    const QrMatrix matrix = encodeQr(handoffQrPayload("192.168.1.20", kHandoffPort, kNonce));
    // A dark 7 x 7 ring, a light ring, a dark 3 x 3 core, and a light separator around it.
    auto finderAt = [&](int left, int top) {
        for (int y = -1; y <= 7; ++y) {
            for (int x = -1; x <= 7; ++x) {
                const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
                const bool dark = ring == 3 || ring <= 1;
                if (matrix.dark(left + x, top + y) != dark) {
                    return false;
                }
            }
        }
        return true;
    };
    const int q = kQrQuietZone;
    const int far = q + matrix.size - 7;
    EXPECT_TRUE(finderAt(q, q));
    EXPECT_TRUE(finderAt(far, q));
    EXPECT_TRUE(finderAt(q, far));
    EXPECT_FALSE(finderAt(far, far));
}

TEST(HandoffQr, TheLayoutUsesWholePixelsAndCentresTheSymbol) {
    struct Case {
        int side, width, height;
        QrLayout layout;
    };
    const Case cases[] = {
        // Version 6 with its quiet zone in the dialog's 300 px box: 6 px modules.
        {49, 300, 300, {6, 3, 3, 294}},
        // The shorter edge decides.
        {49, 400, 300, {6, 53, 3, 294}},
        {33, 300, 300, {9, 1, 1, 297}},
        // Exactly one px per module.
        {49, 49, 49, {1, 0, 0, 49}},
        // Too small to draw: no module size.
        {49, 48, 300, {0, 24, 150, 0}},
        {0, 300, 300, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " in " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        EXPECT_EQ(layoutQr(c.side, c.width, c.height), c.layout);
    }
}

TEST(HandoffQr, TheDarkRunsCoverExactlyTheDarkModules) {
    const QrMatrix matrix = encodeQr(handoffQrPayload("172.16.5.9", kHandoffPort, kNonce));
    const int side = matrix.side();
    std::vector<std::uint8_t> painted(static_cast<std::size_t>(side * side), 0);
    for (const QrRun& run : qrDarkRuns(matrix)) {
        ASSERT_GT(run.length, 0);
        for (int x = run.x; x < run.x + run.length; ++x) {
            // No module is painted twice.
            EXPECT_EQ(painted[static_cast<std::size_t>(run.y * side + x)]++, 0);
        }
    }
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            ASSERT_EQ(painted[static_cast<std::size_t>(y * side + x)] != 0, matrix.dark(x, y))
                << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace vostrel::pages
