#pragma once

// The provider container: every piece of state that a screen shows lives in a provider, and
// screens, managers and other providers reach it only through a Container.
//
// Kinds of provider
//   NotifierProvider<N>   holds a value that a notifier object (a subclass of Notifier<T>) owns
//                         and replaces; screens change state only through notifiers.
//   Provider<T>           a derived value computed from other providers (`ref.watch`), computed
//                         on first use and recomputed when something it watched changed.
//   ProviderFamily<T, A...>, NotifierProviderFamily<N, A...>
//                         one provider per distinct argument tuple; arguments compare by value
//                         (== and KeyHash), so equal arguments reach the same provider.
//
// When a value counts as changed
//   Assigning a notifier (setState/updateState): a change unless the new value is the very same
//   value by ChangePolicy: shared pointers by identity (a new object with equal contents is a
//   change, the same object is not), every other type (bool, int, optional<int>, string...) by
//   ==. A derived provider, or a select() projection: a change only when the new value differs
//   from the old by ValueEquality: ==, looking through shared pointers to compare the objects.
//   Only a change notifies anybody.
//
// Propagation is synchronous. Inside an assignment, in this order: the notifier's onUpdate
// (its change handler), then the listeners of every affected provider, upstream before
// downstream (also for a provider that moves onto a deeper chain within the change), each
// provider recomputed at most once and only if something it watched really changed; then the
// assignment returns. Watchers (widget bindings) are told in the same pass and
// re-run later, when their owner decides (the GTK binding: on the next idle before the frame).
//
// Lifetime. An AutoDispose provider (the default) lives while something watches or listens to
// it. After its last watcher or listener left (or after a bare read of one that nobody
// watches), it becomes a candidate and is disposed by the next disposal pass: its onDispose
// callbacks run, its notifier is destroyed, and the next use creates it afresh. A recompute
// first runs the onDispose callbacks its previous compute registered. The pass runs
// when ContainerOptions::scheduleDisposal fires it (the application posts it to its event loop)
// or when disposeUnused() is called; never in the middle of an assignment, so a notifier
// reference obtained with read(p.notifier()) stays valid for the current synchronous call chain.
//
// Errors. An exception thrown by a compute or a notifier's build is stored in the provider and
// rethrown to every reader and watcher; dependants fail with the same exception. The graph
// stays consistent: when the inputs change, the provider recomputes and can recover. Misuse of
// the graph (a cycle, an assignment inside a compute) throws ReactiveError.
//
// Threading: a container and everything in it belong to the thread that made it (the UI
// thread). It must not be destroyed from inside one of its own callbacks.
//
// Layout: this header is the API. Ref and the value rules are in ref.h; the typed nodes and the
// template bodies are in detail/nodes.h; the untyped engine is detail/graph.h (graph.cpp), which
// knows nothing of this header; the container, subscriptions and watchers are container.cpp.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/reactive/detail/nodes.h"
#include "platform/reactive/error.h"
#include "platform/reactive/ref.h"

namespace vostrel::reactive {

// ---------------------------------------------------------------------------------------------
// Notifiers.

// Base of every notifier class. The container creates one per provider (per family member),
// calls build() for its first value, and destroys it when the provider is disposed. Subclasses
// add the operations screens call (updateState, addLog, ...), all of which end in setState.
template <class T>
class Notifier {
  public:
    using ValueType = T;

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier() = default;

    // The current value.
    const T& state() const { return detail::notifierState(node_); }
    // The assignment. When `next` is a change (ChangePolicy), onUpdate(next) runs, then every
    // listener and watcher downstream is told, all before this returns. An exception from
    // onUpdate or a listener is rethrown here after the others ran; the value stays assigned.
    void setState(T next) {
        detail::assignNotifier(node_, std::move(next), [this](const T& value) { onUpdate(value); });
    }
    // value := fn(value)
    template <class F>
    void updateState(F&& fn) {
        setState(std::invoke(std::forward<F>(fn), state()));
    }

  protected:
    // The first value. May read and watch other providers; when something it watched changes,
    // build runs again and its result replaces the value (without onUpdate).
    virtual T build(Ref& ref) = 0;
    // The change handler: runs synchronously inside every assignment that is a change, before
    // the listeners, with the new value. Not called for values that build() returns.
    virtual void onUpdate(const T& next) { (void)next; }
    // The container, for reading other providers from the notifier's operations.
    Ref& ref() {
        if (!ref_) {
            throw ReactiveError(ErrorKind::NotifierNotReady,
                                "notifier used before the container created it");
        }
        return *ref_;
    }

  private:
    template <class>
    friend class detail::NotifierNode;

    detail::ValueNode<T>* node_ = nullptr;
    std::optional<Ref> ref_;
};

// ---------------------------------------------------------------------------------------------
// Provider handles. Cheap to copy; a definition at namespace scope is the usual form:
//   inline const Provider<int> doubledProvider{"doubledProvider",
//       [](Ref& ref) { return ref.watch(counterProvider) * 2; }};

// A test double: the container answers the provider (or one family member) with a fixed value.
class Override {
  private:
    friend class Container;
    template <class>
    friend class Provider;
    template <class>
    friend class NotifierProvider;

    std::shared_ptr<const detail::ProviderDef> def_;
    std::shared_ptr<const detail::KeyBase> key_;
    std::function<std::unique_ptr<detail::NodeBase>()> make_;
};

// What read/watch/listen accept; the common part of Provider and NotifierProvider.
template <class T>
class ProviderBase {
  public:
    using ValueType = T;

    const std::string& name() const { return def_->name; }
    // The name, with the arguments of a family member: getDelayProvider("a", null).
    std::string describe() const {
        return key_ ? def_->name + "(" + key_->describe() + ")" : def_->name;
    }
    // A view of this provider that only counts as changed when projection(value) changes.
    template <class F>
    auto select(F projection) const {
        using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
        return Selection<T, R>(*this, std::function<R(const T&)>(std::move(projection)));
    }

  protected:
    ProviderBase(std::shared_ptr<const detail::ProviderDef> def,
                 std::shared_ptr<const detail::KeyBase> key)
        : def_(std::move(def)), key_(std::move(key)) {}

    std::shared_ptr<const detail::ProviderDef> def_;
    std::shared_ptr<const detail::KeyBase> key_;

  private:
    friend struct detail::Access;
};

template <class T>
class Provider : public ProviderBase<T> {
  public:
    Provider(std::string name, std::function<T(Ref&)> compute,
             Lifetime lifetime = Lifetime::AutoDispose)
        : ProviderBase<T>(std::make_shared<detail::DerivedDef<T>>(std::move(name), lifetime,
                                                                  std::move(compute)),
                          nullptr) {}

    Override overrideWithValue(T value) const {
        Override o;
        o.def_ = this->def_;
        o.key_ = this->key_;
        o.make_ = [value = std::move(value)] {
            return std::make_unique<detail::ConstantNode<T>>(value);
        };
        return o;
    }

  private:
    template <class, class...>
    friend class ProviderFamily;
    Provider(std::shared_ptr<const detail::ProviderDef> def,
             std::shared_ptr<const detail::KeyBase> key)
        : ProviderBase<T>(std::move(def), std::move(key)) {}
};

template <class N>
class NotifierProvider : public ProviderBase<typename N::ValueType> {
  public:
    using T = typename N::ValueType;
    static_assert(std::is_base_of_v<Notifier<T>, N>, "N must derive from Notifier<T>");

    // The notifier is default-constructed.
    explicit NotifierProvider(std::string name, Lifetime lifetime = Lifetime::AutoDispose)
        : NotifierProvider(
              std::move(name), [] { return std::make_unique<N>(); }, lifetime) {}
    NotifierProvider(std::string name, std::function<std::unique_ptr<N>()> factory,
                     Lifetime lifetime = Lifetime::AutoDispose)
        : ProviderBase<T>(std::make_shared<detail::NotifierDef<N>>(std::move(name), lifetime,
                                                                   std::move(factory)),
                          nullptr) {}

    // For read(): the notifier object itself.
    NotifierAccess<N> notifier() const { return NotifierAccess<N>(*this); }

    // The notifier is still created, but starts from `initial` instead of its build().
    Override overrideWithValue(T initial) const {
        Override o;
        o.def_ = this->def_;
        o.key_ = this->key_;
        o.make_ = [def = this->def_, key = this->key_, initial = std::move(initial)] {
            auto node = def->create(key);
            static_cast<detail::NotifierNode<N>&>(*node).startFrom(initial);
            return node;
        };
        return o;
    }

  private:
    template <class, class...>
    friend class NotifierProviderFamily;
    NotifierProvider(std::shared_ptr<const detail::ProviderDef> def,
                     std::shared_ptr<const detail::KeyBase> key)
        : ProviderBase<T>(std::move(def), std::move(key)) {}
};

template <class N>
class NotifierAccess {
  public:
    explicit NotifierAccess(ProviderBase<typename N::ValueType> provider)
        : provider_(std::move(provider)) {}
    const ProviderBase<typename N::ValueType>& provider() const { return provider_; }

  private:
    ProviderBase<typename N::ValueType> provider_;
};

template <class T, class R>
class Selection {
  public:
    Selection(ProviderBase<T> source, std::function<R(const T&)> projection)
        : source_(std::move(source)),
          projection_(std::make_shared<const std::function<R(const T&)>>(std::move(projection))) {}
    const ProviderBase<T>& source() const { return source_; }
    const std::shared_ptr<const std::function<R(const T&)>>& projection() const {
        return projection_;
    }

  private:
    ProviderBase<T> source_;
    std::shared_ptr<const std::function<R(const T&)>> projection_;
};

// select(provider, projection): the same as provider.select(projection).
template <class T, class F>
auto select(const ProviderBase<T>& provider, F projection) {
    return provider.select(std::move(projection));
}

// A derived provider per argument tuple:
//   inline const ProviderFamily<std::optional<int>, std::string, std::optional<std::string>>
//       getDelayProvider{"getDelayProvider", [](Ref& ref, const std::string& proxyName,
//                                               const std::optional<std::string>& testUrl) {...}};
//   ref.watch(getDelayProvider("proxy", std::nullopt));
template <class T, class... Args>
class ProviderFamily {
  public:
    ProviderFamily(std::string name, std::function<T(Ref&, const Args&...)> compute,
                   Lifetime lifetime = Lifetime::AutoDispose)
        : def_(std::make_shared<detail::DerivedFamilyDef<T, Args...>>(std::move(name), lifetime,
                                                                      std::move(compute))) {}
    Provider<T> operator()(Args... args) const {
        return Provider<T>(def_, std::make_shared<const detail::Key<Args...>>(std::move(args)...));
    }
    const std::string& name() const { return def_->name; }

  private:
    std::shared_ptr<const detail::ProviderDef> def_;
};

// A notifier per argument tuple; the factory receives the arguments.
template <class N, class... Args>
class NotifierProviderFamily {
  public:
    NotifierProviderFamily(std::string name,
                           std::function<std::unique_ptr<N>(const Args&...)> factory,
                           Lifetime lifetime = Lifetime::AutoDispose)
        : def_(std::make_shared<detail::NotifierFamilyDef<N, Args...>>(std::move(name), lifetime,
                                                                       std::move(factory))) {}
    NotifierProvider<N> operator()(Args... args) const {
        return NotifierProvider<N>(
            def_, std::make_shared<const detail::Key<Args...>>(std::move(args)...));
    }
    const std::string& name() const { return def_->name; }

  private:
    std::shared_ptr<const detail::ProviderDef> def_;
};

// ---------------------------------------------------------------------------------------------
// Subscriptions, watchers and the container.

// One listener. Closing (or destroying) it stops the callbacks at once, also when it happens
// during a notification; the provider becomes a disposal candidate if nothing else uses it.
// Outliving the container is harmless.
class Subscription {
  public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            close();
            graph_ = std::move(other.graph_);
            sub_ = std::move(other.sub_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { close(); }

    void close();
    bool active() const { return sub_ && sub_->active && !graph_.expired(); }

  private:
    friend class Container;
    Subscription(std::weak_ptr<detail::Graph> graph, std::shared_ptr<detail::SubBase> sub)
        : graph_(std::move(graph)), sub_(std::move(sub)) {}

    std::weak_ptr<detail::Graph> graph_;
    std::shared_ptr<detail::SubBase> sub_;
};

// Tracks what a piece of code (a widget's update) watches. run(body) records the providers the
// body watches; the first later change of any of them calls onInvalidated once, synchronously
// inside the assignment, and the owner re-runs the body when it likes. Closing or destroying
// the watcher drops its dependencies. Outliving the container is harmless.
class Watcher {
  public:
    Watcher() = default;
    Watcher(Watcher&& other) noexcept
        : graph_(std::move(other.graph_)), node_(std::exchange(other.node_, nullptr)) {}
    Watcher& operator=(Watcher&& other) noexcept {
        if (this != &other) {
            close();
            graph_ = std::move(other.graph_);
            node_ = std::exchange(other.node_, nullptr);
        }
        return *this;
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher() { close(); }

    // Runs body with a Ref whose watches replace the previous run's. An exception from body
    // propagates; what it watched before throwing still counts.
    void run(const std::function<void(Ref&)>& body);
    // Whether something watched changed since the last run.
    bool invalidated() const;
    void close();
    // Hands an error to the container's uncaught-error handler.
    void reportError(std::exception_ptr error) const;

  private:
    friend class Container;
    Watcher(std::weak_ptr<detail::Graph> graph, detail::NodeBase* node)
        : graph_(std::move(graph)), node_(node) {}

    std::weak_ptr<detail::Graph> graph_;
    detail::NodeBase* node_ = nullptr;
};

struct ContainerOptions {
    // Posts a task to run later on the same thread (for example on the event loop's microtask
    // queue); used to run the disposal pass soon after something became unused. It must not
    // run the task before returning. Without it, unused providers stay until disposeUnused().
    std::function<void(std::function<void()>)> scheduleDisposal;
    // Receives errors that have no caller to go to: a failed provider seen by a listener
    // without an error callback, an onDispose callback or widget update that threw.
    // Default: one line on standard error.
    std::function<void(std::exception_ptr)> onUncaughtError;
};

class Container {
  public:
    explicit Container(ContainerOptions options = {});
    explicit Container(std::vector<Override> overrides, ContainerOptions options = {});
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    // Disposes every provider (dependants first), running their onDispose callbacks while every
    // provider still exists, then destroying them.
    ~Container();

    template <class T>
    T read(const ProviderBase<T>& provider) {
        return detail::Access::readValue(*graph_, provider);
    }
    template <class T, class R>
    R read(const Selection<T, R>& selection) {
        return detail::Access::readSelected(*graph_, selection);
    }
    template <class N>
    N& read(const NotifierAccess<N>& access) {
        return detail::Access::readNotifier(*graph_, access);
    }

    // Calls callback(prev, next) after every change of the provider's value; prev is the value
    // this listener saw before (none for the first call of fireImmediately). A failed provider
    // calls onError instead (or the uncaught-error handler); the first value after an error is a
    // change for every listener.
    template <class T>
    [[nodiscard]] Subscription listen(
        const ProviderBase<T>& provider,
        std::type_identity_t<std::function<void(const std::optional<T>&, const T&)>> callback,
        bool fireImmediately = false, std::function<void(std::exception_ptr)> onError = {}) {
        auto sub = std::make_shared<detail::ValueSub<T>>();
        sub->callback = std::move(callback);
        sub->onError = std::move(onError);
        return Subscription(
            graph_, detail::Access::listen(*graph_, provider, std::move(sub), fireImmediately));
    }
    // The same for a projection: called only when the projection changes, or with the first
    // value after an error even if its projection is the one seen before the error.
    template <class T, class R>
    [[nodiscard]] Subscription listen(
        const Selection<T, R>& selection,
        std::type_identity_t<std::function<void(const std::optional<R>&, const R&)>> callback,
        bool fireImmediately = false, std::function<void(std::exception_ptr)> onError = {}) {
        auto sub = std::make_shared<detail::SelectSub<T, R>>();
        sub->projection = selection.projection();
        sub->callback = std::move(callback);
        sub->onError = std::move(onError);
        return Subscription(graph_, detail::Access::listen(*graph_, selection.source(),
                                                           std::move(sub), fireImmediately));
    }

    [[nodiscard]] Watcher watcher(std::function<void()> onInvalidated);

    // Whether the provider (family member) currently has state in this container.
    template <class T>
    bool exists(const ProviderBase<T>& provider) const {
        return graph_->find(detail::Access::def(provider), detail::Access::key(provider)) !=
               nullptr;
    }

    // Disposes every auto-dispose provider that nothing watches or listens to.
    void disposeUnused();
    void reportError(std::exception_ptr error) const;

  private:
    std::shared_ptr<detail::Graph> graph_;
};

}  // namespace vostrel::reactive
