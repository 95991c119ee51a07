// What the subscription page, the group cards and the selector show, decided without a display.
#include "app/pages/subscription/subscription_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"

namespace vostrel::pages {
namespace {

// Checks the functions that turn groups, proxies, profiles and route states into what is shown,
// with values built by hand and no widgets or core. Most tests are tables whose rows carry a name
// for the failure trace. A selection is passed separately from its group, as a string or through a
// lookup by group name, and an empty string means that nothing is selected. The summary tests also
// depend on the process time zone, which their fixture sets and puts back.
Proxy node(std::string name, std::string type = "Shadowsocks") {
    Proxy proxy;
    proxy.name = std::move(name);
    proxy.type = std::move(type);
    return proxy;
}

// Without the last two arguments the group has neither a current member reported by the core nor a
// test URL of its own.
Group group(std::string name, GroupType type, std::vector<Proxy> members,
            std::optional<std::string> now = std::nullopt,
            std::optional<std::string> testUrl = std::nullopt) {
    Group g;
    g.name = std::move(name);
    g.type = type;
    g.all = List<Proxy>(std::move(members));
    g.now = std::move(now);
    g.testUrl = std::move(testUrl);
    return g;
}

TEST(DelayBadgeLookTest, EachDelayHasItsLabelAndTone) {
    // An absent delay means never measured and an absent label means that no number is shown.
    struct Row {
        const char* name;
        std::optional<std::int64_t> delay;
        std::optional<std::string> label;
        drawing::Argb color;
    };
    // The rows sit on the borders: absent and 0 have no label, everything negative is "n/a", 599
    // is the last green and 600 the first amber. There is no upper bound, so even a billion is
    // printed in full.
    const Row rows[] = {
        {"never measured", std::nullopt, std::nullopt, kDelayGreen},
        {"test in progress", 0, std::nullopt, kDelayGreen},
        {"timed out", -1, "n/a", kDelayRed},
        {"failed far below", -5000, "n/a", kDelayRed},
        {"fastest", 1, "1 ms", kDelayGreen},
        {"last green", 599, "599 ms", kDelayGreen},
        {"first amber", 600, "600 ms", kDelayAmber},
        {"slow", 4999, "4999 ms", kDelayAmber},
        {"absurdly slow", 1'000'000'000, "1000000000 ms", kDelayAmber},
    };
    const AppLocalizations texts = AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DelayBadgeLook look = delayBadgeLook(texts, row.delay);
        EXPECT_EQ(look.label, row.label);
        // Without a label the colour is not compared, so the green in the first two rows is only a
        // filler.
        if (row.label) {
            EXPECT_EQ(look.color, row.color);
        }
    }
}

TEST(AggregateMemberTest, AMemberIsAggregateOnlyWhenItIsAnotherGroup) {
    // The two groups list each other, so membership can be asked in both directions.
    const List<Group> groups{group("Proxy", GroupType::Selector, {node("Auto"), node("DE")}),
                             group("Auto", GroupType::URLTest, {node("DE"), node("Proxy")})};
    const std::set<std::string> names = aggregateGroupNames(groups);
    EXPECT_EQ(names, (std::set<std::string>{"Auto", "Proxy"}));
    // The last argument is the group that lists the member, here "Auto" as listed in "Proxy".
    EXPECT_TRUE(isAggregateMember(names, "Auto", "Proxy"));
    // "DE" is a plain node, as no group has that name.
    EXPECT_FALSE(isAggregateMember(names, "DE", "Proxy"));
    // A group listing itself is not another group.
    EXPECT_FALSE(isAggregateMember(names, "Proxy", "Proxy"));
    EXPECT_TRUE(isAggregateMember(names, "Proxy", "Auto"));
}

TEST(GroupCardModelTest, SubtitleIconAndBadgeFollowTheSelection) {
    const GroupTexts texts;
    struct Row {
        const char* name;
        Group group;
        std::string selection;
        std::string subtitle;
        std::optional<std::string> icon;
        bool badge;
    };
    Group withIcon = group("Proxy", GroupType::Selector, {node("DE"), node("US", "Trojan")});
    withIcon.icon = "🇩🇪";
    // A copy that differs in the icon alone, so that row shows only the effect of an address as
    // icon.
    Group withUrlIcon = withIcon;
    withUrlIcon.icon = "https://example.org/i.png";
    Group smart = group("Smart", GroupType::Smart, {node("DE")}, "Smart - Select");
    // A member that is found gives "type · name", while a selection that names no member is shown
    // bare and still gets a badge. With an empty selection the url-test group falls back to its
    // now, "DE". The Smart group shows "Auto" instead of its now and has no badge, and a selector
    // without a now shows "...".
    const Row rows[] = {
        {"stored selection of a member", withIcon, "US", "Trojan · US", "🇩🇪", true},
        {"icon address is not drawn", withUrlIcon, "DE", "Shadowsocks · DE", std::nullopt, true},
        {"selection names no member", withIcon, "Gone", "Gone", "🇩🇪", true},
        {"nothing selected and no now", withIcon, "", "...", "🇩🇪", false},
        {"url-test follows the core", group("Auto", GroupType::URLTest, {node("DE")}, "DE"), "",
         "Shadowsocks · DE", std::nullopt, true},
        {"smart selecting by itself", smart, "", "Auto", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GroupCardModel card = groupCardModel(row.group, row.selection, texts);
        EXPECT_EQ(card.subtitle, row.subtitle);
        EXPECT_EQ(card.icon, row.icon);
        EXPECT_EQ(card.hasBadge, row.badge);
    }
}

TEST(SelectedProxyBatchesTest, BatchesByTestUrlAndTestsASharedSelectionOnce) {
    // "A" and "B" share a test URL, "D" has another, and "C" and "E" have none, so three different
    // URLs are possible.
    const List<Group> groups{
        group("A", GroupType::Selector, {node("DE"), node("US")}, std::nullopt, "http://t/1"),
        group("B", GroupType::Selector, {node("DE")}, std::nullopt, "http://t/1"),
        group("C", GroupType::URLTest, {node("US"), node("FR")}, "FR"),
        group("D", GroupType::Selector, {node("JP")}, std::nullopt, "http://t/2"),
        group("E", GroupType::Selector, {node("NL")}),
    };
    const std::map<std::string, std::string> stored{{"A", "DE"}, {"B", "DE"}, {"D", "Gone"}};
    const std::vector<DelayBatch> batches =
        selectedProxyBatches(groups, [&stored](const std::string& name) {
            auto it = stored.find(name);
            // An empty string tells the function that the group has no stored selection, as for
            // "C" and "E".
            return it == stored.end() ? std::string() : it->second;
        });
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(batches[0].testUrl, "http://t/1");
    // "A" and "B" both select "DE" at the same URL, which makes one test and not two.
    ASSERT_EQ(batches[0].proxies.size(), 1U);
    EXPECT_EQ(batches[0].proxies[0].name, "DE");
    // C follows the core's now; E has no selection and no now; D names a proxy no longer there.
    EXPECT_EQ(batches[1].testUrl, std::nullopt);
    ASSERT_EQ(batches[1].proxies.size(), 1U);
    EXPECT_EQ(batches[1].proxies[0].name, "FR");
}

TEST(DistinctMembersTest, EveryMemberOnceInOrderOfFirstOccurrence) {
    const List<Group> groups{group("A", GroupType::Selector, {node("DE"), node("B"), node("US")}),
                             group("B", GroupType::Selector, {node("US"), node("A"), node("FR")})};
    std::vector<std::string> names;
    for (const Proxy& proxy : distinctMembers(groups)) {
        names.push_back(proxy.name);
    }
    // "US" from the second group is dropped because the first already listed it. "A" and "B" stay
    // even though they are names of groups.
    EXPECT_EQ(names, (std::vector<std::string>{"DE", "B", "US", "A", "FR"}));
    // The same rule for a flat list: the repeated "x" and "y" keep their first places.
    EXPECT_EQ(distinctNames({node("x"), node("y"), node("x"), node("z"), node("y")}),
              (std::vector<std::string>{"x", "y", "z"}));
}

TEST(DelayDiagLinesTest, LinesCarryTheKeysAndWhereTheUrlCameFrom) {
    EXPECT_EQ(delayDiagSkipLine("K", "Proxy"),
              "[DELAY_DIAG] TEST_SKIP writeKey=K resolvedFrom=Proxy reason=EMPTY_RESOLVED_NAME");
    // An absent URL is written as <null> and an empty one, in the next check, as nothing. Both
    // count as fallback, and only a non-empty URL gives cardState.
    EXPECT_EQ(delayDiagStartLine("K", "Proxy", std::nullopt, "http://f"),
              "[DELAY_DIAG] TEST_START writeKey=K resolvedFrom=Proxy declaredUrl=<null> "
              "fallbackUrl=http://f urlFrom=fallback src=delayTest");
    EXPECT_EQ(delayDiagStartLine("K", "Proxy", "", "http://f"),
              "[DELAY_DIAG] TEST_START writeKey=K resolvedFrom=Proxy declaredUrl= "
              "fallbackUrl=http://f urlFrom=fallback src=delayTest");
    EXPECT_EQ(delayDiagStartLine("K", "Proxy", "http://d", "http://f"),
              "[DELAY_DIAG] TEST_START writeKey=K resolvedFrom=Proxy declaredUrl=http://d "
              "fallbackUrl=http://f urlFrom=cardState src=delayTest");
    // The last argument decides the match text. A mismatch is marked with an exclamation mark,
    // which makes it easy to find in a log.
    EXPECT_EQ(delayDiagReplyLine("K", "R", -1, false),
              "[DELAY_DIAG] TEST_REPLY writeKey=K replyKey=R value=-1 match=MISMATCH!");
    EXPECT_EQ(delayDiagReplyLine("K", "K", 120, true),
              "[DELAY_DIAG] TEST_REPLY writeKey=K replyKey=K value=120 match=SAME");
}

Profile profile(std::string id, std::optional<std::string> label = std::nullopt) {
    Profile p;
    p.id = std::move(id);
    p.label = std::move(label);
    return p;
}

TEST(ShownProfileTest, CurrentElseFirstElseNone) {
    ProfilesSelectorState state;
    // An empty list gives no profile, so callers must check before they use the result.
    EXPECT_EQ(shownProfile(state), std::nullopt);
    state.profiles = List<Profile>{profile("a"), profile("b")};
    state.currentProfileId = "b";
    EXPECT_EQ(shownProfile(state)->id, "b");
    // An id that is no longer in the list is treated like no id at all: the first profile is
    // shown.
    state.currentProfileId = "gone";
    EXPECT_EQ(shownProfile(state)->id, "a");
    state.currentProfileId = std::nullopt;
    EXPECT_EQ(shownProfile(state)->id, "a");
}

// Expiry dates are expected in UTC. West of it, 1767225600, which is midnight at the start of
// 2026, would read 31.12.2025, so the zone is fixed for each test.
class SummaryTest : public ::testing::Test {
  protected:
    SummaryTest() {
        const char* tz = std::getenv("TZ");
        // Copied into a string before setenv runs, since the pointer from getenv may not survive a
        // change of the variable.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ for the conversions that follow.
        tzset();
    }
    ~SummaryTest() override {
        // A variable that was not set is removed again and not left empty, because an empty TZ is
        // a setting of its own.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> saved_;
    // In order: the text for no traffic limit, the text for no expiry, and the wording around a
    // formatted date.
    SummaryTexts texts_{"Unlimited Traffic", "Lifetime Subscription",
                        [](const std::string& date) { return "until " + date; }};
};

TEST_F(SummaryTest, UsageAndExpiryOrTheirUnlimitedTexts) {
    struct Row {
        const char* name;
        SubscriptionInfo info;
        std::string summary;
    };
    // The first two numbers add up to the traffic used: 512 + 1536 = 2048 bytes, shown as 2 KB.
    // Then come the total, where 0 means unlimited, and the expiry in seconds, where 0 and below
    // mean none. An expiry of 1 is a real date, one second into 1970.
    const Row rows[] = {
        {"both unlimited", {0, 0, 0, 0}, "Unlimited Traffic · Lifetime Subscription"},
        {"negative expire is unlimited",
         {0, 0, 0, -3},
         "Unlimited Traffic · Lifetime Subscription"},
        {"used of total, dated",
         {512, 1536, 10LL * 1024 * 1024 * 1024, 1767225600},
         "2 KB / 10 GB · until 01.01.2026"},
        {"fraction of a unit",
         {0, 1536 * 1024, 3LL * 1024 * 1024 * 1024, 1},
         "1.5 MB / 3 GB · until 01.01.1970"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(subscriptionSummary(row.info, texts_), row.summary);
    }
    // No subscription info gives no summary at all, not the unlimited texts.
    EXPECT_EQ(subscriptionSummary(std::nullopt, texts_), std::nullopt);
}

// A finished answer. Loading has to be cleared by hand, because a default RouteDataState counts as
// still loading.
RouteDataState answered(std::optional<std::string> router) {
    RouteDataState state;
    state.value = RouteData{true, std::move(router)};
    state.isLoading = false;
    return state;
}

TEST(ExitTileModelTest, EachRouteStateGivesItsRow) {
    const List<Group> groups{group("Exit", GroupType::Selector, {node("🇩🇪 Germany"), node("Auto")}),
                             group("Auto", GroupType::URLTest, {node("🇩🇪 Germany")}, "🇩🇪 Germany")};
    RouteDataState failed;
    failed.hasError = true;
    failed.isLoading = false;
    // Carries the error and the loading flag together, to show that loading wins over an error.
    RouteDataState failedReloading;
    failedReloading.hasError = true;
    failedReloading.isLoading = true;
    struct Row {
        const char* name;
        RouteDataState route;
        std::string selection;
        ExitTileKind kind;
        std::string title;
        bool hasExit;
    };
    // A router name with no matching group yet is loading, while an answer without a router is
    // undetected. Once the group is there the tile is ready whatever the selection: "Gone" is
    // still the title, and an empty selection gives the group's name.
    const Row rows[] = {
        {"configuration unreadable", failed, "", ExitTileKind::error, "", false},
        {"unreadable but loading again", failedReloading, "", ExitTileKind::loading, "", false},
        {"not answered yet", RouteDataState{}, "", ExitTileKind::loading, "", false},
        {"router group not loaded", answered("Missing"), "", ExitTileKind::loading, "", false},
        {"no primary router", answered(std::nullopt), "", ExitTileKind::undetected, "", false},
        {"selected member", answered("Exit"), "🇩🇪 Germany", ExitTileKind::ready, "🇩🇪 Germany",
         true},
        {"selection no longer in the profile", answered("Exit"), "Gone", ExitTileKind::ready,
         "Gone", false},
        {"no selection: the group's name", answered("Exit"), "", ExitTileKind::ready, "Exit",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup ignores the group name and returns the row's selection for whichever group is
        // asked.
        const ExitTileModel tile =
            exitTileModel(row.route, groups, [&row](const std::string&) { return row.selection; });
        EXPECT_EQ(tile.kind, row.kind);
        EXPECT_EQ(tile.title, row.title);
        // Only a selection that matches a member of the router group gives a proxy. A title alone
        // does not imply one.
        EXPECT_EQ(tile.exitProxy.has_value(), row.hasExit);
    }
}

TEST(CountryPickTest, AGroupMemberIsStandardModeAndANodeIsItsCountry) {
    // The flag says whether the name is a group. If so, the mode is standard and no country is
    // kept; otherwise the node's full name, flag included, is the country.
    EXPECT_EQ(countryPick("Auto", true), (CountryPick{WorkMode::standard, std::nullopt}));
    EXPECT_EQ(countryPick("🇩🇪 Germany", false), (CountryPick{WorkMode::country, "🇩🇪 Germany"}));
}

TEST(ProfileTextsTest, SupportUpdatedAndRefreshErrorTexts) {
    Profile p = profile("id-1");
    EXPECT_EQ(supportUrl(p), std::nullopt);
    // An empty header counts as no support address, the same as a missing one.
    p.providerHeaders = Map<std::string, std::string>{{"support-url", ""}};
    EXPECT_EQ(supportUrl(p), std::nullopt);
    // The address comes back as written, upper case included, and is still recognised as a
    // messenger, so that check ignores case.
    p.providerHeaders = Map<std::string, std::string>{{"support-url", "https://T.ME/help"}};
    EXPECT_EQ(supportUrl(p), "https://T.ME/help");
    EXPECT_TRUE(supportIsMessenger(*supportUrl(p)));
    EXPECT_FALSE(supportIsMessenger("https://example.org/help"));

    EXPECT_EQ(updatedSubtitle("Updated", "3 Hours Ago"), "Updated 3 Hours Ago");
    // Without a time there is no subtitle, rather than a lone "Updated".
    EXPECT_EQ(updatedSubtitle("Updated", ""), std::nullopt);

    EXPECT_EQ(refreshErrorText(p, std::nullopt, "Something went wrong."),
              "id-1: Something went wrong.");
    EXPECT_EQ(refreshErrorText(profile("id-2", "Home"), "Server unreachable", "generic"),
              "Home: Server unreachable");
    // An empty label and an empty message are treated like missing ones: the id and the generic
    // text take their place.
    EXPECT_EQ(refreshErrorText(profile("id-3", ""), std::string(), "generic"), "id-3: generic");
}

}  // namespace
}  // namespace vostrel::pages
