/*
 * Adapts the window service to the WindowControls interface: integer geometry becomes
 * floating-point values, a missing answer is passed on as nullopt, and separate event callbacks
 * become calls of one listener that is told which event it was.
 */
#include "app/manager/gtk/window_controls.h"

#include <utility>

namespace vostrel {

std::optional<WindowControls::Point> GtkWindowControls::position() {
    const auto area = service_.position();
    if (!area) {
        return std::nullopt;
    }
    return Point{static_cast<double>(area->x), static_cast<double>(area->y)};
}

std::optional<WindowControls::Size> GtkWindowControls::size() {
    const auto area = service_.size();
    if (!area) {
        return std::nullopt;
    }
    return Size{static_cast<double>(area->width), static_cast<double>(area->height)};
}

std::optional<bool> GtkWindowControls::isMaximized() {
    // The size query doubles as the test for a live window, so a caller can tell a gone window
    // from one that is not maximised.
    if (!service_.size()) {
        return std::nullopt;  // the window is gone
    }
    return service_.isMaximized();
}

void GtkWindowControls::listen(std::function<void(WindowEvent)> listener) {
    // Each callback owns a copy of the listener; an empty one makes them do nothing.
    auto forward = [listener](WindowEvent event) {
        return [listener, event] {
            if (listener) {
                listener(event);
            }
        };
    };
    plugins::WindowService::Events events;
    events.moved = forward(WindowEvent::moved);
    events.resized = forward(WindowEvent::resized);
    events.minimized = forward(WindowEvent::minimized);
    events.restored = forward(WindowEvent::restored);
    events.focused = forward(WindowEvent::focused);
    service_.setEventListener(std::move(events));
}

}  // namespace vostrel
