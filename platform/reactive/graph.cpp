#include "platform/reactive/detail/graph.h"

#include <algorithm>
#include <cstdio>

#include "platform/reactive/error.h"

namespace vostrel::reactive::detail {

namespace {

std::size_t nodeHash(const ProviderDef* def, const KeyBase* key) {
    std::size_t h = std::hash<const void*>{}(def);
    if (key != nullptr) {
        h ^= key->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

Graph::NodeKey keyOf(const NodeBase& node) {
    return Graph::NodeKey{node.def.get(), node.key.get(), nodeHash(node.def.get(), node.key.get())};
}

// Restores the tracking bookkeeping even if something unexpected escapes a compute.
class TrackingScope {
  public:
    TrackingScope(NodeBase& node, std::vector<NodeBase*>& stack, int* depth)
        : node_(node), stack_(stack), depth_(depth) {
        node_.tracking = true;
        node_.pendingDeps.clear();
        stack_.push_back(&node_);
        if (depth_ != nullptr) {
            ++*depth_;
        }
    }
    ~TrackingScope() {
        if (depth_ != nullptr) {
            --*depth_;
        }
        stack_.pop_back();
        node_.tracking = false;
    }
    TrackingScope(const TrackingScope&) = delete;
    TrackingScope& operator=(const TrackingScope&) = delete;

  private:
    NodeBase& node_;
    std::vector<NodeBase*>& stack_;
    int* depth_;
};

}  // namespace

void printUncaught(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[reactive] uncaught error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[reactive] uncaught error of unknown type\n");
    }
}

std::string NodeBase::describe() const {
    if (!def) {
        return "watcher";
    }
    if (!key) {
        return def->name;
    }
    return def->name + "(" + key->describe() + ")";
}

bool Graph::NodeKeyEq::operator()(const NodeKey& a, const NodeKey& b) const {
    if (a.def != b.def) {
        return false;
    }
    if (a.key == b.key) {
        return true;
    }
    if (a.key == nullptr || b.key == nullptr) {
        return false;
    }
    return a.key->equals(*b.key);
}

Graph::Graph(std::function<void(std::function<void()>)> scheduleDisposal,
             std::function<void(std::exception_ptr)> onUncaughtError)
    : scheduleDisposal_(std::move(scheduleDisposal)),
      onUncaughtError_(std::move(onUncaughtError)) {}

Graph::~Graph() {
    shuttingDown_ = true;
    for (auto& [raw, watcher] : watchers_) {
        watcher->closed = true;
    }
    // Clean-ups run while every node still exists, dependants before what they depend on, so
    // they and the notifier destructors find their inputs (and never build them afresh). A
    // clean-up may still bring up a provider nobody had used: rounds go on until none does.
    const auto deeperFirst = [](const NodeBase* a, const NodeBase* b) {
        return a->height > b->height;
    };
    for (;;) {
        std::vector<NodeBase*> open;
        for (auto& [key, node] : nodes_) {
            if (!node->closed) {
                open.push_back(node.get());
            }
        }
        if (open.empty()) {
            break;
        }
        std::stable_sort(open.begin(), open.end(), deeperFirst);
        for (NodeBase* node : open) {
            node->closed = true;
            for (auto& sub : node->subs) {
                sub->active = false;
            }
            runDisposers(*node);
        }
    }
    // The nodes go in the same order, each taken out of the table as it goes, so a notifier's
    // destructor still finds what it depends on.
    std::vector<NodeBase*> order;
    order.reserve(nodes_.size());
    for (auto& [key, node] : nodes_) {
        order.push_back(node.get());
    }
    std::stable_sort(order.begin(), order.end(), deeperFirst);
    for (NodeBase* node : order) {
        if (auto it = nodes_.find(keyOf(*node)); it != nodes_.end()) {
            std::unique_ptr<NodeBase> owned = std::move(it->second);
            nodes_.erase(it);
        }
    }
    nodes_.clear();
    watchers_.clear();
}

void Graph::addOverride(std::shared_ptr<const ProviderDef> def, std::shared_ptr<const KeyBase> key,
                        NodeFactory make) {
    OverrideEntry entry{std::move(def), std::move(key), std::move(make)};
    NodeKey k{entry.def.get(), entry.key.get(), nodeHash(entry.def.get(), entry.key.get())};
    overrides_.erase(k);
    NodeKey stored{entry.def.get(), entry.key.get(), k.hash};
    overrides_.emplace(stored, std::move(entry));
}

NodeBase& Graph::obtain(const std::shared_ptr<const ProviderDef>& def,
                        const std::shared_ptr<const KeyBase>& key) {
    NodeKey probe{def.get(), key.get(), nodeHash(def.get(), key.get())};
    if (auto it = nodes_.find(probe); it != nodes_.end()) {
        return *it->second;
    }
    std::unique_ptr<NodeBase> node;
    if (!overrides_.empty()) {
        if (auto it = overrides_.find(probe); it != overrides_.end()) {
            node = it->second.make();
        }
    }
    if (!node) {
        node = def->create(key);
    }
    node->graph = this;
    node->def = def;
    node->key = key;
    NodeBase& result = *node;
    NodeKey stored{node->def.get(), node->key.get(), probe.hash};
    nodes_.emplace(stored, std::move(node));
    return result;
}

NodeBase* Graph::find(const ProviderDef* def, const KeyBase* key) const {
    NodeKey probe{def, key, nodeHash(def, key)};
    auto it = nodes_.find(probe);
    return it == nodes_.end() ? nullptr : it->second.get();
}

void Graph::ensureFresh(NodeBase& node) {
    if (node.state == NodeBase::State::Clean || node.isWatcher) {
        return;
    }
    if (node.tracking || node.updating) {
        throwCycle(node);
    }
    if (node.state == NodeBase::State::Check && !depsChanged(node)) {
        node.state = NodeBase::State::Clean;
        return;
    }
    recompute(node);
}

bool Graph::depsChanged(NodeBase& node) {
    node.updating = true;
    struct Reset {
        NodeBase& n;
        ~Reset() { n.updating = false; }
    } reset{node};
    // In watch order: a dependency that only mattered because of an earlier one (a branch the
    // compute took) is not brought up to date once an earlier one is known to have changed.
    for (Edge& edge : node.deps) {
        NodeBase& source = *edge.source;
        try {
            ensureFresh(source);
        } catch (...) {
            // Only a cycle throws here; the compute meets it again and stores it.
            return true;
        }
        if (source.version == edge.seenVersion) {
            continue;
        }
        if (edge.changedAhead) {
            edge.changedAhead = false;
            return true;
        }
        if (edge.filter && !source.error) {
            bool changed = true;
            try {
                changed = edge.filter->changed(source);
            } catch (...) {
                // The compute will run the projection again and keep its error.
            }
            if (!changed) {
                edge.seenVersion = source.version;
                continue;
            }
        }
        return true;
    }
    return false;
}

void Graph::recompute(NodeBase& node) {
    // What the last compute set up is torn down before the next one sets it up again.
    if (!node.disposers.empty()) {
        runDisposers(node);
    }
    {
        TrackingScope scope(node, stack_, &computeDepth_);
        node.evaluate();
    }
    reconcile(node);
    node.state = NodeBase::State::Clean;
}

void Graph::reconcile(NodeBase& node) {
    std::vector<Edge> old = std::move(node.deps);
    node.deps = std::move(node.pendingDeps);
    bool same = old.size() == node.deps.size();
    for (std::size_t i = 0; same && i < old.size(); ++i) {
        same = old[i].source == node.deps[i].source;
    }
    if (!same) {
        // Link first, so a dependency that stays is never seen without watchers.
        for (Edge& edge : node.deps) {
            link(*edge.source, node);
        }
        for (Edge& edge : old) {
            unlink(*edge.source, node);
        }
    }
    int height = 0;
    for (const Edge& edge : node.deps) {
        height = std::max(height, edge.source->height + 1);
    }
    const bool deeper = height > node.height;
    node.height = height;
    if (deeper) {
        raiseObservers(node);
    }
    old.clear();
    node.pendingDeps = std::move(old);
}

void Graph::raiseObservers(NodeBase& node) {
    // Dependants that did not recompute (the value stayed equal) keep their height; they must
    // still sort after this node. In a graph without cycles no height reaches the node count,
    // so that bound only stops the walk around a cycle.
    const int bound = static_cast<int>(nodes_.size() + watchers_.size());
    std::vector<NodeBase*> todo{&node};
    while (!todo.empty()) {
        NodeBase* current = todo.back();
        todo.pop_back();
        if (current->height >= bound) {
            continue;
        }
        for (NodeBase* observer : current->observers) {
            if (observer->height <= current->height) {
                observer->height = current->height + 1;
                todo.push_back(observer);
            }
        }
    }
}

void Graph::link(NodeBase& source, NodeBase& observer) {
    source.observers.push_back(&observer);
}

void Graph::unlink(NodeBase& source, NodeBase& observer) {
    auto it = std::find(source.observers.begin(), source.observers.end(), &observer);
    if (it == source.observers.end()) {
        return;
    }
    *it = source.observers.back();
    source.observers.pop_back();
    if (source.unwatched()) {
        markCandidate(source);
    }
}

void Graph::markCandidate(NodeBase& node) {
    if (shuttingDown_ || node.candidate || !node.def ||
        node.def->lifetime != Lifetime::AutoDispose) {
        return;
    }
    node.candidate = true;
    candidates_.push_back(&node);
    if (scheduleDisposal_ && !disposalScheduled_) {
        disposalScheduled_ = true;
        std::weak_ptr<Graph> weak = weak_from_this();
        scheduleDisposal_([weak] {
            if (auto graph = weak.lock()) {
                graph->disposalScheduled_ = false;
                graph->disposeUnused();
            }
        });
    }
}

void Graph::checkCanWatch(const NodeBase& owner, const NodeBase& source) const {
    if (!owner.tracking) {
        throw ReactiveError(ErrorKind::WatchOutsideCompute, "watch of " + source.describe() +
                                                                " outside a compute of " +
                                                                owner.describe() + "; use read");
    }
}

void Graph::recordWatch(NodeBase& owner, NodeBase& source, std::unique_ptr<EdgeFilter> filter) {
    checkCanWatch(owner, source);
    owner.pendingDeps.push_back(Edge{&source, source.version, std::move(filter)});
}

void Graph::noteRead(NodeBase& node) {
    if (node.unwatched()) {
        markCandidate(node);
    }
}

void Graph::checkMayChange(const NodeBase& node) const {
    if (computeDepth_ == 0) {
        return;
    }
    std::string computing = "a provider";
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (!(*it)->isWatcher) {
            computing = (*it)->describe();
            break;
        }
    }
    throw ReactiveError(ErrorKind::ChangeWhileComputing,
                        "cannot change " + node.describe() + " while " + computing + " computes");
}

std::exception_ptr Graph::propagateFrom(NodeBase& node) {
    if (!node.subs.empty()) {
        enqueue(node);
    }
    markObservers(node);
    return flush();
}

void Graph::markObservers(NodeBase& source) {
    // A Clean node has only Clean dependencies, so marking can stop at anything not Clean: its
    // dependants were marked when it stopped being Clean.
    markStack_.clear();
    // The assigned value is fresh, so a dependant that watches it only through projections is
    // asked now: when none of them changed, neither it nor anything downstream of it is visited
    // (a toggle then costs nothing to the thousands of rows that watch another field).
    for (std::size_t i = 0; i < source.observers.size(); ++i) {
        NodeBase* observer = source.observers[i];
        if (observer->state != NodeBase::State::Clean || !projectionsChanged(*observer, source)) {
            continue;
        }
        observer->state = NodeBase::State::Check;
        if (observer->isWatcher || !observer->subs.empty()) {
            enqueue(*observer);
        }
        markStack_.push_back(observer);
    }
    while (!markStack_.empty()) {
        NodeBase* node = markStack_.back();
        markStack_.pop_back();
        for (NodeBase* observer : node->observers) {
            if (observer->state != NodeBase::State::Clean) {
                continue;
            }
            observer->state = NodeBase::State::Check;
            if (observer->isWatcher || !observer->subs.empty()) {
                enqueue(*observer);
            }
            markStack_.push_back(observer);
        }
    }
}

bool Graph::projectionsChanged(NodeBase& observer, NodeBase& source) {
    if (source.error) {
        return true;
    }
    for (const Edge& edge : observer.deps) {
        if (edge.source == &source && edge.seenVersion != source.version && !edge.filter) {
            return true;
        }
    }
    bool changed = false;
    for (Edge& edge : observer.deps) {
        if (edge.source != &source || edge.seenVersion == source.version) {
            continue;
        }
        bool differs = true;
        try {
            differs = edge.filter->changed(source);
        } catch (...) {
            // The compute runs the projection again and keeps its error.
        }
        if (differs) {
            edge.changedAhead = true;
            changed = true;
        } else {
            edge.seenVersion = source.version;
        }
    }
    return changed;
}

void Graph::enqueue(NodeBase& node) {
    if (node.queued) {
        return;
    }
    node.queued = true;
    queue_.push_back(QueueEntry{node.height, nextSeq_++, &node});
    std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
}

std::exception_ptr Graph::flush() {
    std::exception_ptr first;
    ++flushDepth_;
    // Re-entrant: an assignment made by a listener flushes the same queue, so when any
    // assignment returns, everything queued so far has been delivered.
    while (!queue_.empty()) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
        const QueueEntry entry = queue_.back();
        queue_.pop_back();
        NodeBase& node = *entry.node;
        node.queued = false;
        if (node.closed) {
            continue;
        }
        try {
            runEffect(node, entry.height);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    --flushDepth_;
    if (flushDepth_ == 0) {
        collectClosedWatchers();
    }
    return first;
}

void Graph::runEffect(NodeBase& node, int queuedHeight) {
    if (node.isWatcher) {
        if (node.running) {
            // runWatcher looks at its dependencies once the body is done.
            return;
        }
        if (node.state != NodeBase::State::Check) {
            return;
        }
        if (!depsChanged(node)) {
            node.state = NodeBase::State::Clean;
            return;
        }
        node.state = NodeBase::State::Invalidated;
        if (node.onInvalidated) {
            node.onInvalidated();
        }
        return;
    }
    ensureFresh(node);
    if (node.height > queuedHeight) {
        // It moved onto a deeper chain in this change: its listeners wait for the ones upstream
        // of its new place.
        enqueue(node);
        return;
    }
    if (node.subs.empty()) {
        return;
    }
    if (node.subs.size() == 1) {
        std::shared_ptr<SubBase> sub = node.subs.front();
        if (sub->active) {
            sub->deliver(node);
        }
        return;
    }
    // A snapshot: listeners may close or add subscriptions while being called.
    std::vector<std::shared_ptr<SubBase>> snapshot = node.subs;
    std::exception_ptr first;
    for (auto& sub : snapshot) {
        if (!sub->active) {
            continue;
        }
        try {
            sub->deliver(node);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void Graph::subscribe(NodeBase& node, std::shared_ptr<SubBase> sub) {
    sub->node = &node;
    node.subs.push_back(std::move(sub));
}

void Graph::unsubscribe(const std::shared_ptr<SubBase>& sub) {
    if (!sub->active) {
        return;
    }
    sub->active = false;
    NodeBase* node = sub->node;
    if (node == nullptr) {
        return;
    }
    auto it = std::find(node->subs.begin(), node->subs.end(), sub);
    if (it != node->subs.end()) {
        node->subs.erase(it);
    }
    if (node->unwatched()) {
        markCandidate(*node);
    }
}

NodeBase& Graph::createWatcher(std::function<void()> onInvalidated) {
    auto node = std::make_unique<NodeBase>();
    node->graph = this;
    node->isWatcher = true;
    node->onInvalidated = std::move(onInvalidated);
    NodeBase& result = *node;
    watchers_.emplace(node.get(), std::move(node));
    return result;
}

void Graph::runWatcher(NodeBase& watcher, const std::function<void()>& body) {
    if (watcher.closed) {
        return;
    }
    if (watcher.running) {
        throw ReactiveError(ErrorKind::Cycle, "a watcher ran again inside its own run");
    }
    runDisposers(watcher);
    watcher.running = true;
    std::exception_ptr error;
    {
        TrackingScope scope(watcher, stack_, nullptr);
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
    }
    watcher.running = false;
    if (watcher.closed) {
        watcher.pendingDeps.clear();
        if (flushDepth_ == 0) {
            collectClosedWatchers();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return;
    }
    reconcile(watcher);
    // The body may itself have changed something it watched (a widget signal handler writing
    // state) after watching it; this run did not see that, so the owner must run again.
    bool stale = false;
    for (const Edge& edge : watcher.deps) {
        if (edge.source->state != NodeBase::State::Clean ||
            edge.source->version != edge.seenVersion) {
            stale = true;
            break;
        }
    }
    if (stale) {
        watcher.state = NodeBase::State::Invalidated;
        if (watcher.onInvalidated) {
            watcher.onInvalidated();
        }
    } else {
        watcher.state = NodeBase::State::Clean;
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void Graph::runDisposers(NodeBase& node) {
    // Newest first, as they were registered on top of each other. Taken out first: a clean-up
    // may register again or reach this node.
    std::vector<std::function<void()>> disposers = std::move(node.disposers);
    node.disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            reportError(std::current_exception());
        }
    }
}

void Graph::releaseDependencies(NodeBase& node) {
    runDisposers(node);
    std::vector<Edge> deps = std::move(node.deps);
    node.deps.clear();
    for (Edge& edge : deps) {
        unlink(*edge.source, node);
    }
}

void Graph::closeWatcher(NodeBase& watcher) {
    if (watcher.closed) {
        return;
    }
    watcher.closed = true;
    watcher.onInvalidated = nullptr;
    releaseDependencies(watcher);
    closedWatchers_.push_back(&watcher);
    if (flushDepth_ == 0 && !watcher.running) {
        collectClosedWatchers();
    }
}

void Graph::collectClosedWatchers() {
    std::vector<NodeBase*> keep;
    for (NodeBase* watcher : closedWatchers_) {
        if (watcher->running || watcher->queued) {
            keep.push_back(watcher);
        } else {
            watchers_.erase(watcher);
        }
    }
    closedWatchers_ = std::move(keep);
}

void Graph::disposeUnused() {
    if (computeDepth_ > 0 || flushDepth_ > 0 || !stack_.empty()) {
        // Never in the middle of a compute or a notification: whoever is running there may hold
        // a reference into a node. Try again later.
        if (scheduleDisposal_ && !disposalScheduled_ && !candidates_.empty()) {
            disposalScheduled_ = true;
            std::weak_ptr<Graph> weak = weak_from_this();
            scheduleDisposal_([weak] {
                if (auto graph = weak.lock()) {
                    graph->disposalScheduled_ = false;
                    graph->disposeUnused();
                }
            });
        }
        return;
    }
    while (!candidates_.empty()) {
        NodeBase* node = candidates_.back();
        candidates_.pop_back();
        node->candidate = false;
        if (node->unwatched()) {
            dispose(*node);
        }
    }
}

void Graph::dispose(NodeBase& node) {
    node.closed = true;
    releaseDependencies(node);
    auto it = nodes_.find(keyOf(node));
    if (it != nodes_.end()) {
        std::unique_ptr<NodeBase> owned = std::move(it->second);
        nodes_.erase(it);
    }
}

void Graph::reportError(std::exception_ptr error) const {
    if (onUncaughtError_) {
        onUncaughtError_(error);
    } else {
        printUncaught(error);
    }
}

void Graph::throwCycle(const NodeBase& node) const {
    std::string path;
    auto start = std::find(stack_.begin(), stack_.end(), &node);
    if (start == stack_.end()) {
        start = stack_.begin();
    }
    for (auto it = start; it != stack_.end(); ++it) {
        path += (*it)->describe() + " -> ";
    }
    path += node.describe();
    throw ReactiveError(ErrorKind::Cycle, "provider cycle: " + path);
}

void SubBase::notifyError(const std::exception_ptr& e) const {
    if (onError) {
        onError(e);
    } else if (node != nullptr && node->graph != nullptr) {
        node->graph->reportError(e);
    }
}

}  // namespace vostrel::reactive::detail
