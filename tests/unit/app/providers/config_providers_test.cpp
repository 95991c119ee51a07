// The settings providers over the configuration repository: each slice mirrored into the
// repository, what counts as a change, the current profile's log lines, the profile list's
// operations with unique labels, and the debounced save of the assembled configuration.

#include <chrono>
#include <functional>

#include "app/providers/preferences_save.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace std::chrono_literals;
using namespace providers;

Profile profile(std::string id, std::optional<std::string> label) {
    Profile made;
    made.id = std::move(id);
    made.label = std::move(label);
    return made;
}

// The order of the list is kept, so comparing the result also checks positions.
std::vector<std::string> ids(const List<Profile>& profiles) {
    std::vector<std::string> out;
    for (const Profile& p : profiles) {
        out.push_back(p.id);
    }
    return out;
}

// The std::function hides the type of the slice, which lets rows over different notifiers and
// value types share one vector.
struct SliceRow {
    const char* name;
    // Checks the start value, assigns a changed one and checks the repository.
    std::function<void(reactive::Container&, GlobalState&)> check;
};

// T is deduced both from the member pointer and from the changed value, so the two must agree
// exactly; that is why the table spells out types such as std::optional<std::string>("p2"). The
// provider is captured by reference and must outlive the row, while the member pointer and the
// value are copied.
template <class N, class T>
SliceRow slice(const char* name, const reactive::NotifierProvider<N>& provider, T Config::*member,
               T changed) {
    return SliceRow{
        name, [&provider, member, changed](reactive::Container& container, GlobalState& state) {
            // The whole configuration is copied first. Comparing it afterwards with only one
            // member replaced shows both that the change arrived and that no other slice moved.
            const Config before = state.config();
            EXPECT_EQ(container.read(provider), before.*member);
            container.read(provider.notifier()).setState(changed);
            Config expected = before;
            expected.*member = changed;
            EXPECT_EQ(state.config(), expected);
            EXPECT_EQ(container.read(configStateProvider), expected);
        }};
}

TEST_F(StateTest, EachSettingsProviderStartsFromItsSliceAndMirrorsChangesIntoTheRepository) {
    AppSettingProps appSetting;
    appSetting.autoLaunch = true;
    WindowProps window;
    window.top = 12.0;
    NetworkProps network;
    network.systemProxy = true;
    VpnProps vpn;
    vpn.ipv6 = false;
    ThemeProps theme;
    theme.pureBlack = false;
    ProxiesStyle style;
    style.sortType = ProxiesSortType::delay;
    ClashConfig patch;
    patch.mixedPort = 7999;
    HotKeyAction hotKey;
    hotKey.action = HotAction::mode;
    ScriptProps scripts;
    scripts.currentId = "s1";

    const std::vector<SliceRow> rows = {
        slice("appSettingProvider", appSettingProvider, &Config::appSetting, appSetting),
        slice("windowSettingProvider", windowSettingProvider, &Config::windowProps, window),
        slice("networkSettingProvider", networkSettingProvider, &Config::networkProps, network),
        slice("vpnSettingProvider", vpnSettingProvider, &Config::vpnProps, vpn),
        slice("themeSettingProvider", themeSettingProvider, &Config::themeProps, theme),
        slice("proxiesStyleSettingProvider", proxiesStyleSettingProvider, &Config::proxiesStyle,
              style),
        slice("patchClashConfigProvider", patchClashConfigProvider, &Config::patchClashConfig,
              patch),
        slice("hotKeyActionsProvider", hotKeyActionsProvider, &Config::hotKeyActions,
              List<HotKeyAction>{hotKey}),
        slice("scriptStateProvider", scriptStateProvider, &Config::scriptProps, scripts),
        slice("overrideDnsProvider", overrideDnsProvider, &Config::overrideDns, true),
        slice("currentProfileIdProvider", currentProfileIdProvider, &Config::currentProfileId,
              std::optional<std::string>("p2")),
        slice("profilesProvider", profilesProvider, &Config::profiles,
              List<Profile>{profile("p2", "Two")}),
    };
    // The count guards the table: adding or dropping a slice has to be done here as well.
    ASSERT_EQ(rows.size(), 12u);
    // The configuration is stored before start(), so that the providers have a known seed that
    // differs from the values assigned for the current profile id and the profile list.
    Config stored;
    stored.currentProfileId = "p1";
    stored.profiles = List<Profile>{profile("p1", "One")};
    storeConfig(stored);
    GlobalState& state = start();
    // All rows share one container, so their changes add up. Each row takes its own snapshot,
    // which keeps it independent of the ones before.
    for (const SliceRow& row : rows) {
        SCOPED_TRACE(row.name);
        row.check(container(), state);
    }
}

TEST_F(StateTest, OnlyAnAssignmentOfAnotherValueNotifiesAndRebuilds) {
    GlobalState& state = start();
    int settingChanges = 0;
    int configChanges = 0;
    auto onSetting = container().listen(
        appSettingProvider,
        [&](const std::optional<AppSettingProps>&, const AppSettingProps&) { ++settingChanges; });
    auto onConfig = container().listen(
        configStateProvider, [&](const std::optional<Config>&, const Config&) { ++configChanges; });
    AppSetting& notifier = container().read(appSettingProvider.notifier());

    // Both ways of assigning are tried with an unchanged value: setState directly, and updateState
    // with a function that returns its argument.
    notifier.setState(notifier.state());
    notifier.updateState([](AppSettingProps s) { return s; });
    EXPECT_EQ(settingChanges, 0);
    EXPECT_EQ(configChanges, 0);

    // Flipping the flag, instead of setting a fixed value, guarantees a difference whatever the
    // default is.
    notifier.updateState([](AppSettingProps s) {
        s.openLogs = !s.openLogs;
        return s;
    });
    EXPECT_EQ(settingChanges, 1);
    EXPECT_EQ(configChanges, 1);
    // The change handler has run when the assignment returns.
    EXPECT_EQ(state.config().appSetting.openLogs, notifier.state().openLogs);
}

TEST_F(StateTest, CurrentProfileIdLogsItsSeedAndEveryChange) {
    Config stored;
    stored.currentProfileId = "p1";
    storeConfig(stored);
    GlobalState& state = start();
    // Lines logged during start are dropped. The seed line is still expected below, so it is the
    // first read that builds the provider and logs it.
    lines_.clear();
    EXPECT_EQ(container().read(currentProfileIdProvider), "p1");
    auto keep = container().listen(
        currentProfileIdProvider,
        [](const std::optional<std::optional<std::string>>&, const std::optional<std::string>&) {});
    container().read(currentProfileIdProvider.notifier()).setState(std::nullopt);
    EXPECT_EQ(state.config().currentProfileId, std::nullopt);
    // The seed appears once although the provider is read, listened to and assigned, and an empty
    // id is logged as null.
    EXPECT_EQ(lines_, (std::vector<std::string>{"[vostrel] [curProfile] build/seed: p1",
                                                "[vostrel] [curProfile] onUpdate: null"}));
}

TEST_F(StateTest, SetProfileKeepsPositionsAndMakesLabelsUnique) {
    // The labels are chosen to collide: "Work" and its (1) form are both taken, two entries end in
    // a number already, and the label of f equals the id of a later row.
    const List<Profile> existing{profile("a", "Work"),       profile("b", "Work(1)"),
                                 profile("c", std::nullopt), profile("d", "Home(9)"),
                                 profile("e", "x(123)"),     profile("f", "p7")};
    struct Row {
        const char* name;
        Profile stored;
        std::vector<std::string> order;
        std::optional<std::string> label;
    };
    const std::vector<std::string> appended = {"a", "b", "c", "d", "e", "f", "n"};
    const std::vector<std::string> same = {"a", "b", "c", "d", "e", "f"};
    // A taken label gets a number, and a number already at its end is counted up. "Work" is held
    // by a and "Work(1)" by b, so a new entry becomes "Work(2)". When b itself is renamed to
    // "Work", its own old label does not count as taken, so it gets "Work(1)". An entry without a
    // label is compared by its id: p7 meets the label of f and becomes "p7(1)", while n meets
    // nothing and stays without one.
    const std::vector<Row> rows = {
        {"a taken label and its (1) form give (2)", profile("n", "Work"), appended, "Work(2)"},
        {"(9) becomes (10)", profile("n", "Home(9)"), appended, "Home(10)"},
        {"(123) becomes (124)", profile("n", "x(123)"), appended, "x(124)"},
        {"a free label stays", profile("n", "Office"), appended, "Office"},
        {"an entry keeps its own label and place", profile("a", "Work"), same, "Work"},
        {"an entry renamed to a taken label moves on", profile("b", "Work"), same, "Work(1)"},
        {"no label stays none", profile("n", std::nullopt), appended, std::nullopt},
        {"no label, but the id is another's label",
         profile("p7", std::nullopt),
         {"a", "b", "c", "d", "e", "f", "p7"},
         "p7(1)"},
    };
    Config stored;
    stored.profiles = existing;
    storeConfig(stored);
    GlobalState& state = start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profiles& profiles = container().read(profilesProvider.notifier());
        // The list is put back for every row, so no row sees an entry added by another.
        profiles.setState(existing);
        profiles.setProfile(row.stored);
        const List<Profile> now = container().read(profilesProvider);
        EXPECT_EQ(ids(now), row.order);
        // The entry is looked up by id, since its label may have been changed on the way in.
        const std::optional<Profile> found = ProfilesExt::getProfile(now, row.stored.id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->label, row.label);
        EXPECT_EQ(state.config().profiles, now);
    }
}

TEST_F(StateTest, UpdateAndDeleteTouchOnlyTheirEntry) {
    Config stored;
    stored.profiles = List<Profile>{profile("a", "Work"), profile("b", "Home")};
    stored.currentProfileId = "a";
    storeConfig(stored);
    GlobalState& state = start();
    int changes = 0;
    auto counting = container().listen(profilesProvider, [&](const std::optional<List<Profile>>&,
                                                             const List<Profile>&) { ++changes; });
    Profiles& profiles = container().read(profilesProvider.notifier());

    // The function returns its argument, but the id matches no entry in the list anyway.
    profiles.updateProfile("zzz", [](const Profile& p) { return p; });
    EXPECT_EQ(changes, 0) << "an unknown id changes nothing";

    // No label check here: two entries may end up with one label.
    profiles.updateProfile("b", [](Profile p) {
        p.label = "Work";
        return p;
    });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(container().read(profilesProvider)[1].label, "Work");

    profiles.deleteProfileById("zzz");
    EXPECT_EQ(changes, 1) << "deleting an absent id gives an equal list";
    profiles.deleteProfileById("a");
    // Only the entry goes. The current profile id still names the deleted profile, so whoever
    // deletes the current one must also choose another.
    EXPECT_EQ(ids(state.config().profiles), std::vector<std::string>{"b"});
    EXPECT_EQ(state.config().currentProfileId, "a") << "the caller picks the next profile";
}

// This fixture adds a running saver to the state fixture: a change in any slice reaches the
// assembled configuration, the saver hears of it through listening_, and its write lands in store_
// once the wait on the virtual clock is over.
class SavePathTest : public StateTest {
  protected:
    void SetUp() override {
        // start() must come first, because the saver is built from *state_.
        start();
        saver_ = std::make_unique<PreferencesSave>(*state_, loop_.clock());
        listening_ = saver_->listenConfigState(container());
    }
    void TearDown() override {
        // The subscription is closed before the saver it reports to is destroyed. One test does
        // both by hand, so here they may meet a closed subscription and an empty pointer.
        listening_.close();
        saver_.reset();
    }
    void setMixedPort(std::int64_t port) {
        container().read(patchClashConfigProvider.notifier()).updateState([port](ClashConfig c) {
            c.mixedPort = port;
            return c;
        });
    }
    // This reads the stored text back instead of asking the repository, so it shows what was
    // really written. The value is dereferenced without a check, so call it only after a save.
    Config storedConfig() const {
        Json json = Json::parse(*store_->getString("config"));
        return Config::fromJson(json);
    }

    std::unique_ptr<PreferencesSave> saver_;
    reactive::Subscription listening_;
};

// The changes come at 0, 200 and 400 ms, and each one restarts the wait of 600 ms. At 999 ms
// nothing has been written, although 600 ms have passed since the first change; at 1000 ms the one
// save follows.
TEST_F(SavePathTest, ChangesWithinTheWaitMakeOneSaveThatHoldsThemAll) {
    container().read(appSettingProvider.notifier()).updateState([](AppSettingProps s) {
        s.autoLaunch = true;
        return s;
    });
    loop_.advance(200ms);
    setMixedPort(7001);
    loop_.advance(200ms);
    container().read(overrideDnsProvider.notifier()).setState(true);
    loop_.advance(599ms);
    EXPECT_EQ(store_->writesOf("config"), 0);
    loop_.advance(1ms);
    EXPECT_EQ(store_->writesOf("config"), 1);
    const Config saved = storedConfig();
    EXPECT_TRUE(saved.appSetting.autoLaunch);
    EXPECT_EQ(saved.patchClashConfig.mixedPort, 7001);
    EXPECT_TRUE(saved.overrideDns);
    // The log line is counted too, so a second save attempt would show even if the store had
    // merged the writes.
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "[vostrel] save preferences"), 1);
}

TEST_F(SavePathTest, AnEqualValueUpdatesTheRepositoryButSavesNothing) {
    AppSetting& notifier = container().read(appSettingProvider.notifier());
    AppSettingProps same = notifier.state();
    notifier.setState(same);
    // Deleting an absent id assigns an equal list, which covers the profile operations as well as
    // a plain setState.
    container().read(profilesProvider.notifier()).deleteProfileById("absent");
    EXPECT_FALSE(saver_->isPending());
    // Two seconds are well past the 600 ms wait, so a save that had been scheduled would have run
    // by now.
    loop_.advance(2s);
    EXPECT_EQ(store_->writesOf("config"), 0);
}

TEST_F(SavePathTest, AChangeMadeWhileAWriteRunsIsNotLost) {
    setMixedPort(7001);
    // The store is held before the wait ends, so the first save starts but cannot finish.
    store_->hold();
    loop_.advance(600ms);
    ASSERT_EQ(store_->heldWrites(), 1u) << "the first save is being written";
    // This change comes too late for the write already under way and starts a wait of its own.
    setMixedPort(7002);
    store_->release();
    loop_.runUntilIdle();
    // The released write still holds the 7001 it was started with. 7002 arrives only with the
    // second save, 600 ms later.
    EXPECT_EQ(storedConfig().patchClashConfig.mixedPort, 7001);
    loop_.advance(600ms);
    EXPECT_EQ(store_->writesOf("config"), 2);
    EXPECT_EQ(storedConfig().patchClashConfig.mixedPort, 7002);
}

TEST_F(SavePathTest, DestroyingTheSaverDropsItsPendingSave) {
    setMixedPort(7001);
    // Without this check the test would also pass if no save had ever been scheduled.
    EXPECT_TRUE(saver_->isPending());
    listening_.close();
    saver_.reset();
    // The loop and its clock outlive the saver, so time runs past the point where the save was
    // due, and nothing is written.
    loop_.advance(2s);
    EXPECT_EQ(store_->writesOf("config"), 0);
}

}  // namespace
}  // namespace vostrel::state_test
