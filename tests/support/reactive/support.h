#pragma once

// Test helpers for the provider container: a notifier holding any value, and a manual queue
// standing in for the event loop that runs the disposal pass.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/reactive/reactive.h"

namespace vostrel::reactive::testing {

// Starts from a fixed value; onUpdate reports to an optional hook.
template <class T>
class ValueNotifier : public Notifier<T> {
  public:
    explicit ValueNotifier(T initial, std::function<void(const T&)> hook = {})
        : initial_(std::move(initial)), hook_(std::move(hook)) {}
    using Notifier<T>::setState;
    using Notifier<T>::state;
    using Notifier<T>::updateState;

  protected:
    T build(Ref&) override { return initial_; }
    void onUpdate(const T& next) override {
        if (hook_) {
            hook_(next);
        }
    }

  private:
    T initial_;
    std::function<void(const T&)> hook_;
};

template <class T>
NotifierProvider<ValueNotifier<T>> valueProvider(std::string name, T initial,
                                                 std::function<void(const T&)> hook = {},
                                                 Lifetime lifetime = Lifetime::AutoDispose) {
    return NotifierProvider<ValueNotifier<T>>(
        std::move(name),
        [initial = std::move(initial), hook = std::move(hook)] {
            return std::make_unique<ValueNotifier<T>>(initial, hook);
        },
        lifetime);
}

// Tasks posted "for later"; the test decides when later is.
class ManualQueue {
  public:
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    }
    std::size_t pending() const { return tasks_.size(); }
    void runAll() {
        while (!tasks_.empty()) {
            auto tasks = std::move(tasks_);
            tasks_.clear();
            for (auto& task : tasks) {
                task();
            }
        }
    }

  private:
    std::vector<std::function<void()>> tasks_;
};

}  // namespace vostrel::reactive::testing
