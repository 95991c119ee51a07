#pragma once
// AnimationController: a value between `lower` and `upper` driven over time by a Ticker. It
// runs forward, in reverse, towards a target along a curve, or repeatedly; it tells its value
// listeners on every change and its status listeners when the status changes. When the ticker
// provider reports animations disabled, every run jumps to its end at once.
//
// Lifetime: the controller owns its ticker; destroying it (even from inside one of its own
// listeners, mid-run) stops the ticks. Listeners added during a notification are called from the
// next one. The ticker provider must outlive the controller. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/animation/curves.h"
#include "platform/animation/ticker.h"

namespace vostrel::animation {

using Duration = std::chrono::milliseconds;

enum class AnimationStatus { dismissed, forward, reverse, completed };

using ListenerId = std::uint64_t;

class AnimationController {
  public:
    struct Options {
        Duration duration{0};
        // Used by reverse(); the forward duration when absent.
        std::optional<Duration> reverseDuration;
        double value = 0;
        double lower = 0;
        double upper = 1;

        static Options of(Duration duration, double value = 0) {
            Options options;
            options.duration = duration;
            options.value = value;
            return options;
        }
    };
    AnimationController(TickerProvider& tickers, Options options);
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    double value() const { return value_; }
    // Stops any run and sets the value, clamped to the bounds (NaN counts as `lower`).
    void setValue(double value);
    AnimationStatus status() const { return status_; }
    bool isAnimating() const;
    Duration duration() const { return options_.duration; }
    void setDuration(Duration duration) { options_.duration = duration; }

    // Runs to `upper` (from `from` when given) over the part of the duration left to cover.
    void forward(std::optional<double> from = {});
    // Runs to `lower` over the reverse duration.
    void reverse(std::optional<double> from = {});
    // Runs to `target` along `curve` (which must outlive the run); the duration defaults to the
    // part of the full duration the distance covers.
    void animateTo(double target, std::optional<Duration> duration = {},
                   const Curve& curve = curves::linear);
    // Loops from `lower` to `upper` forever (ping-pong when `reverse`), until stop().
    void repeat(bool reverse = false);
    // Stops where the value stands; the status stays as it was.
    void stop();

    ListenerId addListener(std::function<void()> listener);
    ListenerId addStatusListener(std::function<void(AnimationStatus)> listener);
    void removeListener(ListenerId id);

  private:
    enum class Direction { forward, reverse };
    struct Run {
        double from = 0;
        double to = 0;
        double seconds = 0;
        const Curve* curve = &curves::linear;
        bool repeating = false;
        bool pingPong = false;
    };
    template <class F>
    struct Entry {
        ListenerId id;
        F callback;
    };

    void startRun(Run run, Direction direction);
    void onTick(Elapsed elapsed);
    // Both return false when the controller was destroyed by a listener.
    bool notifyValue();
    bool setStatus(AnimationStatus status);
    double clamp(double value) const;

    Options options_;
    std::unique_ptr<Ticker> ticker_;
    TickerProvider& tickers_;
    double value_ = 0;
    AnimationStatus status_ = AnimationStatus::dismissed;
    Direction direction_ = Direction::forward;
    Run run_;
    ListenerId nextId_ = 1;
    std::vector<Entry<std::function<void()>>> listeners_;
    std::vector<Entry<std::function<void(AnimationStatus)>>> statusListeners_;
    // Expires with the controller, so a notification can tell it was destroyed by a listener.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The value of `parent` through `curve` while it runs forward (or stands), through
// `reverseCurve` (when given) while it runs in reverse.
double curvedValue(const AnimationController& parent, const Curve& curve,
                   const Curve* reverseCurve = nullptr);

}  // namespace vostrel::animation
