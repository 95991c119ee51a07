#include "platform/async/clock.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "platform/async/microtask.h"
#include "platform/async/test_loop.h"

namespace vostrel::async {

WallTime SystemClock::now() const {
    return std::chrono::system_clock::now();
}

MonotonicTime SystemClock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

struct GLibScheduler::Entry {
    GLibScheduler* owner;
    TimerId id;
    GSource* source;
    std::function<void()> callback;
};

GLibScheduler::~GLibScheduler() {
    for (auto& [id, entry] : entries_) {
        g_source_destroy(entry->source);
        g_source_unref(entry->source);
        delete entry;
    }
}

TimerId GLibScheduler::scheduleAfter(Duration delay, std::function<void()> callback) {
    using std::chrono::milliseconds;
    auto ms = std::chrono::ceil<milliseconds>(std::max(delay, Duration::zero())).count();
    TimerId id = nextId_++;
    auto* entry = new Entry{this, id, nullptr, std::move(callback)};
    entry->source = g_timeout_source_new(static_cast<guint>(std::min<long long>(ms, G_MAXUINT)));
    g_source_set_callback(entry->source, &GLibScheduler::dispatch, entry, nullptr);
    g_source_attach(entry->source, nullptr);
    entries_.emplace(id, entry);
    return id;
}

int GLibScheduler::dispatch(void* data) {
    auto* entry = static_cast<Entry*>(data);
    std::function<void()> callback = std::move(entry->callback);
    entry->owner->entries_.erase(entry->id);
    g_source_unref(entry->source);
    delete entry;
    runLoopCallback(callback);
    return G_SOURCE_REMOVE;
}

void GLibScheduler::cancel(TimerId id) noexcept {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        return;
    }
    Entry* entry = it->second;
    entries_.erase(it);
    g_source_destroy(entry->source);
    g_source_unref(entry->source);
    delete entry;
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
    SystemClock systemClock;
    GLibScheduler glibScheduler;
    Clock* clock = &systemClock;
    Scheduler* scheduler = &glibScheduler;
    VirtualClock* virtualClock = nullptr;
};

// Never destroyed: timers may be cancelled during static destruction.
Current& current() {
    static Current* c = new Current();
    return *c;
}

}  // namespace

Clock& currentClock() {
    return *current().clock;
}

Scheduler& currentScheduler() {
    return *current().scheduler;
}

VirtualClock* currentVirtualClock() noexcept {
    return current().virtualClock;
}

ScopedTimeOverride::ScopedTimeOverride(Clock& clock, Scheduler& scheduler)
    : previousClock_(current().clock),
      previousScheduler_(current().scheduler),
      previousVirtual_(current().virtualClock) {
    current().clock = &clock;
    current().scheduler = &scheduler;
    current().virtualClock = dynamic_cast<VirtualClock*>(&scheduler);
}

ScopedTimeOverride::ScopedTimeOverride(VirtualClock& clock)
    : ScopedTimeOverride(static_cast<Clock&>(clock), static_cast<Scheduler&>(clock)) {}

ScopedTimeOverride::~ScopedTimeOverride() {
    current().clock = previousClock_;
    current().scheduler = previousScheduler_;
    current().virtualClock = previousVirtual_;
}

}  // namespace vostrel::async
