// The connect service over the real bridge and the real stand-in core: connect and disconnect end
// to end with the listeners really bound and released, and a TUN failure of the core rolled back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "app/clash/clash_core.h"
#include "app/enum/enum.h"
#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/ports/connect_host.h"
#include "app/ports/core_errors.h"
#include "app/services/connect_service.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_core.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Waits up to 60 seconds and hands back the same future without looking at its result, so callers
// check hasError() themselves. The result is a reference to the argument: when that is a
// temporary, store it with plain auto, which copies it before the temporary dies.
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

using harness::acceptsLoopbackConnections;

// The listener start and stop the way the global state does them over the real core: a TUN
// failure stops the listeners again and fails the start.
class CoreBackedHost final : public ConnectHost {
  public:
    explicit CoreBackedHost(CoreApi& core) : core_(core) {}

    // Notices and error messages both land here, so an empty list means that the user was shown
    // nothing.
    std::vector<std::string> toasts;
    // Set to 0 by a successful start and otherwise written only through setRunTime(). stop()
    // leaves it alone, so the nullopt seen after a disconnect comes from the service.
    std::optional<std::int64_t> run;

    Future<std::optional<bool>> handleStart(std::optional<std::vector<UpdateTask>>) override {
        return start(this);
    }
    Future<bool> handleStop() override { return stop(this); }
    Future<void> initCore() override { return core_.ensureCoreReady(20s); }
    bool isConnecting() const override { return connecting_; }
    void setConnecting(bool value) override { connecting_ = value; }
    std::optional<async::WallTime> startTime() const override { return started_; }
    std::optional<std::int64_t> runTime() const override { return run; }
    void setRunTime(std::optional<std::int64_t> ms) override { run = ms; }
    void addTraffic(const Traffic&) override {}
    void clearTraffics() override {}
    void setTotalTraffic(const Traffic&) override {}
    // The TUN getters answer false whatever their setters are given, so the service sees the same
    // TUN state throughout a test.
    bool realTunEnable() const override { return false; }
    void setRealTunEnable(bool) override {}
    bool tunDeclined() const override { return false; }
    void setTunDeclined(bool) override {}
    Future<std::optional<std::int64_t>> currentProfileLastModified() override {
        return Future<std::optional<std::int64_t>>::ready(std::nullopt);
    }
    std::optional<std::int64_t> lastSetupProfileModified() const override { return std::nullopt; }
    void clearLastSetupHash() override {}
    void applyProfileDebounce() override {}
    void addCheckIpNumDebounce() override {}
    void showNotifier(const std::string& text) override { toasts.push_back(text); }
    void showErrorMessage(const std::string& text, const std::string&) override {
        toasts.push_back(text);
    }

  private:
    // A static coroutine that takes the host as a pointer; the host must outlive the future it
    // returns.
    static Future<std::optional<bool>> start(CoreBackedHost* self) {
        auto outcome = co_await self->core_.startListener();
        if (const auto* tun = std::get_if<StartListenerTunError>(&outcome)) {
            const std::string text = tun->tunError;
            // The listeners are stopped before the throw, so the mixed port is free again by the
            // time the caller sees the start fail. The exception reaches the awaiting service
            // through the future.
            co_await self->core_.stopListener();
            throw TunStartException(text);
        }
        // Reached only when the core reported no TUN error, so a failed start leaves startTime()
        // empty.
        self->started_ = async::currentClock().now();
        self->run = 0;
        co_return std::optional<bool>(true);
    }
    static Future<bool> stop(CoreBackedHost* self) {
        // Cleared before the wait, so startTime() is already empty while the core is still closing
        // its listeners.
        self->started_.reset();
        co_await self->core_.stopListener();
        co_return true;
    }

    CoreApi& core_;
    bool connecting_ = false;
    std::optional<async::WallTime> started_;
};

class ConnectStandinTest : public ::testing::Test {
  protected:
    // Builds the core, the host and the service in that order, as each needs the ones before it,
    // then loads the listener configuration. It returns void because gtest's ASSERT macros require
    // that.
    void boot(const std::string& scenario, const char* extraConfig) {
        harness::StandinCore::Options options;
        options.scenario = scenario;
        options.host = std::make_shared<harness::QuietCoreHost>();
        standin_ = std::make_unique<harness::StandinCore>(std::move(options));
        ClashCore& core = standin_->core();
        host_ = std::make_unique<CoreBackedHost>(core);
        connect_ = std::make_unique<ConnectService>(
            *host_, core, [] { return Future<AuthorizeCode>::ready(AuthorizeCode::none); },
            [this](std::string_view line) { logs_.emplace_back(line); });

        auto ready = settled(core.ensureCoreReady(20s));
        ASSERT_FALSE(ready.hasError()) << errorText(ready.error());
        const harness::ListenerPorts ports;
        // Kept so that the tests probe the very port the configuration was given.
        mixed_ = ports.mixed;
        auto applied =
            settled(core.setupConfig(harness::listenerSetup(ports, Json::parse(extraConfig))));
        ASSERT_FALSE(applied.hasError()) << errorText(applied.error());
        // A setup call can complete without an error and still answer with a text; the empty
        // string is the answer expected for an accepted configuration.
        ASSERT_EQ(applied.value(), "");
    }

    void TearDown() override {
        connect_.reset();
        if (standin_) {
            standin_->stop();
        }
    }

    // Passing 0 to rfind allows a match only at the start of the line. A prefix is enough, because
    // the log lines go on after it with text that the tests do not fix.
    bool logged(const std::string& prefix) const {
        for (const auto& line : logs_) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<harness::StandinCore> standin_;
    std::unique_ptr<CoreBackedHost> host_;
    std::unique_ptr<ConnectService> connect_;
    std::vector<std::string> logs_;
    std::uint16_t mixed_ = 0;
};

TEST_F(ConnectStandinTest, ConnectBindsTheMixedPortAndDisconnectReleasesIt) {
    boot("", "{}");
    auto connected = settled(connect_->updateStatus(true));
    ASSERT_FALSE(connected.hasError()) << errorText(connected.error());
    EXPECT_TRUE(logged("[connect] tun up in ")) << ::testing::PrintToString(logs_);
    EXPECT_TRUE(acceptsLoopbackConnections(mixed_));
    EXPECT_TRUE(host_->toasts.empty());

    auto disconnected = settled(connect_->updateStatus(false));
    ASSERT_FALSE(disconnected.hasError()) << errorText(disconnected.error());
    EXPECT_EQ(host_->run, std::nullopt);
    // The port may close a little after the disconnect completes, so it is polled for up to 10
    // seconds; the check after it decides the test.
    async::runUntil([this] { return !acceptsLoopbackConnections(mixed_); }, 10s);
    EXPECT_FALSE(acceptsLoopbackConnections(mixed_));
}

TEST_F(ConnectStandinTest, ATunFailureOfTheCoreIsRolledBackAndShownWithoutARestart) {
    // The text after the equals sign comes back as the core's TUN error and must reach the user
    // unchanged as the only toast.
    boot("tun-error=operation not permitted", "{}");
    auto connected = settled(connect_->updateStatus(true));
    // updateStatus() itself succeeds even though the start failed: the failure shows in the log
    // and the toast, not in the future.
    ASSERT_FALSE(connected.hasError()) << errorText(connected.error());
    EXPECT_TRUE(logged("[connect] start failed after ")) << ::testing::PrintToString(logs_);
    EXPECT_FALSE(logged("restart core"));
    EXPECT_EQ(host_->toasts, std::vector<std::string>{"operation not permitted"});
    async::runUntil([this] { return !acceptsLoopbackConnections(mixed_); }, 10s);
    EXPECT_FALSE(acceptsLoopbackConnections(mixed_));
    EXPECT_FALSE(host_->isConnecting());
}

}  // namespace
}  // namespace vostrel
