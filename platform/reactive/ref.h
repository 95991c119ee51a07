#pragma once

// What a provider's compute, a notifier's build and a watcher body work with: Ref, and the rules
// by which a new value counts as a change. Part of the provider container's public API; users
// include platform/reactive/reactive.h, which brings this in.
//
// Threading: the UI thread only, like the container.

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>

namespace vostrel::reactive {

// Value rules (specialise for a type that needs another rule).

// Whether assigning `next` to a notifier holding `prev` is no change at all.
template <class T>
struct ChangePolicy {
    static bool same(const T& prev, const T& next) { return prev == next; }
};
template <class U>
struct ChangePolicy<std::shared_ptr<U>> {
    static bool same(const std::shared_ptr<U>& prev, const std::shared_ptr<U>& next) {
        return prev.get() == next.get();
    }
};

// Whether a recomputed derived value or projection equals the previous one.
template <class T>
struct ValueEquality {
    static bool equal(const T& a, const T& b) { return a == b; }
};
template <class U>
struct ValueEquality<std::shared_ptr<U>> {
    static bool equal(const std::shared_ptr<U>& a, const std::shared_ptr<U>& b) {
        if (a.get() == b.get()) {
            return true;
        }
        if constexpr (std::equality_comparable<U>) {
            return a && b && *a == *b;
        } else {
            return false;
        }
    }
};

// Hash of one family argument; std::hash unless specialised.
template <class A>
struct KeyHash {
    std::size_t operator()(const A& a) const { return std::hash<A>{}(a); }
};

// The public types, declared here for Ref's signatures; reactive.h defines them.
class Ref;
class Container;
class Override;
template <class T>
class ProviderBase;
template <class T, class R>
class Selection;
template <class N>
class NotifierAccess;
template <class T>
class Notifier;
template <class T>
class Provider;
template <class N>
class NotifierProvider;
template <class T, class... Args>
class ProviderFamily;
template <class N, class... Args>
class NotifierProviderFamily;

namespace detail {
class Graph;
class NodeBase;
struct Access;
}  // namespace detail

// What a compute, a notifier or a watcher body uses to reach other providers. Valid while its
// owner exists; `watch` only while the owner's compute, build or body runs.
class Ref {
  public:
    // Returns the provider's value and makes the running compute depend on it.
    template <class T>
    T watch(const ProviderBase<T>& provider);
    // Returns the projection and depends on the provider, but only a change of the projection
    // (by ValueEquality) makes the running compute run again.
    template <class T, class R>
    R watch(const Selection<T, R>& selection);

    // Returns the current value without depending on it.
    template <class T>
    T read(const ProviderBase<T>& provider);
    template <class T, class R>
    R read(const Selection<T, R>& selection);
    template <class N>
    N& read(const NotifierAccess<N>& access);

    // Runs `fn` once, before the owner's compute (build, watcher body) runs again and otherwise
    // when the owner is disposed or the container goes: a clean-up of what this run set up.
    void onDispose(std::function<void()> fn);

  private:
    friend struct detail::Access;
    Ref(detail::Graph& graph, detail::NodeBase& owner) : graph_(&graph), owner_(&owner) {}

    detail::Graph* graph_;
    detail::NodeBase* owner_;
};

}  // namespace vostrel::reactive
