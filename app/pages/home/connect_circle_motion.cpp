/*
 * Turns connection reports and the pointer's pressed flag into targets for three animation
 * controllers and one spring, and passes their change notices on through a single callback. A
 * connection report is stored first, then sync() gathers the aura's state, lets planCircleSync
 * choose one step for the iris and one for the aura, and carries both out. A press skips that plan
 * and drives the press controller and the spring directly.
 */
#include "app/pages/home/connect_circle_motion.h"

#include <chrono>
#include <cmath>

namespace vostrel::pages {

namespace {

using animation::AnimationController;
using std::chrono::milliseconds;

// The ease-out-cubic curve of the press value.
const animation::Cubic kEaseOutCubic(0.215, 0.61, 0.355, 1.0);

AnimationController::Options irisOptions() {
    AnimationController::Options options =
        AnimationController::Options::of(milliseconds(kIrisForwardMs));
    options.reverseDuration = milliseconds(kIrisReverseMs);
    return options;
}

}  // namespace

// The tick callback holds `this`, so the object must stay at its address while the ticker exists.
SpringValue::SpringValue(animation::TickerProvider& tickers)
    : ticker_(tickers.createTicker([this](animation::Elapsed elapsed) { onTick(elapsed); })) {}

bool SpringValue::isAnimating() const {
    return ticker_->isActive();
}

void SpringValue::springTo(double target, animation::SpringDescription spring) {
    target_ = target;
    // The new simulation starts from the present value and velocity, so a release halfway through
    // a press carries on without a jump.
    simulation_.emplace(spring, value_, target, velocity_);
    ticker_->start();
}

void SpringValue::setValue(double value) {
    ticker_->stop();
    simulation_.reset();
    // Velocity counts too: stopping at 1 while passing through 1 at speed is reported, setting a
    // resting 0 to 0 is not.
    const bool moved = value != value_ || velocity_ != 0;
    value_ = value;
    velocity_ = 0;
    if (moved && onChange_) {
        onChange_();
    }
}

void SpringValue::onTick(animation::Elapsed elapsed) {
    if (!simulation_) {
        ticker_->stop();
        return;
    }
    // The simulation works in seconds: 250 ms become 0.25.
    const double t = std::chrono::duration<double>(elapsed).count();
    if (simulation_->isDone(t)) {
        // Landing exactly on the target removes the small remainder the simulation still has when
        // it counts as done.
        value_ = target_;
        velocity_ = 0;
        simulation_.reset();
        ticker_->stop();
    } else {
        value_ = simulation_->x(t);
        velocity_ = simulation_->dx(t);
    }
    if (onChange_) {
        onChange_();
    }
}

ConnectCircleMotion::ConnectCircleMotion(animation::TickerProvider& tickers, UiCuePort* cues)
    : tickers_(tickers),
      cues_(cues),
      iris_(tickers, irisOptions()),
      aura_(tickers, AnimationController::Options::of(milliseconds(kAuraRepeatMs))),
      press_(tickers, AnimationController::Options::of(milliseconds(kPressTweenMs))),
      jelly_(tickers) {
    iris_.addListener([this] { changed(); });
    aura_.addListener([this] { changed(); });
    press_.addListener([this] { changed(); });
    jelly_.setOnChange([this] { changed(); });
}

void ConnectCircleMotion::changed() {
    if (onChange_) {
        onChange_();
    }
}

bool ConnectCircleMotion::isAnimating() const {
    return iris_.isAnimating() || aura_.isAnimating() || press_.isAnimating() ||
           jelly_.isAnimating();
}

void ConnectCircleMotion::setConnection(bool running, bool connecting) {
    // Must be worked out before running_ is overwritten. An empty running_ followed by true gives
    // no cue, false followed by true gives one, and a repeated true gives none.
    const bool cameUp = running_.has_value() && !*running_ && running;
    // An empty running_ differs from both true and false, so the first report counts as a change
    // even when it is false, false.
    const bool changedState = running_ != running || connecting_ != connecting;
    running_ = running;
    connecting_ = connecting;
    if (cameUp && cues_ != nullptr) {
        cues_->performHapticFeedback(VostrelHapticCue::success);
    }
    sync();
    if (changedState) {
        changed();
    }
}

void ConnectCircleMotion::sync() {
    AuraFacts facts;
    facts.animating = aura_.isAnimating();
    // auraRun_ keeps its value after the aura stops or ends, so whether it is still moving or has
    // completed is passed beside it.
    facts.run = auraRun_;
    facts.durationMs = static_cast<int>(aura_.duration().count());
    facts.completed = aura_.status() == animation::AnimationStatus::completed;
    const CircleSync plan =
        planCircleSync(running(), connecting_, tickers_.animationsEnabled(), facts);
    switch (plan.iris) {
        case IrisStep::open:
            iris_.setValue(1);
            break;
        case IrisStep::close:
            iris_.setValue(0);
            break;
        case IrisStep::forward:
            iris_.forward();
            break;
        case IrisStep::reverse:
            iris_.reverse();
            break;
    }
    switch (plan.aura) {
        case AuraStep::keep:
            break;
        case AuraStep::stop:
            aura_.stop();
            break;
        case AuraStep::repeat:
            auraRun_ = AuraRun::repeating;
            // Both kinds of run share one controller, so the duration is set anew before each
            // start.
            aura_.setDuration(milliseconds(kAuraRepeatMs));
            aura_.repeat();
            break;
        case AuraStep::settle:
            auraRun_ = AuraRun::settling;
            aura_.setDuration(milliseconds(kAuraSettleMs));
            aura_.forward();
            break;
    }
}

void ConnectCircleMotion::setPressed(bool pressed) {
    if (pressed == pressed_) {
        return;
    }
    pressed_ = pressed;
    press_.animateTo(pressed ? 1 : 0, milliseconds(kPressTweenMs), kEaseOutCubic);
    if (!tickers_.animationsEnabled()) {
        // With animations off the squash rests at 0 even while pressed; only the press value
        // follows the flag.
        jelly_.setValue(0);
    } else {
        jelly_.springTo(pressed ? 1 : 0, pressed ? kPressSpring : kReleaseSpring);
    }
    // Needed because the flag itself changed: setValue(0) on a resting spring reports nothing.
    changed();
}

}  // namespace vostrel::pages
