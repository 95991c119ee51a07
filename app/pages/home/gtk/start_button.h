#pragma once
// StartButton: the power glyph in the middle of the connect circle, the control that connects
// and disconnects ("pv_connect"). Without a profile it shows an add glyph and asks for the
// add-profile sheet. It takes the whole square of the circle as its hit area; while connecting,
// or before the controller finished its start, it takes no taps at all. It watches the providers
// (isConnecting among them) and hands every request to the application controller.
//
// Lifetime: made by the connect circle as a managed child; the container, the global state and
// the cue port outlive it. Main thread only.

#include <functional>
#include <memory>

#include "app/models/selectors.h"
#include "app/pages/home/connect_circle_paint.h"
#include "app/pages/home/start_button_model.h"
#include "app/widgets/gtk/bare_button.h"
#include "platform/async/lifeline.h"

namespace vostrel {
class AppController;
class ScreenPorts;
namespace reactive {
class Container;
}
namespace animation {
class TickerProvider;
}
}  // namespace vostrel

namespace vostrel::pages {

struct StartButtonDeps {
    reactive::Container& ref;
    // Connects and disconnects.
    AppController& controller;
    // The VPN disclosure, the stored consent and the cues.
    ScreenPorts& ports;
    std::function<void(Gtk::Widget& opener)> openAddProfile;
    animation::TickerProvider* tickers = nullptr;
};

class StartButton : public widgets::BareButton {
  public:
    // `size`: the glyph's size (0.4 times the circle's diameter).
    StartButton(StartButtonDeps deps, double size);
    ~StartButton() override;
    void setSize(double size);

    const StartButtonLook& look() const { return look_; }
    const StartButtonMotion& motion() const { return *motion_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;

  private:
    void rebuild();
    void tap();
    bool onPress(GdkEventButton* event);
    bool onRelease(GdkEventButton* event);

    StartButtonDeps deps_;
    double size_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    StartButtonSelectorState selector_;
    bool running_ = false;
    bool pressing_ = false;
    StartButtonLook look_;
    std::unique_ptr<StartButtonMotion> motion_;
    StartGlyphPainter glyph_;
    bool connecting_ = false;
    // Revoked with the button, so an action still running knows it is gone.
    async::Lifeline lifeline_;
};

}  // namespace vostrel::pages
