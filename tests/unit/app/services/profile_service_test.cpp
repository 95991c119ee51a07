// The profile service against doubles of the state and the controller: adding and deleting
// profiles, the automatic and start-up updates, the theme reset, and the settings that
// subscription headers carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/services/profile_service.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/profile_fakes.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using async::Future;
using namespace std::chrono_literals;

// Runs ProfileService on fakes of the state, the controller, the core and the secret store, then
// compares what they recorded. A test fills the state through setProfiles, passes the returned
// future to settle, which runs the loop and rethrows an error, and then reads ids, controller
// calls and log lines. Update times are built from now(), which reads the virtual clock, so
// whether a profile is due does not depend on real time. Profiles made here append their id to the
// URL, except that an empty URL stays empty and so stands for a profile without a subscription.
Profile makeProfile(std::string id, std::string url = "https://sub.example/") {
    Profile profile;
    profile.id = id;
    profile.label = "label " + id;
    profile.url = url.empty() ? url : url + id;
    profile.autoUpdateDuration = std::chrono::hours(24);
    return profile;
}

class ProfileServiceTest : public ::testing::Test {
  protected:
    ProfileServiceTest() {
        ProfileService::Deps deps;
        // The service gets plain pointers to fixture members, which therefore have to outlive it;
        // `service_` is declared last and goes first.
        deps.state = &state_;
        deps.controller = &controller_;
        deps.preferences = &prefs_.preferences();
        deps.core = &core_;
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        service_ = std::make_unique<ProfileService>(std::move(deps));
    }
    // Lets queued work finish while the service and the fakes still exist.
    ~ProfileServiceTest() override { async::runUntilIdle(); }

    // An error is rethrown and fails the test, so a call that is expected to fail must not go
    // through here. A failed assertion leaves only this helper, and the test itself carries on
    // after it.
    template <class T>
    void settle(const Future<T>& future) {
        loop_.runUntilIdle();
        ASSERT_TRUE(future.isCompleted());
        if (future.hasError()) {
            std::rethrow_exception(future.error());
        }
    }
    // Writes straight into the state, past the service, so preparing a test adds no controller
    // calls or log lines.
    void setProfiles(std::vector<Profile> profiles, std::optional<std::string> current) {
        state_.config.profiles = List<Profile>(std::move(profiles));
        state_.config.currentProfileId = std::move(current);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& profile : state_.config.profiles) {
            out.push_back(profile.id);
        }
        return out;
    }
    // Compares whole lines; a part of a line does not count as found.
    bool logged(std::string_view text) const {
        for (const auto& line : lines_) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // Whole-minute instants on the virtual clock, in microseconds.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   async::currentClock().now().time_since_epoch())
            .count();
    }

    // First member, so the virtual clock is in place before the other members are built and stays
    // until they are gone.
    async::TestLoop loop_;
    test_support::TempDir dir_;
    // Shared with the preferences, so a test can look at the stored values or make the store fail
    // while the service uses it.
    std::shared_ptr<fakes::MemorySecretStore> secrets_ =
        std::make_shared<fakes::MemorySecretStore>();
    test_support::PreferencesHarness prefs_{dir_.path(), secrets_};
    test_support::FakeProfileState state_;
    test_support::FakeProfileController controller_;
    test_support::FakeProfileCore core_;
    std::vector<std::string> lines_;
    std::unique_ptr<ProfileService> service_;
};

TEST_F(ProfileServiceTest, AddedProfileIsStoredAndMadeCurrentUnderTheImportFlag) {
    setProfiles({makeProfile("a")}, "a");
    settle(service_->addProfile(makeProfile("b")));
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(state_.config.currentProfileId, "b");
    // One entry that is true: the profile was stored exactly once, and the flag was already up at
    // that moment. The next check shows it down again.
    EXPECT_EQ(state_.addingWhileStored, std::vector<bool>{true});
    EXPECT_FALSE(state_.addingProfile);
    EXPECT_TRUE(logged("[import] profile-commit [profile] addProfile b"));

    // A failing store passes the failure on and still clears the flag.
    state_.failSetProfile = std::make_exception_ptr(std::runtime_error("list refused"));
    // Not passed to settle, which would rethrow the failure that is expected here.
    auto failed = service_->addProfile(makeProfile("c"));
    loop_.runUntilIdle();
    ASSERT_TRUE(failed.hasError());
    EXPECT_FALSE(state_.addingProfile);
    // Still "b": a profile that could not be stored must not become the current one.
    EXPECT_EQ(state_.config.currentProfileId, "b");
}

TEST_F(ProfileServiceTest, DeletingChoosesTheNextCurrentProfile) {
    struct Row {
        const char* name;
        std::vector<std::string> profiles;
        std::optional<std::string> current;
        std::string deleted;
        std::optional<std::string> nextCurrent;
        bool stopped;
    };
    const std::vector<Row> rows = {
        {"current with others left: the first remaining", {"a", "b", "c"}, "b", "b", "a", false},
        {"the last profile: none, and disconnected", {"a"}, "a", "a", std::nullopt, true},
        {"another profile: current unchanged", {"a", "b"}, "a", "b", "a", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Profile> profiles;
        for (const auto& id : row.profiles) {
            profiles.push_back(makeProfile(id));
        }
        setProfiles(profiles, row.current);
        controller_.calls.clear();
        lines_.clear();
        // Stores a URL for the profile first, so that its absence after the deletion shows it was
        // removed and not merely never there.
        auto stored = prefs_.preferences().setProfileUrl(row.deleted, "https://s/x");
        settle(stored);
        ASSERT_TRUE(stored.value());
        settle(service_->deleteProfile(row.deleted));
        const std::vector<std::string> left = ids();
        EXPECT_EQ(std::count(left.begin(), left.end(), row.deleted), 0);
        EXPECT_EQ(state_.config.currentProfileId, row.nextCurrent);
        // The effect is cleared for each deleted profile. The disconnect comes after it, and only
        // when no profile is left, as in the second row.
        std::vector<std::string> expected = {"clearEffect " + row.deleted};
        if (row.stopped) {
            expected.push_back("updateStatus false");
        }
        EXPECT_EQ(controller_.calls, expected);
        EXPECT_EQ(secrets_->values().count("profile_url:" + row.deleted), 0u);
        // The line names the current profile as it was before the deletion: the first row logs
        // "current=b" although "a" is current by then.
        EXPECT_TRUE(logged("[profile] deleteProfile " + row.deleted +
                           " (current=" + row.current.value_or("null") + ")"));
    }
}

TEST_F(ProfileServiceTest, DeletingSurvivesSecretsThatCannotBeRemoved) {
    setProfiles({makeProfile("a"), makeProfile("b")}, "a");
    // From here the secret store fails. The deletion must still take the profile off the list,
    // clear its effect and complete without an error, since settle would rethrow one.
    secrets_->fail(true);
    settle(service_->deleteProfile("b"));
    EXPECT_EQ(ids(), std::vector<std::string>{"a"});
    EXPECT_EQ(controller_.calls, std::vector<std::string>{"clearEffect b"});
}

TEST_F(ProfileServiceTest, AutomaticPassUpdatesDueProfilesOneAfterAnother) {
    const std::int64_t minute = 60'000'000;
    // Has no time of a last update, which counts as due.
    Profile fresh = makeProfile("never-updated");
    Profile recent = makeProfile("updated-10-minutes-ago");
    // Ten minutes is well inside the 24-hour interval set by makeProfile, so this one is left out.
    recent.lastUpdateDate = DateTime::fromMicroseconds(now() - 10 * minute, false);
    Profile off = makeProfile("auto-update-off");
    // Without an update time it would be due like the first, so only the switch keeps it out.
    off.autoUpdate = false;
    Profile due = makeProfile("updated-2-days-ago");
    // 2 * 24 * 60 is 2880 minutes, twice the 24-hour interval.
    due.lastUpdateDate = DateTime::fromMicroseconds(now() - 2 * 24 * 60 * minute, false);
    Profile failing = makeProfile("failing");
    Profile noUrl = makeProfile("no-url", "");
    Profile last = makeProfile("after-the-failure");
    // The failing profile stands before two that need updating, so a pass that stopped at the
    // failure would miss both. The current id is not in this list and has no effect on the pass.
    setProfiles({fresh, recent, off, failing, due, noUrl, last}, "a");
    controller_.failingUpdates = {"failing"};

    settle(service_->autoUpdateProfiles());
    // The order is that of the list, not of how overdue a profile is. The failing one is included
    // because the fake records the attempt.
    EXPECT_EQ(controller_.updatedIds,
              (std::vector<std::string>{"never-updated", "failing", "updated-2-days-ago",
                                        "after-the-failure"}));
    // The failure ends in this line and not in the returned future, which settle has already found
    // to be without an error.
    EXPECT_TRUE(logged("[profile] auto update of failing failed: update failed"));
}

TEST_F(ProfileServiceTest, StartupRefreshSkipsWithItsLinesAndIgnoresTheDueTime) {
    struct Row {
        const char* name;
        std::vector<Profile> profiles;
        std::optional<std::string> current;
        std::string lastLine;
        bool updated;
    };
    // Switched off and updated just now: either would keep it out of the automatic pass, but the
    // start-up refresh has to ignore both.
    Profile off = makeProfile("a");
    off.autoUpdate = false;
    off.lastUpdateDate = DateTime::fromMicroseconds(now(), false);
    const std::vector<Row> rows = {
        {"no current profile",
         {off},
         std::nullopt,
         "_updateCurrentProfileSubscription: No current profile selected, skipping",
         false},
        {"current id not in the list",
         {off},
         "zzz",
         "_updateCurrentProfileSubscription: Profile not found in list, skipping",
         false},
        {"no URL",
         {makeProfile("a", "")},
         "a",
         "_updateCurrentProfileSubscription: No subscription URL available, skipping",
         false},
        {"automatic updates off and just updated: refreshed anyway",
         {off},
         "a",
         "Subscription info updated successfully",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setProfiles(row.profiles, row.current);
        controller_.updatedIds.clear();
        lines_.clear();
        settle(service_->updateCurrentProfileSubscription());
        // Guards the next line, as back() on an empty vector is undefined.
        ASSERT_FALSE(lines_.empty());
        // Only the closing line is compared, so the service may log others before it.
        EXPECT_EQ(lines_.back(), row.lastLine);
        EXPECT_EQ(controller_.updatedIds.size(), row.updated ? 1u : 0u);
    }
    // Relies on the last row, which left profile "a" in the list and current. The failed update
    // must be logged while the future still completes normally.
    controller_.failingUpdates = {"a"};
    lines_.clear();
    settle(service_->updateCurrentProfileSubscription());
    EXPECT_EQ(lines_.back(), "Failed to update subscription info on startup: update failed");
}

TEST_F(ProfileServiceTest, ThemeResetPutsTheSubscriptionDefaultsBack) {
    // The colours, blur and variant start away from the expected defaults, so a field the reset
    // skipped would show. The primary orb colour starts empty and has to receive a value.
    ThemeProps theme;
    theme.primaryColor = 0xFF000001;
    theme.orbColorPrimary = std::nullopt;
    theme.orbColorSecondary = 0xFF000002;
    theme.orbBlur = 5.0;
    theme.schemeVariant = SchemeVariant::rainbow;
    theme.themeMode = ThemeMode::light;
    theme.pureBlack = false;
    theme.primaryColors = List<std::int64_t>({1, 2, 3});
    theme.textScale.scale = AnyValue(1.3);
    state_.config.themeProps = theme;
    // Works at once, with no future to settle. `theme` remains a copy from before the reset, for
    // comparison.
    service_->resetSubscriptionTheme();
    const ThemeProps& reset = state_.config.themeProps;
    EXPECT_EQ(reset.primaryColor, 0xFF15803D);
    EXPECT_EQ(reset.orbColorPrimary, 0xFF009938);
    EXPECT_EQ(reset.orbColorSecondary, 0xFF2BFF7A);
    EXPECT_EQ(reset.orbBlur, 4.0);
    EXPECT_EQ(reset.schemeVariant, SchemeVariant::fidelity);
    EXPECT_EQ(reset.themeMode, ThemeMode::light);
    EXPECT_FALSE(reset.pureBlack);
    // The list of colours and the text scale are the user's values from before, and the reset has
    // to leave them alone.
    EXPECT_EQ(reset.primaryColors, theme.primaryColors);
    EXPECT_EQ(reset.textScale, theme.textScale);
}

}  // namespace
}  // namespace vostrel
