// The application controller's profile operations: imports from a link against a loopback
// subscription server (the real HTTP client, the fake core accepting every configuration), the
// re-add rules, refreshes with their merge, deletion, re-pointing, device-limit notices, and the
// pure decisions behind them (merge table, due test, accepted links, work-mode revalidation,
// roll-back).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_profile_rules.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/controller/profile_import_flow.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/hwid_recovery.h"
#include "app/state/global_state.h"
#include "platform/async/errors.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/soup_http_client.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/test_platform.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;
using Json = nlohmann::ordered_json;
using test_support::ProviderReply;

// A small configuration with one node, one group and a rule that routes to it. The loopback server
// sends it as a subscription, and the tests compare the stored profile file with it byte for byte,
// so a change here needs no change there.
const std::string kYaml =
    "proxies:\n"
    "  - {name: node-a, type: ss, server: 203.0.113.7, port: 8388, cipher: aes-128-gcm, "
    "password: pw}\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [node-a]}\n"
    "rules:\n"
    "  - MATCH,Proxy\n";

// Returns its argument after running the loop, so the outcome can be read in the same expression.
// A temporary passed in lives until the end of that statement and no longer.
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

// Turns the outcome into text, so that success and each failure can be compared with one
// EXPECT_EQ. Success becomes "(no failure)", which keeps it apart from a failure whose message is
// empty.
std::string failureOf(const Future<void>& future) {
    settled(future);
    if (!future.hasError()) {
        return "(no failure)";
    }
    return async::errorMessage(future.error());
}

// The update interval is fixed at 24 hours. The due-test rows count on it: 25 hours ago is past
// the interval and 23 hours ago is not.
Profile profileWith(std::string id, std::optional<std::string> label = std::nullopt) {
    Profile profile;
    profile.id = std::move(id);
    profile.label = std::move(label);
    profile.autoUpdateDuration = std::chrono::hours(24);
    return profile;
}

// ---------------------------------------------------------------------------------------------
// Pure decisions

TEST(ProfileMergeTest, TheMergeKeepsTheUsersChoicesAndTakesTheSubscriptionsFigures) {
    // The base stands for the profile the user already has. Its fields differ from the download's
    // wherever the merge has to choose, so a value taken from the wrong side shows up in the
    // checks.
    Profile base = profileWith("old", "Mine");
    base.url = "https://sub.example/a";
    base.currentGroupName = "Proxy";
    base.autoUpdate = false;
    base.selectedMap = Map<std::string, std::string>{{"Proxy", "node-b"}};
    base.unfoldSet = Set<std::string>{"Proxy"};
    base.overrideData.enable = true;
    base.workMode = WorkMode::country;
    base.staticCountry = "DE";
    base.fullTunnel = true;
    base.fallbackUrl = "https://fallback.example/a";
    base.mirrorUrls = List<std::string>{"https://mirror.example/a"};
    base.subId = "sub-old";
    base.lastUpdateDate = DateTime::fromMicroseconds(1000, true);
    base.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};

    // The download brings its own id, label, link and a set updating flag, none of which may
    // survive the merge. It has no subscription figures, no fallback link, no mirrors and no
    // subscription id, which tests how absence is handled.
    Profile fetched = profileWith("fresh", "sub.example");
    fetched.url = "https://other.example/";
    fetched.isUpdating = true;
    fetched.lastUpdateDate = DateTime::fromMicroseconds(9000, true);
    fetched.providerHeaders = Map<std::string, std::string>{{"announce", "hi"}};

    const Profile merged = ProfileImportFlow::applyFetchedProfileFields(fetched, base);
    EXPECT_EQ(merged.id, "old");
    EXPECT_EQ(merged.label, std::optional<std::string>("Mine"));
    EXPECT_EQ(merged.url, "https://sub.example/a");
    EXPECT_EQ(merged.currentGroupName, std::optional<std::string>("Proxy"));
    EXPECT_FALSE(merged.autoUpdate);
    EXPECT_EQ(merged.selectedMap, base.selectedMap);
    EXPECT_EQ(merged.unfoldSet, base.unfoldSet);
    EXPECT_EQ(merged.overrideData, base.overrideData);
    EXPECT_EQ(merged.workMode, WorkMode::country);
    EXPECT_EQ(merged.staticCountry, std::optional<std::string>("DE"));
    EXPECT_TRUE(merged.fullTunnel);
    // Taken from the download, also when it has none.
    EXPECT_EQ(merged.lastUpdateDate, fetched.lastUpdateDate);
    // The base holds the figures 1, 2, 3, 4 and the download none, and the result is none. Old
    // traffic figures must not pass for current ones after a refresh.
    EXPECT_EQ(merged.subscriptionInfo, std::nullopt);
    EXPECT_EQ(merged.providerHeaders, fetched.providerHeaders);
    // Links the download lacks stay.
    EXPECT_EQ(merged.fallbackUrl, base.fallbackUrl);
    EXPECT_EQ(merged.mirrorUrls, base.mirrorUrls);
    EXPECT_EQ(merged.subId, base.subId);
    EXPECT_EQ(merged.autoUpdateDuration, base.autoUpdateDuration);
    // The flag was set on the download, so the merge clears it itself; otherwise the merged
    // profile would look as if its update were still running.
    EXPECT_FALSE(merged.isUpdating);

    // Second round with the links present: now the download's fallback and mirrors win over the
    // base's. The base also loses its label, so the download's "sub.example" fills the gap instead
    // of leaving the profile unnamed.
    fetched.fallbackUrl = "https://fallback.example/b";
    fetched.mirrorUrls = List<std::string>{"https://mirror.example/b"};
    fetched.subId = "";
    Profile unnamed = base;
    unnamed.label.reset();
    const Profile relinked = ProfileImportFlow::applyFetchedProfileFields(fetched, unnamed);
    EXPECT_EQ(relinked.label, std::optional<std::string>("sub.example"));
    EXPECT_EQ(relinked.fallbackUrl, fetched.fallbackUrl);
    EXPECT_EQ(relinked.mirrorUrls, fetched.mirrorUrls);
    // An empty subscription id counts as present.
    EXPECT_EQ(relinked.subId, std::optional<std::string>(""));
}

TEST(ProfileMergeTest, AnUpdateIntervalHeaderCountsOnlyAsAWholeNumberOfHoursFromOne) {
    // A null header means that the download carries no interval header at all, which is a
    // different case from one with an unusable value.
    struct Row {
        const char* name;
        std::optional<std::string> header;
        std::chrono::hours expected;
    };
    const std::vector<Row> rows = {
        {"twelve", "12", std::chrono::hours(12)},
        {"zero", "0", std::chrono::hours(48)},
        {"negative", "-3", std::chrono::hours(48)},
        {"no number", "soon", std::chrono::hours(48)},
        {"absent", std::nullopt, std::chrono::hours(48)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile base = profileWith("old");
        // The base has 48 hours and the download 24 from profileWith, so the three outcomes can be
        // told apart: 12 comes from the header, 48 means the base was kept, and 24 would mean that
        // the download's own field had leaked through.
        base.autoUpdateDuration = std::chrono::hours(48);
        Profile fetched = profileWith("new");
        if (row.header) {
            fetched.providerHeaders =
                Map<std::string, std::string>{{"profile-update-interval", *row.header}};
        }
        EXPECT_EQ(ProfileImportFlow::applyFetchedProfileFields(fetched, base).autoUpdateDuration,
                  Duration(row.expected));
    }
}

TEST(ProfileMergeTest, AProfileIsDueWithItsSwitchOnALinkAndAnElapsedInterval) {
    // A fixed present keeps the rows independent of the real clock. It is far from both ends of
    // the 64-bit range, so the subtractions below cannot wrap.
    const DateTime now = DateTime::fromMicroseconds(1'000'000'000'000'000, true);
    // The hours are widened before multiplying, because the result does not fit 32 bits: 25 hours
    // are 90,000,000,000 microseconds.
    const auto hoursAgo = [&now](int hours) {
        return DateTime::fromMicroseconds(
            now.microsecondsSinceEpoch - std::int64_t{hours} * 3'600'000'000, true);
    };
    struct Row {
        const char* name;
        bool autoUpdate;
        std::optional<DateTime> lastUpdate;
        std::optional<std::string> link;
        bool due;
    };
    // The comparison is strict: with a 24-hour interval, an update exactly 24 hours ago is not due
    // yet. A profile that was never updated is due as soon as it has a link, while a missing or
    // empty link or a switched-off profile is never due, however old it is.
    const std::vector<Row> rows = {
        {"updated 25 hours ago", true, hoursAgo(25), "https://s/a", true},
        {"updated 23 hours ago", true, hoursAgo(23), "https://s/a", false},
        {"exactly one interval ago", true, hoursAgo(24), "https://s/a", false},
        {"never updated, with a link", true, std::nullopt, "https://s/a", true},
        {"never updated, no link", true, std::nullopt, std::nullopt, false},
        {"empty link", true, hoursAgo(25), "", false},
        {"switch off", false, hoursAgo(25), "https://s/a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile = profileWith("p");
        profile.autoUpdate = row.autoUpdate;
        profile.lastUpdateDate = row.lastUpdate;
        // The link is an argument of its own, since the profile built here carries none.
        EXPECT_EQ(AppController::shouldAutoUpdateProfile(now, profile, row.link), row.due);
    }
}

// Last update plus interval overflowed for intervals that fit on their own (UBSan).
TEST(ProfileMergeTest, HugeIntervalsAndDatesAtTheEndsOfTheClockNeverWrap) {
    // The two ends of the microsecond clock. Adding to the first or subtracting from the second
    // leaves the range, and signed overflow is undefined behaviour in C++.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const DateTime now = DateTime::fromMicroseconds(1'000'000'000'000'000, true);
    struct Row {
        const char* name;
        std::int64_t lastUpdate;
        std::int64_t interval;
        bool due;
    };
    // Neither simple formula works for all rows. Last update plus interval leaves the range when
    // an hour-old update meets the longest interval, and now minus last update leaves it for the
    // earliest date. Where the sum does fit, it decides: earliest date plus longest interval is
    // -1, which lies before now, so that profile is due. In the last row the interval is
    // 9,223,372,036,800,000,000 microseconds, just below the maximum, and still ends far in the
    // future.
    const std::vector<Row> rows = {
        {"the longest interval, updated an hour ago", now.microsecondsSinceEpoch - 3'600'000'000,
         kMax, false},
        {"the longest interval, updated at the latest date", kMax, kMax, false},
        {"a day, updated at the latest date", kMax, 86'400'000'000, false},
        {"the longest interval, updated at the earliest date", kMin, kMax, true},
        {"a day, updated at the earliest date", kMin, 86'400'000'000, true},
        {"a negative interval at the earliest date", kMin, kMin, true},
        {"the longest whole hours, updated long ago", 0, 2'562'047'788LL * 3'600'000'000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile = profileWith("p");
        profile.autoUpdate = true;
        profile.lastUpdateDate = DateTime::fromMicroseconds(row.lastUpdate, true);
        // The interval is given in raw microseconds here, since the extreme values are no whole
        // number of hours.
        profile.autoUpdateDuration = Duration(row.interval);
        EXPECT_EQ(AppController::shouldAutoUpdateProfile(now, profile, "https://s/a"), row.due);
    }
}

TEST(ProfileRulesTest, OnlyHttpAndHttpsLinksWithAHostAreAccepted) {
    struct Row {
        const char* text;
        std::optional<std::string> accepted;
    };
    const std::vector<Row> rows = {
        {"  https://Sub.Example/path?token=1 \n", "https://sub.example/path?token=1"},
        {"http://127.0.0.1:8080/s", "http://127.0.0.1:8080/s"},
        {"ftp://sub.example/a", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"no link at all", std::nullopt},
        {"", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::optional<UriReference> link = acceptedSubscriptionLink(row.text);
        // Both sides must agree on presence before the text is compared; this also makes it valid
        // to read the expected value inside the branch below.
        ASSERT_EQ(link.has_value(), row.accepted.has_value());
        if (link) {
            EXPECT_EQ(link->toString(), *row.accepted);
        }
    }
}

// Two nodes whose names start with a flag, which is what a chosen country is compared with, and a
// group that the final MATCH rule routes to. Each call parses a new object, so a test can change
// its copy freely.
Json countryConfig() {
    return Json::parse(R"({
        "proxies": [
            {"name": "🇩🇪 Berlin", "type": "ss", "server": "203.0.113.1", "port": 443},
            {"name": "🇳🇱 Amsterdam", "type": "ss", "server": "203.0.113.2", "port": 443}
        ],
        "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["🇩🇪 Berlin", "🇳🇱 Amsterdam"]}],
        "rules": ["MATCH,Proxy"]
    })");
}

TEST(ProfileRulesTest, RevalidationKeepsOrResetsTheWorkModeByTheRefreshedConfiguration) {
    // The rules now end in DIRECT, so no rule leads to a proxy group and smart mode has no router
    // to work with.
    Json noRouter = countryConfig();
    noRouter["rules"] = Json::array({"MATCH,DIRECT"});
    // The same rules under the key "rule" in place of "rules"; the check has to accept either
    // name.
    Json ruleKey = countryConfig();
    ruleKey["rule"] = ruleKey["rules"];
    ruleKey.erase("rules");
    Json noProxies = countryConfig();
    noProxies.erase("proxies");
    // The key is present but holds text instead of a list. That has to count as a missing section,
    // not as a configuration without matching rules.
    Json rulesNotAList = countryConfig();
    rulesNotAList["rules"] = "MATCH,Proxy";

    // The reset flag and the log line exclude each other in these rows: a mode is reset on
    // evidence and kept with a log line when the evidence is missing.
    struct Row {
        const char* name;
        WorkMode mode;
        std::optional<std::string> country;
        Json config;
        WorkMode expectedMode;
        bool reset;
        std::optional<std::string> logLine;
    };
    // A mode falls back to standard when a complete configuration shows that it cannot work, as
    // when no node carries the chosen flag 🇫🇷. When the sections are missing or the configuration
    // is empty, the same country is kept and a line is logged, so a damaged refresh does not cost
    // the user the choice. Country mode with no country chosen is reset too, and standard mode
    // passes even an empty configuration without a log line.
    const std::vector<Row> rows = {
        {"country still offered", WorkMode::country, "🇩🇪", countryConfig(), WorkMode::country,
         false, std::nullopt},
        {"country under the rule key", WorkMode::country, "🇳🇱", ruleKey, WorkMode::country, false,
         std::nullopt},
        {"country gone", WorkMode::country, "🇫🇷", countryConfig(), WorkMode::standard, true,
         std::nullopt},
        {"no country chosen", WorkMode::country, std::nullopt, countryConfig(), WorkMode::standard,
         true, std::nullopt},
        {"country, sections missing", WorkMode::country, "🇫🇷", noProxies, WorkMode::country, false,
         "work-mode revalidation: config sections missing, preserving country"},
        {"country, rules not a list", WorkMode::country, "🇫🇷", rulesNotAList, WorkMode::country,
         false, "work-mode revalidation: config sections missing, preserving country"},
        {"empty configuration", WorkMode::country, "🇫🇷", Json::object(), WorkMode::country, false,
         "work-mode revalidation: empty config, preserving country"},
        {"smart with a routable router", WorkMode::smart, std::nullopt, countryConfig(),
         WorkMode::smart, false, std::nullopt},
        {"smart without a router", WorkMode::smart, std::nullopt, noRouter, WorkMode::standard,
         true, std::nullopt},
        {"smart, sections missing", WorkMode::smart, std::nullopt, Json{{"proxies", Json::array()}},
         WorkMode::smart, false,
         "work-mode revalidation: proxy-groups/rules missing, preserving smart"},
        {"standard", WorkMode::standard, std::nullopt, Json::object(), WorkMode::standard, false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile = profileWith("p");
        profile.workMode = row.mode;
        profile.staticCountry = row.country;
        // Two selections are stored so that the reset can be seen to remove one and leave the
        // other.
        profile.selectedMap =
            Map<std::string, std::string>{{"GLOBAL", "Proxy"}, {"Proxy", "🇩🇪 Berlin"}};
        const WorkModeCheck check = revalidateWorkMode(profile, row.config);
        EXPECT_EQ(check.profile.workMode, row.expectedMode);
        EXPECT_EQ(check.reset, row.reset);
        EXPECT_EQ(check.logLine, row.logLine);
        // Leaving country mode also clears the country and the GLOBAL selection but keeps the
        // user's pick inside the Proxy group. A reset from smart mode goes to the other branch:
        // the mode changes and the selections stay as they were.
        if (row.reset && row.mode == WorkMode::country) {
            EXPECT_EQ(check.profile.staticCountry, std::nullopt);
            EXPECT_EQ(check.profile.selectedMap,
                      (Map<std::string, std::string>{{"Proxy", "🇩🇪 Berlin"}}));
        } else {
            EXPECT_EQ(check.profile.staticCountry, row.country);
            EXPECT_EQ(check.profile.selectedMap, profile.selectedMap);
        }
    }
}

TEST(ProfileRulesTest, AFailedStoreOrApplyPutsTheProfileBack) {
    async::TestLoop loop;
    // The three flags choose where the change breaks: in the store, in the apply before it returns
    // a future, or in the future it returned.
    struct Row {
        const char* name;
        bool failStore;
        bool throwApply;
        bool failApply;
        bool rolledBack;
    };
    const std::vector<Row> rows = {
        {"success", false, false, false, false},
        {"store throws", true, false, false, true},
        {"apply throws before it starts", false, true, false, true},
        {"apply fails", false, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile before = profileWith("p");
        Profile changed = before;
        changed.fullTunnel = true;
        // Records the full-tunnel value of each store that succeeded. A success leaves {true}; a
        // failed apply leaves true and then false; a throwing store leaves just the false of the
        // roll-back.
        std::vector<bool> stored;
        int cleared = 0;
        std::vector<std::string> lines;
        // Only the first store throws. The roll-back uses the same callback, so a store that kept
        // throwing could never show the old profile being put back.
        bool failNextStore = row.failStore;
        Future<void> done = changeProfileWithRollBack(
            before, changed,
            [&](const Profile& profile) {
                if (failNextStore) {
                    failNextStore = false;
                    throw std::runtime_error("store broke");
                }
                stored.push_back(profile.fullTunnel);
            },
            [&] { ++cleared; },
            [&]() -> Future<void> {
                // Thrown straight out of the callback, before any future exists. The roll-back has
                // to cover this as well as the failed future below, and the two reach the caller
                // by different ways.
                if (row.throwApply) {
                    throw std::logic_error("no home page");
                }
                if (row.failApply) {
                    return Future<void>::failed(std::runtime_error("setup refused"));
                }
                return Future<void>::ready();
            },
            [&](std::string_view line) { lines.emplace_back(line); }, "setFullTunnel failed: ");
        loop.runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        // The returned future completes without an error in every row. A failure is told through
        // the log callback, with the given prefix in front, so the log lines are what tells the
        // cases apart.
        EXPECT_FALSE(done.hasError());
        if (row.rolledBack) {
            ASSERT_FALSE(stored.empty());
            // The last stored value decides what the user is left with; false is the value the
            // profile had before the change.
            EXPECT_FALSE(stored.back());
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("setFullTunnel failed: ", 0), 0u) << lines[0];
        } else {
            EXPECT_EQ(stored, std::vector<bool>{true});
            EXPECT_TRUE(lines.empty());
        }
        // A lower bound on purpose: the number of clears may differ between the paths, but none of
        // them may do without one.
        EXPECT_GE(cleared, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The controller over a fake environment, the loopback provider and the fake core

class ControllerProfilesTest : public ::testing::Test {
  protected:
    // Sets up in the order the application needs: texts, root, initApp, container, controller.
    // English is loaded because the tests compare literal messages. The navigation catalogue is
    // replaced by an empty list, and the home page is marked ready so that an import does not wait
    // for it.
    ControllerProfilesTest() {
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
        // The cast holds because the factory given to env_ below makes a FakeCore; a change of
        // that factory has to change this line too.
        core_ = dynamic_cast<fakes::FakeCore*>(&env_->core());
        root_ = std::make_unique<ControlRoot>(*env_, harness::testPlatform());
        state_ = &root_->state();
        Future<void> started = state_->initApp(0);
        settled(started);
        started.value();
        container_ = &root_->bindContainer(
            {providers::navigationCatalogueProvider.overrideWithValue(List<NavigationItem>{})});
        controller_ = &root_->makeController();
        env_.dialogs.setHomeReady();
        server_.serve("/sub", ProviderReply{200, kYaml, {{"Content-Type", "text/yaml"}}});
    }
    // The controller is dropped and the loop drained while all members still exist, so work that
    // was already queued finishes before the objects it uses are destroyed.
    ~ControllerProfilesTest() override {
        root_->dropController();
        async::runUntilIdle();
    }

    reactive::Container& ref() { return *container_; }
    // Returns the list by value. Copy an element or its id out in the same statement, as the tests
    // do, and do not keep a reference into it.
    List<Profile> profiles() { return ref().read(providers::profilesProvider); }
    std::optional<Profile> stored(const std::string& id) {
        return ProfilesExt::getProfile(profiles(), id);
    }
    // Puts the profile into the provider's list and does nothing else. A test that needs the
    // subscription link or the file on disk adds them with storeSecret and writeFile.
    void store(const Profile& profile) {
        ref().read(providers::profilesProvider.notifier()).setProfile(profile);
    }
    void makeCurrent(const std::string& id) {
        ref().read(providers::currentProfileIdProvider.notifier()).setState(id);
    }
    std::string profilePath(const std::string& id) const {
        return (env_.home.path() / "profiles" / (id + ".yaml")).string();
    }
    std::string providersPath(const std::string& id) const {
        return (env_.home.path() / "profiles" / "providers" / id).string();
    }
    // Creates missing parent directories first, because an output stream does not create them and
    // would fail without a word. Existing content is replaced.
    static void writeFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    // Saves the link fields of `secrets` under the given id; whatever id the argument had is
    // overwritten. Row tables can therefore build their secrets without knowing the profile they
    // will belong to.
    void storeSecret(const std::string& id, const Profile& secrets) {
        Profile withId = secrets;
        withId.id = id;
        ASSERT_TRUE(settled(env_->preferences().saveProfileSecrets(withId)).value());
    }
    // Reads the link back from the preferences by id alone, past the provider's list, so a test
    // can tell what was really saved. A deleted profile gives nullopt.
    std::optional<std::string> secureUrl(const std::string& id) {
        return settled(env_->preferences().getProfileUrl(profileWith(id))).value();
    }
    // Runs the import steps of `url` with `apply` standing for the core setup.
    void runImport(const std::string& url, bool listWasEmpty) {
        ProfileImportTransaction<Profile>::Steps steps =
            controller_->importFlow().importSteps(url, listWasEmpty);
        // Replaces just the apply step; the download, the validation and the commit stay those of
        // the controller. The recorded ids show whether and for which profile the import got as
        // far as applying.
        steps.apply = [this](Profile profile) {
            applied_.push_back(profile.id);
            return Future<void>::ready();
        };
        // The transaction is a local, so the loop has to finish the run before this function
        // returns; settled() sees to that.
        ProfileImportTransaction<Profile> transaction(std::move(steps));
        Future<void> run = transaction.run();
        settled(run);
        // A failed download does not fail the run itself, which is why tests of failing imports
        // can use this helper too and look at the dialogs and the log instead.
        ASSERT_FALSE(run.hasError()) << async::errorMessage(run.error());
    }
    // Looks for a part of a line, so callers need not repeat prefixes or other text around the
    // message.
    bool logged(const std::string& piece) const {
        for (const std::string& line : env_.console) {
            if (line.find(piece) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string console() const {
        std::string text;
        for (const std::string& line : env_.console) {
            text += line + "\n";
        }
        return text;
    }

    // Declared first and therefore destroyed last: the members below create futures and timers
    // that run on this loop.
    async::TestLoop loop_;
    // The core is a fake, but the HTTP client is the real libsoup one, so requests and response
    // headers travel over loopback to server_.
    fakes::FakeEnvironment env_{[](AppEnvironment&) { return std::make_unique<fakes::FakeCore>(); },
                                [](http::HttpClientOptions options) {
                                    return http::makeSoupHttpClient(std::move(options));
                                }};
    fakes::FakeCore* core_ = nullptr;
    std::unique_ptr<ControlRoot> root_;
    GlobalState* state_ = nullptr;
    reactive::Container* container_ = nullptr;
    AppController* controller_ = nullptr;
    test_support::SubscriptionServer server_;
    std::vector<std::string> applied_;
};

TEST_F(ControllerProfilesTest, ARejectedLinkPlaysTheErrorCueShowsTheMessageAndChangesNothing) {
    for (const char* text : {"ftp://sub.example/a", "https://", "no link at all"}) {
        SCOPED_TRACE(text);
        // The records add up over the whole test, so each row starts by clearing them; otherwise
        // the exact comparisons would see the previous row's cue and message.
        env_.cues.sounds.clear();
        env_.dialogs.messages.clear();
        settled(controller_->addProfileFormURL(text));
        EXPECT_EQ(env_.cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::importError});
        ASSERT_EQ(env_.dialogs.messages.size(), 1u);
        EXPECT_EQ(env_.dialogs.messages[0].text,
                  "Invalid subscription URL. Use http:// or https://");
        EXPECT_TRUE(profiles().empty());
        // The link is refused before anything visible happens: no open dialog is closed, and, as
        // the next check shows, no request is sent.
        EXPECT_EQ(env_.dialogs.poppedToFirstRoute, 0);
        EXPECT_TRUE(server_.log().empty());
    }
}

TEST_F(ControllerProfilesTest, AnImportClosesDialogsShowsTheDashboardAndStoresTheTrimmedLink) {
    // Starts on another page, so that the later check for the dashboard proves a change and not
    // the initial state.
    ref().read(providers::currentPageLabelProvider.notifier()).setState(PageLabel::tools);
    // Spaces and a tab surround the link; the stored link at the end of the test has none of them.
    settled(controller_->addProfileFormURL("  " + server_.url("/sub") + " \t"));
    EXPECT_EQ(env_.dialogs.poppedToFirstRoute, 1);
    EXPECT_EQ(ref().read(providers::currentPageLabelProvider), PageLabel::dashboard);
    EXPECT_EQ(server_.log(), std::vector<std::string>{"/sub"});
    ASSERT_EQ(profiles().size(), 1u);
    const Profile added = profiles().vector()[0];
    // The reply names no title, so the label comes from the host of the link.
    EXPECT_EQ(added.label, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(ref().read(providers::currentProfileIdProvider),
              std::optional<std::string>(added.id));
    EXPECT_EQ(test_support::readFile(profilePath(added.id)), kYaml);
    EXPECT_EQ(added.url, server_.url("/sub"));
}

TEST_F(ControllerProfilesTest, OnlyTheFirstImportGreetsTheUserAfterCoreAndDownloadRuns) {
    // The second argument says that the profile list was empty. It is what makes this import the
    // first one and brings the greeting.
    runImport(server_.url("/sub"), true);
    ASSERT_EQ(profiles().size(), 1u);
    const std::string first = profiles().vector()[0].id;
    EXPECT_EQ(applied_, std::vector<std::string>{first});
    // The order matters: the core is started first, because the download's configuration has to be
    // validated by it before it can be accepted.
    EXPECT_EQ(env_.dialogs.loadingRuns,
              (std::vector<std::string>{"Starting VPN core…", "Add Profile"}));
    EXPECT_TRUE(core_->gateOpen());
    EXPECT_EQ(env_.cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::importSuccess});
    EXPECT_EQ(env_.cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::gestureStart});
    EXPECT_EQ(env_.dialogs.notices, std::vector<std::string>{"Subscription added. Tap to connect"});
    EXPECT_TRUE(env_.dialogs.errors.empty());
    // The flag must be down again after the import; left set, the client would go on believing
    // that a profile is being added.
    EXPECT_FALSE(state_->isAddingProfile());

    server_.serve("/other", ProviderReply{200, kYaml, {}});
    // A new profile's id is the time in milliseconds.
    loop_.advance(5ms);
    runImport(server_.url("/other"), false);
    ASSERT_EQ(profiles().size(), 2u);
    // The notice and the haptic cue stay at one, since the list was not empty this time. The
    // success sound belongs to each import and rises to two.
    EXPECT_EQ(env_.dialogs.notices.size(), 1u);
    EXPECT_EQ(env_.cues.haptics.size(), 1u);
    EXPECT_EQ(env_.cues.sounds.size(), 2u);
}

TEST_F(ControllerProfilesTest, AFailedDownloadEndsInTheLoadingRunsDialogAndCommitsNothing) {
    server_.serve("/broken", ProviderReply{500, "no", {}});
    // Although this is a first import, neither the greeting nor a sound may follow, because
    // nothing was added.
    runImport(server_.url("/broken"), true);
    ASSERT_EQ(env_.dialogs.errors.size(), 1u);
    EXPECT_EQ(env_.dialogs.errors[0].title, std::optional<std::string>("Add Profile"));
    EXPECT_TRUE(profiles().empty());
    // The apply step is never reached: a transaction without a profile stops before it, so the
    // running configuration is left alone.
    EXPECT_TRUE(applied_.empty());
    EXPECT_TRUE(env_.cues.sounds.empty());
    EXPECT_TRUE(logged("Add Profile Failed: validation returned no profile")) << console();
}

// An import whose apply failed waited for its error dialog to be closed, so an automation
// run's step (nobody closes dialogs there) hung until its time-out instead of failing.
TEST_F(ControllerProfilesTest, AFailedApplyEndsTheImportAtOnceWhileItsErrorDialogStaysOpen) {
    // The fake now leaves error dialogs unanswered, as happens when nobody is there to close them.
    env_.dialogs.errorDialogsStayOpen = true;
    ProfileImportTransaction<Profile>::Steps steps =
        controller_->importFlow().importSteps(server_.url("/sub"), true);
    // The step fails through its future, after download and validation have succeeded, so the
    // failure comes from the late part of the import.
    steps.apply = [](Profile) {
        return Future<void>::failed(
            std::make_exception_ptr(std::runtime_error("no script evaluator to run it")));
    };
    ProfileImportTransaction<Profile> transaction(std::move(steps));
    Future<void> run = transaction.run();
    settled(run);
    // Completion is asserted by itself, because an import that waits for the dialog would simply
    // still be pending here. The dialog must have been shown all the same, and once.
    ASSERT_TRUE(run.isCompleted()) << console();
    EXPECT_TRUE(logged("Add Profile Failed: no script evaluator to run it")) << console();
    ASSERT_EQ(env_.dialogs.errors.size(), 1u);
    EXPECT_EQ(env_.dialogs.errors[0].diagnosticPhase, std::optional<std::string>("import"));
}

TEST_F(ControllerProfilesTest, ReAddingAKnownLinkMirrorFallbackOrSubscriptionIdKeepsThatProfile) {
    struct Row {
        const char* name;
        // The existing profile's secrets, given the served link.
        std::function<Profile(const std::string&)> secrets;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Row> rows = {
        {"same link in another form",
         [](const std::string& url) {
             Profile p;
             std::string upper = url;
             // The scheme is written in capitals and blanks are put around the link, so a plain
             // text comparison would miss it. The match has to be made on the normalised form.
             upper.replace(0, 4, "HTTP");
             p.url = "  " + upper + " ";
             return p;
         },
         {}},
        {"its mirror",
         [](const std::string& url) {
             // The profile's main link points elsewhere in this and the next rows. The match can
             // come from nothing but the field that the row is about.
             Profile p;
             p.url = "https://elsewhere.example/s";
             p.mirrorUrls = List<std::string>{url};
             return p;
         },
         {}},
        {"its fallback link",
         [](const std::string& url) {
             Profile p;
             p.url = "https://elsewhere.example/s";
             p.fallbackUrl = url;
             return p;
         },
         {}},
        {"its subscription id",
         [](const std::string&) {
             // No link matches here. The reply's header carries the same id as the stored secret,
             // so the match is possible only after the download.
             Profile p;
             p.url = "https://elsewhere.example/s";
             p.subId = "acct-42";
             return p;
         },
         {{"pumvale-sub-id", "acct-42"}}},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counter rises inside this expression, so the first row uses the path "/re0" and the
        // profile "old1". Each row has its own link and id, since the profiles of earlier rows
        // stay in the list.
        const std::string path = "/re" + std::to_string(round++);
        const std::string url = server_.url(path);
        server_.serve(path, ProviderReply{200, kYaml, row.headers});
        const std::string oldId = "old" + std::to_string(round);
        const std::string label = "Mine" + std::to_string(round);
        Profile existing = profileWith(oldId, label);
        // A selection and a mode that differ from the defaults, to show that the existing profile
        // lives on and is not replaced by a new one under the old id.
        existing.selectedMap = Map<std::string, std::string>{{"Proxy", "node-a"}};
        existing.workMode = WorkMode::smart;
        store(existing);
        // The link is stored in the secrets alone; the profile in the list has none. A search
        // through the list by itself would find no match.
        storeSecret(oldId, row.secrets(url));
        // Old content under the old id, so that the later comparison proves that the download
        // replaced the file.
        writeFile(profilePath(oldId), "old: true\n");
        const std::size_t before = profiles().size();

        runImport(url, false);
        // An unchanged count means that the download was merged into the known profile; a new
        // entry would make it one larger.
        EXPECT_EQ(profiles().size(), before);
        std::optional<Profile> replaced = stored(oldId);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->label, std::optional<std::string>(label));
        EXPECT_EQ(replaced->selectedMap, existing.selectedMap);
        EXPECT_EQ(replaced->workMode, WorkMode::smart);
        EXPECT_TRUE(replaced->lastUpdateDate.has_value());
        // Re-adding a profile also makes it the current one, as a new import does.
        EXPECT_EQ(ref().read(providers::currentProfileIdProvider),
                  std::optional<std::string>(oldId));
        EXPECT_EQ(test_support::readFile(profilePath(oldId)), kYaml);
        // The link just imported becomes the main link, also where it was known before as a mirror
        // or a fallback or not at all.
        EXPECT_EQ(secureUrl(oldId), std::optional<std::string>(url));
        // Nothing is left under the download's own id.
        for (const auto& entry :
             std::filesystem::directory_iterator(env_.home.path() / "profiles")) {
            // Subdirectories are skipped. Files of earlier rows are still present, so the check
            // asks for the shared "old" prefix and not for this row's id; a file named after the
            // download's own numeric id would fail it.
            if (entry.is_regular_file()) {
                const std::string name = entry.path().stem().string();
                EXPECT_TRUE(name.rfind("old", 0) == 0) << name;
            }
        }
        // The same check for the saved secrets: an entry kept under the temporary id would remain
        // with no profile to own it.
        for (const auto& [key, value] : env_.secrets->values()) {
            EXPECT_TRUE(key.find("old") != std::string::npos) << key;
        }
    }
}

TEST_F(ControllerProfilesTest, WhenTwoProfilesMatchTheCurrentOneIsReplaced) {
    const std::string url = server_.url("/sub");
    for (const char* id : {"a", "b"}) {
        store(profileWith(id, std::string("label-") + id));
        Profile secrets;
        secrets.url = url;
        storeSecret(id, secrets);
    }
    makeCurrent("b");
    // The arguments are the current profile's id, the subscription id of the download, its link
    // and the list to search. Both profiles hold the same link, so being current decides.
    Future<std::optional<Profile>> target =
        controller_->importFlow().findReAddTarget(std::string("b"), std::nullopt, url, profiles());
    ASSERT_TRUE(settled(target).value());
    EXPECT_EQ(target.value()->id, "b");
    // "z" is not in the list, so no current profile can win and the first match in the list is
    // taken.
    target =
        controller_->importFlow().findReAddTarget(std::string("z"), std::nullopt, url, profiles());
    ASSERT_TRUE(settled(target).value());
    EXPECT_EQ(target.value()->id, "a");
    // An empty subscription id must match nothing; otherwise profiles without an id would all look
    // like the same subscription.
    target = controller_->importFlow().findReAddTarget(std::nullopt, std::string(""),
                                                       "https://unknown.example/", profiles());
    EXPECT_FALSE(settled(target).value());
}

TEST_F(ControllerProfilesTest, ARefreshMergesTheDownloadAndSendsDeviceHeadersUnlessTurnedOff) {
    server_.serve("/upd",
                  ProviderReply{200,
                                kYaml,
                                {{"profile-update-interval", "12"},
                                 {"subscription-userinfo", "upload=1; download=2; total=30"}}});
    // The profile enters with its updating flag set, so the check below proves that the refresh
    // ends by clearing it.
    Profile profile = profileWith("p1", "Mine");
    profile.selectedMap = Map<std::string, std::string>{{"Proxy", "node-a"}};
    profile.isUpdating = true;
    store(profile);
    Profile secrets;
    secrets.url = server_.url("/upd");
    storeSecret("p1", secrets);
    // The device identifier kept in the preferences from an earlier start.
    ASSERT_TRUE(settled(env_.preferenceStore->setString("app_persistent_hwid", "0123456789ABCDEF"))
                    .value());

    Future<void> updating = controller_->updateProfile(profile);
    ASSERT_EQ(failureOf(updating), "(no failure)") << console();
    std::optional<Profile> merged = stored("p1");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->label, std::optional<std::string>("Mine"));
    EXPECT_EQ(merged->selectedMap, profile.selectedMap);
    // The profile came in with 24 hours; 12 is the value of the reply's interval header.
    EXPECT_EQ(merged->autoUpdateDuration, Duration(std::chrono::hours(12)));
    ASSERT_TRUE(merged->subscriptionInfo);
    EXPECT_EQ(merged->subscriptionInfo->total, 30);
    EXPECT_FALSE(merged->isUpdating);
    EXPECT_EQ(test_support::readFile(profilePath("p1")), kYaml);
    ASSERT_EQ(server_.requests("/upd").size(), 1u);
    EXPECT_EQ(server_.requests("/upd")[0].count("x-hwid"), 1u);
    // The identifier kept from earlier is sent as it stands. A newly made one would look like
    // another device to the provider.
    EXPECT_EQ(server_.requests("/upd")[0].at("x-hwid"), "0123456789ABCDEF");

    // The preference is read again for each refresh, so switching it off takes effect on the next
    // request without a restart. The header is then left out, not sent empty.
    ASSERT_TRUE(settled(env_.preferenceStore->setBool("sendDeviceHeaders", false)).value());
    settled(controller_->updateProfile(profile));
    ASSERT_EQ(server_.requests("/upd").size(), 2u);
    EXPECT_EQ(server_.requests("/upd")[1].count("x-hwid"), 0u);
}

TEST_F(ControllerProfilesTest, AFailedRefreshTellsTheAccountAndReachesTheCaller) {
    server_.serve("/down", ProviderReply{503, "busy", {}});
    Profile profile = profileWith("p1", "Mine");
    store(profile);
    Profile secrets;
    secrets.url = server_.url("/down");
    storeSecret("p1", secrets);
    std::vector<std::string> told;
    // Stands for the account side. It records the id and answers at once, so the refresh has
    // nothing to wait for here.
    controller_->onProfileUpdateFailed = [&told](std::string id) {
        told.push_back(id);
        return Future<bool>::ready(true);
    };
    Future<void> updating = controller_->updateProfile(profile);
    // The caller gets the failure as well as the account, so neither of them hides it from the
    // other.
    EXPECT_NE(failureOf(updating), "(no failure)");
    // The loop is drained before looking, so a callback that was queued behind the failure has run
    // too.
    async::runUntilIdle();
    EXPECT_EQ(told, std::vector<std::string>{"p1"});
    // The whole profile is compared: a failed refresh may change neither the update time nor any
    // other field.
    EXPECT_EQ(stored("p1"), profile);
}

TEST_F(ControllerProfilesTest, AProfileDeletedDuringItsRefreshIsNotStoredAgain) {
    // Holds the core's answer back. The refresh stops between download and store, which is the gap
    // in which the user can delete the profile.
    async::Completer<std::string> validation;
    core_->reply("validateConfig", validation.future());
    Profile profile = profileWith("p1", "Mine");
    store(profile);
    Profile secrets;
    secrets.url = server_.url("/sub");
    storeSecret("p1", secrets);

    Future<void> updating = controller_->updateProfile(profile);
    // Waits until validation is the latest call to the core; a deletion before that would test an
    // earlier stage of the refresh.
    async::runUntil([this] {
        return !core_->calls().empty() && core_->calls().back().operation == "validateConfig";
    });
    ref().read(providers::profilesProvider.notifier()).deleteProfileById("p1");
    // The empty answer means that the configuration is valid, so the refresh would go on to store
    // its result if it did not look for the profile again.
    validation.complete(std::string());
    // The deletion was the user's wish, so the refresh ends without a failure; the discarded
    // result shows in the log alone.
    EXPECT_EQ(failureOf(updating), "(no failure)");
    EXPECT_FALSE(stored("p1"));
    EXPECT_TRUE(logged("[profile] p1 was deleted during the update; the result is discarded"))
        << console();
}

TEST_F(ControllerProfilesTest, DeletingAProfileRemovesItsFileItsProvidersAndItsSecrets) {
    // A second profile stays throughout and is the current one, so the checks can show that the
    // deletion touches neither its file nor the current selection.
    store(profileWith("keep", "Keep"));
    store(profileWith("gone", "Gone"));
    makeCurrent("keep");
    Profile secrets;
    secrets.url = "https://sub.example/gone";
    storeSecret("gone", secrets);
    writeFile(profilePath("gone"), kYaml);
    // Cached proxy and rule providers live in nested directories under the profile's id, so the
    // removal has to take the whole tree and not just files at its top.
    writeFile(providersPath("gone") + "/proxies/abc", "cached");
    writeFile(providersPath("gone") + "/rules/def", "cached");
    writeFile(profilePath("keep"), kYaml);

    settled(controller_->deleteProfile("gone"));
    EXPECT_FALSE(stored("gone"));
    EXPECT_FALSE(std::filesystem::exists(profilePath("gone")));
    EXPECT_FALSE(std::filesystem::exists(providersPath("gone")));
    EXPECT_TRUE(std::filesystem::exists(profilePath("keep")));
    EXPECT_EQ(secureUrl("gone"), std::nullopt);
    EXPECT_EQ(ref().read(providers::currentProfileIdProvider), std::optional<std::string>("keep"));

    // Nothing to delete is no failure.
    Future<void> again = controller_->clearEffect("gone");
    EXPECT_EQ(failureOf(again), "(no failure)");
}

TEST_F(ControllerProfilesTest, RepointingChecksTheProfileTheLinkAndTheSecureWrite) {
    store(profileWith("p1", "Mine"));
    struct Row {
        const char* name;
        std::string id;
        std::string url;
        bool garble;
        std::string failure;
    };
    // The rows follow the order of the checks: the profile must exist, the link must be an http or
    // https one with a host, and the write to the secure store must be confirmed. Each has its own
    // message.
    const std::vector<Row> rows = {
        {"unknown profile", "nobody", server_.url("/sub"), false, "repoint: profile not found"},
        {"not a web link", "p1", "ftp://sub.example/x", false, "repoint: invalid subscription url"},
        {"no host", "p1", "https://", false, "repoint: invalid subscription url"},
        {"write not confirmed", "p1", server_.url("/sub"), true,
         "repoint: secure url write not confirmed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes the secure store spoil what is written, for the last row. The new link then cannot
        // be confirmed, and the repoint has to stop there.
        env_.secrets->garbleWrites(row.garble);
        EXPECT_EQ(failureOf(controller_->repointProfileUrl(row.id, row.url)), row.failure);
        // The server's log is never cleared in this test, so an empty one after each row proves
        // that no refused repoint has sent a request.
        EXPECT_TRUE(server_.log().empty());
    }
    env_.secrets->garbleWrites(false);

    // With all checks passed, the blanks are trimmed and the profile is refreshed from the new
    // link at once, which is why one request and an update time are expected below.
    Future<void> repointed = controller_->repointProfileUrl("p1", " " + server_.url("/sub") + " ");
    EXPECT_EQ(failureOf(repointed), "(no failure)") << console();
    EXPECT_EQ(server_.log(), std::vector<std::string>{"/sub"});
    EXPECT_EQ(stored("p1")->url, server_.url("/sub"));
    EXPECT_EQ(secureUrl("p1"), std::optional<std::string>(server_.url("/sub")));
    EXPECT_TRUE(stored("p1")->lastUpdateDate.has_value());
}

// Builds the current profile "cur" as a refresh would leave it, with the given provider headers.
// An empty list stands for a provider that no longer reports a limit.
Profile limited(std::vector<std::pair<std::string, std::string>> headers) {
    Profile profile = profileWith("cur", "Current");
    std::vector<std::pair<std::string, std::string>> entries(headers.begin(), headers.end());
    profile.providerHeaders = Map<std::string, std::string>(std::move(entries));
    return profile;
}

TEST_F(ControllerProfilesTest, ADeviceLimitShowsItsNoticeOncePerEpisodeAndTheRecoveryOnce) {
    store(profileWith("cur", "Current"));
    makeCurrent("cur");
    // "Device limit ✓" in Base64.
    const Profile limit =
        limited({{"x-hwid-limit", "TRUE"}, {"announce", "base64:RGV2aWNlIGxpbWl0IOKckw=="}});
    // The first report opens an episode for this profile and shows the notice. "TRUE" is in
    // capitals, so the header's value has to be read without regard to case.
    controller_->_handleHwidHeaders(limit);
    async::runUntilIdle();
    ASSERT_EQ(env_.dialogs.messages.size(), 1u);
    EXPECT_EQ(env_.dialogs.messages[0].text, "Device limit ✓");
    EXPECT_EQ(env_.dialogs.messages[0].title, std::optional<std::string>("tip"));
    EXPECT_EQ(controller_->hwidRecovery().episodeProfileId(), std::optional<std::string>("cur"));

    // The same report again, as the next refresh would bring it: the episode is still open, so the
    // message count stays at one.
    controller_->_handleHwidHeaders(limit);
    async::runUntilIdle();
    EXPECT_EQ(env_.dialogs.messages.size(), 1u);

    // Without the limit header the open episode ends, and the user hears once that the device is
    // registered. The call after it finds no episode and stays silent.
    controller_->_handleHwidHeaders(limited({}));
    async::runUntilIdle();
    EXPECT_EQ(env_.dialogs.notices,
              std::vector<std::string>{"Device registered\nSubscription updated"});
    EXPECT_EQ(env_.cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::confirm});
    controller_->_handleHwidHeaders(limited({}));
    async::runUntilIdle();
    EXPECT_EQ(env_.dialogs.notices.size(), 1u);
}

TEST_F(ControllerProfilesTest, TheNoticeShowsBrokenBase64AsReceivedAndOpensOnlyWebLinks) {
    // The last field lists the links that reach the browser when the notice is confirmed; an empty
    // list means that nothing may be opened.
    struct Row {
        const char* name;
        std::string announce;
        std::optional<std::string> removeUrl;
        std::optional<std::string> supportUrl;
        std::string text;
        std::string confirmText;
        std::vector<std::string> opened;
    };
    // The link for removing devices wins over the support link and also decides the button's text;
    // with neither, the button is a plain "Confirm". A text after "base64:" that cannot be decoded
    // is shown whole, prefix included. The file link still gives its button, but confirming it
    // opens nothing.
    const std::vector<Row> rows = {
        {"free slot",
         "base64:SGk=",
         "https://panel.example/devices",
         "https://help.example",
         "Hi",
         "Free up a device slot",
         {"https://panel.example/devices"}},
        {"support",
         "plain words",
         std::nullopt,
         "https://help.example",
         "plain words",
         "Support",
         {"https://help.example"}},
        {"broken base64", "base64:@@@", std::nullopt, std::nullopt, "base64:@@@", "Confirm", {}},
        {"file link",
         "Hi there",
         "file:///etc/passwd",
         std::nullopt,
         "Hi there",
         "Free up a device slot",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        env_.dialogs.messages.clear();
        env_.urls.opened.clear();
        settled(controller_->_showHwidLimitNotice(row.announce, row.removeUrl, row.supportUrl));
        ASSERT_EQ(env_.dialogs.messages.size(), 1u);
        EXPECT_EQ(env_.dialogs.messages[0].text, row.text);
        EXPECT_EQ(env_.dialogs.messages[0].confirmText,
                  std::optional<std::string>(row.confirmText));
        EXPECT_EQ(env_.urls.opened, row.opened);
    }
    // This line comes from the file link's row; the refusal is logged and not shown to the user.
    EXPECT_TRUE(logged("[openUrl] malformed url from provider header")) << console();
}

// A 60 KB announcement went into the device-limit notice whole and stalled the window for seconds.
TEST_F(ControllerProfilesTest, TheNoticeShowsAHugeAnnouncementCutAsTheDashboardCutsIt) {
    // The sentence is 15 bytes long, so the loop ends at exactly 60,000 bytes after 4,000 rounds.
    std::string sentences;
    while (sentences.size() < 60'000) {
        sentences += "Limit reached. ";
    }
    // One single-byte letter in front of 30,000 two-byte ones. From then on each letter ends at an
    // odd byte count, so the 4,096-byte bound falls in the middle of one.
    std::string letters = "a";
    for (int i = 0; i < 30'000; ++i) {
        letters += "я";
    }
    // The expected cut: 1 + 2,047 × 2 = 4,095 bytes. The next letter would end at 4,097, past the
    // bound, so it is dropped whole instead of leaving half a UTF-8 sequence.
    std::string twoByteCut = "a";
    for (int i = 0; i < 2047; ++i) {
        twoByteCut += "я";
    }
    struct Row {
        const char* name;
        std::string announce;
        std::string text;
    };
    // The mark "…" is added after the cut and does not count towards the 4,096 bytes. A text of
    // exactly that length is not cut and gets no mark.
    const std::vector<Row> rows = {
        {"plain sentences", sentences, sentences.substr(0, 4096) + "…"},
        {"a letter is never split", letters, twoByteCut + "…"},
        {"just at the bound", sentences.substr(0, 4096), sentences.substr(0, 4096)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        env_.dialogs.messages.clear();
        settled(controller_->_showHwidLimitNotice(row.announce, std::nullopt, std::nullopt));
        ASSERT_EQ(env_.dialogs.messages.size(), 1u);
        EXPECT_EQ(env_.dialogs.messages[0].text, row.text);
    }
}

TEST_F(ControllerProfilesTest, FullTunnelWithTheValueItHasChangesNothingAndSendsNothing) {
    Profile profile = profileWith("cur", "Current");
    profile.fullTunnel = true;
    store(profile);
    makeCurrent("cur");
    // A known hash is planted as the last setup. If the call reset it, the next apply would send
    // the configuration again for no change.
    controller_->applyPipeline().setLastSetup({.hash = "hash", .profileModified = std::nullopt});
    // The count is taken after the fixture's own start-up calls, so the later comparison sees only
    // what setFullTunnel would add.
    const std::size_t calls = core_->calls().size();
    EXPECT_EQ(failureOf(controller_->setFullTunnel(true)), "(no failure)");
    EXPECT_EQ(stored("cur"), profile);
    EXPECT_EQ(controller_->applyPipeline().lastSetup().hash, std::optional<std::string>("hash"));
    EXPECT_EQ(core_->calls().size(), calls);
}

TEST_F(ControllerProfilesTest, TheImportWaitsFiveSecondsForTheHomePageThenGivesUp) {
    // A dialog host whose home page has not been marked ready, bound in place of the fixture's
    // host, which was ready from the start.
    fakes::FakeDialogHost late;
    env_->bindDialogHost(&late);
    Future<DialogHost*> waiting = controller_->waitForImportScaffold();
    // The clock is moved by hand: at 4.9 seconds the wait is still open, and at 5.1 it has failed.
    // The two steps enclose the limit without depending on its exact tick.
    loop_.advance(4900ms);
    EXPECT_FALSE(waiting.isCompleted());
    loop_.advance(200ms);
    ASSERT_TRUE(waiting.isCompleted());
    ASSERT_TRUE(waiting.hasError());
    EXPECT_STREQ(async::errorMessage(waiting.error()).c_str(), "ui-not-ready");

    // A second wait starts its own five seconds; the earlier time-out leaves nothing behind that
    // would end it.
    waiting = controller_->waitForImportScaffold();
    loop_.advance(1s);
    late.setHomeReady();
    // Readiness must be noticed within 50 milliseconds, far from the limit, and the wait then
    // yields the very host that became ready.
    loop_.advance(50ms);
    ASSERT_TRUE(waiting.isCompleted());
    EXPECT_EQ(waiting.value(), &late);
    // `late` is a local and dies with this test body, while the environment is still used by the
    // fixture's destructor, so the lasting host is bound again.
    env_->bindDialogHost(&env_.dialogs);
}

}  // namespace
}  // namespace vostrel
