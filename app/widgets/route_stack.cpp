/*
 * Keeps pushed routes in a vector in push order and moves each from entering to shown to leaving.
 * Popping only marks an entry; it stays in the vector until left() erases it, while top() and
 * liveCount() already pass over it. A popped id therefore needs a later left(), or it keeps
 * counting in size().
 */
#include "app/widgets/route_stack.h"

#include <algorithm>

namespace vostrel::widgets {

RouteId RouteStack::push() {
    // Ids count upwards and are not reused, so a late entered() or left() for an erased route
    // cannot hit a newer one.
    const RouteId id = nextId_++;
    routes_.push_back({id, RoutePhase::entering});
    return id;
}

void RouteStack::entered(RouteId id) {
    // A route popped during its entrance is already leaving; the end of that entrance must not
    // bring it back to shown.
    if (Entry* entry = find(id); entry != nullptr && entry->phase == RoutePhase::entering) {
        entry->phase = RoutePhase::shown;
    }
}

bool RouteStack::pop(RouteId id) {
    Entry* entry = find(id);
    if (entry == nullptr || entry->phase == RoutePhase::leaving) {
        return false;
    }
    entry->phase = RoutePhase::leaving;
    return true;
}

std::optional<RouteId> RouteStack::popTop() {
    std::optional<RouteId> id = top();
    if (id) {
        pop(*id);
    }
    return id;
}

std::vector<RouteId> RouteStack::popAll() {
    std::vector<RouteId> popped;
    // With 1 shown, 2 leaving and 3 entering, this returns {3, 1}.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->phase != RoutePhase::leaving) {
            it->phase = RoutePhase::leaving;
            popped.push_back(it->id);
        }
    }
    return popped;
}

void RouteStack::left(RouteId id) {
    std::erase_if(routes_, [id](const Entry& entry) { return entry.id == id; });
}

std::optional<RoutePhase> RouteStack::phase(RouteId id) const {
    const Entry* entry = find(id);
    return entry != nullptr ? std::optional<RoutePhase>(entry->phase) : std::nullopt;
}

std::optional<RouteId> RouteStack::top() const {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->phase != RoutePhase::leaving) {
            return it->id;
        }
    }
    return std::nullopt;
}

std::size_t RouteStack::liveCount() const {
    return static_cast<std::size_t>(
        std::count_if(routes_.begin(), routes_.end(),
                      [](const Entry& e) { return e.phase != RoutePhase::leaving; }));
}

// The pointer goes into the vector, so a later push() or left() may invalidate it.
RouteStack::Entry* RouteStack::find(RouteId id) {
    auto it = std::find_if(routes_.begin(), routes_.end(),
                           [id](const Entry& entry) { return entry.id == id; });
    return it != routes_.end() ? &*it : nullptr;
}

const RouteStack::Entry* RouteStack::find(RouteId id) const {
    return const_cast<RouteStack*>(this)->find(id);
}

}  // namespace vostrel::widgets
