#pragma once
// ClashManager: the client's one listener of the core's pushed events, and the watcher of the
// three derived values whose changes must reach the core.
//
// Events (from the hub, in the order the core sent them; none is awaited):
// - a log line goes to the in-app log (only while logs are on) and to the log file as
//   "[LEVEL] <redacted text>" without the client's prefix; while logs are off only errors get
//   through. An error also shows a toast with the error mapper's sentence for the unredacted text
//   (else the redacted text), except ICMP relay noise, which the user is never shown;
// - a delay result is stored; while in the foreground the groups are refreshed 5 s after the
//   last result of a burst;
// - a connection is appended to the recent connections;
// - a provider that finished loading is fetched again and replaces its entry, then the groups
//   are refreshed;
// - a TUN notice completes the TUN acknowledgement (a log line on the desktop).
// Watchers (not fired for the value found at start): a new setup value re-applies the profile
// (unless a profile import is running; a failure is only logged), a new core state is sent to
// the core, new update parameters ask for the debounced live update.
//
// Lifetime: made and started by the application root once the controller exists; stop (or
// destruction) leaves the hub and ends the watchers. The environment, the state, the container
// and the controller outlive it. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clash/clash_message.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/paced_batch.h"
#include "platform/async/timer.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppController;
class AppEnvironment;
class GlobalState;

class ClashManager final : public AppMessageListener {
  public:
    // A burst of delay results ends in one group refresh this long after its last result.
    static constexpr std::chrono::seconds kDelayRefreshDebounce{5};

    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        reactive::Container& ref;
        AppController& controller;
        // The user sentence for an error text; empty: the client's error mapper.
        std::function<std::optional<std::string>(std::string_view)> mapError = {};
    };

    explicit ClashManager(Deps deps);
    ~ClashManager() override;
    ClashManager(const ClashManager&) = delete;
    ClashManager& operator=(const ClashManager&) = delete;

    // Joins the hub, then starts the watchers. A second call does nothing.
    void start();
    // Leaves the hub and ends the watchers; a pending delay refresh is dropped.
    void stop();

    void onLog(const Log& log) override;
    void onDelay(const Delay& delay) override;
    void onRequest(const Connection& connection) override;
    void onLoaded(const std::string& providerName) override;
    void onTun(const nlohmann::ordered_json& notice) override;

    // Whether the text is ICMP relay noise (it names icmp in any case).
    static bool isIcmpRelayNoise(std::string_view text);

  private:
    static async::Future<void> refreshProvider(ClashManager* self, async::LifeWatch life,
                                               std::string name);
    static async::Future<void> applyChangedProfile(AppController* controller,
                                                   std::function<void(std::string_view)> log);
    void watch();

    Deps deps_;
    bool started_ = false;
    reactive::Subscription needSetupWatch_;
    reactive::Subscription coreStateWatch_;
    reactive::Subscription updateParamsWatch_;
    // Delays the core pushed, stored together on a later turn: thousands of results stored one
    // by one would copy the whole delay map per result.
    async::PacedBatch<Delay> pushedDelays_;
    // Expires with the manager, so a provider fetch that ends after it touches nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
