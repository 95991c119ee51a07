/*
 * Turns a provider handle into a value. Access asks the graph for the node behind a definition and
 * key, the graph creates it on first use, and ensureFresh() runs its evaluate() when it is out of
 * date. The result, or the exception the compute threw, is kept in the node beside a version
 * number, which edges and listeners compare with the one they last saw. A watch made during an
 * evaluation becomes an edge, with a filter if it goes through a projection; a read leaves no
 * edge. Assigning to a notifier replaces the value in place and then lets the graph propagate it.
 */
#pragma once

// The typed half of the provider container: the nodes that hold each kind of provider's value,
// the definitions that make them, family keys, listeners, and the bodies of the templates that
// the public API (platform/reactive/reactive.h) declares. Users include reactive.h; nothing here
// is meant to be called directly.
//
// Threading: the UI thread only, like the container.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/reactive/detail/graph.h"
#include "platform/reactive/error.h"
#include "platform/reactive/ref.h"

namespace vostrel::reactive {
namespace detail {

// Once evaluated, a node holds either a value or an error. The version moves with each stored
// change, so an unchanged version tells dependants that they need not recompute.
template <class T>
class ValueNode : public NodeBase {
  public:
    // Needs a node that has been evaluated: with neither error nor value there is nothing to
    // dereference. The reference lasts until the next store, failure or assignment.
    const T& get() const {
        if (error) {
            std::rethrow_exception(error);
        }
        return *value;
    }
    // Stores a computed value; counts as a change unless `same` holds against a held value.
    template <class Same>
    void store(T next, Same same) {
        // Returning before the version moves is what stops a recompute from spreading: if a
        // compute gives 4 again, dependants find the version they saw and stay as they are. After
        // an error even an equal value passes, since the error was what dependants last saw.
        if (!error && value && same(*value, next)) {
            return;
        }
        value.emplace(std::move(next));
        error = nullptr;
        ++version;
    }
    // Errors are not compared, so failing twice in a row counts as two changes.
    void fail(std::exception_ptr e) {
        value.reset();
        error = std::move(e);
        ++version;
    }

    std::optional<T> value;
};

template <class T>
class DerivedNode final : public ValueNode<T> {
  public:
    explicit DerivedNode(std::function<T(Ref&)> compute) : compute_(std::move(compute)) {}
    void evaluate() override;

  private:
    std::function<T(Ref&)> compute_;
};

template <class T>
class ConstantNode final : public ValueNode<T> {
  public:
    explicit ConstantNode(T constant) : constant_(std::move(constant)) {}
    // Watches nothing, so no later change can make it stale once it is evaluated.
    void evaluate() override { this->store(constant_, &ValueEquality<T>::equal); }

  private:
    T constant_;
};

template <class N>
class NotifierNode final : public ValueNode<typename N::ValueType> {
  public:
    using T = typename N::ValueType;
    explicit NotifierNode(std::function<std::unique_ptr<N>()> factory)
        : factory_(std::move(factory)) {}
    // The notifier points back at this node, so it is destroyed while the node's value is still
    // there.
    ~NotifierNode() override { notifier_.reset(); }
    void evaluate() override;
    // evaluate() stores this value instead of calling build(); the notifier itself is still made
    // by the factory.
    void startFrom(T initial) { initial_.emplace(std::move(initial)); }
    N& notifier() {
        this->get();  // a failed factory or build rethrows here
        return *notifier_;
    }

  private:
    std::function<std::unique_ptr<N>()> factory_;
    std::optional<T> initial_;
    std::unique_ptr<N> notifier_;
};

// Text for names in error messages, not for identity. Strings are tested first so that they come
// out quoted; an optional is unwrapped by recursion, so an empty one gives null and one holding
// "eu" gives "eu" in quotes. Types that cannot be streamed give a question mark.
template <class A>
void describeArg(std::ostream& os, const A& a) {
    if constexpr (std::is_convertible_v<const A&, std::string_view>) {
        os << '"' << std::string_view(a) << '"';
    } else if constexpr (requires {
                             a.has_value();
                             *a;
                         }) {
        if (a.has_value()) {
            describeArg(os, *a);
        } else {
            os << "null";
        }
    } else if constexpr (requires { os << a; }) {
        os << a;
    } else {
        os << '?';
    }
}

template <class... Args>
struct Key final : KeyBase {
    explicit Key(Args... a) : args(std::move(a)...) {}
    // Mixes the arguments in order, starting from their count. KeyHash has to agree with the ==
    // used in equals(): keys that are equal but hash differently would end up on separate nodes.
    std::size_t hash() const override {
        std::size_t h = sizeof...(Args);
        std::apply(
            [&h](const Args&... a) {
                ((h ^= KeyHash<Args>{}(a) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)), ...);
            },
            args);
        return h;
    }
    bool equals(const KeyBase& other) const override {
        // The cast is unchecked. It relies on the table comparing definitions first, so that both
        // keys come from one definition and have the same argument types.
        return args == static_cast<const Key&>(other).args;
    }
    std::string describe() const override {
        std::ostringstream os;
        std::apply(
            [&os](const Args&... a) {
                const char* sep = "";
                ((os << sep, describeArg(os, a), sep = ", "), ...);
            },
            args);
        return os.str();
    }

    std::tuple<Args...> args;
};

template <class T>
struct DerivedDef final : ProviderDef {
    DerivedDef(std::string providerName, Lifetime providerLifetime,
               std::function<T(Ref&)> computeValue)
        : ProviderDef(std::move(providerName), providerLifetime),
          compute(std::move(computeValue)) {}
    std::unique_ptr<NodeBase> create(const std::shared_ptr<const KeyBase>&) const override {
        // Each node gets its own copy of the compute; the key plays no part because this
        // definition has no arguments.
        return std::make_unique<DerivedNode<T>>(compute);
    }
    std::function<T(Ref&)> compute;
};

template <class T, class... Args>
struct DerivedFamilyDef final : ProviderDef {
    DerivedFamilyDef(std::string providerName, Lifetime providerLifetime,
                     std::function<T(Ref&, const Args&...)> computeValue)
        : ProviderDef(std::move(providerName), providerLifetime),
          compute(std::move(computeValue)) {}
    std::unique_ptr<NodeBase> create(const std::shared_ptr<const KeyBase>& key) const override {
        // The key must have been built with exactly these argument types, as the cast does not
        // check. Capturing the shared pointer keeps the arguments alive for every recompute, which
        // receives them by reference.
        auto k = std::static_pointer_cast<const Key<Args...>>(key);
        // The node keeps this definition alive (NodeBase::def), so `this` outlives the lambda.
        return std::make_unique<DerivedNode<T>>([this, k](Ref& ref) {
            return std::apply([&](const Args&... a) { return compute(ref, a...); }, k->args);
        });
    }
    std::function<T(Ref&, const Args&...)> compute;
};

template <class N>
struct NotifierDef final : ProviderDef {
    NotifierDef(std::string providerName, Lifetime providerLifetime,
                std::function<std::unique_ptr<N>()> makeNotifier)
        : ProviderDef(std::move(providerName), providerLifetime),
          factory(std::move(makeNotifier)) {}
    std::unique_ptr<NodeBase> create(const std::shared_ptr<const KeyBase>&) const override {
        return std::make_unique<NotifierNode<N>>(factory);
    }
    std::function<std::unique_ptr<N>()> factory;
};

template <class N, class... Args>
struct NotifierFamilyDef final : ProviderDef {
    NotifierFamilyDef(std::string providerName, Lifetime providerLifetime,
                      std::function<std::unique_ptr<N>(const Args&...)> makeNotifier)
        : ProviderDef(std::move(providerName), providerLifetime),
          factory(std::move(makeNotifier)) {}
    std::unique_ptr<NodeBase> create(const std::shared_ptr<const KeyBase>& key) const override {
        auto k = std::static_pointer_cast<const Key<Args...>>(key);
        // Capturing `this` relies on the node holding its definition, as in DerivedFamilyDef; the
        // captured key keeps the arguments available whenever the factory runs.
        return std::make_unique<NotifierNode<N>>(
            [this, k] { return std::apply(factory, k->args); });
    }
    std::function<std::unique_ptr<N>(const Args&...)> factory;
};

template <class T, class R>
struct SelectFilter final : EdgeFilter {
    SelectFilter(std::shared_ptr<const std::function<R(const T&)>> selectProjection, R selected)
        : projection(std::move(selectProjection)), last(std::move(selected)) {}
    // Has a side effect: a difference is reported once, because `last` moves along. With last = 3,
    // a projection of 4 returns true, and asking again returns false; the graph therefore
    // remembers an early answer in the edge's changedAhead. The source must hold a value, so
    // callers test its error first.
    bool changed(NodeBase& source) override {
        R now = (*projection)(*static_cast<ValueNode<T>&>(source).value);
        if (ValueEquality<R>::equal(now, last)) {
            return false;
        }
        last = std::move(now);
        return true;
    }
    std::shared_ptr<const std::function<R(const T&)>> projection;
    R last;
};

// A listener on values of type V: the provider's own values, or a projection of them.
template <class V>
struct TypedSub : SubBase {
    // The call of a listen with fireImmediately: what `source` holds now, with no previous value.
    void fire(const NodeBase& source) {
        if (source.error) {
            notifyError(source.error);
            return;
        }
        // A copy, because the callback may assign to the provider, and the nested delivery would
        // replace `last` while the callback still uses its argument. seed() must have filled
        // `last` before this.
        const V value = *last;
        callback(std::nullopt, value);
    }

    std::function<void(const std::optional<V>&, const V&)> callback;
    // Survives errors, so the value after an error is handed on with the last good one as its
    // previous value. Empty until a first value has been seen.
    std::optional<V> last;
    bool afterError = false;  // the last thing seen was an error: the next value is a change

  protected:
    // Whether `source` holds a version this listener has not seen yet and it is a value; an
    // error is handed on here.
    bool unseenValue(const NodeBase& source) {
        // A listener can be reached twice for one version. If listener A assigns while version 5
        // is being delivered, the nested flush gives version 6 to A and B; when the outer loop
        // then reaches B, it stops here.
        if (seenVersion == source.version) {
            return false;
        }
        // Moved before anyone is called, so a handler that throws or assigns again does not get
        // the same version a second time.
        seenVersion = source.version;
        if (source.error) {
            afterError = true;
            notifyError(source.error);
            return false;
        }
        return true;
    }
    void hand(V next) {
        afterError = false;
        std::optional<V> prev = std::move(last);
        // Updated before the callback, so a nested assignment sees the right previous value. With
        // last = 2 and next = 5 the callback gets (2, 5); if it assigns 7, the inner call gets (5,
        // 7).
        last = next;
        callback(prev, next);
    }
};

template <class T>
struct ValueSub final : TypedSub<T> {
    // Starting from the current version means that the first delivery is the next change, not the
    // value already held.
    void seed(const ValueNode<T>& source) {
        this->seenVersion = source.version;
        if (!source.error) {
            this->last = *source.value;
        }
    }
    void deliver(NodeBase& source) override {
        if (this->unseenValue(source)) {
            this->hand(*static_cast<ValueNode<T>&>(source).value);
        }
    }
};

template <class T, class R>
struct SelectSub final : TypedSub<R> {
    // Needs `projection` to be set. If the projection throws, the error leaves listen() before the
    // subscription is made.
    void seed(const ValueNode<T>& source) {
        this->seenVersion = source.version;
        if (!source.error) {
            this->last.emplace((*projection)(*source.value));
        }
    }
    void deliver(NodeBase& source) override {
        if (!this->unseenValue(source)) {
            return;
        }
        // If the projection throws here, the version already counts as seen and `last` keeps its
        // old value; the error goes to whoever flushes the queue.
        R next = (*projection)(*static_cast<ValueNode<T>&>(source).value);
        // After an error the next value is a change, whatever its projection.
        if (this->last && !this->afterError && ValueEquality<R>::equal(*this->last, next)) {
            return;
        }
        this->hand(std::move(next));
    }

    std::shared_ptr<const std::function<R(const T&)>> projection;
};

struct Access {
    template <class T>
    static ValueNode<T>& node(Graph& graph, const ProviderBase<T>& provider) {
        // obtain() creates a missing node but does not compute it, so callers run ensureFresh()
        // before using the value. The cast relies on the definition or override having made a node
        // for this T.
        return static_cast<ValueNode<T>&>(graph.obtain(provider.def_, provider.key_));
    }
    template <class T>
    static const ProviderDef* def(const ProviderBase<T>& p) {
        return p.def_.get();
    }
    template <class T>
    static const KeyBase* key(const ProviderBase<T>& p) {
        return p.key_.get();
    }
    static Ref ref(Graph& graph, NodeBase& owner) { return Ref(graph, owner); }

    template <class T>
    static T readValue(Graph& graph, const ProviderBase<T>& provider) {
        auto& n = node(graph, provider);
        graph.ensureFresh(n);
        // Marks an auto-dispose provider that nobody watches for clean-up, so a single read does
        // not keep it alive. Done before get(), which may rethrow a stored error.
        graph.noteRead(n);
        return n.get();
    }
    template <class T, class R>
    static R readSelected(Graph& graph, const Selection<T, R>& selection) {
        // The projection works on a copy, which stays valid even if it changes the provider.
        T value = readValue(graph, selection.source());
        return (*selection.projection())(value);
    }
    template <class N>
    static N& readNotifier(Graph& graph, const NotifierAccess<N>& access) {
        auto& n = static_cast<NotifierNode<N>&>(node(graph, access.provider()));
        graph.ensureFresh(n);
        graph.noteRead(n);
        return n.notifier();
    }
    // The provider's node, brought up to date for a watch by `owner`. On a cycle the watch is
    // still recorded, so that breaking the cycle recomputes the owner too.
    template <class T>
    static ValueNode<T>& freshForWatch(Graph& graph, NodeBase& owner,
                                       const ProviderBase<T>& provider) {
        auto& n = node(graph, provider);
        // Checked before the source is brought up to date, so a misplaced watch fails without
        // running its compute.
        graph.checkCanWatch(owner, n);
        try {
            graph.ensureFresh(n);
        } catch (...) {
            graph.recordWatch(owner, n, nullptr);
            throw;
        }
        return n;
    }
    // Subscribes `sub` to the provider, starting from what it holds now; calls it at once when
    // asked (unsubscribing again if that call throws).
    template <class T, class Sub>
    static std::shared_ptr<Sub> listen(Graph& graph, const ProviderBase<T>& provider,
                                       std::shared_ptr<Sub> sub, bool fireImmediately) {
        auto& n = node(graph, provider);
        graph.ensureFresh(n);
        sub->seed(n);
        // After seed(), so a failing projection leaves nothing subscribed, and before fire(), so
        // an assignment made in that first callback already reaches this listener.
        graph.subscribe(n, sub);
        if (fireImmediately) {
            try {
                sub->fire(n);
            } catch (...) {
                graph.unsubscribe(sub);
                throw;
            }
        }
        return sub;
    }
};

template <class T>
void DerivedNode<T>::evaluate() {
    // Nothing thrown by the compute escapes: the graph marks the node clean either way, and the
    // error stays its result until a dependency changes. Watches recorded before the throw are
    // kept, so such a change leads to a new try.
    try {
        Ref ref = Access::ref(*this->graph, *this);
        this->store(compute_(ref), &ValueEquality<T>::equal);
    } catch (...) {
        this->fail(std::current_exception());
    }
}

template <class N>
void NotifierNode<N>::evaluate() {
    try {
        // Made once and kept over rebuilds, so its other members survive when a watched provider
        // changes and build() runs again. If the factory throws, the pointer stays empty and the
        // next evaluation tries again.
        if (!notifier_) {
            notifier_ = factory_();
            Notifier<T>& base = *notifier_;
            // Attached after construction, so the notifier's constructor has neither its state nor
            // its Ref yet.
            base.node_ = this;
            base.ref_.emplace(Access::ref(*this->graph, *this));
        }
        // Through the base: subclasses usually keep build() protected.
        Notifier<T>& base = *notifier_;
        if (initial_) {
            this->store(*initial_, &ChangePolicy<T>::same);
        } else {
            this->store(base.build(*base.ref_), &ChangePolicy<T>::same);
        }
    } catch (...) {
        this->fail(std::current_exception());
    }
}

// Notifier<T>::state().
template <class T>
const T& notifierState(ValueNode<T>* node) {
    // Covers three moments: inside the notifier's constructor (no node yet), during a build or
    // rebuild (tracking), and before any evaluation (neither value nor error).
    if (node == nullptr || node->tracking || !(node->value || node->error)) {
        throw ReactiveError(ErrorKind::NotifierNotReady,
                            "notifier state used before its build finished");
    }
    // If something that build() watched has changed, the rebuild happens now, so the caller does
    // not see the outdated state.
    node->graph->ensureFresh(*node);
    return node->get();
}

// Notifier<T>::setState(): stores `next` when it is a change, runs `onUpdate`, then propagates.
template <class T, class OnUpdate>
void assignNotifier(ValueNode<T>* node, T next, OnUpdate onUpdate) {
    if (node == nullptr || node->tracking) {
        throw ReactiveError(ErrorKind::NotifierNotReady,
                            "notifier assigned before its build finished");
    }
    Graph& graph = *node->graph;
    graph.checkMayChange(*node);
    // A pending rebuild has to run before the assignment; left for later, it would overwrite the
    // assigned value. It also makes the comparison below use the current state.
    graph.ensureFresh(*node);
    // An unchanged value ends here, with no handler call and no notification. Over an error, any
    // value counts as a change.
    if (!node->error && node->value && ChangePolicy<T>::same(*node->value, next)) {
        return;
    }
    node->value.emplace(std::move(next));
    node->error = nullptr;
    ++node->version;
    std::exception_ptr handlerError;
    try {
        // A copy: the handler may assign again, which replaces the stored value.
        const T current = *node->value;
        onUpdate(current);
    } catch (...) {
        // Held back, since the value is already stored and dependants must still hear of it.
        handlerError = std::current_exception();
    }
    // If the handler assigned again, the nested call has already delivered. Going from 1 to 2 with
    // a handler that sets 3, listeners get (1, 3) there, and this call finds that version already
    // seen.
    std::exception_ptr listenerError = graph.propagateFrom(*node);
    // When both failed, the caller gets the handler's error.
    if (handlerError) {
        std::rethrow_exception(handlerError);
    }
    if (listenerError) {
        std::rethrow_exception(listenerError);
    }
}

}  // namespace detail

template <class T>
T Ref::watch(const ProviderBase<T>& provider) {
    auto& n = detail::Access::freshForWatch(*graph_, *owner_, provider);
    // Recorded before get(), which may throw: an owner that fails on its source's error still
    // needs the edge to run again when the source recovers.
    graph_->recordWatch(*owner_, n, nullptr);
    return n.get();
}

template <class T, class R>
R Ref::watch(const Selection<T, R>& selection) {
    auto& n = detail::Access::freshForWatch(*graph_, *owner_, selection.source());
    // With an error there is no projected value to compare against, so the edge carries no filter
    // and any new version reruns the owner.
    if (n.error) {
        graph_->recordWatch(*owner_, n, nullptr);
        std::rethrow_exception(n.error);
    }
    std::optional<R> selected;
    try {
        selected.emplace((*selection.projection())(*n.value));
    } catch (...) {
        // Without a projection to compare, any change of the source runs the compute again.
        graph_->recordWatch(*owner_, n, nullptr);
        throw;
    }
    // The filter starts from the very value this compute receives. If the projection gave 3 and
    // the source changes but still gives 3, the owner is not run again.
    graph_->recordWatch(
        *owner_, n,
        std::make_unique<detail::SelectFilter<T, R>>(selection.projection(), *selected));
    return std::move(*selected);
}

template <class T>
T Ref::read(const ProviderBase<T>& provider) {
    // Leaves no edge, so later changes do not rerun the owner, and it may be used outside a
    // compute.
    return detail::Access::readValue(*graph_, provider);
}

template <class T, class R>
R Ref::read(const Selection<T, R>& selection) {
    return detail::Access::readSelected(*graph_, selection);
}

template <class N>
N& Ref::read(const NotifierAccess<N>& access) {
    return detail::Access::readNotifier(*graph_, access);
}

}  // namespace vostrel::reactive
