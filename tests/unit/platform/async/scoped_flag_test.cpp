// ScopedFlag lowers the flag it raised on every way out, and never lowers a flag someone else
// holds.

#include "platform/async/scoped_flag.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/test_loop.h"

namespace vostrel::async {
namespace {

// A flag whose every change is recorded, as the observable flags of the state are watched.
struct RecordingFlag {
    bool value() const { return up; }
    void set(bool next) {
        up = next;
        // A set that repeats the current value is recorded too, so lowering the flag twice would
        // show as {true, false, false}.
        changes.push_back(next);
    }
    bool up = false;
    std::vector<bool> changes;
};

TEST(ScopedFlagTest, EveryWayOutOfTheScopeLowersTheFlagOnce) {
    struct WayOut {
        const char* name;
        void (*body)(ScopedFlag<RecordingFlag>& held);
    };
    const WayOut rows[] = {
        {"the end of the scope", [](ScopedFlag<RecordingFlag>&) {}},
        {"an exception", [](ScopedFlag<RecordingFlag>&) { throw std::runtime_error("failed"); }},
        {"an early release",
         [](ScopedFlag<RecordingFlag>& held) {
             held.release();
             // The second release must do nothing, and so must the destructor that runs
             // afterwards.
             held.release();
         }},
    };
    for (const WayOut& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingFlag flag;
        try {
            // The object lives inside the try block, so it is destroyed during unwinding, before
            // the handler and the checks below run.
            ScopedFlag held(flag);
            EXPECT_TRUE(held.owns());
            EXPECT_TRUE(flag.up);
            row.body(held);
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(flag.up);
        EXPECT_EQ(flag.changes, (std::vector<bool>{true, false}));
    }
}

TEST(ScopedFlagTest, AFlagSomeoneElseHoldsIsLeftUp) {
    bool busy = true;
    {
        ScopedFlag held(busy);
        // The flag was up before, so this object does not own it, and neither release nor the
        // destructor may lower it.
        EXPECT_FALSE(held.owns());
        held.release();
        EXPECT_TRUE(busy);
    }
    EXPECT_TRUE(busy);

    RecordingFlag flag;
    flag.set(true);
    { ScopedFlag held(flag); }
    EXPECT_TRUE(flag.up);
    // The one entry comes from the test's own set: a holder that does not own the flag writes
    // nothing, not even true again.
    EXPECT_EQ(flag.changes, (std::vector<bool>{true}));
}

Future<void> holdWhile(bool* busy, Future<void> work) {
    // The holder is a local of the coroutine frame, so the flag stays up while the frame is
    // suspended and is lowered when the frame's locals are destroyed, on a normal end or on an
    // exception from work. The frame keeps only a pointer, so the bool must outlive it.
    ScopedFlag held(*busy);
    co_await work;
}

TEST(ScopedFlagTest, ACoroutineHoldsTheFlagAcrossItsWaitAndLowersItWhenItEndsOrFails) {
    TestLoop loop;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the awaited work fails" : "the awaited work completes");
        bool busy = false;
        Completer<void> work;
        Future<void> running = holdWhile(&busy, work.future());
        // The coroutine runs as far as its co_await before the call returns, so the flag is up
        // without a turn of the loop.
        EXPECT_TRUE(busy);
        if (fails) {
            work.completeError(std::make_exception_ptr(std::runtime_error("gone")));
        } else {
            work.complete();
        }
        loop.runUntilIdle();
        EXPECT_TRUE(running.isCompleted());
        EXPECT_EQ(running.hasError(), fails);
        EXPECT_FALSE(busy);
    }
}

Future<void> holdForOwner(RecordingFlag* flag, LifeWatch owner, Future<void> work) {
    // The watch moves into the holder and so lives as long as the frame, ready to be consulted
    // when the holder is destroyed.
    ScopedFlag held(*flag, std::move(owner));
    co_await work;
}

// A frame that ends after the flag's owner went (a guarded coroutine dropped at the owner's
// teardown) must not write into the owner: the flag is left as it was.
TEST(ScopedFlagTest, AHolderWhoseOwnerWentLeavesTheFlagAlone) {
    TestLoop loop;
    for (const bool ownerGoes : {false, true}) {
        SCOPED_TRACE(ownerGoes ? "the owner goes first" : "the owner stays");
        RecordingFlag flag;
        Lifeline owner;
        Completer<void> work;
        Future<void> running = holdForOwner(&flag, owner.watch(), work.future());
        EXPECT_TRUE(flag.up);
        if (ownerGoes) {
            owner.revoke();
        }
        work.complete();
        loop.runUntilIdle();
        EXPECT_TRUE(running.isCompleted());
        // Revoking happens while the coroutine is suspended with the flag up. The frame still
        // ends, but false is not written, which leaves {true}; with the owner alive the usual
        // {true, false} results.
        const std::vector<bool> expected =
            ownerGoes ? std::vector<bool>{true} : std::vector<bool>{true, false};
        EXPECT_EQ(flag.changes, expected);
    }
}

}  // namespace
}  // namespace vostrel::async
