#pragma once
// A container that draws its one windowless child through a transform: translation, scale and
// rotation about an origin, a clip (plain or continuous-corner) and a group opacity. GTK 3 has
// no widget transforms, so this is how small subtrees move. Pointer input follows the drawing:
// while the transform moves anything, an input window over the container takes pointer events,
// maps them through the inverse transform and hands them to the child's window under that point
// (remembered from a press until its release); a point over none of the child's windows goes
// on to the container's ancestors as usual. Main thread only.

#include <gtkmm/bin.h>

#include <optional>

#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

struct WidgetTransform {
    double translateX = 0;
    double translateY = 0;
    double scale = 1;
    double rotation = 0;  // radians, clockwise
    // The point scale and rotation keep in place, in fractions of the allocation.
    double originX = 0.5;
    double originY = 0.5;
    double opacity = 1;
    // A clip in the container's coordinates, before the transform.
    std::optional<drawing::Rect> clip;
    double clipRadius = 0;

    bool operator==(const WidgetTransform&) const = default;
};

class TransformBin : public Gtk::Bin {
  public:
    TransformBin();
    ~TransformBin() override;
    void setTransform(const WidgetTransform& transform);
    const WidgetTransform& transform() const { return transform_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_realize() override;
    void on_unrealize() override;
    void on_map() override;
    void on_unmap() override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_event(GdkEvent* event) override;

  private:
    // Shows the input window (on top of the child's windows) while the transform moves input.
    void syncInputWindow();
    bool forwardPointerEvent(GdkEvent* event);
    void forgetPressTarget();

    WidgetTransform transform_;
    GdkWindow* inputWindow_ = nullptr;
    GdkWindow* pressTarget_ = nullptr;  // holds a reference while a button is down
};

// The user-space matrix applyWidgetTransform applies.
cairo_matrix_t widgetTransformMatrix(const WidgetTransform& transform, double width, double height);

// Where a point drawn at (x, y) of the container lies in the child's untransformed layout;
// false when the transform cannot be inverted.
bool untransformPoint(const WidgetTransform& transform, double width, double height, double& x,
                      double& y);

// Applies `transform` (not its opacity) for an area of `width` x `height` to `cr`. NaN or
// infinite parts count as the identity; the scale is kept at or above 0.
void applyWidgetTransform(cairo_t* cr, const WidgetTransform& transform, double width,
                          double height);

// Draws `child` of `container` (a windowless container of `width` x `height`) through
// `transform`: clip, then the transform, with the group opacity. Nothing for an invisible child.
void drawChildThroughTransform(Gtk::Container& container, Gtk::Widget& child,
                               const Cairo::RefPtr<Cairo::Context>& context,
                               const WidgetTransform& transform, double width, double height);

}  // namespace vostrel::widgets
