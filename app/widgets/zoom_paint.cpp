#include "app/widgets/zoom_paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

// A rectangle of whole device pixels, [x0, x1) x [y0, y1).
struct PixelBox {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    bool isEmpty() const { return !(x1 > x0) || !(y1 > y0); }
};

PixelBox intersect(const PixelBox& a, const PixelBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A user-space rectangle in device space, under a matrix that only scales and translates.
struct DeviceRect {
    double left;
    double top;
    double right;
    double bottom;
};

DeviceRect toDevice(const cairo_matrix_t& m, const drawing::Rect& r) {
    return {m.xx * r.x + m.x0, m.yy * r.y + m.y0, m.xx * (r.x + r.width) + m.x0,
            m.yy * (r.y + r.height) + m.y0};
}

// The whole pixels a device rectangle covers completely.
PixelBox pixelsInside(const DeviceRect& r) {
    return {std::ceil(r.left), std::ceil(r.top), std::floor(r.right), std::floor(r.bottom)};
}

// The whole pixels a device rectangle touches.
PixelBox pixelsAround(const DeviceRect& r) {
    return {std::floor(r.left), std::floor(r.top), std::ceil(r.right), std::ceil(r.bottom)};
}

// User space to device pixels, through the target's device scale and offset, which cairo
// keeps apart from the user matrix. Its inverse turns whole pixels back into user space.
struct DeviceSpace {
    explicit DeviceSpace(cairo_t* cr) {
        cairo_get_matrix(cr, &toDevice);
        cairo_surface_t* target = cairo_get_group_target(cr);
        double scaleX = 1;
        double scaleY = 1;
        double offsetX = 0;
        double offsetY = 0;
        cairo_surface_get_device_scale(target, &scaleX, &scaleY);
        cairo_surface_get_device_offset(target, &offsetX, &offsetY);
        cairo_matrix_t device;
        cairo_matrix_init(&device, scaleX, 0, 0, scaleY, offsetX, offsetY);
        cairo_matrix_multiply(&toDevice, &toDevice, &device);
        toUser = toDevice;
        invertible = cairo_matrix_invert(&toUser) == CAIRO_STATUS_SUCCESS;
    }

    // Whole device pixels can be found only while user space is not rotated or mirrored.
    bool isAxisAligned() const {
        return invertible && toDevice.xy == 0 && toDevice.yx == 0 && toDevice.xx > 0 &&
               toDevice.yy > 0;
    }

    cairo_matrix_t toDevice;
    cairo_matrix_t toUser;
    bool invertible;
};

// A column along a straight side of the shape, each of whose pixels the side covers by the
// same share.
struct SideColumn {
    PixelBox box;
    double coverage;
};

// The window's rounded shape cut into whole-pixel pieces, so that only its corners pay for an
// anti-aliased mask: `inner` (three boxes) lies wholly inside the shape and takes a plain
// rectangular clip, which cairo composites directly; `sides` are the partly covered columns
// along the left and right sides; `masked` are the corner squares and the partly covered rows
// along the top and bottom, which go through the shape's own coverage.
struct ShapePieces {
    std::array<PixelBox, 3> inner;
    std::array<SideColumn, 2> sides;
    std::array<PixelBox, 6> masked;
};

// Where one axis of the shape is cut: the outer edge, the first whole pixel, where the
// straight sides start and end, the last whole pixel, the outer edge.
std::array<double, 6> cutsAcross(double low, double high, double reach) {
    return {std::floor(low),          std::ceil(low),   std::ceil(low + reach),
            std::floor(high - reach), std::floor(high), std::ceil(high)};
}

// Empty when the corners leave no straight side between them.
std::optional<ShapePieces> cutShape(const DeviceRect& w, double reachX, double reachY) {
    auto [x0, x1, x2, x3, x4, x5] = cutsAcross(w.left, w.right, reachX);
    auto [y0, y1, y2, y3, y4, y5] = cutsAcross(w.top, w.bottom, reachY);
    if (!(x2 < x3) || !(y2 < y3)) {
        return std::nullopt;
    }
    return ShapePieces{{{{x2, y1, x3, y4}, {x1, y2, x2, y3}, {x3, y2, x4, y3}}},
                       {{{{x0, y2, x1, y3}, x1 - w.left}, {{x4, y2, x5, y3}, w.right - x4}}},
                       {{{x0, y0, x2, y2},
                         {x3, y0, x5, y2},
                         {x0, y3, x2, y5},
                         {x3, y3, x5, y5},
                         {x2, y0, x3, y1},
                         {x2, y4, x3, y5}}}};
}

// Where the page bitmap is drawn this frame, in user space.
struct PagePlacement {
    drawing::Rect rect;
    double scale;
};

PagePlacement placePage(const DeviceSpace& space, cairo_surface_t* snapshot,
                        const animation::ZoomFrame& frame) {
    const cairo_matrix_t& m = space.toDevice;
    double deviceScaleX = 1;
    double deviceScaleY = 1;
    cairo_surface_get_device_scale(snapshot, &deviceScaleX, &deviceScaleY);
    double pageWidth = cairo_image_surface_get_width(snapshot) / deviceScaleX;
    double pageHeight = cairo_image_surface_get_height(snapshot) / deviceScaleY;
    double scale = std::max(frame.scale, 1e-6);
    double x = frame.window.x + frame.offsetX;
    double y = frame.window.y + frame.offsetY;
    // Scaled by less than half a pixel across the page: copied unscaled on whole pixels.
    double drift = std::abs(scale - 1) * std::max(pageWidth * m.xx, pageHeight * m.yy);
    if (space.isAxisAligned() && drift <= 0.5) {
        scale = 1;
        x = (std::round(m.xx * x + m.x0) - m.x0) / m.xx;
        y = (std::round(m.yy * y + m.y0) - m.y0) / m.yy;
    }
    return {{x, y, pageWidth * scale, pageHeight * scale}, scale};
}

// Set on a snapshot all of whose pixels are opaque. Kept as user data rather than as the RGB24
// format: pixman composites a scaled RGB24 image on its slow general path.
cairo_user_data_key_t kOpaqueKey;

// Holds the image an opaque view of it reads.
cairo_user_data_key_t kViewedImageKey;

bool isMarkedOpaque(cairo_surface_t* snapshot) {
    return cairo_surface_get_user_data(snapshot, &kOpaqueKey) != nullptr;
}

// Paints one frame's page and scrim in device-pixel pieces.
class FramePainter {
  public:
    FramePainter(cairo_t* cr, cairo_surface_t* snapshot, const animation::ZoomFrame& frame)
        : cr_(cr), space_(cr), snapshot_(snapshot), frame_(frame) {}

    void paint(double width, double height) {
        const cairo_matrix_t& m = space_.toDevice;
        bool axisAligned = space_.isAxisAligned();
        std::optional<PagePlacement> page;
        std::optional<ShapePieces> pieces;
        // A frame that places the page nowhere finite draws no page: cairo would take the
        // non-finite matrix as an error that poisons the context.
        bool placeable = std::isfinite(frame_.window.x) && std::isfinite(frame_.window.y) &&
                         std::isfinite(frame_.offsetX) && std::isfinite(frame_.offsetY) &&
                         std::isfinite(frame_.scale);
        if (snapshot_ != nullptr && frame_.opacity > 0 && !frame_.window.isEmpty() && placeable &&
            cairo_surface_get_type(snapshot_) == CAIRO_SURFACE_TYPE_IMAGE) {
            page = placePage(space_, snapshot_, frame_);
            if (frame_.clipped && axisAligned) {
                double reach = drawing::superellipseCornerReach(frame_.window, frame_.cornerRadius);
                pieces = cutShape(toDevice(m, frame_.window), reach * m.xx, reach * m.yy);
            }
        }
        // The whole device pixels an opaque page covers this frame (a filtered page's
        // outermost pixels are partly transparent): at full opacity the scrim is skipped and
        // the page copied there, while it fades pixman blends them as opaque, which is cheaper.
        PixelBox solid;
        if (page && axisAligned && isMarkedOpaque(snapshot_)) {
            PixelBox inside = pixelsInside(toDevice(m, page->rect));
            solid = intersect({inside.x0 + 1, inside.y0 + 1, inside.x1 - 1, inside.y1 - 1},
                              pixelsInside(toDevice(m, {0, 0, width, height})));
        }
        if (frame_.scrimAlpha > 0) {
            std::array<PixelBox, 3> hidden{};  // none while the page lets the scrim through
            if (frame_.opacity >= 1 && pieces) {
                for (std::size_t i = 0; i < hidden.size(); ++i) {
                    hidden[i] = intersect(pieces->inner[i], solid);
                }
            } else if (frame_.opacity >= 1 && !frame_.clipped) {
                hidden[0] = solid;
            }
            paintScrim(width, height, hidden);
        }
        if (!page) {
            return;
        }
        double alpha = std::min(frame_.opacity, 1.0);
        cairo_save(cr_);
        // The device pixels the page can reach this frame.
        PixelBox reach;
        if (axisAligned) {
            reach = intersect(pixelsAround(toDevice(m, page->rect)),
                              frame_.clipped ? pixelsAround(toDevice(m, frame_.window))
                                             : pixelsAround(toDevice(m, {0, 0, width, height})));
        }
        setPageSource(*page, reach, alpha);
        if (!frame_.clipped && axisAligned) {
            paintInBox(reach, alpha, solid);
        } else if (!frame_.clipped) {
            cairo_paint_with_alpha(cr_, alpha);
        } else if (pieces) {
            for (const auto& box : pieces->inner) {
                paintInBox(box, alpha, solid);
            }
            for (const auto& side : pieces->sides) {
                paintInBoxes({side.box}, alpha * side.coverage);
            }
            for (const auto& box : pieces->masked) {
                paintThroughShape(box, alpha);
            }
        } else {
            drawing::roundedSuperellipsePath(cr_, frame_.window, frame_.cornerRadius);
            cairo_clip(cr_);
            cairo_paint_with_alpha(cr_, alpha);
        }
        cairo_restore(cr_);
    }

  private:
    // The scrim over the area except `hidden` (disjoint boxes), the whole pixels an opaque
    // page covers anyway.
    void paintScrim(double width, double height, const std::array<PixelBox, 3>& hidden) {
        cairo_save(cr_);
        cairo_set_source_rgba(cr_, 0, 0, 0, frame_.scrimAlpha);
        cairo_rectangle(cr_, 0, 0, width, height);
        for (const auto& box : hidden) {
            addBox(box);
        }
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }

    // Makes the page the source of `cr`, placed and filtered for this frame. The placement
    // is the pattern's own matrix (not the context's at the time), so patterns derived from
    // the source keep it.
    void setPageSource(cairo_t* cr, const PagePlacement& page) {
        cairo_matrix_t toPage;
        cairo_matrix_init_translate(&toPage, page.rect.x, page.rect.y);
        cairo_matrix_scale(&toPage, page.scale, page.scale);
        cairo_matrix_invert(&toPage);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(snapshot_);
        cairo_pattern_set_matrix(pattern, &toPage);
        // It moves too fast for finer filtering to show; unscaled on whole pixels cairo copies.
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
        cairo_set_source(cr, pattern);
        cairo_pattern_destroy(pattern);
    }

    // Makes the page the source, scaled first into an image of the device pixels `reach`
    // when it is both scaled and fading: pixman filters and blends at a constant alpha in one
    // pass at about twice the cost of filtering and blending apart.
    void setPageSource(const PagePlacement& page, const PixelBox& reach, double alpha) {
        if (alpha >= 1 || page.scale == 1 || reach.isEmpty()) {
            setPageSource(cr_, page);
            return;
        }
        cairo_pattern_t* scaled = pixelImage(CAIRO_FORMAT_ARGB32, reach, [&](cairo_t* cr) {
            setPageSource(cr, page);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(cr);
        });
        cairo_set_source(cr_, scaled);
        cairo_pattern_destroy(scaled);
    }

    // An image of the device pixels `box`, drawn by `draw` in this frame's user space, as a
    // pattern laid on those pixels.
    template <typename Draw>
    cairo_pattern_t* pixelImage(cairo_format_t format, const PixelBox& box, Draw draw) {
        cairo_surface_t* image = cairo_image_surface_create(
            format, static_cast<int>(box.x1 - box.x0), static_cast<int>(box.y1 - box.y0));
        cairo_matrix_t toImage = space_.toDevice;
        toImage.x0 -= box.x0;
        toImage.y0 -= box.y0;
        cairo_t* imageCr = cairo_create(image);
        cairo_set_matrix(imageCr, &toImage);
        draw(imageCr);
        cairo_destroy(imageCr);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
        cairo_pattern_set_matrix(pattern, &toImage);
        cairo_surface_destroy(image);
        return pattern;
    }

    // Adds the box to the current path; nothing when it is empty.
    void addBox(const PixelBox& box) {
        if (box.isEmpty()) {
            return;
        }
        double left = box.x0;
        double top = box.y0;
        double right = box.x1;
        double bottom = box.y1;
        cairo_matrix_transform_point(&space_.toUser, &left, &top);
        cairo_matrix_transform_point(&space_.toUser, &right, &bottom);
        cairo_rectangle(cr_, left, top, right - left, bottom - top);
    }

    // Paints the source inside the boxes at `alpha` with `op`.
    void paintInBoxes(std::initializer_list<PixelBox> boxes, double alpha,
                      cairo_operator_t op = CAIRO_OPERATOR_OVER) {
        cairo_new_path(cr_);
        for (const auto& box : boxes) {
            addBox(box);
        }
        double x1 = 0;
        double y1 = 0;
        double x2 = 0;
        double y2 = 0;
        cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
        if (!(x2 > x1) || !(y2 > y1)) {
            return;
        }
        cairo_save(cr_);
        cairo_clip(cr_);
        cairo_set_operator(cr_, op);
        cairo_paint_with_alpha(cr_, alpha);
        cairo_restore(cr_);
    }

    // Paints the source inside `box` at `alpha`. Where the page is solid (`solid`) the source
    // is known to be opaque: at full opacity it replaces what lies below, which spares cairo
    // reading that back; fading, it is blended from an opaque (RGB24) view of its pixels.
    void paintInBox(const PixelBox& box, double alpha, const PixelBox& solid) {
        PixelBox core = intersect(box, solid);
        cairo_pattern_t* opaque = core.isEmpty() || alpha >= 1 ? nullptr : opaqueView();
        if (core.isEmpty() || (alpha < 1 && opaque == nullptr)) {
            paintInBoxes({box}, alpha);
            return;
        }
        if (opaque != nullptr) {
            cairo_save(cr_);
            cairo_set_source(cr_, opaque);
            paintInBoxes({core}, alpha);
            cairo_restore(cr_);
            cairo_pattern_destroy(opaque);
        } else {
            paintInBoxes({core}, alpha, CAIRO_OPERATOR_SOURCE);
        }
        paintInBoxes({{box.x0, box.y0, box.x1, core.y0},
                      {box.x0, core.y1, box.x1, box.y1},
                      {box.x0, core.y0, core.x0, core.y1},
                      {core.x1, core.y0, box.x1, core.y1}},
                     alpha);
    }

    // The current source's ARGB32 image seen as RGB24, placed and filtered alike; null when
    // the source is no such image. It keeps the image alive.
    cairo_pattern_t* opaqueView() {
        cairo_pattern_t* source = cairo_get_source(cr_);
        cairo_surface_t* image = nullptr;
        if (cairo_pattern_get_surface(source, &image) != CAIRO_STATUS_SUCCESS ||
            cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE ||
            cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) {
            return nullptr;
        }
        cairo_surface_flush(image);
        cairo_surface_t* view = cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(image), CAIRO_FORMAT_RGB24,
            cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
            cairo_image_surface_get_stride(image));
        cairo_surface_set_user_data(
            view, &kViewedImageKey, cairo_surface_reference(image),
            [](void* viewed) { cairo_surface_destroy(static_cast<cairo_surface_t*>(viewed)); });
        double scaleX = 1;
        double scaleY = 1;
        cairo_surface_get_device_scale(image, &scaleX, &scaleY);
        cairo_surface_set_device_scale(view, scaleX, scaleY);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(view);
        cairo_surface_destroy(view);
        cairo_matrix_t matrix;
        cairo_pattern_get_matrix(source, &matrix);
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_filter(pattern, cairo_pattern_get_filter(source));
        return pattern;
    }

    // Paints the source inside `box` through the shape's coverage there, at `alpha`, with a
    // mask of just the box's size: a clip to the shape would rasterise all of it for every
    // piece.
    void paintThroughShape(const PixelBox& box, double alpha) {
        if (box.isEmpty()) {
            return;
        }
        cairo_pattern_t* mask = pixelImage(CAIRO_FORMAT_A8, box, [&](cairo_t* cr) {
            drawing::roundedSuperellipsePath(cr, frame_.window, frame_.cornerRadius);
            cairo_set_source_rgba(cr, 0, 0, 0, alpha);
            cairo_fill(cr);
        });
        cairo_mask(cr_, mask);
        cairo_pattern_destroy(mask);
    }

    cairo_t* cr_;
    DeviceSpace space_;
    cairo_surface_t* snapshot_;
    const animation::ZoomFrame& frame_;
};

}  // namespace

bool markOpaqueSnapshot(cairo_surface_t* image) {
    if (cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    cairo_surface_flush(image);
    int width = cairo_image_surface_get_width(image);
    int height = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    bool opaque = cairo_image_surface_get_format(image) == CAIRO_FORMAT_RGB24;
    if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
        opaque = true;
        for (int y = 0; y < height && opaque; ++y) {
            const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < width && opaque; ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
                opaque = (pixel >> 24) == 0xFF;
            }
        }
    }
    cairo_surface_set_user_data(image, &kOpaqueKey, opaque ? &kOpaqueKey : nullptr, nullptr);
    return opaque;
}

void paintZoomFrame(cairo_t* cr, cairo_surface_t* snapshot, const animation::ZoomFrame& frame,
                    double width, double height) {
    FramePainter(cr, snapshot, frame).paint(width, height);
}

}  // namespace vostrel::widgets
