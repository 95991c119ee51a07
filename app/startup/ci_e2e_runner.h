#pragma once
// The automation plan runner: reads the plan that the entry found (ci_e2e_plan.h), waits for the
// home page and the core, runs the steps one at a time through the application's normal
// operations, writes the result and ends the run (keeps running, exits with 0 through the
// controller, or shuts the core down and exits with 1).
//
// The runner reaches the application only through CiE2eApp, so its logic is tested with a fake
// under the virtual clock; ControllerCiE2eApp is the product's implementation over the
// application controller, the global state and the root's providers.
//
// Lifetime: one run per process, started by the application root after start-up. A step that
// times out is not cancelled: it runs on in the background and keeps its CiE2eApp alive through
// the shared pointer; its late outcome is dropped. Threading: main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/ci_e2e_plan.h"
#include "platform/async/future.h"

namespace vostrel {

class AppController;
class GlobalState;

namespace reactive {
class Container;
}

// What the runner and its steps ask of the application.
class CiE2eApp {
  public:
    // The facts of the current profile that the import step checks.
    struct ProfileFacts {
        std::string id;
        // The profile has a last-update time (it was validated and stored).
        bool hasLastUpdate = false;
        // Its subscription URL from the secure store (empty when none).
        std::string url;
    };

    virtual ~CiE2eApp() = default;

    // Bootstrap and the end of the run.
    virtual async::Future<void> waitForImportScaffold() = 0;
    virtual async::Future<void> ensureCoreReady(async::Duration timeout) = 0;
    virtual async::Future<void> shutdownCore() = 0;
    virtual async::Future<void> handleExit() = 0;
    // Ends the process with `status` (the product never returns from it).
    virtual void exitProcess(int status) = 0;
    // "<version>+<build number>".
    virtual std::string appVersion() = 0;
    // A line of the client's own log (file and in-app).
    virtual void log(std::string_view line) = 0;
    // The clock the steps measure their durations and deadlines on.
    virtual const async::Clock& clock() = 0;

    // Profiles.
    virtual std::vector<std::string> profileIds() = 0;
    virtual async::Future<void> addProfileFormURL(std::string url) = 0;
    virtual async::Future<std::optional<ProfileFacts>> currentProfile() = 0;

    // The connection.
    // The patch configuration's TUN request and its ports.
    virtual bool tunRequested() = 0;
    virtual std::int64_t mixedPort() = 0;
    virtual std::int64_t socksPort() = 0;
    virtual async::Future<void> updateStatus(bool isStart) = 0;
    virtual bool realTunEnabled() = 0;
    // A start time exists and lies in the past.
    virtual bool isStart() = 0;
    virtual bool isConnecting() = 0;
    virtual void setConnecting(bool connecting) = 0;

    // Logs.
    virtual std::vector<std::string> inAppLines() = 0;
    virtual async::Future<std::string> buildSupportBundle(std::string appVersion,
                                                          std::vector<std::string> inAppLines,
                                                          std::string reason) = 0;
};

// Runs a parsed plan's steps, each limited to the plan's step time-out.
class CiE2ePlanExecutor {
  public:
    using StepFunction = std::function<async::Future<CiE2eStepOutcome>(CiE2ePlanStep)>;

    // Step durations are measured on `clock`, which outlives the executor.
    CiE2ePlanExecutor(std::string appVersion, std::map<CiE2eOperation, StepFunction> steps,
                      const async::Clock& clock);

    // Never fails for a step's sake: a step's error or time-out is that step's failure.
    async::Future<CiE2ePlanResult> execute(CiE2ePlan plan);

  private:
    std::string appVersion_;
    std::map<CiE2eOperation, StepFunction> steps_;
    const async::Clock& clock_;
};

// The hold time of holdConnecting: the step time-out minus one second, at least a millisecond.
async::Duration ciE2eHoldTime(std::chrono::seconds stepTimeout);

// The six step functions over `app`.
std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> ciE2eStepTable(
    std::shared_ptr<CiE2eApp> app, std::chrono::seconds stepTimeout);

// The steps, each usable on its own.
async::Future<CiE2eStepOutcome> _importUrl(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step);
async::Future<CiE2eStepOutcome> _connect(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step);
async::Future<CiE2eStepOutcome> _buildSupportBundle(std::shared_ptr<CiE2eApp> app,
                                                    CiE2ePlanStep step);
async::Future<CiE2eStepOutcome> _disconnect(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step);
async::Future<CiE2eStepOutcome> runCiE2eHoldConnecting(std::shared_ptr<CiE2eApp> app,
                                                       CiE2ePlanStep step,
                                                       async::Duration holdTime);

// True when something accepts a TCP connection on 127.0.0.1:`port` (closed at once); false for
// a port of 0 or less and on any error. The connect runs on a worker thread.
async::Future<bool> _isListening(std::int64_t port);
// The support bundle text for `reason`: the log file tail, then the in-app tail.
async::Future<std::string> _journalSnapshot(std::shared_ptr<CiE2eApp> app, std::string reason);

// Runs the plan at `planPath` over `app` to its end (see the top of this file). Never fails.
async::Future<void> runCiE2ePlan(std::string planPath, std::shared_ptr<CiE2eApp> app);

// The product's run: over the controller that `state` holds and the root's providers `ref`.
async::Future<void> runCiE2ePlan(std::string planPath, reactive::Container& ref,
                                 GlobalState& state);

// CiE2eApp over the application controller, the global state and the root's providers.
class ControllerCiE2eApp final : public CiE2eApp {
  public:
    ControllerCiE2eApp(AppController& controller, reactive::Container& ref, GlobalState& state);

    async::Future<void> waitForImportScaffold() override;
    async::Future<void> ensureCoreReady(async::Duration timeout) override;
    async::Future<void> shutdownCore() override;
    async::Future<void> handleExit() override;
    void exitProcess(int status) override;
    std::string appVersion() override;
    void log(std::string_view line) override;
    const async::Clock& clock() override;
    std::vector<std::string> profileIds() override;
    async::Future<void> addProfileFormURL(std::string url) override;
    async::Future<std::optional<ProfileFacts>> currentProfile() override;
    bool tunRequested() override;
    std::int64_t mixedPort() override;
    std::int64_t socksPort() override;
    async::Future<void> updateStatus(bool isStart) override;
    bool realTunEnabled() override;
    bool isStart() override;
    bool isConnecting() override;
    void setConnecting(bool connecting) override;
    std::vector<std::string> inAppLines() override;
    async::Future<std::string> buildSupportBundle(std::string appVersion,
                                                  std::vector<std::string> inAppLines,
                                                  std::string reason) override;

  private:
    AppController& controller_;
    reactive::Container& ref_;
    GlobalState& state_;
};

}  // namespace vostrel
