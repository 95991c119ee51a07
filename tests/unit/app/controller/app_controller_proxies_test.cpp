// The controller's proxy choice (debounced per group, remembered in the profile), delays, the
// lookups the screens share, the re-sort and exit-address counters and the local address.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/common/utils.h"
#include "app/models/action_params.h"
#include "app/models/core_reports.h"
#include "app/models/selectors.h"
#include "app/providers/state.h"
#include "tests/support/controller/connection_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace providers;
using std::chrono::milliseconds;

// The core records each call's argument as text, so expected calls are built with the same
// serializer and compared as whole strings, group and proxy together.
std::string changeArgument(const std::string& group, const std::string& proxy) {
    ChangeProxyParams params;
    params.groupName = group;
    params.proxyName = proxy;
    return params.toJsonText();
}

// An empty optional for the test address means the group has none of its own, which the lookup
// test tells apart from a group that has one.
Group group(std::string name, std::string now, std::optional<std::string> testUrl) {
    Group made;
    made.name = std::move(name);
    made.type = GroupType::Selector;
    made.now = std::move(now);
    made.hidden = false;
    made.testUrl = std::move(testUrl);
    return made;
}

// Each test starts with two profiles: the current one, p1, with a choice saved for two groups, and
// p2 without any, which shows whether a write reaches the wrong profile. The config has to be
// stored before the controller starts, so that it starts from these values.
class ProxiesTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        Profile current;
        current.id = "p1";
        current.label = "Home";
        current.url = "https://sub.example/home";
        current.selectedMap = Map<std::string, std::string>{{"Proxy", "HK"}, {"Auto", "JP"}};
        Profile other;
        other.id = "p2";
        other.label = "Work";
        Config stored;
        stored.profiles = List<Profile>{current, other};
        stored.currentProfileId = "p1";
        stored.appSetting.testUrl = "https://default.example/204";
        storeConfig(stored);
        startController();
    }

    // Returns a copy, so a profile read before an update can serve as the "before" value
    // afterwards. It is empty when no profile has the id.
    std::optional<Profile> profile(const std::string& id) {
        for (const Profile& entry : container().read(profilesProvider)) {
            if (entry.id == id) {
                return entry;
            }
        }
        return std::nullopt;
    }
    // The change goes through the notifier and replaces one field of the current settings, leaving
    // the others, such as the default test address, as they are.
    void setCloseConnections(bool on) {
        container().read(appSettingProvider.notifier()).updateState([on](AppSettingProps s) {
            s.closeConnections = on;
            return s;
        });
    }
};

// Each group has its own wait, and a new choice in the same group restarts it and replaces the
// pending proxy. Choices in different groups do not cancel each other.
TEST_F(ProxiesTest, ProxyChangesAreDebouncedPerGroupAndCarryTheLastChoice) {
    struct Choice {
        std::string group;
        std::string proxy;
        // Virtual time before this choice.
        milliseconds after;
    };
    struct Row {
        const char* name;
        std::vector<Choice> choices;
        std::vector<std::string> sent;
    };
    // The gaps are chosen around a wait of 600 ms. In the first row they are 300 and 599 ms, so
    // neither earlier choice gets sent and just US goes out. In the last row 600 ms pass, HK has
    // been sent by then, and JP becomes a second call.
    const Row rows[] = {
        {"three in one group within the wait",
         {{"Proxy", "HK", milliseconds(0)},
          {"Proxy", "JP", milliseconds(300)},
          {"Proxy", "US", milliseconds(599)}},
         {changeArgument("Proxy", "US")}},
        {"two groups",
         {{"Proxy", "HK", milliseconds(0)}, {"Auto", "SG", milliseconds(100)}},
         {changeArgument("Proxy", "HK"), changeArgument("Auto", "SG")}},
        {"one group, twice apart",
         {{"Proxy", "HK", milliseconds(0)}, {"Proxy", "JP", milliseconds(600)}},
         {changeArgument("Proxy", "HK"), changeArgument("Proxy", "JP")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Recorded calls pile up across the rows, so each row counts from here and compares just
        // the calls made after this point.
        const std::size_t before = coreCalls("changeProxy").size();
        for (const Choice& choice : row.choices) {
            loop_.advance(choice.after);
            controller->changeProxyDebounce(choice.group, choice.proxy);
        }
        // Nothing reaches the core before the last call's wait is over.
        loop_.advance(AppController::kChangeProxyDebounce - milliseconds(1));
        const auto early = coreCalls("changeProxy");
        // One millisecond before the last wait ends, earlier choices may already have gone out, as
        // with two groups, where the first is sent after 600 ms. So the check asks for fewer calls
        // than expected, not for none.
        EXPECT_LT(early.size() - before, row.sent.size());
        // This last millisecond ends the final wait and also leaves no pending choice to spill
        // into the next row.
        loop_.advance(milliseconds(1));
        const auto sent = coreCalls("changeProxy");
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                  row.sent);
    }
}

// Connections are closed at once if the setting is on, while the address check waits for its
// debounce.
TEST_F(ProxiesTest, AProxyChangeClosesConnectionsOnlyWhenTheSettingAsksAndAsksForAnAddressCheck) {
    for (bool closeConnections : {true, false}) {
        SCOPED_TRACE(closeConnections ? "closeConnections on" : "closeConnections off");
        setCloseConnections(closeConnections);
        const auto closesBefore = coreCalls("closeConnections").size();
        const auto checksBefore = container().read(checkIpNumProvider);
        // The reply is a refusal text, so the test also shows that closing connections and asking
        // for an address check go ahead when the core turns the change down.
        core->reply("changeProxy", std::string("proxy not found"));

        auto changed = controller->changeProxy("Proxy", "JP");
        // This runs the work that is ready without moving virtual time forward, so the debounce
        // has not ended and the check counter must still be at its old value below.
        async::runUntilIdle();
        ASSERT_TRUE(changed.isCompleted());
        changed.value();  // the core's refusal is not an error here
        EXPECT_EQ(coreCalls("closeConnections").size() - closesBefore, closeConnections ? 1U : 0U);
        EXPECT_EQ(container().read(checkIpNumProvider), checksBefore);
        loop_.advance(kDefaultDebounceDuration);
        EXPECT_EQ(container().read(checkIpNumProvider), checksBefore + 1);
    }
}

// Listener calls are counted as writes, so storing the same choice again must not notify anyone.
// The rows build on one another: the third still expects US for Proxy, as the second row left it.
TEST_F(ProxiesTest, TheChoiceIsStoredInTheCurrentProfileOnlyWhenItChangesSomething) {
    struct Row {
        const char* name;
        std::string group;
        std::string proxy;
        bool writes;
        Map<std::string, std::string> expected;
    };
    const Row rows[] = {
        {"already stored", "Proxy", "HK", false, {{"Proxy", "HK"}, {"Auto", "JP"}}},
        {"another proxy in a stored group", "Proxy", "US", true, {{"Proxy", "US"}, {"Auto", "JP"}}},
        {"a group not stored yet",
         "Pick",
         "SG",
         true,
         {{"Proxy", "US"}, {"Auto", "JP"}, {"Pick", "SG"}}},
    };
    int writes = 0;
    // The subscription is held in a variable so that it stays in place for all the rows.
    auto subscription = container().listen(
        profilesProvider,
        [&writes](const std::optional<List<Profile>>&, const List<Profile>&) { ++writes; });
    const Profile original = *profile("p1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int writesBefore = writes;
        controller->updateCurrentSelectedMap(row.group, row.proxy);
        EXPECT_EQ(writes - writesBefore, row.writes ? 1 : 0);
        const Profile stored = *profile("p1");
        EXPECT_EQ(stored.selectedMap, row.expected);
        // Putting the original choices back into the stored copy removes the one expected
        // difference, so comparing it with the original covers the other fields.
        Profile rest = stored;
        rest.selectedMap = original.selectedMap;
        EXPECT_EQ(rest, original);  // nothing else of the profile changes
    }
    EXPECT_EQ(profile("p2")->selectedMap, (Map<std::string, std::string>{}));
    // The stored config has to follow the provider, or the choice would be kept in one of them and
    // missing from the other.
    EXPECT_EQ(state_->config().profiles, container().read(profilesProvider));
}

TEST_F(ProxiesTest, WithoutACurrentProfileNoChoiceIsStored) {
    // The id is cleared before the snapshot is taken, so the comparison sees just what the update
    // call does to the list.
    container().read(currentProfileIdProvider.notifier()).setState(std::nullopt);
    const List<Profile> before = container().read(profilesProvider);
    controller->updateCurrentSelectedMap("Proxy", "US");
    EXPECT_TRUE(container().read(profilesProvider).sameAs(before));
}

// Delays are kept by test address first and by proxy name second. HK is measured twice at the same
// address, so 80 replaces 120, while the value for JP sits under its own address and is not
// touched.
TEST_F(ProxiesTest, DelaysAreStoredPerTestAddressAndForgottenTogether) {
    controller->setDelay(Delay{"HK", "https://a.example", 120});
    controller->setDelay(Delay{"JP", "https://b.example", 300});
    controller->setDelay(Delay{"HK", "https://a.example", 80});
    const DelayMap delays = container().read(delayDataSourceProvider);
    // The lookup gives a null pointer for an unknown address, so these checks must stop the test
    // before the pointers are dereferenced.
    ASSERT_NE(delays.find("https://a.example"), nullptr);
    ASSERT_NE(delays.find("https://b.example"), nullptr);
    EXPECT_EQ(*delays.find("https://a.example"),
              (Map<std::string, std::optional<std::int64_t>>{{"HK", 80}}));
    EXPECT_EQ(*delays.find("https://b.example"),
              (Map<std::string, std::optional<std::int64_t>>{{"JP", 300}}));

    // Forgetting is not limited to one address: both go at once, and the provider and the app
    // state must agree that the map is empty.
    controller->invalidateDelayData();
    EXPECT_TRUE(container().read(delayDataSourceProvider).empty());
    EXPECT_TRUE(state_->appState().delayMap.empty());
}

// The groups form a chain, as Proxy currently points to Auto and Auto to JP. That lets a card
// named after a group resolve to the proxy behind it.
TEST_F(ProxiesTest, TheLookupsAnswerFromTheGroupsTheSelectionsAndTheSettings) {
    container()
        .read(groupsProvider.notifier())
        .setState(List<Group>{
            group("Proxy", "Auto", std::nullopt),
            group("Auto", "JP", std::string("https://auto.example")),
        });
    struct CardRow {
        const char* name;
        ProxyCardState expected;
    };
    // SG is no group, so its card shows its own name and no test address. Auto is a group, so its
    // card shows JP, its current choice, with the address set on Auto.
    const CardRow cards[] = {
        {"SG", {"SG", std::nullopt}},
        {"Auto", {"JP", std::string("https://auto.example")}},
    };
    for (const CardRow& row : cards) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(controller->getProxyCardState(row.name), row.expected);
    }
    EXPECT_EQ(controller->getSelectedProxyName("Unknown"), std::nullopt);
    EXPECT_EQ(controller->getSelectedProxyName("Auto"),
              container().read(getSelectedProxyNameProvider("Auto")));
    // No address and an empty one both fall back to the address from the settings; any other text
    // is used as given.
    EXPECT_EQ(controller->getRealTestUrl(std::nullopt), "https://default.example/204");
    EXPECT_EQ(controller->getRealTestUrl(std::string()), "https://default.example/204");
    EXPECT_EQ(controller->getRealTestUrl(std::string("https://own.example")),
              "https://own.example");
}

// Sorting is counted per call, so two calls add two. Address checks are gathered, so two calls
// close together add one.
TEST_F(ProxiesTest, TheCountersRiseOnceSortingAtOnceAndCheckingAfterTheDebounce) {
    const auto sortBefore = container().read(sortNumProvider);
    const auto checksBefore = container().read(checkIpNumProvider);
    controller->addSortNum();
    controller->addSortNum();
    EXPECT_EQ(container().read(sortNumProvider), sortBefore + 2);

    controller->addCheckIpNumDebounce();
    loop_.advance(milliseconds(300));
    // The second call comes 300 ms into the first wait and restarts it. The counter must therefore
    // stand still until the full wait has passed from this call, and then rise by one.
    controller->addCheckIpNumDebounce();
    loop_.advance(kDefaultDebounceDuration - milliseconds(1));
    EXPECT_EQ(container().read(checkIpNumProvider), checksBefore);
    loop_.advance(milliseconds(1));
    EXPECT_EQ(container().read(checkIpNumProvider), checksBefore + 1);
    // A long further wait shows that the first call left no timer behind that would raise the
    // counter again.
    loop_.advance(std::chrono::seconds(5));
    EXPECT_EQ(container().read(checkIpNumProvider), checksBefore + 1);
}

TEST_F(ProxiesTest, TheLocalAddressReadsAsNoneWhileItIsRefreshed) {
    // A known address is set first, so that the empty value read during the refresh proves it was
    // cleared and not just missing from the start.
    container().read(localIpProvider.notifier()).set(std::string("10.9.8.7"));
    auto refreshing = controller->updateLocalIp();
    async::runUntilIdle();
    EXPECT_EQ(container().read(localIpProvider), std::nullopt);
    // The refresh stays unfinished through the settle time and the address reads as none until its
    // last millisecond. Only then is the address taken from the utilities and the returned future
    // completed.
    loop_.advance(AppController::kLocalIpSettle - milliseconds(1));
    EXPECT_EQ(container().read(localIpProvider), std::nullopt);
    EXPECT_FALSE(refreshing.isCompleted());
    loop_.advance(milliseconds(1));
    ASSERT_TRUE(refreshing.isCompleted());
    refreshing.value();
    EXPECT_EQ(container().read(localIpProvider),
              std::optional<std::string>(environment->utils().getLocalIpAddress()));
}

}  // namespace
}  // namespace vostrel::state_test
