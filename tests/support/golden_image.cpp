/*
 * Draws on in-memory cairo surfaces and compares them pixel by pixel on the raw premultiplied
 * values. A comparison first saves the actual image, then loads the golden one and reports the
 * first obstacle found: unreadable file, different size, or pixels beyond the tolerance. Pixels
 * are read straight from surface memory, so the public functions flush pending drawing before they
 * read.
 */
#include "tests/support/golden_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vostrel::drawing::test {

namespace {

// Without the variable, goldens are looked up relative to the working directory, which must then
// be the source root.
std::filesystem::path sourceDir() {
    const char* dir = std::getenv("VOSTREL_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::filesystem::path artefactDir() {
    // Beside the test executables (build/tests), wherever the test is started from.
    auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "drawing-artefacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// Rows are stride bytes apart, which may exceed width * 4. The caller must flush first and keep x
// and y inside the image.
std::uint32_t at(cairo_surface_t* s, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4,
                4);
    return p;
}

// The largest channel difference between two premultiplied pixels.
int pixelDelta(std::uint32_t a, std::uint32_t b) {
    int delta = 0;
    // Channels are compared as signed ints, since an unsigned difference would wrap. 0xFF102030
    // against 0xFF152030 gives 5, from the red byte.
    for (int shift = 0; shift < 32; shift += 8) {
        delta = std::max(delta, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                         static_cast<int>((b >> shift) & 0xFF)));
    }
    return delta;
}

bool sameSize(cairo_surface_t* a, cairo_surface_t* b) {
    return cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
           cairo_image_surface_get_height(a) == cairo_image_surface_get_height(b);
}

}  // namespace

Canvas::Canvas(int width, int height, unsigned background, double scale) {
    // The surface is sized in device pixels while drawing uses unscaled units: width 10 at scale 2
    // makes 20 pixels. A fractional product is cut off, so 15 at 1.5 makes 22.
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                         static_cast<int>(height * scale));
    cairo_surface_set_device_scale(surface, scale, scale);
    cr = cairo_create(surface);
    cairo_set_source_rgba(cr, ((background >> 16) & 0xFF) / 255.0,
                          ((background >> 8) & 0xFF) / 255.0, (background & 0xFF) / 255.0,
                          ((background >> 24) & 0xFF) / 255.0);
    // SOURCE writes the background with its alpha as given; OVER is then restored so that later
    // drawing blends onto it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

Canvas::~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

unsigned Canvas::pixel(int x, int y) {
    cairo_surface_flush(surface);
    return at(surface, x, y);
}

std::string compareWithGolden(cairo_surface_t* actual, const std::string& name, int tolerance) {
    cairo_surface_flush(actual);
    auto artefact = artefactDir() / (name + ".png");
    cairo_surface_write_to_png(actual, artefact.c_str());
    auto golden = sourceDir() / "tests" / "fixtures" / "drawing" / (name + ".png");
    const bool update = std::getenv("VOSTREL_UPDATE_GOLDEN") != nullptr;
    // On failure cairo returns a surface in an error state, not null, so the status tells and the
    // destroy below still applies.
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    std::string problem;
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
        problem = "no golden image " + golden.string();
    } else if (!sameSize(expected, actual)) {
        problem = "size differs from " + golden.string();
    } else {
        int worst = 0;
        int count = 0;
        for (int y = 0; y < cairo_image_surface_get_height(actual); ++y) {
            for (int x = 0; x < cairo_image_surface_get_width(actual); ++x) {
                int delta = pixelDelta(at(actual, x, y), at(expected, x, y));
                worst = std::max(worst, delta);
                // A delta equal to the tolerance passes: with tolerance 2, a pixel off by 3
                // counts. `worst` covers pixels within the tolerance too.
                count += delta > tolerance ? 1 : 0;
            }
        }
        if (count > 0) {
            problem = std::to_string(count) + " pixels differ (largest channel delta " +
                      std::to_string(worst) + ") from " + golden.string() + "; actual in " +
                      artefact.string();
        }
    }
    cairo_surface_destroy(expected);
    // A golden that matches within the tolerance is not rewritten, even in update mode.
    if (!problem.empty() && update) {
        cairo_surface_write_to_png(actual, golden.c_str());
        return {};
    }
    return problem;
}

int largestChannelDelta(cairo_surface_t* a, cairo_surface_t* b) {
    // Real deltas lie in 0 to 255, so -1 cannot be mistaken for one.
    if (!sameSize(a, b)) {
        return -1;
    }
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    int worst = 0;
    for (int y = 0; y < cairo_image_surface_get_height(a); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(a); ++x) {
            worst = std::max(worst, pixelDelta(at(a, x, y), at(b, x, y)));
        }
    }
    return worst;
}

}  // namespace vostrel::drawing::test
