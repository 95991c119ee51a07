#pragma once
// Drawing helpers shared by the shaped containers (cards, glass cards, the glass menu).

#include <gtkmm/widget.h>

#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

// The widget's allocation as a rectangle at its own origin.
inline drawing::Rect localBounds(const Gtk::Widget& widget) {
    return {0, 0, static_cast<double>(widget.get_allocated_width()),
            static_cast<double>(widget.get_allocated_height())};
}

// Runs `drawContent` with the drawing clipped to the continuous-corner shape.
template <class DrawContent>
void drawClipped(cairo_t* cr, const drawing::Rect& shape, double radius,
                 DrawContent&& drawContent) {
    cairo_save(cr);
    drawing::roundedSuperellipsePath(cr, shape, radius);
    cairo_clip(cr);
    drawContent();
    cairo_restore(cr);
}

}  // namespace vostrel::widgets
