#pragma once
// ConnectHost: what the connect service needs of the application state and controller above it
// (the global state's listener start and stop, the runtime notifiers, toasts and dialogs, the
// controller's debounced follow-ups and its core start-up). The application controller implements
// it; tests use RecordingConnectHost (tests/support/fakes/recording_connect_host.h).
//
// Threading: main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

class Traffic;

class ConnectHost {
  public:
    // A task of the update loop that runs while the listener is up.
    using UpdateTask = std::function<async::Future<void>()>;

    virtual ~ConnectHost() = default;

    // Starts the core's listeners. Nothing when refused because a start or stop is in flight,
    // true when started, false when the start was rolled back. Fails with
    // StartListenerTimeoutException when the core did not answer in time and with
    // TunStartException when the core could not bring up TUN; other failures pass on. Without a
    // task list the update loop keeps the tasks it has.
    virtual async::Future<std::optional<bool>> handleStart(
        std::optional<std::vector<UpdateTask>> tasks) = 0;
    // Stops the listeners and the update loop: false when refused because a transition is in
    // flight.
    virtual async::Future<bool> handleStop() = 0;
    // Waits for a ready core, sends it the core state and applies the current profile.
    virtual async::Future<void> initCore() = 0;

    virtual bool isConnecting() const = 0;
    virtual void setConnecting(bool connecting) = 0;
    // When the listener started; nothing while disconnected.
    virtual std::optional<async::WallTime> startTime() const = 0;

    // Milliseconds since the listener started; nothing while disconnected.
    virtual std::optional<std::int64_t> runTime() const = 0;
    virtual void setRunTime(std::optional<std::int64_t> milliseconds) = 0;
    virtual void addTraffic(const Traffic& sample) = 0;
    virtual void clearTraffics() = 0;
    virtual void setTotalTraffic(const Traffic& total) = 0;
    virtual bool realTunEnable() const = 0;
    virtual void setRealTunEnable(bool enabled) = 0;
    // The administrator question for TUN was refused in this run (AppState::tunDeclined).
    virtual bool tunDeclined() const = 0;
    virtual void setTunDeclined(bool declined) = 0;

    // The modification time of the current profile's file, nothing without a current profile or
    // file.
    virtual async::Future<std::optional<std::int64_t>> currentProfileLastModified() = 0;
    // The profile file's modification time recorded when a setup was last sent to the core.
    virtual std::optional<std::int64_t> lastSetupProfileModified() const = 0;
    // Makes the next profile apply reach the core even when nothing changed.
    virtual void clearLastSetupHash() = 0;
    virtual void applyProfileDebounce() = 0;
    virtual void addCheckIpNumDebounce() = 0;

    // A short toast; an empty text shows nothing.
    virtual void showNotifier(const std::string& text) = 0;
    // An error dialog whose support bundle is for `diagnosticPhase`.
    virtual void showErrorMessage(const std::string& text, const std::string& diagnosticPhase) = 0;
};

}  // namespace vostrel
