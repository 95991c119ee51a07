#pragma once
// RecordingConnectHost: a ConnectHost without an application, for tests of the connect service.
// It records every call that changes something or asks the host to act (as "name(argument)") and
// keeps the state the service reads and writes. handleStart, handleStop and initCore answer from
// scripted replies, first in first out; with nothing scripted they succeed at once (handleStart
// with true, handleStop with true).
//
// Threading: main thread only.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_state.h"
#include "app/ports/connect_host.h"

namespace vostrel::fakes {

class RecordingConnectHost final : public ConnectHost {
  public:
    std::deque<async::Future<std::optional<bool>>> startReplies;
    std::deque<async::Future<bool>> stopReplies;
    std::deque<async::Future<void>> initReplies;

    std::vector<std::string> calls;
    // The task list of the latest handleStart that had one.
    std::vector<UpdateTask> tasks;

    bool connecting = false;
    std::optional<async::WallTime> started;
    std::optional<std::int64_t> runTimeMs;
    std::vector<Traffic> traffics;
    Traffic totalTraffic;
    bool realTun = false;
    bool declined = false;
    std::optional<std::int64_t> profileModified;
    std::optional<std::int64_t> setupProfileModified;

    // The recorded calls whose name starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;

    async::Future<std::optional<bool>> handleStart(
        std::optional<std::vector<UpdateTask>> taskList) override;
    async::Future<bool> handleStop() override;
    async::Future<void> initCore() override;
    bool isConnecting() const override { return connecting; }
    void setConnecting(bool value) override;
    std::optional<async::WallTime> startTime() const override { return started; }
    std::optional<std::int64_t> runTime() const override { return runTimeMs; }
    void setRunTime(std::optional<std::int64_t> milliseconds) override;
    void addTraffic(const Traffic& sample) override;
    void clearTraffics() override;
    void setTotalTraffic(const Traffic& total) override;
    bool realTunEnable() const override { return realTun; }
    void setRealTunEnable(bool enabled) override;
    bool tunDeclined() const override { return declined; }
    void setTunDeclined(bool value) override;
    async::Future<std::optional<std::int64_t>> currentProfileLastModified() override;
    std::optional<std::int64_t> lastSetupProfileModified() const override {
        return setupProfileModified;
    }
    void clearLastSetupHash() override;
    void applyProfileDebounce() override;
    void addCheckIpNumDebounce() override;
    void showNotifier(const std::string& text) override;
    void showErrorMessage(const std::string& text, const std::string& diagnosticPhase) override;
};

}  // namespace vostrel::fakes
