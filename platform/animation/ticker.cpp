/*
 * Drives tickers from a clock that moves only in advance(). A ticker enters itself in its
 * provider's list when built and leaves it when destroyed; the list holds plain pointers and owns
 * nothing. advance() moves the time and calls frame(), which hands the current time to the listed
 * tickers, and each active one turns it into time since its first tick.
 */
#include "platform/animation/ticker.h"

#include <algorithm>
#include <optional>

namespace vostrel::animation {

class FakeTickerProvider::FakeTicker final : public Ticker {
  public:
    FakeTicker(FakeTickerProvider* owner, TickCallback onTick)
        : owner_(owner), onTick_(std::move(onTick)) {
        owner_->tickers_.push_back(this);
    }
    ~FakeTicker() override {
        if (owner_ != nullptr) {
            std::erase(owner_->tickers_, this);
        }
    }
    void start() override {
        active_ = true;
        // Cleared rather than set to the current time: the first tick after a restart becomes the
        // new origin and reports 0.
        startedAt_.reset();
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    void tick(Elapsed now) {
        if (!active_) {
            return;
        }
        if (!startedAt_) {
            startedAt_ = now;
        }
        onTick_(now - *startedAt_);
    }
    void detach() { owner_ = nullptr; }

  private:
    FakeTickerProvider* owner_;
    TickCallback onTick_;
    bool active_ = false;
    std::optional<Elapsed> startedAt_;
};

FakeTickerProvider::~FakeTickerProvider() {
    // A ticker belongs to its creator and may outlive the provider; detaching keeps its destructor
    // from reaching into the destroyed list.
    for (auto* ticker : tickers_) {
        ticker->detach();
    }
}

std::unique_ptr<Ticker> FakeTickerProvider::createTicker(TickCallback onTick) {
    return std::make_unique<FakeTicker>(this, std::move(onTick));
}

void FakeTickerProvider::frame() {
    // A callback may create or destroy tickers: walk a snapshot and skip the ones gone since.
    auto snapshot = tickers_;
    for (auto* ticker : snapshot) {
        if (std::find(tickers_.begin(), tickers_.end(), ticker) != tickers_.end()) {
            ticker->tick(now_);
        }
    }
}

void FakeTickerProvider::advance(Elapsed duration) {
    Elapsed end = now_ + duration;
    while (now_ < end) {
        // From time 0 at the default interval, advancing 40000 µs gives frames at 16667, 33334 and
        // 40000.
        now_ = std::min(now_ + frameInterval_, end);
        frame();
    }
}

int FakeTickerProvider::activeTickers() const {
    return static_cast<int>(std::count_if(tickers_.begin(), tickers_.end(),
                                          [](const FakeTicker* t) { return t->isActive(); }));
}

}  // namespace vostrel::animation
