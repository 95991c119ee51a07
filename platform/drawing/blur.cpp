/*
 * Blurs the pixels of an image surface in place by averaging along every row and then every
 * column, once per pass. A running sum gains the sample entering the window and loses the one
 * leaving it, so the cost per sample does not grow with the radius. All lines share one scratch
 * buffer. The pixel work sits between cairo's flush and mark-dirty calls, which direct access
 * needs.
 */
#include "platform/drawing/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vostrel::drawing {

namespace {

// One running-sum pass over `count` samples `stride` apart in `channels` interleaved channels.
void blurLine(std::uint8_t* data, int count, int stride, int channels, int radius,
              std::vector<std::uint32_t>& line) {
    // The scratch line keeps the original samples, because the loop overwrites `data` while later
    // sums still have to subtract the old values.
    line.resize(static_cast<std::size_t>(count));
    const int window = 2 * radius + 1;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < count; ++i) {
            line[static_cast<std::size_t>(i)] = data[i * stride + c];
        }
        // Edges count as transparent, so a blurred shape fades out past its border.
        std::uint32_t sum = 0;
        for (int i = 0; i <= std::min(radius, count - 1); ++i) {
            sum += line[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < count; ++i) {
            // Adding half the window rounds to nearest, and the divisor stays the full window at
            // the edges. With radius 1, the samples 0, 255, 0 all become (255 + 1) / 3 = 85.
            data[i * stride + c] = static_cast<std::uint8_t>((sum + window / 2) / window);
            int enter = i + radius + 1;
            int leave = i - radius;
            if (enter < count) {
                sum += line[static_cast<std::size_t>(enter)];
            }
            if (leave >= 0) {
                sum -= line[static_cast<std::size_t>(leave)];
            }
        }
    }
}

}  // namespace

bool boxBlur(cairo_surface_t* surface, double radius, int passes) {
    // Written as a negation, the radius test also refuses NaN.
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || !(radius > 0) ||
        passes <= 0) {
        return false;
    }
    cairo_format_t format = cairo_image_surface_get_format(surface);
    int channels = format == CAIRO_FORMAT_A8 ? 1 : format == CAIRO_FORMAT_ARGB32 ? 4 : 0;
    if (channels == 0) {
        return false;
    }
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    if (data == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    double scaleX = 1;
    double scaleY = 1;
    cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
    // The cap comes before rounding so that even an infinite radius converts to int. The larger of
    // the two scales serves both axes, and a small positive radius such as 0.3 still becomes one
    // pixel.
    double scaled = std::min(radius * std::max(scaleX, scaleY), 1e6);
    int r = std::clamp(static_cast<int>(std::lround(scaled)), 1, std::max(width, height));
    std::vector<std::uint32_t> line;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            blurLine(data + y * stride, width, channels, channels, r, line);
        }
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Each channel of a column is its own line, `stride` bytes apart.
                blurLine(data + x * channels + c, height, stride, 1, r, line);
            }
        }
    }
    cairo_surface_mark_dirty(surface);
    return true;
}

// Solving for w and using w = 2r + 1 gives the radius: sigma 2 gives w = sqrt(17), about 4.12, and
// a radius of about 1.56. A sigma of 0 or less, or NaN, gives 0, which boxBlur refuses.
double boxRadiusForSigma(double sigma) {
    if (!(sigma > 0)) {
        return 0;
    }
    // Three boxes of width w have the variance of a Gaussian when 3 (w^2 - 1) / 12 = sigma^2.
    double w = std::sqrt(4 * sigma * sigma + 1);
    return (w - 1) / 2;
}

}  // namespace vostrel::drawing
