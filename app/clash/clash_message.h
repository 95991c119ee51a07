#pragma once
// ClashMessage: the hub of the core's pushed events. The bridge adds the data of every "message"
// reply to one buffered stream; the hub's own subscription decodes each map as an AppMessage and
// hands the typed content to every listener in registration order. Adding never calls a
// listener: events are delivered later from the microtask queue, in the order they were added,
// so a reply is always handled before the events it carried reach anybody.
//
// Threading: main thread only. The application environment owns the client's instance; tests
// make their own.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vostrel {

struct Log;
struct Delay;
struct Connection;

class AppMessageListener {
  public:
    virtual ~AppMessageListener() = default;
    virtual void onLog(const Log& log) = 0;
    virtual void onDelay(const Delay& delay) = 0;
    virtual void onRequest(const Connection& connection) = 0;
    virtual void onLoaded(const std::string& providerName) = 0;
    virtual void onTun(const nlohmann::ordered_json& notice) = 0;
};

class ClashMessage {
  public:
    // `log` receives the hub's log lines; nothing is logged when empty.
    explicit ClashMessage(std::function<void(std::string_view)> log = {});
    ClashMessage(const ClashMessage&) = delete;
    ClashMessage& operator=(const ClashMessage&) = delete;
    ~ClashMessage();

    void addListener(AppMessageListener* listener);
    // Removes one occurrence.
    void removeListener(AppMessageListener* listener);

    // The bridge's entry: queues one event map for delivery.
    void add(const nlohmann::ordered_json& event);
    // Decodes and delivers one event now (the stream's subscriber).
    void dispatch(const nlohmann::ordered_json& event);

  private:
    struct Stream;
    std::function<void(std::string_view)> log_;
    std::vector<AppMessageListener*> listeners_;
    std::shared_ptr<Stream> events_;
};

}  // namespace vostrel
