#pragma once
// The small views the subscription screens share:
// - DelayBadge: the badge of a delay (its label and tone from delayBadgeLook), a pill sized by its
//   text or a tile of 56 x 38 with a border (the change-server card). Without a label it takes no
//   space, or keeps an empty box 48 wide when asked to (the group cards).
// - watchedDelayBadge: a DelayBadge following getDelayProvider for a proxy and a test URL.
// - PullToRefresh: a scrolled view whose pull past its top (a touch overshoot, a mouse drag down
//   from the top, the wheel turned up at the top, or pull()) runs an operation with a spinner at
//   its top edge until the operation completes; a pull while one runs is ignored.
// - widgetLifeWatch: tells work that finishes later whether a view it does not own still exists.
// Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pages/screens.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel::reactive {
class Container;
}

namespace vostrel::pages {

class DelayBadge : public Gtk::Box {
  public:
    explicit DelayBadge(std::optional<std::int64_t> delay = std::nullopt, bool keepSpace = false,
                        DelayBadgeShape shape = DelayBadgeShape::pill);
    void setDelay(std::optional<std::int64_t> delay);
    // The label shown, or none.
    std::optional<std::string> label() const { return label_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    Gtk::Label text_;
    bool keepSpace_;
    DelayBadgeShape shape_;
    std::optional<std::string> label_;
    drawing::Argb color_ = 0;
    bool set_ = false;
};

DelayBadge* watchedDelayBadge(reactive::Container& ref, std::string proxyName,
                              std::optional<std::string> testUrl, bool keepSpace = false);

class PullToRefresh : public Gtk::Overlay {
  public:
    // `edgeTop`: where the spinner sits below the view's top.
    explicit PullToRefresh(Gtk::Widget& content, int edgeTop = 0);
    ~PullToRefresh() override;

    void setOnRefresh(std::function<async::Future<void>()> onRefresh);
    // Runs the operation as a pull would; false when one is still running or none is set.
    bool pull();
    bool refreshing() const { return refreshing_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }

    // How far a mouse drags the list down from its top to pull.
    static constexpr double kPullDistance = 80;

  private:
    bool atTop();

    Gtk::ScrolledWindow scroller_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    widgets::Spinner spinner_;
    std::function<async::Future<void>()> onRefresh_;
    bool refreshing_ = false;
    async::Lifeline lifeline_;
};

// A one-line label that takes the free width and ellipsizes at its end.
widgets::ThemedLabel* lineLabel(const std::string& text, const char* style,
                                widgets::ColorRole role);

// The height of the window `widget` lies in; 720 before it has one.
int windowHeightOf(Gtk::Widget& widget);

// A watch that answers false once `widget` is destroyed.
async::LifeWatch widgetLifeWatch(Gtk::Widget& widget);

}  // namespace vostrel::pages
