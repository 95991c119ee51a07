// The controller's connect service, its host and the global state's transitions over the real
// bridge and the real stand-in core: the mixed port is bound by a connect and released by a
// disconnect, a second transition during one is refused, a TUN failure is rolled back, and the
// core's pushed events reach the client's state through its event listener.

#include <gtest/gtest.h>

#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/manager/clash_manager.h"
#include "app/models/action_params.h"
#include "app/models/core_reports.h"
#include "app/ports/core_errors.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Runs the loop until the future completes, with 60 seconds as the bound, and hands back the
// argument itself. A caller that passes a temporary has to copy the result in the same statement,
// as `auto started = settled(...)` does; a reference kept longer would dangle.
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

using harness::acceptsLoopbackConnections;

class ControllerConnectStandinTest : public ::testing::Test {
  protected:
    void boot(const std::string& scenario) {
        environment =
            std::make_unique<fakes::FakeEnvironment>([this, scenario](AppEnvironment& built) {
                harness::StandinCore::Options options;
                options.hub = &built.coreEvents();
                options.scenario = scenario;
                options.host = std::make_shared<harness::QuietCoreHost>();
                standin_ = std::make_unique<harness::StandinCore>(std::move(options));
                return standin_->takeCore();
            });
        AppEnvironment& env = **environment;
        root = std::make_unique<ControlRoot>(env, harness::testPlatform());
        state = &root->state();
        auto started = settled(state->initApp(0));
        ASSERT_FALSE(started.hasError()) << errorText(started.error());
        container = &root->bindContainer();
        controller = &root->makeController();

        // The configuration is sent after the core has reported ready. The mixed port is
        // remembered here, because the tests judge a connect by whether that port accepts a
        // loopback connection.
        auto ready = settled(env.core().ensureCoreReady(20s));
        ASSERT_FALSE(ready.hasError()) << errorText(ready.error());
        const harness::ListenerPorts ports;
        mixed = ports.mixed;
        auto applied = settled(env.core().setupConfig(harness::listenerSetup(ports)));
        ASSERT_FALSE(applied.hasError()) << errorText(applied.error());
        // An empty reply means that the core took the configuration; a completed future alone does
        // not show that, since a message could be its value.
        ASSERT_EQ(applied.value(), "");
    }

    void TearDown() override {
        root.reset();
        if (standin_) {
            standin_->stop();
        }
        environment.reset();
        standin_.reset();
    }

    // Waits up to 10 seconds for the port to refuse connections, then probes once more, so the
    // result is the state of the port and not merely the end of the wait.
    bool listenerClosed() {
        async::runUntil([this] { return !acceptsLoopbackConnections(mixed); }, 10s);
        return !acceptsLoopbackConnections(mixed);
    }

    // Declared before the environment, whose core uses its bridge: destroyed after.
    std::unique_ptr<harness::StandinCore> standin_;
    std::unique_ptr<fakes::FakeEnvironment> environment;
    std::unique_ptr<ControlRoot> root;
    // The three raw pointers refer to objects reached through the root and own nothing; they must
    // not be used after root.reset().
    GlobalState* state = nullptr;
    reactive::Container* container = nullptr;
    AppController* controller = nullptr;
    std::uint16_t mixed = 0;
};

TEST_F(ControllerConnectStandinTest, AConnectBindsTheMixedPortFeedsTheDisplaysAndADisconnectEnds) {
    boot("");
    auto connected = settled(controller->connectService().updateStatus(true));
    ASSERT_FALSE(connected.hasError()) << errorText(connected.error());
    EXPECT_TRUE(acceptsLoopbackConnections(mixed));
    EXPECT_TRUE(state->startTime().has_value());
    EXPECT_FALSE(state->isConnecting().value());
    EXPECT_TRUE(state->updateTasksRunning());
    // The first cycle's traffic read is a real round trip to the core.
    async::runUntil([this] { return container->read(providers::trafficsProvider)->size() == 1; },
                    10s);
    EXPECT_EQ(container->read(providers::trafficsProvider)->size(), 1U);
    EXPECT_TRUE(container->read(providers::runTimeProvider).has_value());

    // The disconnect has to undo what the connect set up: the port, the start time, the update
    // tasks with their pending timer, and the displayed run time.
    auto disconnected = settled(controller->connectService().updateStatus(false));
    ASSERT_FALSE(disconnected.hasError()) << errorText(disconnected.error());
    EXPECT_TRUE(listenerClosed());
    EXPECT_FALSE(state->startTime().has_value());
    EXPECT_FALSE(state->updateTasksRunning());
    EXPECT_FALSE(state->updateTasksTimerPending());
    EXPECT_EQ(container->read(providers::runTimeProvider), std::nullopt);
}

TEST_F(ControllerConnectStandinTest, ASecondTransitionDuringOneIsRefusedAndTheFirstCompletes) {
    boot("");
    // No loop run separates the three calls, so the first start is still in flight when the others
    // ask. A refused start yields nullopt and a refused stop yields false; neither is an error.
    auto first = state->handleStart(std::nullopt);
    auto second = state->handleStart(std::nullopt);
    auto stopDuringStart = state->handleStop();
    settled(first);
    EXPECT_EQ(settled(second).value(), std::nullopt);
    EXPECT_FALSE(settled(stopDuringStart).value());
    EXPECT_EQ(first.value(), std::optional<bool>(true));
    EXPECT_TRUE(acceptsLoopbackConnections(mixed));

    // The same rule the other way round: a start asked for during a stop gets nullopt, and the
    // stop still finishes and frees the port.
    auto stop = state->handleStop();
    auto startDuringStop = state->handleStart(std::nullopt);
    EXPECT_EQ(settled(startDuringStop).value(), std::nullopt);
    EXPECT_TRUE(settled(stop).value());
    EXPECT_TRUE(listenerClosed());
    EXPECT_FALSE(state->transitionInFlight());
}

TEST_F(ControllerConnectStandinTest, ATunFailureOfTheCoreClosesTheListenersAndFailsTheStart) {
    // The scenario makes the core report a TUN error. The text after the equals sign returns at
    // the end of the start's error message.
    boot("tun-error=operation not permitted");
    auto started = settled(state->handleStart(std::nullopt));
    ASSERT_TRUE(started.hasError());
    EXPECT_EQ(errorText(started.error()), "tun listener start failed: operation not permitted");
    // A failed start must leave no trace: the port is closed again, and the connecting flag, the
    // transition and the update tasks are all back at rest, so a later start is not refused.
    EXPECT_TRUE(listenerClosed());
    EXPECT_FALSE(state->isStart());
    EXPECT_FALSE(state->isConnecting().value());
    EXPECT_FALSE(state->transitionInFlight());
    EXPECT_FALSE(state->updateTasksRunning());
}

TEST_F(ControllerConnectStandinTest, TheCoresPushedLogLinesAndDelaysReachTheClientsState) {
    boot("");
    auto listener = std::make_unique<ClashManager>(
        ClashManager::Deps{**environment, *state, *container, *controller});
    listener->start();
    // The log setting is switched on before startLog, so it is already in force when the first
    // pushed line arrives.
    container->read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps props) {
            props.openLogs = true;
            return props;
        });
    const auto inAppLogHolds = [this](const std::string& payload) {
        for (const Log& log : container->read(providers::logsProvider)->list()) {
            if (log.payload == payload && log.logLevel == LogLevel::info) {
                return true;
            }
        }
        return false;
    };

    (*environment)->core().startLog();
    async::runUntil([&] { return inAppLogHolds("log streaming started"); }, 10s);
    EXPECT_TRUE(inAppLogHolds("log streaming started"));

    auto measured = settled((*environment)->core().getDelay("http://127.0.0.1/", "REJECT"));
    ASSERT_FALSE(measured.hasError()) << errorText(measured.error());
    // The outer optional tells whether an entry exists for this link and proxy, the inner one
    // holds the stored delay. The wait below needs that difference: it ends when any entry
    // appears, and the value, here -1 for REJECT, is checked afterwards.
    const auto stored = [this]() -> std::optional<std::optional<std::int64_t>> {
        // The local copy keeps the map alive while the two pointers into it are used.
        const auto delays = container->read(providers::delayDataSourceProvider);
        const auto* byProxy = delays.find("http://127.0.0.1/");
        const auto* value = byProxy != nullptr ? byProxy->find("REJECT") : nullptr;
        return value != nullptr ? std::optional(*value) : std::nullopt;
    };
    async::runUntil([&] { return stored().has_value(); }, 10s);
    EXPECT_EQ(stored(), std::optional<std::optional<std::int64_t>>(-1));
    // The listener was given references to the environment, state, container and controller, so it
    // goes before TearDown destroys them.
    listener.reset();
}

}  // namespace
}  // namespace vostrel
