// The pending-call table: replies reach their callers, late and repeated replies are refused, and
// an entry that outlives its call does not keep the reply's value alive.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/clash/pending_calls.h"
#include "app/models/core_protocol.h"
#include "app/ports/core_errors.h"
#include "platform/async/errors.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Completer;
using async::Future;

ActionResult replyWith(AnyValue data, ResultType code = ResultType::success) {
    ActionResult reply;
    reply.method = ActionMethod::getProxies;
    reply.id = "getProxies#1";
    reply.data = std::move(data);
    reply.code = code;
    return reply;
}

class PendingCallsTest : public ::testing::Test {
  protected:
    async::TestLoop loop;
    PendingCalls calls{300ms, loop.clock()};
};

// Symptom guarded: every import left its core replies (a 10,000-proxy list each) alive in the
// table until the call's 30 s time-out, and memory grew with every import made in that window.
TEST_F(PendingCallsTest, DeliveredReplyIsNotKeptByTheEntry) {
    auto payload = std::make_shared<const Json>(Json{{"proxies", Json::array({1, 2, 3})}});
    std::weak_ptr<const Json> watch = payload;
    {
        Completer<AnyValue> completer;
        Future<AnyValue> answer = completer.future();
        calls.add("getProxies#1", std::move(completer), 30s);
        PendingCalls::Call* call = calls.find("getProxies#1");
        ASSERT_NE(call, nullptr);
        call->deliver(replyWith(AnyValue(std::move(payload))));
        loop.runUntilIdle();
        ASSERT_TRUE(answer.hasValue());
        EXPECT_TRUE(answer.value().json().contains("proxies"));
    }
    // The caller has let go of its answer; the entry stays for late replies but holds nothing.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(watch.expired());
    loop.advance(31s);
    EXPECT_EQ(calls.size(), 0u);
}

// Symptom guarded: a delay test of ten thousand proxies left its entries' memory freed but held
// by the allocator for good. A burst is told once, when all but a tenth of it has expired (the
// regular polls' calls keep the table from emptying), and calls that never made one are not.
TEST_F(PendingCallsTest, ABurstOfCallsIsToldOnceItHasExpired) {
    int ended = 0;
    calls.onBurstExpired(20, [&ended] { ++ended; });
    const auto enter = [this](int count, async::Duration timeout) {
        static int next = 0;
        for (int i = 0; i < count; ++i) {
            calls.add("call#" + std::to_string(next++), Completer<bool>(), timeout);
        }
    };

    enter(19, 1s);
    loop.advance(2s);
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(ended, 0) << "19 calls at once are no burst";

    enter(18, 1s);
    enter(1, 10s);  // a poll's call
    enter(1, 20s);  // and the next one
    loop.advance(2s);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(ended, 0) << "a tenth of the burst is still waiting";
    loop.advance(9s);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(ended, 1);
    loop.advance(10s);
    EXPECT_EQ(calls.size(), 0u);
    EXPECT_EQ(ended, 1) << "told once a burst";
}

TEST_F(PendingCallsTest, SecondReplyIsRefusedAndTheFirstStands) {
    Completer<std::string> completer;
    Future<std::string> answer = completer.future();
    calls.add("getProxies#1", std::move(completer), 30s);
    PendingCalls::Call* call = calls.find("getProxies#1");
    ASSERT_NE(call, nullptr);
    call->deliver(replyWith(AnyValue(Json("first"))));
    EXPECT_TRUE(call->isCompleted());
    EXPECT_THROW(call->deliver(replyWith(AnyValue(Json("second")))), async::AsyncError);
    call->fail(std::make_exception_ptr(CoreCallError("late failure")));
    loop.runUntilIdle();
    ASSERT_TRUE(answer.hasValue());
    EXPECT_EQ(answer.value(), "first");
}

TEST_F(PendingCallsTest, ReplyOfTheWrongTypeFailsTheCallOnce) {
    Completer<bool> completer;
    Future<bool> answer = completer.future();
    calls.add("setState#1", std::move(completer), 8s);
    PendingCalls::Call* call = calls.find("setState#1");
    ASSERT_NE(call, nullptr);
    EXPECT_THROW(call->deliver(replyWith(AnyValue(Json("yes")))), CoreCallError);
    EXPECT_TRUE(call->isCompleted());
    call->fail(std::make_exception_ptr(CoreCallError("ignored")));
    loop.runUntilIdle();
    ASSERT_TRUE(answer.hasError());
    try {
        std::rethrow_exception(answer.error());
    } catch (const CoreCallError& error) {
        EXPECT_STREQ(error.what(), "type 'string' is not a subtype of type 'bool'");
    }
}

TEST_F(PendingCallsTest, ErrorReplyFailsTheCallWithItsText) {
    Completer<Json> completer;
    Future<Json> answer = completer.future();
    calls.add("getConfig#1", std::move(completer), 30s);
    calls.find("getConfig#1")
        ->deliver(replyWith(AnyValue(Json("no such file")), ResultType::error));
    loop.runUntilIdle();
    ASSERT_TRUE(answer.hasError());
    try {
        std::rethrow_exception(answer.error());
    } catch (const CoreCallError& error) {
        EXPECT_STREQ(error.what(), "no such file");
    }
}

}  // namespace
}  // namespace vostrel
