#pragma once

// The untyped machinery behind the provider container: nodes, the edges between them, change
// propagation and disposal. Users include platform/reactive/reactive.h; nothing here is meant to
// be called directly.
//
// Threading: a graph belongs to the thread that created its container (the UI thread) and is
// never touched from another one.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vostrel::reactive {

// Whether a provider's state is dropped once nothing watches or listens to it any more.
enum class Lifetime {
    AutoDispose,  // dropped by the next disposal pass after its last watcher or listener left
    KeepAlive,    // kept until the container goes
};

namespace detail {

class Graph;
class NodeBase;

// The arguments of one family member, compared by value.
struct KeyBase {
    virtual ~KeyBase() = default;
    virtual std::size_t hash() const = 0;
    // Only called for two keys of the same family, so the dynamic types agree.
    virtual bool equals(const KeyBase& other) const = 0;
    virtual std::string describe() const = 0;
};

// One provider definition (or one family): its name and how to make a node for it.
struct ProviderDef {
    ProviderDef(std::string providerName, Lifetime providerLifetime)
        : name(std::move(providerName)), lifetime(providerLifetime) {}
    virtual ~ProviderDef() = default;
    virtual std::unique_ptr<NodeBase> create(const std::shared_ptr<const KeyBase>& key) const = 0;

    std::string name;
    Lifetime lifetime;
};

// Decides, for a watch through a projection, whether a new version of the source changes what
// the watcher saw. Remembers the projection it compared against.
struct EdgeFilter {
    virtual ~EdgeFilter() = default;
    // True when the projection of the source's current value differs from the remembered one
    // (which is then replaced). Never called while the source holds an error.
    virtual bool changed(NodeBase& source) = 0;
};

// "owner watched source and saw version seenVersion of it".
struct Edge {
    NodeBase* source = nullptr;
    std::uint64_t seenVersion = 0;
    std::unique_ptr<EdgeFilter> filter;
    // The filter already found the source's newest version changed (when it was assigned).
    bool changedAhead = false;
};

// One listener on one node. Remembers what it last saw so that each callback gets the value it
// saw before as `prev`, also when callbacks re-enter.
struct SubBase {
    virtual ~SubBase() = default;
    // Delivers the node's current value or error if this listener has not seen it yet.
    // Callback exceptions propagate.
    virtual void deliver(NodeBase& node) = 0;
    // Hands an error to onError, or to the graph's uncaught-error handler without one.
    void notifyError(const std::exception_ptr& e) const;

    NodeBase* node = nullptr;
    std::uint64_t seenVersion = 0;
    bool active = true;
    std::function<void(std::exception_ptr)> onError;
};

class NodeBase {
  public:
    enum class State : std::uint8_t {
        Unbuilt,      // never computed
        Clean,        // up to date
        Check,        // something upstream changed; deps must be checked before use
        Invalidated,  // watchers only: a dependency changed; waiting for the owner to run again
    };

    NodeBase() = default;
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;
    virtual ~NodeBase() = default;

    // Runs the compute (or build) and stores its value or error, bumping `version` on a change.
    // Called by the graph inside its tracking scope; never throws.
    virtual void evaluate() {}

    std::string describe() const;
    bool unwatched() const { return observers.empty() && subs.empty(); }

    Graph* graph = nullptr;
    std::shared_ptr<const ProviderDef> def;  // null for watchers
    std::shared_ptr<const KeyBase> key;      // null unless a family member

    std::vector<Edge> deps;            // what the last compute watched, in order
    std::vector<Edge> pendingDeps;     // what the running compute has watched so far
    std::vector<NodeBase*> observers;  // nodes whose deps name this one (with repeats)
    std::vector<std::shared_ptr<SubBase>> subs;
    std::vector<std::function<void()>> disposers;

    std::exception_ptr error;
    std::uint64_t version = 0;  // bumped on every change of value or error
    std::uint64_t queueSeq = 0;
    int height = 0;  // 1 + the highest dep; orders effects
    State state = State::Unbuilt;
    bool tracking = false;   // its compute (or watcher body) is running
    bool updating = false;   // its deps are being checked
    bool queued = false;     // waiting in the effect queue
    bool candidate = false;  // waiting for the disposal pass
    bool closed = false;     // watcher closed / node being disposed
    bool isWatcher = false;
    bool running = false;                 // watchers: body running
    std::function<void()> onInvalidated;  // watchers
};

class Graph : public std::enable_shared_from_this<Graph> {
  public:
    struct NodeKey {
        const ProviderDef* def;
        const KeyBase* key;
        std::size_t hash;
    };
    struct NodeKeyHash {
        std::size_t operator()(const NodeKey& k) const { return k.hash; }
    };
    struct NodeKeyEq {
        bool operator()(const NodeKey& a, const NodeKey& b) const;
    };
    using NodeFactory = std::function<std::unique_ptr<NodeBase>()>;

    Graph(std::function<void(std::function<void()>)> scheduleDisposal,
          std::function<void(std::exception_ptr)> onUncaughtError);
    ~Graph();

    void addOverride(std::shared_ptr<const ProviderDef> def, std::shared_ptr<const KeyBase> key,
                     NodeFactory make);

    // The node of a provider, created (not computed) when absent.
    NodeBase& obtain(const std::shared_ptr<const ProviderDef>& def,
                     const std::shared_ptr<const KeyBase>& key);
    NodeBase* find(const ProviderDef* def, const KeyBase* key) const;

    // Brings a node up to date: computes it if it never was, recomputes it if a dependency
    // changed. Compute errors are stored in the node, not thrown; a cycle throws.
    void ensureFresh(NodeBase& node);

    // Throws unless `owner`'s compute (or build, or watcher body) is running.
    void checkCanWatch(const NodeBase& owner, const NodeBase& source) const;
    // Records, inside the running compute of `owner`, that it watched `source`.
    void recordWatch(NodeBase& owner, NodeBase& source, std::unique_ptr<EdgeFilter> filter);
    // A read outside any watch: an auto-dispose node nobody watches becomes a candidate.
    void noteRead(NodeBase& node);

    // Throws unless a provider may change now (not inside a compute).
    void checkMayChange(const NodeBase& node) const;
    // After `node`'s value changed by assignment: marks its dependants, notifies listeners and
    // watchers. Returns the first exception a callback threw (all callbacks still ran).
    std::exception_ptr propagateFrom(NodeBase& node);

    void subscribe(NodeBase& node, std::shared_ptr<SubBase> sub);
    void unsubscribe(const std::shared_ptr<SubBase>& sub);

    NodeBase& createWatcher(std::function<void()> onInvalidated);
    // Runs `body` as the watcher's tracked run: what it watches through the watcher's Ref
    // replaces what the previous run watched.
    void runWatcher(NodeBase& watcher, const std::function<void()>& body);
    void closeWatcher(NodeBase& watcher);

    // Drops every auto-dispose node that nothing watches or listens to, cascading upstream.
    // Does nothing while a compute or a notification is running.
    void disposeUnused();

    void reportError(std::exception_ptr error) const;
    bool computing() const { return computeDepth_ > 0; }

  private:
    struct QueueEntry {
        int height;
        std::uint64_t seq;
        NodeBase* node;
        bool operator>(const QueueEntry& o) const {
            return height != o.height ? height > o.height : seq > o.seq;
        }
    };

    void recompute(NodeBase& node);
    bool depsChanged(NodeBase& node);
    bool projectionsChanged(NodeBase& observer, NodeBase& source);
    void reconcile(NodeBase& node);
    void raiseObservers(NodeBase& node);
    void link(NodeBase& source, NodeBase& observer);
    void unlink(NodeBase& source, NodeBase& observer);
    void markCandidate(NodeBase& node);
    void markObservers(NodeBase& source);
    void enqueue(NodeBase& node);
    std::exception_ptr flush();
    // Tells the node's listeners (or its watcher's owner) about the change, unless the node was
    // queued below the height it has once up to date: then it goes back in the queue.
    void runEffect(NodeBase& node, int queuedHeight);
    void dispose(NodeBase& node);
    // Runs the clean-ups registered by the node's last compute (or watcher run) and forgets them.
    void runDisposers(NodeBase& node);
    // Runs the node's disposers and unlinks it from everything it watched.
    void releaseDependencies(NodeBase& node);
    void collectClosedWatchers();
    [[noreturn]] void throwCycle(const NodeBase& node) const;

    std::unordered_map<NodeKey, std::unique_ptr<NodeBase>, NodeKeyHash, NodeKeyEq> nodes_;
    struct OverrideEntry {
        std::shared_ptr<const ProviderDef> def;
        std::shared_ptr<const KeyBase> key;
        NodeFactory make;
    };
    std::unordered_map<NodeKey, OverrideEntry, NodeKeyHash, NodeKeyEq> overrides_;
    std::unordered_map<NodeBase*, std::unique_ptr<NodeBase>> watchers_;
    std::vector<NodeBase*> closedWatchers_;

    std::vector<QueueEntry> queue_;  // a min-heap on (height, seq)
    std::uint64_t nextSeq_ = 0;
    std::vector<NodeBase*> candidates_;
    std::vector<NodeBase*> stack_;  // computes and watcher bodies running, outermost first
    std::vector<NodeBase*> markStack_;
    int computeDepth_ = 0;
    int flushDepth_ = 0;
    bool disposalScheduled_ = false;
    bool shuttingDown_ = false;

    std::function<void(std::function<void()>)> scheduleDisposal_;
    std::function<void(std::exception_ptr)> onUncaughtError_;
};

// One line on standard error: the uncaught-error handler of a container that has none.
void printUncaught(const std::exception_ptr& error);

}  // namespace detail
}  // namespace vostrel::reactive
