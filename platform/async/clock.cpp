#include "platform/async/clock.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "platform/async/microtask.h"
#include "platform/async/test_loop.h"

namespace vostrel::async {

struct GLibScheduler::Source {
    GSource base;
    GLibScheduler* owner;
};

GLibScheduler::~GLibScheduler() {
    if (source_ != nullptr) {
        g_source_destroy(&source_->base);
        g_source_unref(&source_->base);
        source_ = nullptr;
    }
    // Dropping a callback may abandon a completer whose waiters cancel other timers: the maps
    // are emptied first.
    auto timers = std::move(timers_);
    timers_.clear();
    dueById_.clear();
}

TimerId GLibScheduler::scheduleAfter(Duration delay, std::function<void()> callback) {
    using std::chrono::milliseconds;
    const auto ms = std::chrono::ceil<milliseconds>(std::max(delay, Duration::zero())).count();
    const std::int64_t due =
        g_get_monotonic_time() + std::min<long long>(ms, G_MAXINT64 / 2000) * 1000;
    const TimerId id = nextId_++;
    timers_.emplace(Key{due, id}, std::move(callback));
    dueById_.emplace(id, due);
    if (source_ == nullptr) {
        static GSourceFuncs funcs = {nullptr, nullptr, &GLibScheduler::dispatch,
                                     nullptr, nullptr, nullptr};
        source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
        source_->owner = this;
        g_source_set_name(&source_->base, "vostrel-timers");
        g_source_attach(&source_->base, nullptr);
    }
    const std::int64_t ready = g_source_get_ready_time(&source_->base);
    // Moving the ready time wakes the loop; only a timer due before it needs that. While the
    // timers are being run the ready time lies in the past and is set once they are done.
    if (ready == -1 || due < ready) {
        setReadyTime(due);
    }
    return id;
}

int GLibScheduler::dispatch(GSource* source, int (*)(void*), void*) {
    GLibScheduler* self = reinterpret_cast<Source*>(source)->owner;
    // Time as of this loop iteration: a zero delay set by a callback below waits for the next
    // iteration instead of running in this one.
    const std::int64_t now = g_source_get_time(source);
    auto& timers = self->timers_;
    while (!timers.empty() && timers.begin()->first.first <= now) {
        auto node = timers.extract(timers.begin());
        self->dueById_.erase(node.key().second);
        runLoopCallback(node.mapped());
    }
    self->setReadyTime(timers.empty() ? -1 : timers.begin()->first.first);
    return G_SOURCE_CONTINUE;
}

void GLibScheduler::setReadyTime(std::int64_t readyTime) {
    if (g_source_get_ready_time(&source_->base) != readyTime) {
        g_source_set_ready_time(&source_->base, readyTime);
    }
}

void GLibScheduler::cancel(TimerId id) noexcept {
    auto it = dueById_.find(id);
    if (it == dueById_.end()) {
        return;
    }
    timers_.erase(Key{it->second, id});
    dueById_.erase(it);
}

VirtualClock::VirtualClock(WallTime wallStart) : wallStart_(wallStart) {}

WallTime VirtualClock::now() const {
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(elapsed_ + wallOffset_);
}

MonotonicTime VirtualClock::monotonicNow() const {
    return MonotonicTime(std::chrono::duration_cast<MonotonicTime::duration>(elapsed_));
}

TimerId VirtualClock::scheduleAfter(Duration delay, std::function<void()> callback) {
    TimerId id = nextId_++;
    Duration due = elapsed_ + std::max(delay, Duration::zero());
    timers_.emplace(Key{due, id}, std::move(callback));
    dueById_.emplace(id, due);
    return id;
}

void VirtualClock::cancel(TimerId id) noexcept {
    auto it = dueById_.find(id);
    if (it == dueById_.end()) {
        return;
    }
    timers_.erase(Key{it->second, id});
    dueById_.erase(it);
}

std::size_t VirtualClock::runDue() {
    std::size_t ran = 0;
    while (!timers_.empty() && timers_.begin()->first.first <= elapsed_) {
        auto node = timers_.extract(timers_.begin());
        dueById_.erase(node.key().second);
        ++ran;
        runLoopCallback(node.mapped());
    }
    return ran;
}

void VirtualClock::advance(Duration by) {
    Duration target = elapsed_ + std::max(by, Duration::zero());
    runUntilIdle();
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        elapsed_ = std::max(elapsed_, timers_.begin()->first.first);
        runDue();
        runUntilIdle();
    }
    elapsed_ = target;
    runUntilIdle();
}

std::optional<Duration> VirtualClock::nextDue() const {
    if (timers_.empty()) {
        return std::nullopt;
    }
    return std::max(timers_.begin()->first.first - elapsed_, Duration::zero());
}

void VirtualClock::setWallTime(WallTime wall) {
    wallOffset_ = std::chrono::duration_cast<Duration>(wall - wallStart_) - elapsed_;
}

void VirtualClock::cancelAll() noexcept {
    auto timers = std::move(timers_);
    timers_.clear();
    dueById_.clear();
    // Callbacks are destroyed here, after the maps are consistent again: dropping a callback may
    // abandon a completer, whose waiters then cancel other timers.
    timers.clear();
}

namespace {

struct Current {
    GLibScheduler glibScheduler;
    Scheduler* scheduler = &glibScheduler;
    VirtualClock* virtualClock = nullptr;
};

// Never destroyed: timers may be cancelled during static destruction.
Current& current() {
    static Current* c = new Current();
    return *c;
}

}  // namespace

Scheduler& currentScheduler() {
    return *current().scheduler;
}

VirtualClock* currentVirtualClock() noexcept {
    return current().virtualClock;
}

ScopedTimeOverride::ScopedTimeOverride(Clock& clock, Scheduler& scheduler)
    : previousClock_(installClock(&clock)),
      previousScheduler_(current().scheduler),
      previousVirtual_(current().virtualClock) {
    current().scheduler = &scheduler;
    current().virtualClock = dynamic_cast<VirtualClock*>(&scheduler);
}

ScopedTimeOverride::ScopedTimeOverride(VirtualClock& clock)
    : ScopedTimeOverride(static_cast<Clock&>(clock), static_cast<Scheduler&>(clock)) {}

ScopedTimeOverride::~ScopedTimeOverride() {
    installClock(previousClock_);
    current().scheduler = previousScheduler_;
    current().virtualClock = previousVirtual_;
}

}  // namespace vostrel::async
