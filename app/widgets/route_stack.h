#pragma once
// The bookkeeping of a navigator's pushed pages, without GTK: which route is on top, which are
// still coming in, which are on their way out. The first page (the home page) is not on the
// stack and cannot be popped. A route that is already leaving cannot be popped again; a route
// popped while it is still coming in turns round. Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vostrel::widgets {

using RouteId = std::uint64_t;

enum class RoutePhase { entering, shown, leaving };

class RouteStack {
  public:
    // A new route on top, entering.
    RouteId push();
    // The route's entrance ended (ignored unless it is still entering).
    void entered(RouteId id);
    // Starts popping `id`: false when it is unknown or already leaving.
    bool pop(RouteId id);
    // Starts popping the top route that is not leaving; nothing when there is none.
    std::optional<RouteId> popTop();
    // Starts popping every route that is not leaving, top first.
    std::vector<RouteId> popAll();
    // The route's exit ended: it goes away.
    void left(RouteId id);

    std::optional<RoutePhase> phase(RouteId id) const;
    // The top route that is not leaving.
    std::optional<RouteId> top() const;
    // Routes not leaving.
    std::size_t liveCount() const;
    std::size_t size() const { return routes_.size(); }

  private:
    struct Entry {
        RouteId id;
        RoutePhase phase;
    };
    Entry* find(RouteId id);
    const Entry* find(RouteId id) const;

    std::vector<Entry> routes_;  // bottom first
    RouteId nextId_ = 1;
};

}  // namespace vostrel::widgets
