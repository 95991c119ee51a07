// The application controller going while its work is pending (a torn-down client root, a test):
// the work ends quietly instead of running on against the freed controller. Under ASan each row
// was a heap-use-after-free before the controller had a lifeline.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/profile_apply_pipeline.h"
#include "app/providers/config.h"
#include "platform/async/lifeline.h"
#include "tests/support/controller/controller_fixture.h"

namespace vostrel::controller_test {
namespace {

using namespace std::chrono_literals;

// Leaves work pending on a completer, a timer or a lock, takes its owner away, then lets the wait
// end and checks that nothing runs on. The controller tests follow one order: start the work,
// drain the loop so that it is parked, drop the controller through the root, and only then release
// the wait. Released before the drop, the work would simply finish and prove nothing. Futures that
// were cut off must complete with an Abandoned error, while the core's call list and the console
// show whether dropped work went on. The last test does the same with a small owner and its
// lifeline alone.
struct PendingWork {
    const char* name;
    // Starts the work; a future when the work hands one back.
    std::function<std::optional<async::Future<void>>(AppController&, fakes::FakeCore&,
                                                     async::Completer<List<Group>>&)>
        start;
    // Lets the work go on after the controller went.
    std::function<void(async::TestLoop&, async::Completer<List<Group>>&)> release;
    // How many times the core was asked for its groups by the end.
    std::size_t groupRequests;
};

TEST_F(ControllerTest, WorkStillPendingWhenTheControllerGoesEndsWithoutTouchingIt) {
    // The expected request count is 1 only where the request has already gone out before the drop.
    // The other rows must leave the core unasked for groups to the end.
    const std::vector<PendingWork> rows = {
        {"a group refresh whose core answers (empty, so it would retry) after the controller went",
         [](AppController& controller, fakes::FakeCore& core,
            async::Completer<List<Group>>& answer) -> std::optional<async::Future<void>> {
             // The core's reply is a future that is still open, so updateGroups stays suspended
             // inside the request until the release step completes it.
             core.reply("getProxiesGroups", answer.future());
             return controller.updateGroups();
         },
         [](async::TestLoop& loop, async::Completer<List<Group>>& answer) {
             answer.complete(List<Group>());
             loop.runUntilIdle();
         },
         1},
        {"a debounced group refresh that falls due after the controller went",
         [](AppController& controller, fakes::FakeCore&,
            async::Completer<List<Group>>&) -> std::optional<async::Future<void>> {
             controller.updateGroupsDebounce();
             // A debounced call hands back no future, so for such a row only the call count and
             // the console can show that the work was dropped.
             return std::nullopt;
         },
         [](async::TestLoop& loop, async::Completer<List<Group>>&) { loop.advance(1s); }, 0},
        {"a local address that settles after the controller went",
         [](AppController& controller, fakes::FakeCore&, async::Completer<List<Group>>&)
             -> std::optional<async::Future<void>> { return controller.updateLocalIp(); },
         [](async::TestLoop& loop, async::Completer<List<Group>>&) { loop.advance(1s); }, 0},
        {"a debounced save and exit-address check that fall due after the controller went",
         [](AppController& controller, fakes::FakeCore&,
            async::Completer<List<Group>>&) -> std::optional<async::Future<void>> {
             controller.savePreferencesDebounce();
             controller.addCheckIpNumDebounce();
             return std::nullopt;
         },
         [](async::TestLoop& loop, async::Completer<List<Group>>&) { loop.advance(1s); }, 0},
    };
    for (const PendingWork& row : rows) {
        SCOPED_TRACE(row.name);
        Config config = accepted();
        config.currentProfileId = "p1";
        AppController& controller = start(config);
        // Taken after start, so that calls made while the controller was starting are not counted
        // against the row.
        const std::size_t callsBefore = core_->calls().size();
        // Each row has its own completer, declared outside the controller so that it can still be
        // completed after the drop.
        async::Completer<List<Group>> answer;

        std::optional<async::Future<void>> work = row.start(controller, *core_, answer);
        // Draining the loop brings the work to the point where it waits. The assertion below
        // confirms that it is really pending and has not finished early.
        loop_.runUntilIdle();
        if (work) {
            ASSERT_FALSE(work->isCompleted());
        }
        // Lines written up to here belong to the start and to work done while the controller
        // lived. Only growth after this point counts as a failure.
        const std::size_t consoleBefore = env_.console.size();
        // The controller reference dangles from here on, which is why release is handed only the
        // loop and the completer.
        root_->dropController();
        EXPECT_EQ(state_->appController(), nullptr);
        row.release(loop_, answer);

        // The future has to complete, not just stay silent, or a caller awaiting it would wait for
        // ever.
        if (work) {
            ASSERT_TRUE(work->isCompleted());
            EXPECT_TRUE(async::isAsyncError(work->error(), async::AsyncErrorKind::Abandoned));
        }
        std::size_t groupRequests = 0;
        // The scan starts at the baseline, so the refresh sent before the drop is included. In the
        // first row that gives 1, and a retry after the empty answer would make it 2.
        for (std::size_t i = callsBefore; i < core_->calls().size(); ++i) {
            groupRequests += core_->calls()[i].operation == "getProxiesGroups" ? 1 : 0;
        }
        EXPECT_EQ(groupRequests, row.groupRequests);
        // Nothing ran on: no save, no log line of the dropped work.
        EXPECT_EQ(env_.console.size(), consoleBefore) << env_.console.back();
        EXPECT_FALSE(logged("save preferences"));
        EXPECT_FALSE(logged("updateGroups error"));
    }
}

TEST_F(ControllerTest, ATaskQueuedOnTheGeodataLockBehindAPendingOneIsNotRunOnceTheControllerWent) {
    AppController& controller = start();
    async::Completer<void> first;
    bool secondRan = false;
    // This task takes the lock and keeps it, because its future stays open until first is
    // completed.
    async::Future<void> running =
        controller.applyPipeline().withGeoFileLock<void>([&first] { return first.future(); });
    // The body returns a ready future, so only the lock can hold this task back, and the flag
    // tells whether the body was ever entered.
    async::Future<void> queued = controller.applyPipeline().withGeoFileLock<void>([&secondRan] {
        secondRan = true;
        return async::Future<void>::ready();
    });
    loop_.runUntilIdle();
    root_->dropController();
    // Completing the first task frees the lock after the controller went. The waiting task is then
    // due its turn and must end as abandoned instead of taking it.
    first.complete();
    loop_.runUntilIdle();
    EXPECT_FALSE(secondRan);
    ASSERT_TRUE(queued.isCompleted());
    EXPECT_TRUE(async::isAsyncError(queued.error(), async::AsyncErrorKind::Abandoned));
    // Only completion is required of the task that held the lock; how it ended is left open.
    EXPECT_TRUE(running.isCompleted());
}

TEST_F(ControllerTest, AStartWaitingForTheCoreWhenTheControllerGoesEndsThereAndItsHostIsDeaf) {
    AppController& controller = start();
    async::Completer<void> coreReady;
    // Holding back this reply parks init at its wait for the core, so the drop falls in the middle
    // of the start.
    core_->reply("ensureCoreReady", coreReady.future());
    async::Future<void> starting = controller.init();
    loop_.runUntilIdle();
    ASSERT_FALSE(starting.isCompleted());
    root_->dropController();
    coreReady.complete();
    // Thirty seconds on the test clock give timers the start may have left behind time to fire
    // before the log is checked.
    loop_.advance(30s);
    ASSERT_TRUE(starting.isCompleted());
    EXPECT_TRUE(async::isAsyncError(starting.error(), async::AsyncErrorKind::Abandoned));
    EXPECT_FALSE(logged("[boot] core-init"));
    EXPECT_FALSE(logged("init: "));
    // The core keeps the host the start gave it; a death reported now reaches nobody.
    const std::size_t callsBefore = core_->calls().size();
    core_->reportUnexpectedDeath("killed");
    loop_.advance(1s);
    EXPECT_FALSE(logged("[core]"));
    EXPECT_EQ(core_->calls().size(), callsBefore);
}

// The lifeline itself: a guarded coroutine resumes while its owner lives and is dropped, its own
// future abandoned, once the owner went; the frame's locals are destroyed either way.
struct Owner {
    async::Lifeline line;
    // Counts the awaits the coroutine got past: 1 after the first, 2 after the second.
    int steps = 0;
    const async::Lifeline& lifeline() const { return line; }
    static async::Future<int> twoSteps(Owner* self, async::Future<void> first,
                                       async::Future<void> second, std::shared_ptr<int> local);
};

}  // namespace
}  // namespace vostrel::controller_test

// The macro is used at global scope, so both namespaces close before it and reopen after it. It
// stands ahead of the body of twoSteps, the coroutine that takes an Owner pointer.
VOSTREL_LIFELINE_COROUTINES(vostrel::controller_test::Owner*, vostrel::controller_test::Owner);

namespace vostrel::controller_test {
namespace {

async::Future<int> Owner::twoSteps(Owner* self, async::Future<void> first,
                                   async::Future<void> second, std::shared_ptr<int> local) {
    co_await first;
    ++self->steps;
    co_await second;
    // This write goes through the raw pointer right after a wait, so resuming here without an
    // owner would touch freed memory.
    ++self->steps;
    co_return *local;
}

TEST(LifelineTest, AGuardedCoroutineRunsWhileItsOwnerLivesAndIsDroppedOnceItWent) {
    async::TestLoop loop;
    for (const bool revokeBetween : {false, true}) {
        SCOPED_TRACE(revokeBetween ? "owner gone between the steps" : "owner alive throughout");
        Owner owner;
        async::Completer<void> first;
        async::Completer<void> second;
        auto local = std::make_shared<int>(7);
        // The weak pointer watches the value without keeping it alive. The shared one is moved
        // into the call, so a successful lock at the end would mean that the coroutine frame still
        // holds it.
        std::weak_ptr<int> watched = local;
        async::Future<int> running =
            Owner::twoSteps(&owner, first.future(), second.future(), std::move(local));
        first.complete();
        loop.runUntilIdle();
        EXPECT_EQ(owner.steps, 1);
        if (revokeBetween) {
            // Revoking the lifeline stands in for the owner's end while the object itself stays
            // alive, so steps can still be read below to show that it stayed at 1.
            owner.line.revoke();
        }
        second.complete();
        loop.runUntilIdle();
        ASSERT_TRUE(running.isCompleted());
        EXPECT_FALSE(watched.lock()) << "the frame's locals are gone";
        if (revokeBetween) {
            EXPECT_EQ(owner.steps, 1);
            EXPECT_TRUE(async::isAsyncError(running.error(), async::AsyncErrorKind::Abandoned));
        } else {
            EXPECT_EQ(owner.steps, 2);
            EXPECT_EQ(running.value(), 7);
        }
    }
}

}  // namespace
}  // namespace vostrel::controller_test
