// The container and what it hands out (Ref, Subscription, Watcher) over the untyped engine
// (detail/graph.h).

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/reactive/reactive.h"

namespace vostrel::reactive {

void Ref::onDispose(std::function<void()> fn) {
    // Stored on the node, not in this Ref, so the clean-up outlives the Ref and waits for the
    // node's next runDisposers.
    owner_->disposers.push_back(std::move(fn));
}

void Subscription::close() {
    if (!sub_) {
        return;
    }
    // Taken out of the member first, so a repeated or nested close() finds nothing to do, while
    // the local pointer keeps the listener alive through the call.
    std::shared_ptr<detail::SubBase> sub = std::move(sub_);
    sub_.reset();
    if (auto graph = graph_.lock()) {
        graph->unsubscribe(sub);
    } else {
        // With the graph gone there is no list to leave; marking the listener inactive is all that
        // remains.
        sub->active = false;
    }
    graph_.reset();
}

void Watcher::run(const std::function<void(Ref&)>& body) {
    if (node_ == nullptr) {
        return;
    }
    if (auto graph = graph_.lock()) {
        // Bound before the body runs, since the body may call close(), which clears node_.
        detail::NodeBase& node = *node_;
        graph->runWatcher(node, [&graph, &node, &body] {
            Ref ref = detail::Access::ref(*graph, node);
            body(ref);
        });
    }
}

bool Watcher::invalidated() const {
    // The graph owns the node, so node_ may be followed only while the graph exists.
    if (node_ == nullptr || graph_.expired()) {
        return false;
    }
    return node_->state == detail::NodeBase::State::Invalidated;
}

void Watcher::close() {
    // Cleared before the graph is told, which makes a second close() a no-op.
    detail::NodeBase* node = std::exchange(node_, nullptr);
    if (node == nullptr) {
        return;
    }
    if (auto graph = graph_.lock()) {
        graph->closeWatcher(*node);
    }
    graph_.reset();
}

void Watcher::reportError(std::exception_ptr error) const {
    if (auto graph = graph_.lock()) {
        graph->reportError(std::move(error));
    } else {
        // Without a graph there is no handler to ask, so the error goes to standard error and is
        // not lost.
        detail::printUncaught(error);
    }
}

Container::Container(ContainerOptions options) : Container({}, std::move(options)) {}

Container::Container(std::vector<Override> overrides, ContainerOptions options)
    : graph_(std::make_shared<detail::Graph>(std::move(options.scheduleDisposal),
                                             std::move(options.onUncaughtError))) {
    for (Override& o : overrides) {
        // Overrides are in place before the constructor returns, so no node can have been created
        // from a definition they replace.
        graph_->addOverride(std::move(o.def_), std::move(o.key_), std::move(o.make_));
    }
}

Container::~Container() = default;

Watcher Container::watcher(std::function<void()> onInvalidated) {
    detail::NodeBase& node = graph_->createWatcher(std::move(onInvalidated));
    return Watcher(graph_, &node);
}

void Container::disposeUnused() {
    graph_->disposeUnused();
}

void Container::reportError(std::exception_ptr error) const {
    graph_->reportError(std::move(error));
}

}  // namespace vostrel::reactive
