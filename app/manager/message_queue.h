#pragma once
// MessageQueue: the toasts' queue behind the message manager. Notices wait in arrival order and
// appear one per second; each leaves the visible list its duration (3 s) after its second is
// over, or earlier when flicked away. Only the newest visible notice is drawn; the list is
// published as a new value on every change.
//
// The waiting list is bounded: a burst beyond kMaxPending drops the oldest waiting notices
// (logged once per burst), so a flood of notices never builds minutes of backlog.
//
// Timers run on the current scheduler (a virtual clock in tests). Destroying the queue is the
// manager going away: its timers go with it and queued notices are not shown. Main thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/selectors.h"
#include "platform/async/timer.h"

namespace vostrel {

class MessageQueue {
  public:
    // The time a shown notice stands before the next one may replace it.
    static constexpr std::chrono::seconds kSlot{1};
    static constexpr std::size_t kMaxPending = 10;

    struct Deps {
        // A fresh identity per notice (a version-4 UUID in the product).
        std::function<std::string()> newId;
        // Receives each notice's text as it enters, and the one line of a dropped burst.
        std::function<void(std::string_view)> log{};
    };
    using Listener = std::function<void(const std::vector<CommonMessage>& visible)>;

    explicit MessageQueue(Deps deps);
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Enters a notice; never waits for it to be shown. An empty text is shown as it is.
    void message(std::string text);
    // Takes the notice off the visible list; nothing when it is not there.
    void remove(const std::string& id);

    // Oldest first.
    const std::vector<CommonMessage>& visibleMessages() const { return visible_; }
    // The one notice drawn: the newest visible one.
    std::optional<CommonMessage> newest() const;
    std::size_t pendingCount() const { return pending_.size(); }
    bool isShowing() const { return isShowing_; }

    // Called after every change of the visible list, with the new list.
    void setListener(Listener listener) { listener_ = std::move(listener); }

  private:
    void showNext();
    void publish(std::vector<CommonMessage> next);

    Deps deps_;
    Listener listener_;
    std::vector<CommonMessage> visible_;
    std::vector<CommonMessage> pending_;
    bool isShowing_ = false;
    bool droppedInBurst_ = false;
    async::Timer slot_;
    std::map<std::string, async::Timer> removals_;
};

}  // namespace vostrel
