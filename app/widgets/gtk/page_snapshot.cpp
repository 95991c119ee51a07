#include "app/widgets/gtk/page_snapshot.h"

#include <algorithm>

#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

Snapshot captureSnapshot(Gtk::Widget& widget) {
    int width = std::max(widget.get_allocated_width(), 1);
    int height = std::max(widget.get_allocated_height(), 1);
    int scale = std::max(widget.get_scale_factor(), 1);
    Snapshot image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    cairo_surface_set_device_scale(image.get(), scale, scale);
    // A layout still pending (a list just scrolled, an entry just changed) is done now, so the
    // snapshot shows what the next frame would.
    if (auto* toplevel = gtk_widget_get_toplevel(widget.gobj()); GTK_IS_CONTAINER(toplevel)) {
        gtk_container_check_resize(GTK_CONTAINER(toplevel));
    }
    if (widget.get_is_drawable()) {
        cairo_t* cr = cairo_create(image.get());
        // Pages lie on their window's background; without it their rounded and translucent
        // parts would show through to whatever the transition draws behind.
        if (auto* toplevel = gtk_widget_get_toplevel(widget.gobj()); toplevel != widget.gobj()) {
            gtk_render_background(gtk_widget_get_style_context(toplevel), cr, 0, 0,
                                  widget.get_allocated_width(), widget.get_allocated_height());
        }
        gtk_widget_draw(widget.gobj(), cr);
        cairo_destroy(cr);
    }
    markOpaqueSnapshot(image.get());
    return image;
}

PageZoomTransition::Canvas::Canvas(PageZoomTransition& owner) : owner_(owner) {
    add_events(Gdk::ALL_EVENTS_MASK);
}

bool PageZoomTransition::Canvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    double width = get_allocated_width();
    double height = get_allocated_height();
    auto frame = animation::zoomFrame(owner_.controller_.value(), owner_.reversing_, width, height,
                                      owner_.source_);
    paintZoomFrame(cr->cobj(), owner_.snapshot_.get(), frame, width, height);
    return true;
}

// Every event that reaches the canvas stops here: the page below takes no input mid-motion.
bool PageZoomTransition::Canvas::on_event(GdkEvent*) {
    return true;
}

PageZoomTransition::PageZoomTransition(animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(std::chrono::milliseconds(500))),
      canvas_(*this) {
    add_overlay(canvas_);
    canvas_.set_no_show_all(true);
    controller_.addListener([this] { canvas_.queue_draw(); });
    controller_.addStatusListener([this](animation::AnimationStatus status) {
        if (status == animation::AnimationStatus::completed ||
            status == animation::AnimationStatus::dismissed) {
            finish();
        }
    });
}

void PageZoomTransition::push(std::optional<animation::ZoomSource> source,
                              std::function<void()> done) {
    source_ = source;
    start(false, std::move(done));
}

void PageZoomTransition::pop(std::function<void()> done) {
    start(true, std::move(done));
}

void PageZoomTransition::start(bool reversing, std::function<void()> done) {
    Gtk::Widget* page = get_child();
    if (page == nullptr) {
        if (done) {
            done();
        }
        return;
    }
    // The snapshot is taken while the page is still drawn live.
    if (!canvas_.get_visible()) {
        page->set_opacity(1);
        snapshot_ = captureSnapshot(*page);
    }
    reversing_ = reversing;
    done_ = std::move(done);
    page->set_opacity(0);
    canvas_.show();
    if (reversing) {
        controller_.reverse(1);
    } else {
        controller_.forward(0);
    }
    // With animations off the run has already landed, possibly on the status it had before.
    if (!controller_.isAnimating()) {
        finish();
    }
}

void PageZoomTransition::finish() {
    if (!canvas_.get_visible()) {
        return;
    }
    canvas_.hide();
    snapshot_.reset();
    if (Gtk::Widget* page = get_child(); page != nullptr) {
        page->set_opacity(reversing_ ? 0 : 1);
    }
    if (auto done = std::move(done_)) {
        done_ = nullptr;
        done();
    }
}

}  // namespace vostrel::widgets
