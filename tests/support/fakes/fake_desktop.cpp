/*
 * Implements desktop ports in memory, with extra methods through which a test plays the desktop's
 * part. Calls from the application change plain fields or are recorded, while setState, report,
 * deliver, click and requestClose push events the other way, to the registered listeners. The
 * lifecycle, connectivity and link sources keep listeners in a map by handle and notify over a
 * copy of it, so listeners may be added or removed during a round.
 */
#include "tests/support/fakes/fake_desktop.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/services/http/http_client.h"

namespace vostrel::fakes {

using async::Future;

Future<void> FakeWindow::init(WindowProps windowProps) {
    calls.emplace_back("init");
    props = std::move(windowProps);
    return Future<void>::ready();
}

Future<void> FakeWindow::show() {
    calls.emplace_back("show");
    visible = true;
    return Future<void>::ready();
}

Future<void> FakeWindow::hide() {
    calls.emplace_back("hide");
    visible = false;
    return Future<void>::ready();
}

void FakeWindow::minimize() {
    calls.emplace_back("minimize");
}

void FakeWindow::close() {
    calls.emplace_back("close");
    visible = false;
    closed = true;
}

bool FakeWindow::setKeepAbove(bool above) {
    calls.emplace_back(above ? "keepAbove:true" : "keepAbove:false");
    // The attempt is already in calls, but keptAbove keeps its earlier value when the window
    // system lacks the feature.
    if (!keepAboveSupported) {
        return false;
    }
    keptAbove = above;
    return true;
}

void FakeWindow::setCloseRequestListener(std::function<void()> listener) {
    closeRequestListener_ = std::move(listener);
}

void FakeWindow::requestClose() {
    // With a listener set the window stays open unless the listener itself closes it.
    if (closeRequestListener_) {
        closeRequestListener_();
    } else {
        close();
    }
}

void FakeTray::update(const plugins::TrayMenu& menu) {
    menus.push_back(menu);
    if (forwardTo != nullptr) {
        forwardTo->update(menu);
    }
}

void FakeTray::setListener(std::function<void(plugins::TrayAction)> listener) {
    listener_ = std::move(listener);
    // Forwarding happens only at the time of the call, so forwardTo must be set before the
    // listener and the menus that the other tray should get.
    if (forwardTo != nullptr) {
        forwardTo->setListener(listener_);
    }
}

bool FakeTray::click(plugins::TrayAction action) {
    if (menus.empty() || !listener_) {
        return false;
    }
    // Only the latest menu counts; an item that was in an earlier one can no longer be clicked.
    const auto& items = menus.back().items;
    bool shown = std::any_of(items.begin(), items.end(),
                             [action](const auto& item) { return item.action == action; });
    if (shown) {
        listener_(action);
    }
    return shown;
}

std::uint64_t FakeLifecycle::addListener(Listener listener) {
    listeners_.emplace(next_, std::move(listener));
    // Handles count up from 1 and are not reused, so a stale handle cannot remove a later
    // listener.
    return next_++;
}

void FakeLifecycle::removeListener(std::uint64_t handle) {
    listeners_.erase(handle);
}

void FakeLifecycle::setState(AppLifecycleState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    auto listeners = listeners_;  // a listener may remove itself
    for (auto& [handle, listener] : listeners) {
        // A listener may have set only one of its two callbacks, and calling an empty
        // std::function would throw.
        if (listener.lifecycle) {
            listener.lifecycle(state);
        }
    }
}

void FakeLifecycle::setBrightness(PlatformBrightness brightness) {
    if (brightness == brightness_) {
        return;
    }
    brightness_ = brightness;
    // Copied for the same reason as in setState. A listener removed during the round is still
    // called in it.
    auto listeners = listeners_;
    for (auto& [handle, listener] : listeners) {
        if (listener.brightness) {
            listener.brightness(brightness);
        }
    }
}

std::uint64_t FakeConnectivity::listen(Listener listener) {
    listeners_.emplace(next_, std::move(listener));
    return next_++;
}

void FakeConnectivity::cancel(std::uint64_t handle) {
    listeners_.erase(handle);
}

void FakeConnectivity::report(std::vector<ConnectivityKind> kinds) {
    const bool first = !current_.has_value();
    // Lists are compared element by element, so the same kinds in another order count as a change.
    // Reports of A, A and B call the listeners once, with B.
    const bool changed = first || *current_ != kinds;
    current_ = std::move(kinds);
    if (first || !changed) {
        return;
    }
    auto listeners = listeners_;
    for (auto& [handle, listener] : listeners) {
        listener(*current_);
    }
}

std::uint64_t FakeLinkSource::listen(Listener listener) {
    const std::uint64_t handle = next_++;
    listeners_.emplace(handle, std::move(listener));
    // Emptying the queue first means each waiting link goes to one listener only. These links
    // arrive before listen() has returned, so the caller does not have its handle yet.
    auto waiting = std::exchange(waiting_, {});
    for (const auto& link : waiting) {
        listeners_.at(handle)(link);
    }
    return handle;
}

void FakeLinkSource::cancel(std::uint64_t handle) {
    listeners_.erase(handle);
}

void FakeLinkSource::deliver(const std::string& link) {
    if (listeners_.empty()) {
        waiting_.push_back(link);
        return;
    }
    auto listeners = listeners_;
    for (auto& [handle, listener] : listeners) {
        listener(link);
    }
}

Future<void> FakeUrlOpener::openUrl(std::string url) {
    // Checked before refuse, so a URL of another scheme gives invalid_argument in both modes.
    // Neither failure is added to opened.
    if (!http::isHttpUrl(url)) {
        return Future<void>::failed(std::invalid_argument("not an http or https URL: " + url));
    }
    if (refuse) {
        return Future<void>::failed(std::runtime_error("the desktop refused " + url));
    }
    opened.push_back(std::move(url));
    return Future<void>::ready();
}

Future<std::optional<std::string>> FakeClipboard::readText() {
    // Gives none until writeText has been called.
    return Future<std::optional<std::string>>::ready(text_);
}

}  // namespace vostrel::fakes
