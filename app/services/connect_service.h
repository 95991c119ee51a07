#pragma once
// ConnectService: the user's connect and disconnect requests turned into the core's listener start
// and stop, with a one-time recovery when the start times out, the TUN permission gate with its
// restart budget, the policy for a core that dies while the client runs, and the two update tasks
// that feed the traffic and run-time displays. It never talks to the core's socket: listener start
// and stop belong to the host (the global state), core operations and restarts to the CoreApi.
//
// Threading: main thread only. The host, the core and the service must outlive every future the
// service returned, except the update tasks and updateTraffic, which end quietly when the service
// goes first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/connect_trace.h"
#include "app/models/result.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class ConnectHost;
class CoreApi;
enum class AuthorizeCode;

class ConnectService {
  public:
    // The core authorisation (System::authorizeCore in the product).
    using Authorize = std::function<async::Future<AuthorizeCode>()>;
    // Receives each log line (the environment's log sink in the product; none drops them).
    using LogSink = std::function<void(std::string_view)>;

    // Restarts after a successful authorisation allowed per apply cycle.
    static constexpr int kCoreRealignBudget = 3;
    // At most one automatic restart after a core death within this window.
    static constexpr std::chrono::seconds kAutoRestartCooldown{300};

    // Time comes from `clock` (the environment's in the product); null: the clock current at
    // construction.
    ConnectService(ConnectHost& host, CoreApi& core, Authorize authorize, LogSink log = {},
                   const async::Clock* clock = nullptr);
    ConnectService(const ConnectService&) = delete;
    ConnectService& operator=(const ConnectService&) = delete;

    // true connects, false disconnects. Failures the user is told about end here; other errors
    // pass on.
    async::Future<void> updateStatus(bool start);
    // The timing marks of the current connect attempt; a connect tap starts it.
    ConnectTrace& trace() { return trace_; }
    // Toggles: connects when there is no run time, else disconnects; does not wait.
    void updateStart();
    // The TUN permission gate for a wanted TUN state. An error result (empty message) means the
    // core is being restarted and the caller skips the rest of its work. One question at a time:
    // a gate reached while the password is being asked for waits for that same answer. A question
    // that ends without the rights (dismissed, a wrong password, a failure to ask) is remembered
    // for the run through the host's tunDeclined: later gates go on with TUN off without asking
    // until allowTunQuestion; rights given clear it.
    async::Future<Result<bool>> requestAdmin(bool tun);
    // The user turned TUN on again: the next gate that wants TUN asks once more.
    void allowTunQuestion();
    // Whether the core already has its rights, without asking anyone (System::checkIsAdmin in
    // the product). Without it, a deferred gate takes the core as lacking them.
    using RightsCheck = std::function<async::Future<bool>()>;
    void setRightsCheck(RightsCheck check) { rightsCheck_ = std::move(check); }
    // While deferred (the client's start), a gate that would have to ask for the password does
    // not wait for a person: it asks in the background, goes on with TUN off at once, and a
    // granted answer restarts the core, whose init applies the profile again with TUN.
    void deferAdminQuestion(bool defer) { deferQuestion_ = defer; }
    bool adminQuestionOpen() const { return question_.has_value(); }
    async::Future<void> restartCore(bool recoverPoisonedTunGeneration = false);
    async::Future<void> handleUnexpectedCoreDeath(std::string reason);
    void resetCoreRealignBudget() { coreRealignBudget_ = 0; }

    // Update tasks run by the host's update loop while connected.
    async::Future<void> updateTraffic();
    void updateRunTime();

    // The foreground cache only feeds the mobile service's notification; the desktop has none, so
    // both leave everything as it is.
    void initForegroundCache() {}
    void updateForegroundServerName(const std::string& /*serverName*/) {}

    int coreRealignBudget() const noexcept { return coreRealignBudget_; }

  private:
    async::Future<void> connect();
    async::Future<void> disconnect();
    async::Future<std::optional<bool>> startWithTunRecovery();
    static async::Future<void> startOnce(ConnectService* self,
                                         std::shared_ptr<std::optional<bool>> result);
    async::Future<void> afterConnected();
    // The open password question, or a new one.
    async::Future<AuthorizeCode> ask();
    // Passes a question's answer on once it has closed the question and noted whether the rights
    // were refused.
    static async::Future<AuthorizeCode> heard(ConnectService* self,
                                              async::Future<AuthorizeCode> question);
    static async::Future<void> answerLater(ConnectService* self,
                                           async::Future<AuthorizeCode> question);
    void log(const std::string& line);

    ConnectHost& host_;
    CoreApi& core_;
    Authorize authorize_;
    RightsCheck rightsCheck_;
    bool deferQuestion_ = false;
    std::optional<async::Future<AuthorizeCode>> question_;
    bool backgroundQuestion_ = false;
    LogSink log_;
    const async::Clock& clock_;
    ConnectTrace trace_{log_, clock_};
    int coreRealignBudget_ = 0;
    std::optional<async::MonotonicTime> lastAutoRestartAt_;
    // Expires with the service, for the update tasks and answers that arrive after it.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
