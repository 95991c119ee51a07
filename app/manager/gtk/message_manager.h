#pragma once
// MessageManager: the toasts over the whole application. It owns the notice queue
// (app/manager/message_queue.h) and a toast layer on the root overlay that stays above every
// other layer (pages, sheets, dialogs) through the overlay's OverlayTopLayers. Only the newest
// visible notice is drawn, as a glass toast near the top right; a change of the drawn notice runs
// the switcher (in 400 ms, out 260 ms; slide and scale only when animations are on). The toast
// follows pointer drags: sideways and up freely, down against a four-fold resistance; a release
// flies it out or springs it back (app/manager/toast_motion.h).
//
// The layer takes pointer input only where a toast is drawn: elsewhere the pages below get it.
//
// Lifetime: made by the application root over its overlay, which outlives it; destroying it
// takes the layer off the overlay and drops the queued notices. Main thread only.

#include <gtkmm/fixed.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/manager/message_queue.h"
#include "app/manager/toast_motion.h"
#include "platform/animation/ticker.h"

namespace vostrel {

class OverlayTopLayers;
class ToastView;

class MessageManager {
  public:
    struct Options {
        std::function<std::string()> newId;
        std::function<void(std::string_view)> log{};
        // Frames for the toast's animations; null: the layer's frame clock (which honours the
        // desktop's reduced-motion setting).
        animation::TickerProvider* tickers = nullptr;
        // Keeps the layer on top; null: the layer stays where it was added.
        OverlayTopLayers* topLayers = nullptr;
    };

    MessageManager(Gtk::Overlay& overlay, Options options);
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // Enters a notice (the one entry point); returns at once.
    void message(std::string text);

    MessageQueue& queue() { return queue_; }
    // The layer on the overlay, and the toast drawn in front (null when none), for tests.
    Gtk::Widget& layer();
    ToastView* frontToast();
    // Toast views on the layer, leaving ones included.
    std::size_t toastCount() const;

  private:
    class Layer;
    void showNewest(const std::vector<CommonMessage>& visible);

    Gtk::Overlay& overlay_;
    Options options_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    MessageQueue queue_;
    std::unique_ptr<Layer> layer_;
    std::string frontId_;
    sigc::connection overlayAllocation_;
};

// One toast: the glass card with the notice's text, its switcher animation and its drag.
class ToastView {
  public:
    virtual ~ToastView() = default;
    virtual const std::string& id() const = 0;
    virtual toast::Offset dragOffset() const = 0;
    virtual bool isLeaving() const = 0;
    // The widget that takes the pointer (a window of its own), for tests.
    virtual Gtk::Widget& pointerTarget() = 0;
    virtual Gtk::Widget& widget() = 0;
};

}  // namespace vostrel
