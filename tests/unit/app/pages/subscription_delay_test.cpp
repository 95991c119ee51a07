// delayTest over the application controller and the fake core: what is stored and logged, in
// which order, and how failures and the concurrency limit behave.
#include "app/pages/subscription/delay_test.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/providers/app.h"
#include "platform/async/microtask.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/fakes/fake_screen_ports.h"

namespace vostrel::pages {
namespace {

using async::Completer;
using async::Future;

// Runs delayTest against a fake core whose "getDelay" replies are futures that the tests complete
// by hand. A test queues the replies, starts a run, pumps the async loop, and then looks at the
// delays stored, the calls made, the log lines and the sort number. Replies are matched to calls
// by order, so they have to be queued before the run starts and in the order in which the proxies
// are tested. The fixture's helpers read the delay map and the sort number through container_, and
// so need it alive.
Proxy proxy(std::string name) {
    Proxy p;
    p.name = std::move(name);
    p.type = "Shadowsocks";
    return p;
}

class DelayTestTest : public controller_test::ControllerTest {
  protected:
    void SetUp() override { start(); }

    void setGroups(std::vector<Group> groups) {
        container_->read(providers::groupsProvider.notifier()).setState(List<Group>(groups));
    }
    // The stored delay of (url, name): absent when nothing is stored.
    std::optional<std::optional<std::int64_t>> stored(const std::string& url,
                                                      const std::string& name) {
        const providers::DelayMap& map = container_->read(providers::delayDataSourceProvider);
        const auto* byName = map.find(url);
        // An unknown URL and an unknown name both give the outer nullopt. An entry that exists but
        // holds no value gives an inner nullopt instead, so the two cases stay apart.
        if (byName == nullptr) {
            return std::nullopt;
        }
        const auto* value = byName->find(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return *value;
    }
    std::int64_t sortNum() { return container_->read(providers::sortNumProvider); }
    // The arguments of the "getDelay" calls in call order, each a JSON array of URL and name.
    // Other core operations are filtered out so that counts cover delay tests only.
    std::vector<std::string> delayCalls() const {
        std::vector<std::string> calls;
        for (const auto& call : core_->calls()) {
            if (call.operation == "getDelay") {
                calls.push_back(call.argument);
            }
        }
        return calls;
    }
    // A limit of 0 means no cap: the run of 200 proxies below gets all its calls out before a
    // single reply. The core is put into ports_ first, because the returned deps are built from
    // ports_.
    DelayTestDeps deps(std::size_t limit = 0) {
        ports_.coreApi = core_;
        return DelayTestDeps{*controller_, ports_, limit};
    }
    std::vector<std::string> linesWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& line : ports_.logs) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Proxies "p0", "p1", ..., one for each of `pending`, whose futures answer their delay
    // calls in that order.
    template <class Completers>
    std::vector<Proxy> answeredBy(Completers& pending) {
        std::vector<Proxy> proxies;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            // Tests start in list order, so the i-th call, the one for proxy "p<i>", is answered
            // by pending[i].
            core_->reply("getDelay", pending[i].future());
            proxies.push_back(proxy(std::string("p").append(std::to_string(i))));
        }
        return proxies;
    }
    static Delay delay(std::string url, std::string name, std::optional<std::int64_t> value) {
        Delay d;
        d.url = std::move(url);
        d.name = std::move(name);
        d.value = value;
        return d;
    }

    // Collects the log lines that linesWith searches.
    fakes::FakeScreenPorts ports_;
};

TEST_F(DelayTestTest, GroupNamesResolveToTheirLeafAtTheInnerTestUrlAndZeroIsStoredFirst) {
    Group inner;
    inner.name = "Auto";
    inner.type = GroupType::URLTest;
    inner.all = List<Proxy>{proxy("DE")};
    inner.now = "DE";
    inner.testUrl = "http://inner/test";
    setGroups({inner});
    // The URL used for a proxy that has no group of its own when the caller gives none, which is
    // the case for "US" below.
    const std::string fallback = controller_->getRealTestUrl(std::nullopt);

    Completer<Delay> auto_;
    Completer<Delay> us;
    // The first queued reply goes to the call for "Auto", the second to the call for "US".
    core_->reply("getDelay", auto_.future());
    core_->reply("getDelay", us.future());
    const std::int64_t before = sortNum();
    // Four entries make two calls: the second "Auto" is a duplicate and the empty name is skipped.
    Future<void> testing =
        delayTest(deps(), {proxy("Auto"), proxy("US"), proxy("Auto"), proxy("")}, std::nullopt);
    async::runUntilIdle();

    // "Auto" once, at its inner group's URL for its leaf; the empty name only logged as skipped.
    EXPECT_EQ(delayCalls(), (std::vector<std::string>{R"(["http://inner/test","DE"])",
                                                      "[\"" + fallback + "\",\"US\"]"}));
    // No reply has come yet, so the 0 was written by the start itself. It stands under "DE", the
    // leaf, and not under the group name "Auto".
    EXPECT_EQ(stored("http://inner/test", "DE"), std::optional<std::int64_t>(0));
    EXPECT_EQ(stored(fallback, "US"), std::optional<std::int64_t>(0));
    EXPECT_EQ(linesWith("TEST_SKIP").size(), 1U);
    EXPECT_FALSE(testing.isCompleted());

    auto_.complete(delay("http://inner/test", "DE", 120));
    // The reply is stored under its own pair, whatever was asked.
    us.complete(delay(fallback, "US-renamed", -1));
    async::runUntilIdle();
    ASSERT_TRUE(testing.hasValue());
    EXPECT_EQ(stored("http://inner/test", "DE"), std::optional<std::int64_t>(120));
    EXPECT_EQ(stored(fallback, "US-renamed"), std::optional<std::int64_t>(-1));
    // Two replies came in but the sort number moved by one: it advances once for a whole run.
    EXPECT_EQ(sortNum(), before + 1);

    const auto starts = linesWith("TEST_START");
    ASSERT_EQ(starts.size(), 2U);
    // The first start line is for "Auto", whose URL came from its group. The second is for "US",
    // where neither a group nor the caller named one.
    EXPECT_NE(starts[0].find("urlFrom=cardState"), std::string::npos);
    EXPECT_NE(starts[1].find("declaredUrl=<null>"), std::string::npos);
    const auto replies = linesWith("TEST_REPLY");
    ASSERT_EQ(replies.size(), 2U);
    // The first reply carries the key that was asked for. The second came back as "US-renamed" for
    // "US", so it is logged as a mismatch although its -1 was stored.
    EXPECT_NE(replies[0].find("match=SAME"), std::string::npos);
    EXPECT_NE(replies[1].find("value=-1 match=MISMATCH!"), std::string::npos);
}

TEST_F(DelayTestTest, OneFailedTestFailsTheCallAfterTheOthersFinishWithoutSorting) {
    const std::string url = "http://given/test";
    Completer<Delay> slow;
    // Queued first, so the failure meets "A" and the slow reply is left for "B".
    core_->fail("getDelay", std::make_exception_ptr(std::runtime_error("core gone")));
    core_->reply("getDelay", slow.future());
    const std::int64_t before = sortNum();
    Future<void> testing = delayTest(deps(), {proxy("A"), proxy("B")}, url);
    async::runUntilIdle();
    // "A" has failed by now, but the error is held back while "B" is still out.
    EXPECT_FALSE(testing.isCompleted());

    slow.complete(delay(url, "B", 80));
    async::runUntilIdle();
    ASSERT_TRUE(testing.hasError());
    EXPECT_EQ(stored(url, "B"), std::optional<std::int64_t>(80));
    // A's 0 stays: the test never replied.
    EXPECT_EQ(stored(url, "A"), std::optional<std::int64_t>(0));
    // A run that ends in an error leaves the sort number as it was, even though B's 80 was stored.
    EXPECT_EQ(sortNum(), before);
}

TEST_F(DelayTestTest, ALimitKeepsThatManyTestsRunningAndStoresWhatNoLimitWould) {
    const std::string url = "http://given/test";
    std::deque<Completer<Delay>> pending(40);
    const std::vector<Proxy> proxies = answeredBy(pending);
    Future<void> testing = delayTest(deps(kPullDelayTestLimit), proxies, url);
    async::runUntilIdle();
    // With no reply yet, the calls made are the calls running, so the limit is reached exactly and
    // the other proxies wait.
    EXPECT_EQ(delayCalls().size(), kPullDelayTestLimit);

    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Before round i, exactly i replies have been completed, so calls made minus i is the
        // number still out. At i = 39 all 40 calls have been made and one is left.
        const std::size_t running = delayCalls().size() - static_cast<std::size_t>(i);
        EXPECT_LE(running, kPullDelayTestLimit);
        pending[static_cast<std::size_t>(i)].complete(
            delay(url, std::string("p").append(std::to_string(i)), 10 + i));
        async::runUntilIdle();
    }
    ASSERT_TRUE(testing.hasValue());
    EXPECT_EQ(delayCalls().size(), 40U);
    // Each proxy has a value of its own, from 10 for "p0" to 49 for "p39", so a reply stored under
    // the wrong name would show.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(stored(url, std::string("p").append(std::to_string(i))),
                  std::optional<std::int64_t>(10 + i));
    }
}

// Replies read together resume their workers in one turn; they start the next tests a slice a
// turn, as the first tests started.
TEST_F(DelayTestTest, RepliesOfOneTurnStartTheNextTestsASliceATurn) {
    const std::string url = "http://given/test";
    // With 32 workers, 68 of the 100 proxies are still waiting once the first calls are out.
    std::deque<Completer<Delay>> pending(100);
    const std::vector<Proxy> proxies = answeredBy(pending);
    constexpr std::size_t kWorkers = 32;
    Future<void> testing = delayTest(deps(kWorkers), proxies, url);
    async::runUntilIdle();
    ASSERT_EQ(delayCalls().size(), kWorkers);

    // All 24 are completed before the loop is pumped, so that 24 workers become free in the same
    // turn.
    for (std::size_t i = 0; i < 24; ++i) {
        pending[i].complete(delay(url, std::string("p").append(std::to_string(i)), 5));
    }
    // Runs the current turn only. A call to runUntilIdle here would let the later slices start too
    // and hide the pacing.
    async::drainMicrotasks();
    EXPECT_EQ(delayCalls().size(), kWorkers + kDelayStartsPerTurn);
    async::runUntilIdle();
    // The later turns start the rest, one new test for each of the 24 replies: 32 + 24 = 56 calls.
    EXPECT_EQ(delayCalls().size(), kWorkers + 24);

    for (std::size_t i = 24; i < pending.size(); ++i) {
        pending[i].complete(delay(url, std::string("p").append(std::to_string(i)), 5));
        async::runUntilIdle();
    }
    ASSERT_TRUE(testing.hasValue());
    EXPECT_EQ(delayCalls().size(), pending.size());
}

TEST_F(DelayTestTest, ATestOfThousandsStartsInSlicesAndStoresOncePerTurn) {
    const std::string url = "http://given/test";
    std::vector<Completer<Delay>> pending(200);
    // With no limit on the run, the slices alone decide how many of these 200 start in a turn.
    const std::vector<Proxy> proxies = answeredBy(pending);
    std::size_t updates = 0;
    auto listening = container_->listen(providers::delayDataSourceProvider,
                                        [&updates](const auto&, const auto&) { ++updates; });
    Future<void> testing = delayTest(deps(), proxies, url);
    // One slice starts at once; its 0s are not stored yet.
    EXPECT_EQ(delayCalls().size(), kDelayStartsPerTurn);
    EXPECT_EQ(stored(url, "p0"), std::nullopt);
    async::runUntilIdle();
    EXPECT_EQ(delayCalls().size(), pending.size());
    EXPECT_EQ(stored(url, "p0"), std::optional<std::int64_t>(0));
    EXPECT_EQ(stored(url, "p199"), std::optional<std::int64_t>(0));
    // A store per slice, not one per start.
    EXPECT_LE(updates, pending.size() / kDelayStartsPerTurn + 1);

    // Replies of one turn: one update.
    updates = 0;
    // The last proxy is left unanswered on purpose, so the run cannot finish yet.
    for (std::size_t i = 0; i + 1 < pending.size(); ++i) {
        pending[i].complete(
            delay(url, std::string("p").append(std::to_string(i)), static_cast<std::int64_t>(i)));
    }
    async::runUntilIdle();
    // 199 replies were completed before the loop ran, and they reached the map in a single store.
    EXPECT_EQ(updates, 1U);
    EXPECT_EQ(stored(url, "p150"), std::optional<std::int64_t>(150));
    EXPECT_FALSE(testing.isCompleted());
    // The last reply is stored by the time the test completes.
    pending.back().complete(delay(url, "p199", -1));
    async::runUntilIdle();
    ASSERT_TRUE(testing.hasValue());
    EXPECT_EQ(stored(url, "p199"), std::optional<std::int64_t>(-1));
}

TEST_F(DelayTestTest, StoringABatchEndsAsStoringEachInTurnWithOneUpdate) {
    auto& source = container_->read(providers::delayDataSourceProvider.notifier());
    const std::vector<Delay> before = {delay("u1", "a", 10), delay("u1", "b", 20),
                                       delay("u2", "a", 30)};
    const std::vector<std::vector<Delay>> batches = {
        // New names and URLs, a name stored twice, a value changed and one set back.
        {delay("u1", "c", 0), delay("u3", "x", 0), delay("u1", "c", 55), delay("u1", "a", 11),
         delay("u3", "x", -1)},
        // Equal values and none where none is stored: no change at all.
        {delay("u1", "a", 10), delay("u2", "a", 30), delay("u9", "z", std::nullopt)},
        // None over a stored value.
        {delay("u2", "a", std::nullopt), delay("u2", "new", 5)},
        {},
    };
    // Every batch starts from the same map and is applied twice: delay by delay to get the
    // expected result, then as a whole with setDelays.
    for (std::size_t b = 0; b < batches.size(); ++b) {
        SCOPED_TRACE(b);
        source.setState(providers::DelayMap{});
        for (const Delay& each : before) {
            source.setDelay(each);
        }
        // A copy, because the source is changed next and this state is needed again for the second
        // pass.
        const providers::DelayMap start = container_->read(providers::delayDataSourceProvider);
        // For the first batch this ends with "c" at 55 and "x" at -1: the later value for a name
        // wins over the earlier one.
        for (const Delay& each : batches[b]) {
            source.setDelay(each);
        }
        const providers::DelayMap oneByOne = container_->read(providers::delayDataSourceProvider);

        // Done before listening starts, so that putting the old state back is not counted as an
        // update.
        source.setState(start);
        std::size_t updates = 0;
        auto listening = container_->listen(providers::delayDataSourceProvider,
                                            [&updates](const auto&, const auto&) { ++updates; });
        source.setDelays(batches[b]);
        EXPECT_EQ(container_->read(providers::delayDataSourceProvider), oneByOne);
        // The second and the empty batch leave the map equal to the start and must not notify. The
        // other two change several entries with one notification.
        EXPECT_EQ(updates, oneByOne == start ? 0U : 1U);
    }
}

// At exit the controller and its container go while replies are still out: a late reply stores
// nothing, the next test does not start, and the run ends.
TEST_F(DelayTestTest, ARunWhoseControllerWentStoresNothingAndStartsNoMoreTests) {
    const std::string url = "http://given/test";
    Completer<Delay> late;
    core_->reply("getDelay", late.future());
    // With a limit of 1, "p1" can start only after "p0" has been answered.
    Future<void> testing = delayTest(deps(1), {proxy("p0"), proxy("p1")}, url);
    async::runUntilIdle();
    ASSERT_EQ(delayCalls().size(), 1U);

    // After this, stored and sortNum must not be called, as both read through container_. Only the
    // core's calls and the future can still be checked.
    root_.reset();
    controller_ = nullptr;
    container_ = nullptr;
    late.complete(delay(url, "p0", 42));
    async::runUntilIdle();

    EXPECT_EQ(delayCalls().size(), 1U);
    // The run ends with a value, not an error, although "p1" was not tested.
    EXPECT_TRUE(testing.hasValue());
}

}  // namespace
}  // namespace vostrel::pages
