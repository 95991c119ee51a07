#pragma once
// Navigator: the one stack of pushed pages of a window. It is an overlay over the first page
// (the home page); each pushed page is a route layer above it that zooms in from the rectangle
// of the control that opened it (or from a centred 90 % rectangle) and zooms back out when
// popped. Layers below the top take no input. A push gives a future of the page's result: what
// it was popped with, or nothing (popped without a result of its type, popped to the first page,
// or the navigator destroyed).
//
// Lifetime: pushed pages are taken as Gtk::make_managed widgets and destroyed when their route
// has left. Main thread only.

#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/gtk/page_snapshot.h"
#include "app/widgets/route_stack.h"
#include "platform/async/future.h"
#include "platform/drawing/geometry.h"

namespace vostrel::widgets {

// Where the zoom starts: a control's rectangle in the navigator's coordinates, or nothing.
using ZoomSourceFn = std::function<std::optional<animation::ZoomSource>()>;

class Navigator : public Gtk::Overlay {
  public:
    explicit Navigator(Gtk::Widget& first, animation::TickerProvider* tickers = nullptr);
    ~Navigator() override;

    template <class T>
    async::Future<std::optional<T>> push(Gtk::Widget* page, ZoomSourceFn source = {}) {
        async::Completer<std::optional<T>> completer;
        pushLayer(page, std::move(source), [completer](std::any result) mutable {
            if (const T* value = std::any_cast<T>(&result)) {
                completer.complete(std::optional<T>(*value));
            } else {
                completer.complete(std::nullopt);
            }
        });
        return completer.future();
    }

    // Pops the top page with `result`; false when only the first page is left.
    bool pop(std::any result = {});
    // Pops the page `page` (the widget given to push); false when it is not a live route.
    bool popPage(Gtk::Widget& page, std::any result = {});
    // Pops every pushed page; their futures complete with nothing.
    void popToFirst();

    const RouteStack& routes() const { return stack_; }
    // The page of the top live route, or nullptr.
    Gtk::Widget* topPage() const;
    // The zoom of the route showing `page`, or nullptr.
    PageZoomTransition* transitionOf(Gtk::Widget& page) const;
    // The first page is current while no pushed page is live; it is still covered while a
    // popped page zooms out above it.
    bool firstPageCurrent() const { return !stack_.top().has_value(); }
    bool firstPageUncovering() const { return firstPageCurrent() && !layers_.empty(); }
    // Where the pushed page holding `widget` stands: current while its route is the top live
    // one, animating while its own zoom runs or a page above it still zooms. Nothing when no
    // pushed page holds `widget` (the first page included).
    struct PageRoute {
        bool current = false;
        bool animating = false;
    };
    std::optional<PageRoute> pageRouteOf(Gtk::Widget& widget) const;
    // Emitted after a push, after a page's zoom in ended, after a pop starts and after a popped
    // page has gone.
    sigc::signal<void()>& signalRoutesChanged() { return routesChanged_; }

  private:
    struct Layer;
    void pushLayer(Gtk::Widget* page, ZoomSourceFn source, std::function<void(std::any)> complete);
    bool popLayer(Layer& layer, std::any result);
    void removeLayer(RouteId id);
    void updateInput();
    Layer* layerOf(RouteId id) const;
    void watchToplevelKeys();
    bool onToplevelKey(GdkEventKey* event);

    animation::TickerProvider* tickers_;
    RouteStack stack_;
    std::vector<std::unique_ptr<Layer>> layers_;
    sigc::signal<void()> routesChanged_;
    sigc::connection hierarchy_;
    sigc::connection toplevelKeys_;
};

// The nearest enclosing navigator, or nullptr.
Navigator* navigatorOf(Gtk::Widget& widget);
// The first navigator in the window `widget` lies in (the window's own, under its modal layers),
// or nullptr.
Navigator* windowNavigatorOf(Gtk::Widget& widget);

// The widget's rectangle in `relativeTo`'s coordinates while it is on screen and laid out;
// nothing otherwise (removed, hidden, or not yet allocated).
std::optional<drawing::Rect> zoomSourceRectOf(Gtk::Widget& widget, Gtk::Widget& relativeTo);

}  // namespace vostrel::widgets
