#pragma once
// Drawing of the connect circle and its start glyph on cairo, without GTK (the views and the
// frame benchmark share it).
//
// ConnectCirclePainter paints, in the square (0, 0, size, size): the shadow layer outside the
// disc (the coloured glow and two dark shadows), the dark glass disc, and the glass painter
// (base, tint, orbiting light blobs, inner shade, highlight, rim glow, iris bloom, touch light,
// rim). Parts that never change for a size and colour are drawn once into images (those only an
// active circle shows when first needed or prepared); a painter
// layer whose nine inputs equal the last frame's is not painted again but reused, and a circle
// at rest (a frame with the last frame's inputs) is drawn as one image.
//
// StartGlyphPainter paints the power or add glyph with its blurred shadow and, while running,
// its lit rim copy, centred in a box; the stack is reused while its inputs stay the same.
//
// Lifetime: each keeps its images until destroyed. Main thread (or one thread per painter).

#include <cairo.h>

#include <memory>
#include <optional>

#include "app/pages/home/connect_circle_model.h"
#include "app/pages/home/start_button_model.h"

namespace vostrel::pages {

// Scales the context about the centre of the square of `size` by the jelly's scale.
void applyJellyScale(cairo_t* cr, double size, JellyScale scale);

class ConnectCirclePainter {
  public:
    ConnectCirclePainter();
    ~ConnectCirclePainter();
    ConnectCirclePainter(const ConnectCirclePainter&) = delete;
    ConnectCirclePainter& operator=(const ConnectCirclePainter&) = delete;

    // How far the shadow layer reaches beyond the square.
    static constexpr double kShadowReach = 64;

    void paint(cairo_t* cr, double size, const ConnectGlassInputs& inputs);
    // Draws the images that only a pressed, connecting or running circle shows, once the circle
    // was painted at rest without them (as a start paints it): called when the loop is idle, the
    // first press or connection finds them ready. False when there was nothing to draw.
    bool prepareActive();
    // Whether those images are drawn (or nothing was painted yet).
    bool activePrepared() const;
    // How often the glass painter layer was painted rather than reused.
    int painterRepaints() const { return painterRepaints_; }
    // How often the circle at rest was drawn into its one image.
    int restImages() const { return restImages_; }

  private:
    struct Images;
    void paintLayers(cairo_t* cr, double size, const ConnectGlassInputs& inputs);
    void paintShadowLayer(cairo_t* cr, double size, const ConnectGlassInputs& inputs);
    void paintGlow(cairo_t* cr, const GlowShadow& glow);
    void paintPainterLayer(cairo_t* cr, double size, const ConnectGlassInputs& inputs);

    std::unique_ptr<Images> images_;
    int painterRepaints_ = 0;
    int restImages_ = 0;
};

struct StartGlyphInputs {
    StartGlyph glyph = StartGlyph::power;
    Argb color = 0;
    double stroke = 1.7;
    bool rim = false;
    Argb primary = 0;
    bool operator==(const StartGlyphInputs&) const = default;
};

class StartGlyphPainter {
  public:
    StartGlyphPainter();
    ~StartGlyphPainter();
    StartGlyphPainter(const StartGlyphPainter&) = delete;
    StartGlyphPainter& operator=(const StartGlyphPainter&) = delete;

    // The glyph of `glyphSize` centred at (cx, cy).
    void paint(cairo_t* cr, double cx, double cy, double glyphSize, const StartGlyphInputs& inputs);

  private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

}  // namespace vostrel::pages
