/*
 * Shows queued notices one after another by chaining timers. message() appends to pending_ and
 * starts the chain when none is running; showNext() moves the front notice to visible_, waits one
 * slot, then starts that notice's removal timer and calls itself again until pending_ is empty.
 * Changes to visible_ go through publish(), which stores the new list before it calls the
 * listener.
 */
#include "app/manager/message_queue.h"

#include <algorithm>
#include <utility>

namespace vostrel {

MessageQueue::MessageQueue(Deps deps) : deps_(std::move(deps)) {}

void MessageQueue::message(std::string text) {
    if (deps_.log) {
        deps_.log(text);
    }
    CommonMessage notice;
    notice.id = deps_.newId ? deps_.newId() : std::string();
    notice.text = std::move(text);
    notice.duration = kCommonMessageDuration;
    if (pending_.size() >= kMaxPending) {
        pending_.erase(pending_.begin());
        if (!droppedInBurst_ && deps_.log) {
            deps_.log("[toast] too many notices at once: the oldest waiting ones are dropped");
        }
        droppedInBurst_ = true;
    }
    pending_.push_back(std::move(notice));
    // The flag is set before showNext(), so a message() made from inside the listener joins
    // pending_ instead of starting a second chain.
    if (!isShowing_) {
        isShowing_ = true;
        showNext();
    }
}

void MessageQueue::showNext() {
    if (pending_.empty()) {
        isShowing_ = false;
        droppedInBurst_ = false;
        return;
    }
    CommonMessage notice = pending_.front();
    pending_.erase(pending_.begin());
    std::vector<CommonMessage> next = visible_;
    next.push_back(notice);
    publish(std::move(next));
    // The removal timer starts when the slot ends: with a duration of 3 s, a notice shown at 0 s
    // leaves at 4 s.
    slot_ = async::Timer::oneShot(kSlot, [this, notice] {
        const std::string id = notice.id;
        removals_.insert_or_assign(id, async::Timer::oneShot(notice.duration, [this, id] {
                                       removals_.erase(id);
                                       remove(id);
                                   }));
        showNext();
    });
}

void MessageQueue::remove(const std::string& id) {
    auto it = std::find_if(visible_.begin(), visible_.end(),
                           [&id](const CommonMessage& message) { return message.id == id; });
    // A notice removed early still has its timer, which later finds nothing here.
    if (it == visible_.end()) {
        return;
    }
    std::vector<CommonMessage> next = visible_;
    next.erase(next.begin() + (it - visible_.begin()));
    publish(std::move(next));
}

std::optional<CommonMessage> MessageQueue::newest() const {
    if (visible_.empty()) {
        return std::nullopt;
    }
    return visible_.back();
}

void MessageQueue::publish(std::vector<CommonMessage> next) {
    visible_ = std::move(next);
    if (listener_) {
        auto listener = listener_;
        listener(visible_);
    }
}

}  // namespace vostrel
