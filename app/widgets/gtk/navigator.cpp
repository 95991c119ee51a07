/*
 * Keeps two records of the pushed pages in step: stack_ holds each route's phase, layers_ holds
 * its widgets and pending callbacks, and the route id links them. A push adds the layer at once
 * but begins its zoom from an idle. A pop completes the future first, hands input to the page
 * below, then zooms out, and removeLayer finally drops the layer from both records. Escape
 * handling and the page queries read the same two records.
 */
#include "app/widgets/gtk/navigator.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "app/widgets/gtk/common_scaffold.h"

namespace vostrel::widgets {

// One pushed page: an input-catching box over the whole navigator holding the zoom holding the
// page.
struct Navigator::Layer {
    RouteId id = 0;
    Gtk::Widget* page = nullptr;
    Gtk::EventBox shield;
    std::unique_ptr<PageZoomTransition> transition;
    ZoomSourceFn source;
    // Empty once called: popLayer and the destructor move it out first, so the future is completed
    // at most once.
    std::function<void(std::any)> complete;
    // The idle that begins the zoom in. It disconnects itself after running, which popLayer uses
    // to tell a waiting page from one already zooming.
    sigc::connection start;
};

Navigator::Navigator(Gtk::Widget& first, animation::TickerProvider* tickers) : tickers_(tickers) {
    set_name("navigator");
    add(first);
    first.show();
    // No window holds the navigator yet, so the key handler is attached when it enters one and
    // moved when it changes window.
    hierarchy_ = signal_hierarchy_changed().connect([this](Gtk::Widget*) { watchToplevelKeys(); });
}

Navigator::~Navigator() {
    hierarchy_.disconnect();
    toplevelKeys_.disconnect();
    // The start idles hold raw layer pointers, so they are cut off before layers_ is destroyed.
    for (auto& layer : layers_) {
        layer->start.disconnect();
        if (auto complete = std::move(layer->complete)) {
            layer->complete = nullptr;
            complete(std::any());
        }
    }
}

void Navigator::pushLayer(Gtk::Widget* page, ZoomSourceFn source,
                          std::function<void(std::any)> complete) {
    // No route is made without a page, but the future still has to complete or its holder would
    // wait for ever.
    if (page == nullptr) {
        complete(std::any());
        return;
    }
    auto layer = std::make_unique<Layer>();
    layer->id = stack_.push();
    layer->page = page;
    layer->source = std::move(source);
    layer->complete = std::move(complete);
    layer->transition = std::make_unique<PageZoomTransition>(tickers_);
    layer->transition->add(*page);
    layer->shield.set_visible_window(false);
    layer->shield.add(*layer->transition);
    layer->shield.set_halign(Gtk::ALIGN_FILL);
    layer->shield.set_valign(Gtk::ALIGN_FILL);
    // The page is snapshotted for the zoom once it is laid out: after the pending resize and
    // redraw, in the next idle.
    page->set_opacity(0);
    add_overlay(layer->shield);
    layer->shield.show_all();
    // Stays valid after the move below: when the vector grows it moves the unique_ptrs, not the
    // layers themselves.
    Layer* raw = layer.get();
    layers_.push_back(std::move(layer));
    raw->start = Glib::signal_idle().connect(
        [this, raw] {
            const RouteId id = raw->id;
            if (stack_.phase(id) != RoutePhase::entering) {
                return false;
            }
            // The source is asked only now, so the rectangle is the control's position when the
            // zoom starts, not when push was called.
            std::optional<animation::ZoomSource> from = raw->source ? raw->source() : std::nullopt;
            // A pop during the zoom in replaces this callback inside the transition, so a leaving
            // route is not reported as entered.
            raw->transition->push(from, [this, id] {
                stack_.entered(id);
                routesChanged_.emit();
            });
            return false;
        },
        Glib::PRIORITY_DEFAULT_IDLE);
    updateInput();
    routesChanged_.emit();
}

bool Navigator::pop(std::any result) {
    std::optional<RouteId> id = stack_.top();
    Layer* layer = id ? layerOf(*id) : nullptr;
    return layer != nullptr && popLayer(*layer, std::move(result));
}

bool Navigator::popPage(Gtk::Widget& page, std::any result) {
    for (auto& layer : layers_) {
        if (layer->page == &page) {
            return popLayer(*layer, std::move(result));
        }
    }
    return false;
}

void Navigator::popToFirst() {
    while (pop()) {
    }
}

bool Navigator::popLayer(Layer& layer, std::any result) {
    const RouteId id = layer.id;
    // Read before stack_.pop changes the phase. The entering phase alone is not enough, as it also
    // covers a zoom already in progress.
    const bool neverStarted = stack_.phase(id) == RoutePhase::entering && layer.start.connected();
    // popPage can reach a layer that is already zooming out; the refusal here keeps it from being
    // completed or animated twice.
    if (!stack_.pop(id)) {
        return false;
    }
    if (auto complete = std::move(layer.complete)) {
        layer.complete = nullptr;
        complete(std::move(result));
    }
    // Done before the zoom out, so the page below takes input while the popped one is still
    // shrinking away.
    updateInput();
    routesChanged_.emit();
    if (neverStarted) {
        // Popped before its zoom began: nothing was seen, so it simply goes.
        layer.start.disconnect();
        removeLayer(id);
        return true;
    }
    layer.transition->pop([this, id] {
        // Removed from an idle: the zoom's own callback must not destroy the zoom under it. The
        // idle goes with the navigator when the navigator goes first.
        Glib::signal_idle().connect_once(
            sigc::bind(sigc::mem_fun(*this, &Navigator::removeLayer), id));
    });
    return true;
}

void Navigator::removeLayer(RouteId id) {
    auto it = std::find_if(layers_.begin(), layers_.end(),
                           [id](const auto& layer) { return layer->id == id; });
    if (it == layers_.end()) {
        return;
    }
    // The shield leaves the overlay before erase destroys the layer that owns it.
    Gtk::Container::remove((*it)->shield);
    stack_.left(id);
    layers_.erase(it);
    updateInput();
    routesChanged_.emit();
}

void Navigator::updateInput() {
    // Only the top live route takes input; the first page only when nothing is pushed.
    std::optional<RouteId> top = stack_.top();
    for (auto& layer : layers_) {
        // With pages A, B and C pushed and C just popped, B becomes sensitive while A and the
        // leaving C do not.
        layer->shield.set_sensitive(top && layer->id == *top);
    }
    if (Gtk::Widget* first = get_child()) {
        first->set_sensitive(!top.has_value());
    }
}

void Navigator::watchToplevelKeys() {
    // The hierarchy can change repeatedly; without this, one key press would be handled several
    // times.
    toplevelKeys_.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        // After the window's own handling: an open dialog or sheet (the modal layers) and the
        // focused control have their say on the key first.
        toplevelKeys_ = window->signal_key_press_event().connect(
            [this](GdkEventKey* event) { return onToplevelKey(event); }, true);
    }
}

bool Navigator::onToplevelKey(GdkEventKey* event) {
    // Each navigator in a window has its own handler, so only the first one found in the widget
    // tree acts on Escape.
    if (event->keyval != GDK_KEY_Escape || windowNavigatorOf(*this) != this) {
        return false;
    }
    // Escape on a settled pushed page is its back button's press (a guard on the page has its
    // say); a page still zooming in or out is left alone.
    const std::optional<RouteId> top = stack_.top();
    Layer* layer = top ? layerOf(*top) : nullptr;
    if (layer == nullptr || stack_.phase(*top) != RoutePhase::shown) {
        return false;
    }
    CommonScaffold* scaffold = scaffoldIn(*layer->page);
    return scaffold != nullptr && scaffold->pressBack();
}

Navigator::Layer* Navigator::layerOf(RouteId id) const {
    for (const auto& layer : layers_) {
        if (layer->id == id) {
            return layer.get();
        }
    }
    return nullptr;
}

Gtk::Widget* Navigator::topPage() const {
    std::optional<RouteId> id = stack_.top();
    Layer* layer = id ? layerOf(*id) : nullptr;
    return layer != nullptr ? layer->page : nullptr;
}

std::optional<Navigator::PageRoute> Navigator::pageRouteOf(Gtk::Widget& widget) const {
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        Layer& layer = *layers_[i];
        if (&widget != &layer.shield && !widget.is_ancestor(layer.shield)) {
            continue;
        }
        const std::optional<RouteId> top = stack_.top();
        PageRoute route;
        route.current = top && *top == layer.id;
        // With two layers and the upper one zooming out, the lower (i = 0) is current and also
        // animating, since 1 < 2; once the upper is removed, 1 < 1 is false.
        route.animating = stack_.phase(layer.id) != RoutePhase::shown || i + 1 < layers_.size();
        return route;
    }
    return std::nullopt;
}

PageZoomTransition* Navigator::transitionOf(Gtk::Widget& page) const {
    for (const auto& layer : layers_) {
        if (layer->page == &page) {
            return layer->transition.get();
        }
    }
    return nullptr;
}

Navigator* navigatorOf(Gtk::Widget& widget) {
    // Starts at the parent, so a navigator passed in yields the one around it, not itself.
    for (Gtk::Widget* at = widget.get_parent(); at != nullptr; at = at->get_parent()) {
        if (auto* navigator = dynamic_cast<Navigator*>(at)) {
            return navigator;
        }
    }
    return nullptr;
}

namespace {

// Depth first, testing the root before its children, so an outer navigator is found before one
// nested in its pages.
Navigator* firstNavigatorIn(Gtk::Widget& root) {
    if (auto* navigator = dynamic_cast<Navigator*>(&root)) {
        return navigator;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Navigator* found = firstNavigatorIn(*child)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

Navigator* windowNavigatorOf(Gtk::Widget& widget) {
    Gtk::Widget* top = widget.get_toplevel();
    return top != nullptr ? firstNavigatorIn(*top) : nullptr;
}

std::optional<drawing::Rect> zoomSourceRectOf(Gtk::Widget& widget, Gtk::Widget& relativeTo) {
    // GTK reports a size of 1 by 1 for a widget not yet allocated, hence the comparison with 1
    // rather than 0.
    if (!widget.get_mapped() || widget.get_allocated_width() <= 1 ||
        widget.get_allocated_height() <= 1) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    // Fails when the two widgets share no common ancestor. Otherwise a 120 by 40 control lying at
    // (16, 200) gives the rectangle 16, 200, 120, 40.
    if (!widget.translate_coordinates(relativeTo, 0, 0, x, y)) {
        return std::nullopt;
    }
    return drawing::Rect{static_cast<double>(x), static_cast<double>(y),
                         static_cast<double>(widget.get_allocated_width()),
                         static_cast<double>(widget.get_allocated_height())};
}

}  // namespace vostrel::widgets
