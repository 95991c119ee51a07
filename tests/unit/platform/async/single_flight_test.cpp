// SingleFlight: callers during one operation share it; the next call after it ends starts anew.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/single_flight.h"
#include "platform/async/test_loop.h"

namespace vostrel::async {
namespace {

// Checks SingleFlight with operations that the tests mostly finish by hand through a Completer, so
// they decide what is in flight at each call. The start function given to run is invoked only when
// nothing is in flight, and counting its calls shows whether a caller joined or began an
// operation. A value or an exception reaches the callers that shared it, and the next call then
// starts anew.
TEST(SingleFlight, CallersDuringAnOperationShareItAndTheNextCallStartsAfresh) {
    TestLoop loop;
    SingleFlight<int> flight;
    std::vector<Completer<int>> started;
    auto start = [&started] {
        started.emplace_back();
        return started.back().future();
    };
    std::vector<Future<int>> callers;
    for (int i = 0; i < 10; ++i) {
        callers.push_back(flight.run(start));
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(flight.inFlight());
    started[0].complete(7);
    loop.runUntilIdle();
    for (const auto& caller : callers) {
        EXPECT_EQ(caller.value(), 7);
    }
    EXPECT_FALSE(flight.inFlight());

    // A failure is shared the same way and also ends the flight.
    auto first = flight.run(start);
    auto second = flight.run(start);
    ASSERT_EQ(started.size(), 2u);
    started[1].completeError(std::runtime_error("refused"));
    loop.runUntilIdle();
    EXPECT_THROW(first.value(), std::runtime_error);
    EXPECT_THROW(second.value(), std::runtime_error);
    auto third = flight.run(start);
    // Going from 2 starts to 3 shows that the failure was not kept as an answer for later callers.
    EXPECT_EQ(started.size(), 3u);
    started[2].complete(9);
    loop.runUntilIdle();
    EXPECT_EQ(third.value(), 9);
}

TEST(SingleFlight, AnOperationThatIsDoneAtOnceIsNotKeptAndOutlivingTheOwnerIsHarmless) {
    TestLoop loop;
    int starts = 0;
    {
        SingleFlight<std::string> flight;
        auto done = flight.run([&starts] {
            ++starts;
            return Future<std::string>::ready("now");
        });
        EXPECT_EQ(done.value(), "now");
        // The operation was complete when start returned it, so nothing is in flight even without
        // a turn of the loop, and the next run starts a second one.
        EXPECT_FALSE(flight.inFlight());
        auto again = flight.run([&starts] {
            ++starts;
            return Future<std::string>::ready("again");
        });
        EXPECT_EQ(again.value(), "again");
    }
    EXPECT_EQ(starts, 2);

    Completer<std::string> pending;
    Future<std::string> outliving;
    {
        SingleFlight<std::string> flight;
        // The operation is still pending when the flight is destroyed at the end of this scope.
        // Its later completion must not depend on the flight, yet "late" must still reach the
        // caller's future.
        outliving = flight.run([&pending] { return pending.future(); });
    }
    pending.complete("late");
    loop.runUntilIdle();
    EXPECT_EQ(outliving.value(), "late");
}

}  // namespace
}  // namespace vostrel::async
