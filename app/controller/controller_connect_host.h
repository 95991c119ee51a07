#pragma once
// ControllerConnectHost: the connect service's host in the application: listener start and stop
// go to the global state's transitions, the runtime values to the runtime providers, the
// follow-ups (profile re-apply, exit-address check, core start-up) to the application controller,
// toasts and error dialogs to the global state's dialogs.
//
// Lifetime: made by the root with the controller's services (controller_services.h), together
// with the connect service, and destroyed after it; the controller, its global state and its
// provider container outlive it. Threading: main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/connect_host.h"

namespace vostrel {

class AppController;
class ConnectTrace;

class ControllerConnectHost final : public ConnectHost {
  public:
    explicit ControllerConnectHost(AppController& controller) : controller_(controller) {}
    ControllerConnectHost(const ControllerConnectHost&) = delete;
    ControllerConnectHost& operator=(const ControllerConnectHost&) = delete;
    // Unhooks the global state from the trace bound here, if any.
    ~ControllerConnectHost() override;

    // Lets the global state's listener start mark `trace` (the connect service's) until this
    // host is destroyed.
    void bindTrace(ConnectTrace& trace);

    async::Future<std::optional<bool>> handleStart(
        std::optional<std::vector<UpdateTask>> tasks) override;
    async::Future<bool> handleStop() override;
    async::Future<void> initCore() override;

    bool isConnecting() const override;
    void setConnecting(bool connecting) override;
    std::optional<async::WallTime> startTime() const override;

    std::optional<std::int64_t> runTime() const override;
    void setRunTime(std::optional<std::int64_t> milliseconds) override;
    void addTraffic(const Traffic& sample) override;
    void clearTraffics() override;
    void setTotalTraffic(const Traffic& total) override;
    bool realTunEnable() const override;
    void setRealTunEnable(bool enabled) override;
    bool tunDeclined() const override;
    void setTunDeclined(bool declined) override;

    // The current profile file's modification time in microseconds since the Unix epoch (the
    // unit of the setup hash's file stamp).
    async::Future<std::optional<std::int64_t>> currentProfileLastModified() override;
    std::optional<std::int64_t> lastSetupProfileModified() const override;
    void clearLastSetupHash() override;
    void applyProfileDebounce() override;
    void addCheckIpNumDebounce() override;

    void showNotifier(const std::string& text) override;
    void showErrorMessage(const std::string& text, const std::string& diagnosticPhase) override;

  private:
    static async::Future<std::optional<std::int64_t>> profileModified(AppController* controller,
                                                                      std::string profileId);

    AppController& controller_;
    bool boundTrace_ = false;
};

}  // namespace vostrel
