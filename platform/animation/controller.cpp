/*
 * Turns the ticker's elapsed time into a bounded value with a status, and tells listeners about
 * both. forward, reverse, animateTo and repeat describe their motion as a Run and hand it to
 * startRun, which replaces the run before it; onTick then works out the value from that Run and
 * the time. On a tick, value listeners are called before status listeners. A listener may destroy
 * the controller, so once notifyValue or setStatus returns false no member may be touched.
 */
#include "platform/animation/controller.h"

#include <algorithm>
#include <cmath>

namespace vostrel::animation {

AnimationController::AnimationController(TickerProvider& tickers, Options options)
    : options_(options), tickers_(tickers) {
    // Written as a negation so that a NaN `upper` is caught too; std::clamp needs ordered bounds,
    // so this comes before the first clamp.
    if (!(options_.upper >= options_.lower)) {
        options_.upper = options_.lower;
    }
    value_ = clamp(options.value);
    // With equal bounds the value sits on both, and the second test makes that dismissed.
    status_ = value_ >= options_.upper && value_ > options_.lower ? AnimationStatus::completed
                                                                  : AnimationStatus::dismissed;
    ticker_ = tickers_.createTicker([this](Elapsed elapsed) { onTick(elapsed); });
}

AnimationController::~AnimationController() = default;

double AnimationController::clamp(double value) const {
    if (std::isnan(value)) {
        return options_.lower;
    }
    return std::clamp(value, options_.lower, options_.upper);
}

bool AnimationController::isAnimating() const {
    return ticker_->isActive();
}

void AnimationController::setValue(double value) {
    ticker_->stop();
    value_ = clamp(value);
    if (!notifyValue()) {
        return;
    }
    if (value_ >= options_.upper && value_ > options_.lower) {
        setStatus(AnimationStatus::completed);
    } else if (value_ <= options_.lower) {
        setStatus(AnimationStatus::dismissed);
    } else {
        // Between the bounds there is no resting status, so the last direction is reported
        // although nothing is running.
        setStatus(direction_ == Direction::forward ? AnimationStatus::forward
                                                   : AnimationStatus::reverse);
    }
}

void AnimationController::forward(std::optional<double> from) {
    if (from) {
        value_ = clamp(*from);
    }
    animateTo(options_.upper);
}

void AnimationController::reverse(std::optional<double> from) {
    if (from) {
        value_ = clamp(*from);
    }
    double range = options_.upper - options_.lower;
    Duration full = options_.reverseDuration.value_or(options_.duration);
    // The time shrinks with the distance left: at 0.25 between 0 and 1, a 200 ms reverse takes 50
    // ms. Equal bounds give 0, which lands at once.
    double share = range > 0 ? (value_ - options_.lower) / range : 0;
    Run run;
    run.from = value_;
    run.to = options_.lower;
    run.seconds = std::chrono::duration<double>(full).count() * share;
    startRun(run, Direction::reverse);
}

void AnimationController::animateTo(double target, std::optional<Duration> duration,
                                    const Curve& curve) {
    target = clamp(target);
    double range = options_.upper - options_.lower;
    Run run;
    run.from = value_;
    run.to = target;
    run.curve = &curve;
    if (duration) {
        run.seconds = std::chrono::duration<double>(*duration).count();
    } else {
        // At 0.4 heading for 1 with a 300 ms duration, the share is 0.6 and the run takes 180 ms;
        // an explicit duration is not scaled.
        double share = range > 0 ? std::abs(target - value_) / range : 0;
        run.seconds = std::chrono::duration<double>(options_.duration).count() * share;
    }
    // The direction also decides the final status: a run up to 0.5 ends as completed though it is
    // short of `upper`.
    startRun(run, target >= value_ ? Direction::forward : Direction::reverse);
}

void AnimationController::repeat(bool reverse) {
    Run run;
    run.from = options_.lower;
    run.to = options_.upper;
    run.seconds = std::chrono::duration<double>(options_.duration).count();
    run.repeating = true;
    run.pingPong = reverse;
    startRun(run, Direction::forward);
}

void AnimationController::stop() {
    ticker_->stop();
}

void AnimationController::startRun(Run run, Direction direction) {
    ticker_->stop();
    direction_ = direction;
    run_ = run;
    if (!tickers_.animationsEnabled() || run.seconds <= 0 || !std::isfinite(run.seconds)) {
        // Nothing to animate: land on the end at once (a repeat lands on `upper`).
        onTick(Elapsed::max());
        return;
    }
    // False means a status listener destroyed the controller, and ticker_ with it.
    if (!setStatus(direction == Direction::forward ? AnimationStatus::forward
                                                   : AnimationStatus::reverse)) {
        return;
    }
    ticker_->start();
}

void AnimationController::onTick(Elapsed elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    double t = run_.seconds > 0 ? seconds / run_.seconds : 1;
    bool done = false;
    // Elapsed::max() is startRun's signal to finish; folding it into cycles would leave the repeat
    // without an end.
    if (run_.repeating && elapsed != Elapsed::max()) {
        double cycle = std::floor(t);
        double within = t - cycle;
        // With a 200 ms duration, 350 ms gives t = 1.75, so 0.75 into cycle 1. Odd cycles of a
        // ping-pong run go backwards, making p 0.25; without ping-pong p is 0.75 and the next
        // cycle starts again at `from`.
        bool backwards = run_.pingPong && static_cast<long long>(cycle) % 2 == 1;
        direction_ = backwards ? Direction::reverse : Direction::forward;
        double p = backwards ? 1 - within : within;
        value_ = run_.from + (run_.to - run_.from) * p;
    } else if (t >= 1) {
        // Copied rather than computed, so the end is exact however late the frame comes.
        value_ = run_.to;
        done = true;
    } else {
        value_ = run_.from + (run_.to - run_.from) * run_.curve->transform(t);
    }
    if (!notifyValue()) {
        return;
    }
    if (done) {
        ticker_->stop();
        setStatus(direction_ == Direction::forward ? AnimationStatus::completed
                                                   : AnimationStatus::dismissed);
    } else if (run_.repeating) {
        setStatus(direction_ == Direction::forward ? AnimationStatus::forward
                                                   : AnimationStatus::reverse);
    }
}

bool AnimationController::notifyValue() {
    // The weak pointer and the copied list are locals, so they outlast the controller. The copy
    // also lets callbacks add or remove listeners without disturbing the loop; one removed during
    // the round is still called if its turn was to come.
    std::weak_ptr<int> alive = alive_;
    auto snapshot = listeners_;
    for (auto& entry : snapshot) {
        entry.callback();
        if (alive.expired()) {
            return false;
        }
    }
    return true;
}

bool AnimationController::setStatus(AnimationStatus status) {
    if (status == status_) {
        return true;
    }
    // Stored before the callbacks run, so status() already agrees with what they are given.
    status_ = status;
    std::weak_ptr<int> alive = alive_;
    auto snapshot = statusListeners_;
    for (auto& entry : snapshot) {
        entry.callback(status);
        if (alive.expired()) {
            return false;
        }
    }
    return true;
}

ListenerId AnimationController::addListener(std::function<void()> listener) {
    // Both lists draw ids from one counter, so removeListener can search both without hitting a
    // stranger.
    listeners_.push_back({nextId_, std::move(listener)});
    return nextId_++;
}

ListenerId AnimationController::addStatusListener(std::function<void(AnimationStatus)> listener) {
    statusListeners_.push_back({nextId_, std::move(listener)});
    return nextId_++;
}

void AnimationController::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& e) { return e.id == id; });
    std::erase_if(statusListeners_, [id](const auto& e) { return e.id == id; });
}

double curvedValue(const AnimationController& parent, const Curve& curve,
                   const Curve* reverseCurve) {
    const Curve& active =
        parent.status() == AnimationStatus::reverse && reverseCurve ? *reverseCurve : curve;
    // transform clamps its input, so this suits a parent bounded by 0 and 1: a value of 1.5 reads
    // as 1.
    return active.transform(parent.value());
}

}  // namespace vostrel::animation
