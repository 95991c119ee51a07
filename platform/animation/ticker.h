#pragma once
// The seam between animations and the display: a Ticker calls its callback once per frame with
// the time elapsed since it was started. The product's tickers run on a widget's frame clock
// (FrameTickerProvider); tests use FakeTickerProvider and step time explicitly.
// A TickerProvider also says whether the desktop wants animations at all: when it does not,
// controllers jump to their targets without ticking. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vostrel::animation {

using Elapsed = std::chrono::microseconds;
using TickCallback = std::function<void(Elapsed elapsed)>;

class Ticker {
  public:
    virtual ~Ticker() = default;
    // Starts (or restarts) counting from zero; the first tick comes with the next frame.
    virtual void start() = 0;
    // No more ticks until started again. Destroying a ticker stops it.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class TickerProvider {
  public:
    virtual ~TickerProvider() = default;
    virtual std::unique_ptr<Ticker> createTicker(TickCallback onTick) = 0;
    virtual bool animationsEnabled() const = 0;
};

// A clock stepped by hand: advance() delivers frames of `frameInterval` to every active ticker.
// Each ticker's first frame after start() reports 0 elapsed, as a frame clock does.
class FakeTickerProvider final : public TickerProvider {
  public:
    explicit FakeTickerProvider(Elapsed frameInterval = std::chrono::microseconds(16667))
        : frameInterval_(frameInterval) {}
    ~FakeTickerProvider() override;

    std::unique_ptr<Ticker> createTicker(TickCallback onTick) override;
    bool animationsEnabled() const override { return animationsEnabled_; }
    void setAnimationsEnabled(bool enabled) { animationsEnabled_ = enabled; }

    // Runs frames until `duration` has passed (the last frame lands exactly on it).
    void advance(Elapsed duration);
    // One frame at the current time (the frame after start() reports 0).
    void frame();
    // Tickers currently started.
    int activeTickers() const;

  private:
    class FakeTicker;
    friend class FakeTicker;

    Elapsed frameInterval_;
    Elapsed now_{0};
    bool animationsEnabled_ = true;
    std::vector<FakeTicker*> tickers_;
};

}  // namespace vostrel::animation
