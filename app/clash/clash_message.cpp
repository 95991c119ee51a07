/*
 * Queues messages from the core and hands them to the registered listeners later, in order, from a
 * microtask. `add` only stores the event and makes sure a drain is scheduled; the drain passes
 * each event to `dispatch`, which decodes it by type and calls every listener. The queue lives in
 * a shared `Stream` that the microtask holds weakly, so a drain that runs after the object is gone
 * does nothing. Malformed messages are logged and dropped.
 */
#include "app/clash/clash_message.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <exception>

#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "platform/async/microtask.h"

namespace vostrel {

// A single-subscription buffered stream: maps wait in order and one microtask drains them.
struct ClashMessage::Stream {
    std::deque<Json> queue;
    bool drainScheduled = false;
    // Set to null by the destructor; the drain loop tests it before each event and stops, even
    // when the object is destroyed during a delivery.
    ClashMessage* owner = nullptr;
};

ClashMessage::ClashMessage(std::function<void(std::string_view)> log)
    : log_(log ? std::move(log) : std::function<void(std::string_view)>([](std::string_view) {})),
      events_(std::make_shared<Stream>()) {
    events_->owner = this;
}

ClashMessage::~ClashMessage() {
    events_->owner = nullptr;
}

// The pointer is not owned, so a listener must be removed before it is destroyed. One added twice
// is called twice.
void ClashMessage::addListener(AppMessageListener* listener) {
    listeners_.push_back(listener);
}

// Removes one registration, the earliest; an unknown listener is ignored.
void ClashMessage::removeListener(AppMessageListener* listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) {
        listeners_.erase(it);
    }
}

// Never calls a listener itself, so the caller is not re-entered. Three events added in a row
// share one microtask.
void ClashMessage::add(const Json& event) {
    events_->queue.push_back(event);
    if (events_->drainScheduled) {
        return;
    }
    events_->drainScheduled = true;
    std::weak_ptr<Stream> weak = events_;
    async::postMicrotask([weak] {
        auto stream = weak.lock();
        if (!stream) {
            return;
        }
        // Reset before the loop, so an event added during delivery schedules a drain of its own.
        // The running loop normally takes that event too, and the later drain then finds the queue
        // empty.
        stream->drainScheduled = false;
        while (!stream->queue.empty() && stream->owner != nullptr) {
            Json next = std::move(stream->queue.front());
            // Removed before it is dispatched, so an event that throws is not tried again.
            stream->queue.pop_front();
            try {
                stream->owner->dispatch(next);
            } catch (const std::exception& error) {
                stream->owner->log_(std::string("[ffi] message stream error: ") + error.what());
            }
        }
    });
}

void ClashMessage::dispatch(const Json& event) {
    if (event.is_object() && event.empty()) {
        return;
    }
    AppMessage message;
    try {
        message = AppMessage::fromJson(event);
    } catch (const std::exception& error) {
        log_(std::string("[ffi] dropped malformed core message: ") + error.what());
        return;
    }
    const Json& data = message.data.json();
    // Checked once, before the loop. The other types are decoded for each listener, so a malformed
    // delay with three listeners is logged three times.
    if (message.type == AppMessageType::tun && !data.is_object()) {
        log_("[ffi] dropped malformed tun message: data is not a Map");
        return;
    }
    // A copy: a listener that registers or leaves during delivery changes the next event only.
    const std::vector<AppMessageListener*> listeners = listeners_;
    for (AppMessageListener* listener : listeners) {
        // The guard is inside the loop, so an exception from one listener does not keep the event
        // from the others.
        try {
            switch (message.type) {
                case AppMessageType::log:
                    listener->onLog(Log::fromJson(data));
                    break;
                case AppMessageType::delay:
                    listener->onDelay(Delay::fromJson(data));
                    break;
                case AppMessageType::request:
                    listener->onRequest(Connection::fromJson(data));
                    break;
                case AppMessageType::loaded:
                    if (!data.is_string()) {
                        throw std::runtime_error("loaded data is not a String");
                    }
                    listener->onLoaded(data.get<std::string>());
                    break;
                case AppMessageType::tun:
                    listener->onTun(Json(data));
                    break;
            }
        } catch (const std::exception& error) {
            log_(std::string("[ffi] dropped malformed core message: ") + error.what());
        }
    }
}

}  // namespace vostrel
