// The fake core keeps the promises of CoreApi: calls recorded in order with their arguments,
// scripted replies in order and defaults after them, failures passed on, and the readiness wait's
// rule for the last boot failure.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/harness/quiet_core_host.h"

namespace vostrel {
namespace {

using async::Future;
using fakes::FakeCore;

// The outcome of a settled future as text: its value through `show`, or "error: <what>".
template <class T, class F>
std::string outcome(const Future<T>& future, F show) {
    // Replies may settle only when the loop runs, so "pending" means that the future is still open
    // with no work left in the loop.
    async::runUntilIdle();
    if (!future.isCompleted()) {
        return "pending";
    }
    if (future.hasError()) {
        return "error: " + errorText(future.error());
    }
    // A void future has no value to hand to `show`, and the discarded branch would not compile for
    // it. `show` is therefore ignored here, which is why the void operations below can pass `text`
    // as a filler.
    if constexpr (std::is_void_v<T>) {
        return "done";
    } else {
        return show(future.value());
    }
}

std::string text(const std::string& value) {
    return value;
}
std::string flag(bool value) {
    return value ? "true" : "false";
}

// One row of the table. Because `call` turns its result into text, operations with quite different
// result types can share a single loop and a single comparison.
struct OperationCase {
    const char* name;
    // Scripts one reply (nothing: the default answers).
    std::function<void(FakeCore&)> script;
    // Takes the interface and not the fake, so a row can use only what product code could call.
    std::function<std::string(CoreApi&)> call;
    // The operation name and its argument as text; operations without an argument record an empty
    // string.
    FakeCore::Call recorded;
    std::string result;
};

TEST(FakeCore, RecordsEachOperationWithItsArgumentAndAnswersWhatIsScriptedElseTheDefault) {
    const OperationCase cases[] = {
        {"validateConfig scripted",
         [](FakeCore& f) { f.reply<std::string>("validateConfig", "bad"); },
         [](CoreApi& c) { return outcome(c.validateConfig("port: 1"), text); },
         {"validateConfig", "port: 1"},
         "bad"},
        {"validateConfig by default",
         {},
         [](CoreApi& c) { return outcome(c.validateConfig("x"), text); },
         {"validateConfig", "x"},
         ""},
        {"changeProxy sends its parameters",
         [](FakeCore& f) { f.reply<std::string>("changeProxy", ""); },
         [](CoreApi& c) {
             // The parameters are recorded as JSON with dashed keys, so the row checks the
             // serialised form and not just the two values.
             ChangeProxyParams params;
             params.groupName = "G";
             params.proxyName = "P";
             return outcome(c.changeProxy(params), text);
         },
         {"changeProxy", R"({"group-name":"G","proxy-name":"P"})"},
         ""},
        {"getDelay names its test address and proxy",
         {},
         [](CoreApi& c) {
             // The default reply carries no delay value; -2 merely makes that absence visible in
             // the text.
             return outcome(c.getDelay("http://t/", "P"),
                            [](const Delay& d) { return std::to_string(d.value.value_or(-2)); });
         },
         {"getDelay", R"(["http://t/","P"])"},
         "-2"},
        {"getMemory scripted",
         [](FakeCore& f) { f.reply<std::int64_t>("getMemory", 42); },
         [](CoreApi& c) {
             return outcome(c.getMemory(), [](std::int64_t v) { return std::to_string(v); });
         },
         {"getMemory", ""},
         "42"},
        {"closeConnections by default",
         {},
         [](CoreApi& c) { return outcome(c.closeConnections(), flag); },
         {"closeConnections", ""},
         "false"},
        {"preload by default",
         {},
         [](CoreApi& c) { return outcome(c.preload(), flag); },
         {"preload", ""},
         "true"},
        {"shutdown by default",
         {},
         [](CoreApi& c) { return outcome(c.shutdown(), flag); },
         {"shutdown", ""},
         "true"},
        {"destroy by default",
         {},
         [](CoreApi& c) { return outcome(c.destroy(), flag); },
         {"destroy", ""},
         "true"},
        {"getConfig scripted failure",
         [](FakeCore& f) {
             // The scripted exception comes back through the future, and `outcome` puts "error: "
             // in front of its message.
             f.fail("getConfig", std::make_exception_ptr(CoreCallError("no such profile")));
         },
         [](CoreApi& c) {
             return outcome(c.getConfig("p1"), [](const Json& j) { return j.dump(); });
         },
         {"getConfig", "p1"},
         "error: no such profile"},
        {"getConfig by default",
         {},
         [](CoreApi& c) {
             return outcome(c.getConfig("p2"), [](const Json& j) { return j.dump(); });
         },
         {"getConfig", "p2"},
         "{}"},
        {"startListener by default",
         {},
         [](CoreApi& c) {
             // The result is a variant: whatever is not StartListenerOk reads as "tun error", so a
             // wrong default would show up in the comparison.
             return outcome(c.startListener(), [](const StartListenerOutcome& o) {
                 return std::holds_alternative<StartListenerOk>(o) ? std::string("ok")
                                                                   : std::string("tun error");
             });
         },
         {"startListener", ""},
         "ok"},
        {"stopListener by default",
         {},
         [](CoreApi& c) { return outcome(c.stopListener(), text); },
         {"stopListener", ""},
         "done"},
        {"reStart by default",
         {},
         [](CoreApi& c) { return outcome(c.reStart(), text); },
         {"reStart", ""},
         "done"},
        {"requestGc only records",
         {},
         [](CoreApi& c) {
             // There is no future to wait for, so the row returns a fixed "-" and the recorded
             // call is what it really checks.
             c.requestGc();
             return std::string("-");
         },
         {"requestGc", ""},
         "-"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new loop and a new fake for each row keep scripted replies and recorded calls from
        // leaking into the next one. The loop comes first so that it outlives the fake.
        async::TestLoop loop;
        FakeCore fake;
        // Rows that test a default have an empty function here, and calling an empty std::function
        // throws.
        if (row.script) {
            row.script(fake);
        }
        CoreApi& core = fake;
        EXPECT_EQ(row.call(core), row.result);
        // Has to be fatal, because front() on an empty list is undefined. Exactly one call also
        // shows that scripting a reply is not itself recorded.
        ASSERT_EQ(fake.calls().size(), 1u);
        EXPECT_EQ(fake.calls().front(), row.recorded);
    }
}

TEST(FakeCore, RepliesOfOneOperationAreTakenInOrderThenTheDefault) {
    async::TestLoop loop;
    FakeCore fake;
    // Keeps the first reply open until the test completes it, while the replies behind it are
    // already settled.
    async::Completer<Traffic> held;
    fake.reply("getTraffic", held.future());
    fake.fail("getTraffic", std::make_exception_ptr(CoreCallError("broken")));
    // All three calls are made before any reply is awaited. Replies go out by order of call, not
    // of completion: the first call gets the held future, the second the failure, and the third
    // finds the script used up and gets the default.
    auto first = fake.getTraffic();
    auto second = fake.getTraffic();
    auto third = fake.getTraffic();
    async::runUntilIdle();
    // Still open after the loop went idle, so the later replies did not overtake it or settle it.
    EXPECT_FALSE(first.isCompleted());
    held.complete(Traffic());
    auto done = [](const Traffic&) { return std::string("traffic"); };
    EXPECT_EQ(outcome(first, done), "traffic");
    EXPECT_EQ(outcome(second, done), "error: broken");
    EXPECT_EQ(outcome(third, done), "traffic");
    EXPECT_EQ(fake.operations(),
              (std::vector<std::string>{"getTraffic", "getTraffic", "getTraffic"}));

    // A reply of another type is a mistake of the test, said at once.
    fake.reply<bool>("getMemory", true);
    // The call itself throws, before there is a future to look at. getMemory needs a std::int64_t
    // reply, and the scripted bool is not converted.
    EXPECT_THROW((void)fake.getMemory(), std::logic_error);
}

TEST(FakeCore, EnsureCoreReadyOpensTheGateAndKeepsTheLastBootFailureRule) {
    async::TestLoop loop;
    FakeCore fake;
    // The trailing 2 is the code read back through osErrorCode() below.
    const CoreBootException boot(CoreBootPhase::spawning, 1, 4,
                                 std::make_exception_ptr(CoreStartError("/x", 2)), "/x", 2);
    // Two failures are queued for three waits: a boot failure, then an ordinary call error, and
    // the third wait gets the default success.
    fake.fail("ensureCoreReady", std::make_exception_ptr(boot));
    fake.fail("ensureCoreReady", std::make_exception_ptr(CoreCallError("not a boot failure")));
    CoreApi& core = fake;
    EXPECT_FALSE(fake.gateOpen());

    EXPECT_EQ(outcome(core.ensureCoreReady(std::chrono::seconds(5)), text),
              std::string("error: ") + boot.what());
    // The gate opens because the wait was asked for, even though that wait failed.
    EXPECT_TRUE(fake.gateOpen());
    ASSERT_TRUE(core.lastBootFailure().has_value());
    EXPECT_EQ(core.lastBootFailure()->osErrorCode(), 2);

    // Another failure leaves the stored one; a success clears it.
    EXPECT_EQ(outcome(core.ensureCoreReady(), text), "error: not a boot failure");
    // The second wait failed with a CoreCallError, which is no boot failure, so the earlier one is
    // still what the core reports.
    EXPECT_TRUE(core.lastBootFailure().has_value());
    EXPECT_EQ(outcome(core.ensureCoreReady(), text), "done");
    EXPECT_FALSE(core.lastBootFailure().has_value());
    // The timeout is recorded in milliseconds: 5 seconds become "5000". front() is the first of
    // the three waits, the only one given an explicit timeout.
    EXPECT_EQ(fake.calls().front(), (FakeCore::Call{"ensureCoreReady", "5000"}));
}

using harness::QuietCoreHost;

TEST(FakeCore, AReportedDeathReachesTheHost) {
    FakeCore fake;
    // With no host set the report has nowhere to go. It must do no harm, and it is not kept for
    // later: the host's list below holds only the second report.
    fake.reportUnexpectedDeath("before any host");
    auto host = std::make_shared<QuietCoreHost>();
    fake.setHost(host);
    fake.reportUnexpectedDeath("process exit code=1");
    // No loop runs between the report and this check, so the host has to hear of the death within
    // the call.
    EXPECT_EQ(host->deaths, std::vector<std::string>{"process exit code=1"});
}

}  // namespace
}  // namespace vostrel
