/*
 * Drives the main window through the window service, with the effects on the process and on
 * rendering supplied as hooks. init() must come first: it takes the lock, then fixes the size,
 * places the window and installs the close handler. Where the service reports that it cannot place
 * the window or keep it above others, the refusal is logged and the work goes on.
 */
#include "app/common/gtk/window.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/window_placement.h"

namespace vostrel {

namespace {

// Converts the monitors' rectangles to the floating-point form that the placement calculation
// takes.
std::vector<DisplayArea> displayAreas() {
    std::vector<DisplayArea> areas;
    for (const auto& monitor : plugins::monitorAreas(gdk_display_get_default())) {
        areas.push_back({static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                         static_cast<double>(monitor.width), static_cast<double>(monitor.height)});
    }
    return areas;
}

}  // namespace

Window::Window(GtkWindow* window, Hooks hooks) : service_(window), hooks_(std::move(hooks)) {}

async::Future<void> Window::init(WindowProps props) {
    return setUp(this, std::move(props));
}

// Runs as a static coroutine over a bare pointer, so the Window must outlive the wait for the
// lock.
async::Future<void> Window::setUp(Window* self, WindowProps props) {
    const bool locked = co_await self->hooks_.acquireLock();
    if (!locked) {
        self->hooks_.exitProcess(0);
        // Leaves the window untouched even if the exit hook returns.
        co_return;
    }
    self->service_.hideTitleBar();
    self->service_.restoreNormalState();
    // The saved width and height do not change this size; they only feed the placement below.
    self->service_.setFixedSize(kWidth, kHeight);

    SavedWindowGeometry saved;
    saved.width = props.width;
    saved.height = props.height;
    saved.top = props.top;
    saved.left = props.left;
    const WindowPlacement placement = initialWindowPlacement(saved, displayAreas());
    // A placement that is neither of the two kinds leaves the window where it is. The casts drop
    // fractions, so a left of 120.7 becomes 120.
    if (const auto* to = std::get_if<MoveWindowTo>(&placement)) {
        if (!self->service_.move(static_cast<int>(to->left), static_cast<int>(to->top))) {
            self->skipped("restoring the saved position");
        }
    } else if (std::holds_alternative<CenterWindow>(placement)) {
        if (!self->service_.center()) {
            self->skipped("centring");
        }
    }

    // The listener is looked up at each close request, so it can be set or replaced after init().
    // Without one, the handler does nothing.
    self->service_.preventClose([self] {
        if (self->closeRequestListener_) {
            self->closeRequestListener_();
        }
    });
}

async::Future<void> Window::show() {
    // Frames resume before the window appears, so it can draw from the start; hide() likewise
    // pauses before hiding.
    if (hooks_.resumeFrames) {
        hooks_.resumeFrames();
    }
    service_.show();
    return async::Future<void>::ready();
}

void Window::minimize() {
    service_.minimize();
}

async::Future<void> Window::hide() {
    if (hooks_.pauseFrames) {
        hooks_.pauseFrames();
    }
    service_.hide();
    return async::Future<void>::ready();
}

// Goes straight to the exit hook and does not consult `closeRequestListener_`.
void Window::close() {
    hooks_.exitProcess(0);
}

bool Window::setKeepAbove(bool above) {
    if (service_.setKeepAbove(above)) {
        return true;
    }
    skipped("keep-above");
    return false;
}

void Window::setCloseRequestListener(std::function<void()> listener) {
    closeRequestListener_ = std::move(listener);
}

void Window::followVisibility(std::function<void(bool shown)> listener) {
    service_.setShownListener(std::move(listener));
}

void Window::skipped(std::string_view what) {
    if (hooks_.log) {
        hooks_.log("[window] " + std::string(what) +
                   " skipped: the window system does not let applications do it");
    }
}

}  // namespace vostrel
