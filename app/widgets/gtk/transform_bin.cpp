/*
 * Draws one child moved, rotated, scaled, clipped and faded, and maps pointer input back so that
 * it lands where the child appears. Drawing and input share one matrix function and the allocated
 * size. While the transform moves the child, an invisible input window lies over it and catches
 * pointer events; each is mapped back, aimed at a window of the child and dispatched again. That
 * window exists from realize to unrealize.
 */
#include "app/widgets/gtk/transform_bin.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

namespace {

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

}  // namespace

// Cairo applies the last step to a point first: the origin moves to zero, then come scale,
// rotation, and the move back plus the translation. At 100 by 50 with origin 0.5 and scale 2, the
// centre (50, 25) stays and (0, 0) goes to (-50, -25).
cairo_matrix_t widgetTransformMatrix(const WidgetTransform& t, double width, double height) {
    double ox = finiteOr(t.originX, 0.5) * width;
    double oy = finiteOr(t.originY, 0.5) * height;
    // A zero scale would make the matrix singular and put cairo into an error state.
    double scale = std::max(finiteOr(t.scale, 1), 1e-6);
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, finiteOr(t.translateX, 0) + ox, finiteOr(t.translateY, 0) + oy);
    cairo_matrix_rotate(&m, finiteOr(t.rotation, 0));
    cairo_matrix_scale(&m, scale, scale);
    cairo_matrix_translate(&m, -ox, -oy);
    return m;
}

void applyWidgetTransform(cairo_t* cr, const WidgetTransform& t, double width, double height) {
    cairo_matrix_t m = widgetTransformMatrix(t, width, height);
    cairo_transform(cr, &m);
}

bool untransformPoint(const WidgetTransform& t, double width, double height, double& x, double& y) {
    cairo_matrix_t m = widgetTransformMatrix(t, width, height);
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    cairo_matrix_transform_point(&m, &x, &y);
    return true;
}

namespace {

// Opacity and clip leave positions alone, and the origin cancels out without scale or rotation, so
// none of them is tested.
bool movesInput(const WidgetTransform& t) {
    return t.translateX != 0 || t.translateY != 0 || t.scale != 1 || t.rotation != 0;
}

// The topmost window under (x, y) of `window` (its coordinates), descending as deep as
// possible, among the windows of `root` and its descendants; `x` and `y` become the target's.
GdkWindow* subtreeWindowAt(GdkWindow* window, GtkWidget* root, GdkWindow* skip, double& x,
                           double& y) {
    // Children come topmost first, so the first match wins. The list belongs to GDK and must not
    // be freed.
    for (GList* l = gdk_window_peek_children(window); l != nullptr; l = l->next) {
        auto* sub = static_cast<GdkWindow*>(l->data);
        if (sub == skip || !gdk_window_is_visible(sub)) {
            continue;
        }
        int left = 0;
        int top = 0;
        gdk_window_get_position(sub, &left, &top);
        double cx = x - left;
        double cy = y - top;
        if (cx < 0 || cy < 0 || cx >= gdk_window_get_width(sub) ||
            cy >= gdk_window_get_height(sub)) {
            continue;
        }
        // A window's user data is the widget that owns it. Widgets outside root can have windows
        // under the same parent, so those are passed over.
        gpointer owner = nullptr;
        gdk_window_get_user_data(sub, &owner);
        auto* widget = static_cast<GtkWidget*>(owner);
        if (widget == nullptr || (widget != root && !gtk_widget_is_ancestor(widget, root))) {
            continue;
        }
        // cx and cy change only if a deeper window is found, so they fit whichever window is
        // returned. With sub at (10, 20), the point (15, 30) becomes (5, 10).
        GdkWindow* deeper = subtreeWindowAt(sub, root, skip, cx, cy);
        x = cx;
        y = cy;
        return deeper != nullptr ? deeper : sub;
    }
    return nullptr;
}

void setEventCoords(GdkEvent* event, double x, double y) {
    switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            event->button.x = x;
            event->button.y = y;
            break;
        case GDK_MOTION_NOTIFY:
            event->motion.x = x;
            event->motion.y = y;
            break;
        case GDK_SCROLL:
            event->scroll.x = x;
            event->scroll.y = y;
            break;
        default:
            break;
    }
}

}  // namespace

TransformBin::TransformBin() {
    set_has_window(false);
}

TransformBin::~TransformBin() {
    forgetPressTarget();
}

void TransformBin::setTransform(const WidgetTransform& transform) {
    if (transform == transform_) {
        return;
    }
    transform_ = transform;
    syncInputWindow();
    queue_draw();
}

void TransformBin::on_realize() {
    Gtk::Bin::on_realize();
    Gtk::Allocation allocation = get_allocation();
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    // An input-only window draws nothing. It is registered below so that GTK delivers its events
    // to this widget, and stays hidden until syncInputWindow shows it.
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = allocation.get_x();
    attributes.y = allocation.get_y();
    attributes.width = std::max(allocation.get_width(), 1);
    attributes.height = std::max(allocation.get_height(), 1);
    attributes.event_mask = gtk_widget_get_events(GTK_WIDGET(gobj())) | GDK_BUTTON_PRESS_MASK |
                            GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK;
    inputWindow_ = gdk_window_new(get_window()->gobj(), &attributes, GDK_WA_X | GDK_WA_Y);
    gtk_widget_register_window(GTK_WIDGET(gobj()), inputWindow_);
}

void TransformBin::on_unrealize() {
    forgetPressTarget();
    if (inputWindow_ != nullptr) {
        gtk_widget_unregister_window(GTK_WIDGET(gobj()), inputWindow_);
        gdk_window_destroy(inputWindow_);
        inputWindow_ = nullptr;
    }
    Gtk::Bin::on_unrealize();
}

void TransformBin::on_map() {
    Gtk::Bin::on_map();
    syncInputWindow();
}

void TransformBin::on_unmap() {
    if (inputWindow_ != nullptr) {
        gdk_window_hide(inputWindow_);
    }
    Gtk::Bin::on_unmap();
}

void TransformBin::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Bin::on_size_allocate(allocation);
    if (inputWindow_ != nullptr) {
        gdk_window_move_resize(inputWindow_, allocation.get_x(), allocation.get_y(),
                               std::max(allocation.get_width(), 1),
                               std::max(allocation.get_height(), 1));
    }
}

void TransformBin::syncInputWindow() {
    if (inputWindow_ == nullptr) {
        return;
    }
    // Without a moving transform the window stays hidden, and the child's windows receive their
    // events directly.
    if (get_mapped() && movesInput(transform_)) {
        gdk_window_show(inputWindow_);  // raised above the child's windows
    } else {
        gdk_window_hide(inputWindow_);
    }
}

bool TransformBin::on_event(GdkEvent* event) {
    // A forwarded copy names another window, so if it propagates up to this widget it takes the
    // normal path and is not forwarded again.
    if (inputWindow_ != nullptr && event->any.window == inputWindow_) {
        return forwardPointerEvent(event);
    }
    return Gtk::Bin::on_event(event);
}

void TransformBin::forgetPressTarget() {
    if (pressTarget_ != nullptr) {
        g_object_unref(pressTarget_);
        pressTarget_ = nullptr;
    }
}

// For a 100 by 100 container with origin 0.5 and scale 2, a pointer at (0, 0) maps back to (25,
// 25). With no child, coordinates or target, the event is reported as unhandled.
bool TransformBin::forwardPointerEvent(GdkEvent* event) {
    double x = 0;
    double y = 0;
    Gtk::Widget* child = get_child();
    if (child == nullptr || !gdk_event_get_coords(event, &x, &y) ||
        !untransformPoint(transform_, get_allocated_width(), get_allocated_height(), x, y)) {
        return false;
    }
    // In the coordinates of the window the container and its windowless children draw on.
    Gtk::Allocation allocation = get_allocation();
    x += allocation.get_x();
    y += allocation.get_y();
    GdkWindow* target = nullptr;
    if (pressTarget_ != nullptr && !gdk_window_is_destroyed(pressTarget_)) {
        // A press goes on to its release (and the drags between) where it started.
        target = pressTarget_;
        int left = 0;
        int top = 0;
        // Each step up takes off one window's offset, which leaves the point in the target's own
        // coordinates; during a drag it may lie outside the target.
        for (GdkWindow* w = target; w != nullptr && w != get_window()->gobj();
             w = gdk_window_get_parent(w)) {
            gdk_window_get_position(w, &left, &top);
            x -= left;
            y -= top;
        }
    } else {
        target =
            subtreeWindowAt(get_window()->gobj(), GTK_WIDGET(child->gobj()), inputWindow_, x, y);
    }
    if (target == nullptr) {
        return false;
    }
    // The first press picks the target and later ones keep it. The reference keeps the pointer
    // valid even if the window is destroyed before the release.
    if (event->type == GDK_BUTTON_PRESS && pressTarget_ == nullptr) {
        pressTarget_ = GDK_WINDOW(g_object_ref(target));
    }
    GdkEvent* forwarded = gdk_event_copy(event);
    // The copy holds its own reference to the event window, so the swap drops that one and adds
    // one for the target, which gdk_event_free releases.
    g_object_unref(forwarded->any.window);
    forwarded->any.window = GDK_WINDOW(g_object_ref(target));
    forwarded->any.send_event = TRUE;
    setEventCoords(forwarded, x, y);
    gtk_main_do_event(forwarded);
    gdk_event_free(forwarded);
    // Cleared after the dispatch, so the release still reaches the press target.
    if (event->type == GDK_BUTTON_RELEASE) {
        forgetPressTarget();
    }
    return true;
}

bool TransformBin::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    if (Gtk::Widget* child = get_child()) {
        drawChildThroughTransform(*this, *child, context, transform_, get_allocated_width(),
                                  get_allocated_height());
    }
    return false;
}

void drawChildThroughTransform(Gtk::Container& container, Gtk::Widget& child,
                               const Cairo::RefPtr<Cairo::Context>& context,
                               const WidgetTransform& transform, double width, double height) {
    double opacity = std::clamp(finiteOr(transform.opacity, 1), 0.0, 1.0);
    if (!child.get_visible() || opacity == 0 || transform.scale <= 0) {
        return;
    }
    cairo_t* cr = context->cobj();
    cairo_save(cr);
    // Clipped before the transform, so the clip stays fixed in the container while the child moves
    // under it.
    if (transform.clip) {
        drawing::roundedSuperellipsePath(cr, *transform.clip, transform.clipRadius);
        cairo_clip(cr);
    }
    // A faded child is drawn into a group and painted once, so its overlapping parts do not show
    // through: at 0.5, two stacked opaque shapes painted singly would cover 0.75.
    bool grouped = opacity < 1;
    if (grouped) {
        cairo_push_group(cr);
    }
    applyWidgetTransform(cr, transform, width, height);
    container.propagate_draw(child, context);
    // Popping the group also restores the matrix from before the push, so the paint itself is
    // untransformed.
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

}  // namespace vostrel::widgets
