#pragma once
// ConnectCircleMotion: the moving values of the connect circle - the iris (0..1, open while
// connecting or connected), the aura's phase (repeating while connecting, running on to its end
// and resting once connected), the press value (follows the pointer's pressed flag) and the
// jelly squash (a spring without bounds, firmer when pressing, softer and wobblier on release).
// It plays the haptic cue `success` when the connection comes up. With animations disabled the
// iris jumps, the aura never runs and the jelly stays at rest. When nothing moves, no ticker runs.
//
// Lifetime: the ticker provider and the cue port must outlive it. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "app/pages/home/connect_circle_model.h"
#include "app/ports/desktop_ports.h"
#include "platform/animation/controller.h"
#include "platform/animation/spring.h"
#include "platform/animation/ticker.h"

namespace vostrel::pages {

// A value without bounds driven by spring simulations; the jelly's squash.
class SpringValue {
  public:
    explicit SpringValue(animation::TickerProvider& tickers);
    double value() const { return value_; }
    double velocity() const { return velocity_; }
    bool isAnimating() const;
    // Springs from the current value and velocity towards `target`.
    void springTo(double target, animation::SpringDescription spring);
    // Stops and rests at `value`.
    void setValue(double value);
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  private:
    void onTick(animation::Elapsed elapsed);

    double value_ = 0;
    double velocity_ = 0;
    double target_ = 0;
    std::optional<animation::SpringSimulation> simulation_;
    std::unique_ptr<animation::Ticker> ticker_;
    std::function<void()> onChange_;
};

class ConnectCircleMotion {
  public:
    static constexpr animation::SpringDescription kPressSpring{1, 410, 29};
    static constexpr animation::SpringDescription kReleaseSpring{1, 235, 16};

    ConnectCircleMotion(animation::TickerProvider& tickers, UiCuePort* cues);
    ConnectCircleMotion(const ConnectCircleMotion&) = delete;
    ConnectCircleMotion& operator=(const ConnectCircleMotion&) = delete;

    // The connection as the circle sees it now; plays `success` when running turns from false
    // to true (not for the first report), then brings iris and aura in line.
    void setConnection(bool running, bool connecting);
    // The pointer's pressed flag; a flag equal to the current one changes nothing.
    void setPressed(bool pressed);

    bool pressed() const { return pressed_; }
    bool running() const { return running_.value_or(false); }
    bool connecting() const { return connecting_; }
    double iris() const { return iris_.value(); }
    double aura() const { return aura_.value(); }
    double press() const { return press_.value(); }
    double jelly() const { return jelly_.value(); }
    double jellyVelocity() const { return jelly_.velocity(); }
    bool animationsEnabled() const { return tickers_.animationsEnabled(); }
    // Whether any value is moving (the view asks for frames only then).
    bool isAnimating() const;
    // The aura's last started run (for the sync decision and tests).
    AuraRun auraRun() const { return auraRun_; }

    // Called after every change of a moving value.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  private:
    void sync();
    void changed();

    animation::TickerProvider& tickers_;
    UiCuePort* cues_;
    animation::AnimationController iris_;
    animation::AnimationController aura_;
    animation::AnimationController press_;
    SpringValue jelly_;
    AuraRun auraRun_ = AuraRun::none;
    std::optional<bool> running_;
    bool connecting_ = false;
    bool pressed_ = false;
    std::function<void()> onChange_;
};

}  // namespace vostrel::pages
