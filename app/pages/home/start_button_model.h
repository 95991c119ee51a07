#pragma once
// What the start button in the middle of the connect circle shows and does, without GTK: its
// look for the connection state (colour, glyph, scale, whether it takes taps), its moving values
// (the glyph's colour and scale tweens, the press scale), and the connect-or-disconnect action
// with the VPN consent before a connect. The action hands the request to the application
// controller and does not wait for it; the progress comes back through the isConnecting and run
// time providers.
//
// Threading: main thread only. StartButtonMotion: the ticker provider must outlive it.

#include <functional>
#include <memory>
#include <optional>

#include "app/models/selectors.h"
#include "app/ports/desktop_ports.h"
#include "platform/animation/controller.h"
#include "platform/async/future.h"
#include "platform/drawing/paint.h"

namespace vostrel {
class AppController;
class ScreenPorts;
}  // namespace vostrel

namespace vostrel::pages {

using drawing::Argb;

enum class StartGlyph { power, add };

// The dark end of the idle colour.
inline constexpr Argb kStartButtonIdleBase = 0xFF15151D;
inline constexpr int kStartButtonTweenMs = 180;
inline constexpr int kStartButtonPressMs = 100;

struct StartButtonLook {
    // A profile exists and the client is disconnected.
    bool idle = false;
    // Connecting, or the controller has not finished its start: no taps at all.
    bool disabled = true;
    bool hasProfile = false;
    Argb targetColor = 0;
    StartGlyph glyph = StartGlyph::add;
    double glyphScale = 1.0;
    // While running the glyph carries a lit rim copy.
    bool rim = false;
    bool operator==(const StartButtonLook&) const = default;
};

StartButtonLook startButtonLook(const StartButtonSelectorState& selector, bool running,
                                bool connecting, Argb primary);

// The glyph's stroke: 3 while the press value is above 0, else 1.7.
double startGlyphStroke(double press);

// The glyph's colour and scale tweens (180 ms, ease-out cubic, from wherever they stand) and
// the press value (100 ms forward and back) with the button's scale 1 -> 0.96 through an
// ease-out curve.
class StartButtonMotion {
  public:
    StartButtonMotion(animation::TickerProvider& tickers, const StartButtonLook& look);
    StartButtonMotion(const StartButtonMotion&) = delete;
    StartButtonMotion& operator=(const StartButtonMotion&) = delete;

    void setLook(const StartButtonLook& look);
    void pressDown();
    void pressUp();

    Argb glyphColor() const;
    double glyphScale() const;
    double pressValue() const { return press_.value(); }
    double buttonScale() const;
    bool isAnimating() const { return tween_.isAnimating() || press_.isAnimating(); }
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  private:
    void changed();

    animation::AnimationController tween_;
    animation::AnimationController press_;
    Argb colorFrom_;
    Argb colorTo_;
    double scaleFrom_;
    double scaleTo_;
    std::function<void()> onChange_;
};

// What the start button reaches to connect or disconnect. Empty functions stand for a missing
// service (no controller yet: nothing is sent).
struct SwitchStartPorts {
    // Whether the VPN disclosure was accepted.
    std::function<async::Future<bool>()> isConsentAccepted;
    // Shows the VPN disclosure dialog: true to continue. Empty once the button is gone.
    std::function<async::Future<std::optional<bool>>()> showDisclosure;
    // Records the consent; false when it could not be stored.
    std::function<async::Future<bool>()> markConsentAccepted;
    // Stamps the connect tap (logs "[trace] connect tap").
    std::function<void()> startTrace;
    UiCuePort* cues = nullptr;
    // The application controller's updateStatus.
    std::function<async::Future<void>(bool)> updateStatus;
};

// Disconnected: consent (stop when refused), the connect trace, haptic `confirm`, sound
// `powerOn`, updateStatus(true). Running: haptic `confirm`, sound `powerOff`,
// updateStatus(false), without a consent check. The update is not awaited: this completes once
// the request is sent; its failure goes to the uncaught-error handler.
async::Future<void> handleSwitchStart(bool running, SwitchStartPorts ports);

// The ports of the application, all through the controller and the screen ports: the desktop's
// consent (always given), the disclosure as a common dialog while `mounted` answers true, the
// consent stored in the preference store, the controller's connect trace and updateStatus, and
// the desktop's cues.
SwitchStartPorts switchStartPortsFor(AppController& controller, ScreenPorts& screenPorts,
                                     std::function<bool()> mounted);

}  // namespace vostrel::pages
