// The global state's assembly and the controller's apply path over the fake core: what reaches
// the core, when a setup is skipped, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_apply_ports.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/models/core_reports.h"
#include "app/models/json.h"
#include "app/ports/core_errors.h"
#include "app/ports/script_evaluator.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/runtime_config.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/sanitizer.h"
#include "tests/support/state/state_fixture.h"

#if VOSTREL_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace vostrel {
namespace {

using async::Future;
using namespace std::chrono_literals;

// Turns a literal from a test into the Json value it spells, so expected trees and fake replies
// can be written as text.
Json tree(const char* text) {
    return Json::parse(text);
}

// The core reports rules under "rule".
constexpr const char* kParsed = R"({
  "proxies": [{"name": "a", "type": "ss", "server": "1.2.3.4", "port": 443},
              {"name": "b", "type": "ss", "server": "5.6.7.8", "port": 443}],
  "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["a", "b"]},
                   {"name": "Auto", "type": "url-test", "proxies": ["a", "b"]}],
  "ipv6": false,
  "rule": ["MATCH,Proxy"]
})";

// Builds a group as the fake core would report it. The fixed member defaults to empty, which the
// selection test uses for a group with no pinned member.
Group group(const std::string& name, GroupType type, std::string fixed = "") {
    Group out;
    out.name = name;
    out.type = type;
    out.fixed = std::move(fixed);
    return out;
}

// The heap blocks the main thread allocates and frees while it counts, through AddressSanitizer's
// allocator hooks (which see every block of the process).
struct HeapBlocks {
    // Counts only while countingBlocks is set on the thread doing the work. A block can be freed
    // inside the window though it was allocated before it, so the two numbers need not match.
    std::size_t allocated = 0;
    std::size_t freed = 0;
};
// Thread-local because the hooks run on whichever thread allocates or frees. The flag stays false
// on workers, so their blocks drop out and only the thread that started the count is measured.
thread_local bool countingBlocks = false;
thread_local HeapBlocks countedBlocks;

#if VOSTREL_ASAN
// Runs inside the allocator, so it does no more than bump a counter. Anything here that allocated
// would enter the hook again.
void countAllocation(const volatile void*, std::size_t) {
    if (countingBlocks) {
        ++countedBlocks.allocated;
    }
}
// A free is charged to the thread that releases the block, whichever thread allocated it. That is
// how a configuration let go on the main thread shows up even when a worker built it.
void countFree(const volatile void*) {
    if (countingBlocks) {
        ++countedBlocks.freed;
    }
}
#endif

// Counts from now on; true when the build can count.
bool startCountingBlocks() {
#if VOSTREL_ASAN
    // The static makes the installation happen once per process, however often counting starts.
    // The hooks stay in place afterwards and the flag alone decides whether they count. A result
    // of 0 means the installation failed.
    static const int installed =
        __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree);
    // Cleared before the flag goes up, so blocks from an earlier count are not carried over.
    countedBlocks = HeapBlocks{};
    countingBlocks = true;
    return installed != 0;
#else
    return false;
#endif
}

// The flag goes down before the result is copied out, and the counters keep their values until the
// next start.
HeapBlocks stopCountingBlocks() {
    countingBlocks = false;
    return countedBlocks;
}

// Drains the event loop and records a test failure if the future is still pending; it does not
// stop the test. It hands back the same reference, so a caller passing a temporary must copy the
// result in that statement, as the tests do with auto. It does not move the fake clock, so work
// waiting on a timer needs loop_.advance first.
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilIdle();
    EXPECT_TRUE(future.isCompleted());
    return future;
}

// Wires one stored profile, "p1", to a real state and controller over a fake core. Tests queue
// core replies, run an apply, then inspect the core's call log, the providers and the counters
// RecordingPorts fills in. Replies are used in the order they were queued.
class ApplyTest : public state_test::StateTest {
  public:
    using StateTest::container;

    // The product's ports, but for the core restart: each call is recorded in the fixture and
    // answered with what the fixture holds.
    class RecordingPorts final : public ControllerApplyPorts {
      public:
        // The controller also goes to the base class, because one override falls back to the
        // product's own check, which needs it.
        RecordingPorts(AppController& controller, ApplyTest& test)
            : ControllerApplyPorts(controller), test_(test) {}

        // Completes at once, so the check before an apply neither delays it nor changes the
        // profile; only the id is kept.
        Future<void> checkAndUpdateProfile(Profile profile) override {
            test_.checked_.push_back(profile.id);
            return Future<void>::ready();
        }
        // Records the wanted TUN state and answers with admitResult_. Replacing that result lets a
        // test end the setup at this point.
        Future<Result<bool>> requestAdmin(bool tun) override {
            test_.admin_.push_back(tun);
            return Future<Result<bool>>::ready(test_.admitResult_);
        }
        void resetCoreRealignBudget() override { ++test_.budgetResets_; }
        void initForegroundCache() override {}
        // The product's check when the fixture asks for it, else none needed.
        Future<bool> currentProfileNeedsGeodata(Future<ConfigDocument> config) override {
            // In the default case the shared configuration future is not looked at, so tests that
            // don't concern geodata never depend on this step reading it.
            return test_.productGeodataCheck_
                       ? ControllerApplyPorts::currentProfileNeedsGeodata(std::move(config))
                       : Future<bool>::ready(false);
        }
        // Records the verdict of the geodata check and fetches nothing. One entry per call lets a
        // test see both the answer and how often it was given.
        Future<void> ensureGeoFilesIfNeeded(bool needed) override {
            test_.geodataNeeded_.push_back(needed);
            return Future<void>::ready();
        }
        void resetSubscriptionTheme() override { ++test_.themeResets_; }
        void applyAllHeaderSettings(const Profile& profile) override {
            test_.headers_.push_back(profile.id);
        }
        // Answers with the fixture's future, so a test can make the refresh fail and watch what
        // the profile change does with it.
        Future<void> updateGeoFilesAfterProfileUpdate(bool force) override {
            test_.geoRefreshes_.push_back(force);
            return test_.geoRefreshResult_;
        }
        void addCheckIpNumDebounce() override { ++test_.checkIps_; }
        // Keeps the text beside its phase, since the debounce test checks what the user is told
        // and where it came from.
        Future<void> showErrorMessage(std::string text, std::string phase) override {
            test_.shownErrors_.emplace_back(text, phase);
            return Future<void>::ready();
        }

      private:
        // Must not outlive the fixture. The pipeline holds these ports, which is why the fixture's
        // destructor drops the controller before its own members go.
        ApplyTest& test_;
    };

    // The order matters: the config is stored before the state starts, the state exists before the
    // controller is made, and the ports come last because they need a reference to the finished
    // controller. Every test therefore begins with the profile "p1", labelled "Work", selected.
    ApplyTest() {
        Profile profile;
        profile.id = "p1";
        profile.label = "Work";
        Config config;
        config.profiles = List<Profile>{profile};
        config.currentProfileId = "p1";
        storeConfig(config);
        GlobalStateDeps withDeps = deps();
        // Already set here, since the members' initializers run before this body and env_'s
        // factory fills the pointer in.
        withDeps.core = core_;
        withDeps.scripts = &env_.scripts;
        withDeps.paths = &env_->paths();
        start(std::move(withDeps));
        controller_ = makeAppController(*env_, *state_, container());
        controller_->applyPipeline().replacePorts(
            std::make_unique<RecordingPorts>(*controller_, *this));
        // The file gives the pipeline a modification time to read, and touchProfileFile would
        // throw without it. Its text is not what the tests assemble: the parsed profile comes from
        // the queued getConfig replies.
        writeProfileFile("proxies: []\n");
    }

    ~ApplyTest() override {
        // Drops the controller first, while the state, the environment and the recorders it refers
        // to are still alive. The loop is then drained so nothing left queued runs after the
        // fixture is gone.
        controller_.reset();
        async::runUntilIdle();
    }

    // Creates the directory when needed and replaces the whole file. The stream is a temporary, so
    // the text is flushed and the file closed by the end of the statement.
    void writeProfileFile(const std::string& text) {
        const auto dir = env_.home.path() / "profiles";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "p1.yaml") << text;
    }
    // Moves the modification time 5 seconds past its present value instead of rewriting the file.
    // A rewrite within the clock's resolution could leave the same time; this gives a new one on
    // each call, even several in a row.
    void touchProfileFile() {
        const auto path = env_.home.path() / "profiles" / "p1.yaml";
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 5s);
    }

    // Enough parses for one apply (network sync and assembly).
    void parses(int count, const char* parsed = kParsed) {
        // Queues one reply for each expected read. A test that queues 1 for an apply thereby
        // relies on all the steps of that apply sharing a single parse.
        for (int i = 0; i < count; ++i) {
            fakeCore().reply<Json>("getConfig", tree(parsed));
        }
    }

    fakes::FakeCore& fakeCore() { return *core_; }
    // Counts over the whole life of the fixture, and nothing clears the log. Tests with several
    // applies compare against an earlier count or expect a running total.
    int calls(const std::string& operation) const {
        int count = 0;
        for (const auto& call : core_->calls()) {
            count += call.operation == operation ? 1 : 0;
        }
        return count;
    }
    // Searches from the newest call backwards, so after several applies it returns the last setup
    // sent. With no setup in the log it returns an empty Json value instead of failing.
    Json lastSetupConfig() const {
        for (auto call = core_->calls().rbegin(); call != core_->calls().rend(); ++call) {
            if (call->operation == "setupConfig") {
                return Json::parse(call->argument).at("config");
            }
        }
        return Json();
    }
    // Matches a part of a line, so prefixes don't matter, and looks in both the fixture's lines
    // and the environment's console. It only says that the text appeared at some time, not when or
    // how often.
    bool logged(const std::string& line) const {
        for (const auto& each : lines_) {
            if (each.find(line) != std::string::npos) {
                return true;
            }
        }
        for (const auto& each : env_.console) {
            if (each.find(line) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // A silent apply reports its failure through the returned future. A loud one shows it in a
    // dialog and completes without error, so tests that check error texts use this form.
    Future<void> silentApply() { return controller_->applyProfile(true); }
    // Refers to the pipeline's live record, which the next apply may change. Copy a field first to
    // compare it across applies.
    const ProfileApplyPipeline::LastSetup& lastSetup() {
        return controller_->applyPipeline().lastSetup();
    }
    // Changes go through the notifier, so whatever listens to the provider is told, as it would be
    // for a change made in the app.
    template <class F>
    void updatePatch(F&& fn) {
        container().read(providers::patchClashConfigProvider.notifier()).updateState(fn);
    }
    // Edits only "p1". The function receives the profile by value and returns the changed one.
    template <class F>
    void updateProfile(F&& fn) {
        container().read(providers::profilesProvider.notifier()).updateProfile("p1", fn);
    }
    template <class F>
    void updateSetting(F&& fn) {
        container().read(providers::appSettingProvider.notifier()).updateState(fn);
    }

    // Not owned: the environment gets the unique_ptr and this keeps a plain pointer for queuing
    // replies. It must stay declared before env_, or its own nullptr initializer would run after
    // the factory and wipe the pointer.
    fakes::FakeCore* core_ = nullptr;
    fakes::FakeEnvironment env_{[this](AppEnvironment&) {
        auto core = std::make_unique<fakes::FakeCore>();
        core_ = core.get();
        return core;
    }};
    std::unique_ptr<AppController> controller_;
    // Admits by default. An error with an empty text stands for a setup that ends without anything
    // to report.
    Result<bool> admitResult_ = Result<bool>::success(true);
    // Completed by default, so a refresh succeeds unless a test puts a failed future here.
    Future<void> geoRefreshResult_ = Future<void>::ready();
    std::vector<std::string> checked_;
    std::vector<bool> admin_;
    std::vector<std::string> headers_;
    std::vector<bool> geoRefreshes_;
    std::vector<std::pair<std::string, std::string>> shownErrors_;
    int budgetResets_ = 0;
    int themeResets_ = 0;
    int checkIps_ = 0;
    // False skips the product's geodata check and answers that nothing is needed.
    bool productGeodataCheck_ = false;
    std::vector<bool> geodataNeeded_;
};

// ---- The global state's assembly ----

TEST_F(ApplyTest, SetupParamsCarryTheAssembledMapTheSelectionsAndTheTestUrl) {
    // Stores a choice that differs from the first member, "a", so the selection checked below can
    // only have come from the profile.
    updateProfile([](Profile p) {
        p.selectedMap = Map<std::string, std::string>{{"Proxy", "b"}};
        return p;
    });
    parses(1);
    auto params = settled(state_->getSetupParams(ClashConfig{}));
    ASSERT_FALSE(params.hasError()) << errorText(params.error());
    const SetupParams& value = params.value();
    // The core is asked by profile id, and that request comes before any other call.
    EXPECT_EQ(core_->calls().front(), (fakes::FakeCore::Call{"getConfig", "p1"}));
    EXPECT_EQ(value.config.find("rule")->json(), tree(R"(["MATCH,Proxy"])"));
    // The assembled map carries its rules under "rule" alone; the key "rules" must not be sent
    // along with it.
    EXPECT_EQ(value.config.find("rules"), nullptr);
    EXPECT_EQ(value.config.find("secret")->json(), apiSecret());
    EXPECT_EQ(value.selectedMap, (Map<std::string, std::string>{{"Proxy", "b"}}));
    EXPECT_EQ(value.testUrl, state_->config().appSetting.testUrl);
    ASSERT_TRUE(state_->lastSetupParams().has_value());
    // Remembered as it was sent, read back from its text.
    EXPECT_EQ(state_->lastSetupParams()->config(), value.config);
    EXPECT_EQ(state_->lastSetupParams()->config().find("rule")->json(), tree(R"(["MATCH,Proxy"])"));
    // Exact equality works because the fake clock stands still until a test advances it.
    EXPECT_EQ(state_->lastSetupTime(), loop_.clock().now());
    EXPECT_TRUE(logged("[SOCKS Protection] Desktop: using configured port, localhost allowed"));
}

TEST_F(ApplyTest, WithoutACurrentProfileTheSetupIsAnEmptyMapAndTheCoreIsNotAsked) {
    // No getConfig reply is queued, because without a selected profile the assembly must finish
    // without asking the core.
    container().read(providers::currentProfileIdProvider.notifier()).setState(std::nullopt);
    auto params = settled(state_->getSetupParams(ClashConfig{}));
    ASSERT_FALSE(params.hasError());
    EXPECT_TRUE(params.value().config.empty());
    EXPECT_TRUE(params.value().selectedMap.empty());
    EXPECT_TRUE(core_->calls().empty());
    EXPECT_EQ(state_->getCoreState().currentProfileName, "");
}

TEST_F(ApplyTest, ProviderCacheFilesLieUnderTheProfilesProviderDirectory) {
    fakeCore().reply<Json>("getConfig", tree(R"({"proxy-providers": {
        "web": {"type": "http", "url": "https://p.example/list"}}})"));
    auto params = settled(state_->getSetupParams(ClashConfig{}));
    ASSERT_FALSE(params.hasError()) << errorText(params.error());
    const std::string path =
        params.value().config.find("proxy-providers")->json()["web"]["path"].get<std::string>();
    const std::string dir = (env_.home.path() / "profiles/providers/p1/proxies/").string();
    // rfind with position 0 can match only at the start, so this checks that the path begins with
    // the directory.
    ASSERT_EQ(path.rfind(dir, 0), 0u) << path;
    // Exactly 32 characters follow the directory, so the file name has a fixed length whatever the
    // provider's name or URL.
    EXPECT_EQ(path.size(), dir.size() + 32);
}

TEST_F(ApplyTest, TheSelectedScriptRewritesTheParsedProfile) {
    Config config = state_->config();
    config.scriptProps.currentId = "s1";
    config.scriptProps.scripts = List<Script>{Script{"s1", "mine", "function main(c) {}"}};
    state_->setConfig(config);
    Json seen;
    // Keeps what the script was handed and changes only the rules, so both the input and the
    // effect of the output can be checked.
    env_.scripts.transform = [&seen](const std::string&, const Json& in) {
        seen = in;
        Json out = in;
        out["rules"] = tree(R"(["MATCH,DIRECT"])");
        return out;
    };
    parses(1);
    auto params = settled(state_->getSetupParams(ClashConfig{}));
    ASSERT_FALSE(params.hasError()) << errorText(params.error());
    EXPECT_EQ(env_.scripts.scripts, std::vector<std::string>{"function main(c) {}"});
    // The parsed profile has no "proxy-providers", yet the script sees an empty map there: the
    // section is filled in before the script runs.
    EXPECT_EQ(seen["proxy-providers"], Json::object());
    // For the script the core's "rule" becomes "rules". The result goes back under "rule", which
    // the next check reads.
    EXPECT_EQ(seen["rules"], tree(R"(["MATCH,Proxy"])"));
    EXPECT_EQ(params.value().config.find("rule")->json(), tree(R"(["MATCH,DIRECT"])"));
}

TEST_F(ApplyTest, ABadScriptResultFailsTheAssemblyAndKeepsTheLastMap) {
    // One good assembly comes first, so there is a remembered map that the failures below could
    // spoil.
    parses(1);
    auto first = settled(state_->getSetupParams(ClashConfig{}));
    ASSERT_FALSE(first.hasError());
    const Map<std::string, AnyValue> previous = state_->lastSetupParams()->config();

    Config config = state_->config();
    config.scriptProps.currentId = "s1";
    // The script's text does not matter here; the fake evaluator runs each row's transform
    // instead.
    config.scriptProps.scripts = List<Script>{Script{"s1", "mine", "x"}};
    state_->setConfig(config);
    struct Row {
        const char* name;
        std::function<Json(const std::string&, const Json&)> transform;
        std::string error;
    };
    // Each row fails at a different point: the script returns something other than a map, the
    // evaluator throws, or the map is accepted but one of its sections has the wrong type.
    const Row rows[] = {
        {"an array", [](const std::string&, const Json&) { return tree("[1]"); },
         "the script's main returned array, not a configuration map"},
        {"a time-out",
         [](const std::string&, const Json&) -> Json {
             throw std::runtime_error("script evaluation timed out (10s)");
         },
         "script evaluation timed out (10s)"},
        {"a wrong section", [](const std::string&, const Json&) { return tree(R"({"tun": 5})"); },
         "configuration section \"tun\" must be a map, not number"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        env_.scripts.transform = row.transform;
        // The script runs on the parsed profile, so every row uses up one reply even though the
        // assembly fails afterwards.
        parses(1);
        auto failed = settled(state_->getSetupParams(ClashConfig{}));
        ASSERT_TRUE(failed.hasError());
        EXPECT_EQ(errorText(failed.error()), row.error);
        EXPECT_EQ(state_->lastSetupParams()->config(), previous);
    }
}

TEST_F(ApplyTest, NetworkSettingsComeFromTheProfileUnlessOverriddenAndNeverFail) {
    // The reply says ipv6 is false while a default ClashConfig has it true, so a false result
    // proves the profile's value was taken.
    parses(1);
    auto synced = settled(state_->syncNetworkSettingsFromProvider(ClashConfig{}));
    EXPECT_FALSE(synced.value().ipv6);

    // A value of the wrong type is logged and the setting passed in stays as it was, here true.
    // The future still completes with a value.
    fakeCore().reply<Json>("getConfig", tree(R"({"ipv6": "yes"})"));
    auto kept = settled(state_->syncNetworkSettingsFromProvider(ClashConfig{}));
    EXPECT_TRUE(kept.value().ipv6);
    EXPECT_TRUE(
        logged("Error syncing network settings from provider: configuration section "
               "\"ipv6\" must be a boolean, not string"));

    // A failed read is treated the same way: the caller gets its own config back unchanged and the
    // reason goes to the log.
    fakeCore().fail("getConfig", std::make_exception_ptr(std::runtime_error("yaml: line 1")));
    auto coreFailed = settled(state_->syncNetworkSettingsFromProvider(ClashConfig{}));
    EXPECT_EQ(coreFailed.value(), ClashConfig{});
    EXPECT_TRUE(logged("Error syncing network settings from provider: yaml: line 1"));

    updateSetting([](AppSettingProps s) {
        s.overrideNetworkSettings = true;
        return s;
    });
    // With the override on, the core must not even be asked, so the size of the call log has to
    // stay the same.
    const auto before = core_->calls().size();
    auto overridden = settled(state_->syncNetworkSettingsFromProvider(ClashConfig{}));
    EXPECT_EQ(overridden.value(), ClashConfig{});
    EXPECT_EQ(core_->calls().size(), before);
}

TEST_F(ApplyTest, TheCoreStateNamesTheProfileByLabelElseId) {
    EXPECT_EQ(state_->getCoreState().currentProfileName, "Work");
    // Without a label the name falls back to the profile's id.
    updateProfile([](Profile p) {
        p.label.reset();
        return p;
    });
    const CoreState coreState = state_->getCoreState();
    EXPECT_EQ(coreState.currentProfileName, "p1");
    EXPECT_EQ(coreState.bypassDomain, state_->config().networkProps.bypassDomain);
    EXPECT_EQ(coreState.vpnProps, state_->config().vpnProps);
}

// ---- Applying ----

TEST_F(ApplyTest, ApplyingTwiceWithNothingChangedSetsUpOnce) {
    // Both applies get a parse and a group list, so the second differs from the first only in
    // finding a matching hash.
    parses(2);
    fakeCore().reply<List<Group>>("getProxiesGroups",
                                  List<Group>{group("Proxy", GroupType::Selector)});
    fakeCore().reply<List<Group>>("getProxiesGroups",
                                  List<Group>{group("Proxy", GroupType::Selector)});
    auto first = settled(silentApply());
    ASSERT_FALSE(first.hasError()) << errorText(first.error());
    auto second = settled(silentApply());
    ASSERT_FALSE(second.hasError()) << errorText(second.error());

    EXPECT_EQ(calls("setupConfig"), 1);
    EXPECT_TRUE(logged("[trace] setup skipped (hash match)"));
    // Only the setup is skipped. The garbage collection request, the group and provider reads and
    // the IP check still follow each apply, hence 2 for each against a single setupConfig.
    EXPECT_EQ(calls("requestGc"), 2);
    EXPECT_EQ(calls("getProxiesGroups"), 2);
    EXPECT_EQ(calls("getExternalProviders"), 2);
    EXPECT_EQ(checkIps_, 2);
    EXPECT_EQ(checked_, (std::vector<std::string>{"p1", "p1"}));
    // Each successful group refresh raises the version by one, even when the groups are the same
    // as before.
    EXPECT_EQ(container().read(providers::versionProvider), 2);
    const Json sent = lastSetupConfig();
    EXPECT_EQ(sent["mode"], "rule");
    EXPECT_EQ(sent["ipv6"], false);
    EXPECT_TRUE(lastSetup().hash.has_value());
    EXPECT_TRUE(lastSetup().profileModified.has_value());
}

TEST_F(ApplyTest, AChangeOfAnyHashInputSetsUpAgain) {
    struct Row {
        const char* name;
        std::function<void(ApplyTest&)> change;
    };
    // Each row changes one input. The switches are flipped relative to their current value instead
    // of being set, so a row is a real change whatever the earlier rows left behind.
    const Row rows[] = {
        {"the profile file is touched", [](ApplyTest& t) { t.touchProfileFile(); }},
        {"the rule override changes",
         [](ApplyTest& t) {
             t.updateProfile([](Profile p) {
                 p.overrideData.enable = !p.overrideData.enable;
                 return p;
             });
         }},
        {"the route mode changes",
         [](ApplyTest& t) {
             t.container()
                 .read(providers::networkSettingProvider.notifier())
                 .updateState([](NetworkProps n) {
                     n.routeMode = n.routeMode == RouteMode::config ? RouteMode::bypassPrivate
                                                                    : RouteMode::config;
                     return n;
                 });
         }},
        {"the work mode changes",
         [](ApplyTest& t) {
             t.updateProfile([](Profile p) {
                 p.workMode = p.workMode == WorkMode::smart ? WorkMode::standard : WorkMode::smart;
                 return p;
             });
         }},
        {"the full tunnel switch changes",
         [](ApplyTest& t) {
             t.updateProfile([](Profile p) {
                 p.fullTunnel = !p.fullTunnel;
                 return p;
             });
         }},
    };
    // Records a first hash; without it, the first row would set up whether or not its change
    // counted.
    parses(1);
    ASSERT_FALSE(settled(silentApply()).hasError());
    int setups = calls("setupConfig");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change(*this);
        parses(1);
        auto applied = settled(silentApply());
        ASSERT_FALSE(applied.hasError()) << errorText(applied.error());
        // The expected total rises by one per row, so both a skipped setup and a doubled one fail
        // here.
        EXPECT_EQ(calls("setupConfig"), ++setups);
    }
}

TEST_F(ApplyTest, ARefusedSetupFailsWithTheCoresTextAndIsNotSkippedNextTime) {
    parses(2);
    // A non-empty answer from setupConfig is a refusal and its text becomes the error. With
    // nothing queued the fake accepts the setup, as the second apply shows.
    fakeCore().reply<std::string>("setupConfig", std::string("proxy group Proxy: bad member"));
    auto failed = settled(silentApply());
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(errorText(failed.error()), "proxy group Proxy: bad member");
    // No hash is kept for a setup the core refused, although the file's modification time is. A
    // stored hash would make the retry look already done.
    EXPECT_FALSE(lastSetup().hash.has_value());
    EXPECT_TRUE(lastSetup().profileModified.has_value());
    // The refusal ends a silent apply before the groups are read.
    EXPECT_EQ(calls("getProxiesGroups"), 0);

    // Nothing has changed since the refusal, yet the setup is sent again, because there is no hash
    // to match.
    auto again = settled(silentApply());
    ASSERT_FALSE(again.hasError());
    EXPECT_EQ(calls("setupConfig"), 2);
}

TEST_F(ApplyTest, BadProfilesFailBeforeTheCoreIsTouched) {
    struct Row {
        const char* name;
        std::function<void(ApplyTest&)> arrange;
        std::string error;
    };
    const Row rows[] = {
        {"not YAML",
         [](ApplyTest& t) {
             // The network sync and the assembly share the one read; the sync logs its failure.
             t.fakeCore().fail("getConfig", std::make_exception_ptr(std::runtime_error(
                                                "yaml: line 3: mapping values are not allowed")));
         },
         "yaml: line 3: mapping values are not allowed"},
        {"a mapping where the rule list belongs",
         [](ApplyTest& t) { t.parses(1, R"({"rule": {"MATCH": "DIRECT"}})"); },
         "configuration section \"rules\" must be a list, not object"},
        {"a mapping where the proxy list belongs",
         [](ApplyTest& t) { t.parses(1, R"({"proxies": {"a": 1}, "proxy-groups": []})"); },
         "\"proxies\" must be a list, not object"},
    };
    parses(1);
    ASSERT_FALSE(settled(silentApply()).hasError());
    // A copy, since lastSetup() returns a reference to the live record.
    const auto goodHash = lastSetup().hash;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Makes the hash differ from the good one. Otherwise the setup would be skipped as
        // unchanged and the bad profile would not be assembled.
        touchProfileFile();
        row.arrange(*this);
        auto failed = settled(silentApply());
        ASSERT_TRUE(failed.hasError());
        EXPECT_EQ(errorText(failed.error()), row.error);
        // Still the one setup from the good apply: all three rows fail while the map is being read
        // or assembled.
        EXPECT_EQ(calls("setupConfig"), 1);
        // A failure before the core is reached leaves the last good hash in place, since the core
        // still runs that setup.
        EXPECT_EQ(lastSetup().hash, goodHash);
    }
}

TEST_F(ApplyTest, GlobalModeIsStoredAsRuleAndTheCoreGetsRule) {
    updatePatch([](ClashConfig c) {
        c.mode = Mode::global;
        return c;
    });
    parses(1);
    ASSERT_FALSE(settled(silentApply()).hasError());
    // The stored setting itself is rewritten, not only the copy sent to the core.
    EXPECT_EQ(container().read(providers::patchClashConfigProvider).mode, Mode::rule);
    EXPECT_EQ(lastSetupConfig()["mode"], "rule");
}

TEST_F(ApplyTest, ACoreRestartForTunEndsTheSetupQuietly) {
    updatePatch([](ClashConfig c) {
        c.tun.enable = true;
        return c;
    });
    // The empty error text marks a setup that is to stop without a message, so the apply completes
    // without error though nothing was sent.
    admitResult_ = Result<bool>::error("");
    parses(1);
    auto applied = settled(silentApply());
    ASSERT_FALSE(applied.hasError());
    EXPECT_EQ(admin_, std::vector<bool>{true});
    EXPECT_EQ(calls("setupConfig"), 0);
    // No hash may be kept for a setup that was not sent, or the next apply would be skipped.
    EXPECT_FALSE(lastSetup().hash.has_value());
}

TEST_F(ApplyTest, TheCoreGetsTheRealTunStateNotTheWantedOne) {
    container().read(providers::realTunEnableProvider.notifier()).setState(false);
    parses(1);
    ASSERT_FALSE(settled(silentApply()).hasError());
    // The switch follows realTunEnableProvider, while the rest of the tun section is still sent,
    // as "auto-route" shows.
    EXPECT_EQ(lastSetupConfig()["tun"]["enable"], false);
    EXPECT_EQ(lastSetupConfig()["tun"]["auto-route"], true);
}

TEST_F(ApplyTest, ALoudApplyRunsOnlyWhileTheHomePageIsUpAndShowsItsFailure) {
    // The first apply leaves this reply unused because it stops before asking the core; the second
    // one takes it.
    parses(1);
    auto unmounted = settled(controller_->applyProfile(false));
    ASSERT_FALSE(unmounted.hasError());
    EXPECT_TRUE(core_->calls().empty());
    EXPECT_EQ(checkIps_, 0);

    env_.dialogs.setHomeReady();
    fakeCore().reply<std::string>("setupConfig", std::string("bad config"));
    // Now the refusal goes to the error dialog and the future completes without error, the reverse
    // of a silent apply.
    auto shown = settled(controller_->applyProfile(false));
    ASSERT_FALSE(shown.hasError());
    EXPECT_EQ(env_.dialogs.loadingRuns, std::vector<std::string>{""});
    ASSERT_EQ(env_.dialogs.errors.size(), 1u);
    // The IP check follows a loud apply even when its setup was refused; the apply before the home
    // page was up added none.
    EXPECT_EQ(checkIps_, 1);
}

TEST_F(ApplyTest, DebouncedAppliesCollapseAndTheLastSilenceWins) {
    env_.dialogs.setHomeReady();
    parses(1);
    // The second call, at 300 ms, restarts the 600 ms wait, so the apply is due at 900 ms. At 899
    // ms nothing has been sent, and one more millisecond sends a single setup.
    controller_->applyProfileDebounce(true);
    loop_.advance(300ms);
    controller_->applyProfileDebounce(false);
    loop_.advance(599ms);
    EXPECT_EQ(calls("setupConfig"), 0);
    loop_.advance(1ms);
    async::runUntilIdle();
    EXPECT_EQ(calls("setupConfig"), 1);
    // A loading run belongs to a loud apply, so its presence shows that the later call's false
    // replaced the first call's true.
    EXPECT_EQ(env_.dialogs.loadingRuns.size(), 1u);
}

TEST_F(ApplyTest, ADebouncedSilentFailureIsShownWithTheApplyPhase) {
    parses(1);
    fakeCore().reply<std::string>("setupConfig", std::string("listen tcp :7890: bind"));
    controller_->applyProfileDebounce(true);
    loop_.advance(600ms);
    async::runUntilIdle();
    ASSERT_EQ(shownErrors_.size(), 1u);
    // The user sees a general sentence, while the core's own text goes to the log, checked next.
    EXPECT_EQ(shownErrors_[0],
              (std::pair<std::string, std::string>{"Something went wrong.", "profile-apply"}));
    EXPECT_TRUE(logged("[profile] debounced apply failed: listen tcp :7890: bind"));
}

TEST_F(ApplyTest, TheGeoFileLockRunsTasksOneAtATimeInOrder) {
    std::vector<std::string> order;
    // Holds the first task open until the test completes it, so the order can be looked at while
    // the lock is taken.
    async::Completer<int> first;
    auto a = controller_->applyPipeline().withGeoFileLock<int>([&] {
        order.push_back("a starts");
        return first.future();
    });
    auto b = controller_->applyPipeline().withGeoFileLock<int>([&]() -> Future<int> {
        order.push_back("b starts");
        return Future<int>::failed(std::make_exception_ptr(std::runtime_error("b failed")));
    });
    auto c = controller_->applyPipeline().withGeoFileLock<int>([&] {
        order.push_back("c starts");
        return Future<int>::ready(3);
    });
    async::runUntilIdle();
    // The other two tasks are queued but must not have started, since the first one's future is
    // still pending.
    EXPECT_EQ(order, std::vector<std::string>{"a starts"});
    first.complete(1);
    async::runUntilIdle();
    // The second task's failure reaches its own caller and still releases the lock, so the third
    // one runs.
    EXPECT_EQ(order, (std::vector<std::string>{"a starts", "b starts", "c starts"}));
    EXPECT_EQ(a.value(), 1);
    EXPECT_EQ(errorText(b.error()), "b failed");
    EXPECT_EQ(c.value(), 3);
}

TEST_F(ApplyTest, GroupsEmptyThreeTimesKeepTheOldGroups) {
    const List<Group> old{group("Old", GroupType::Selector)};
    container().read(providers::groupsProvider.notifier()).setState(old);
    // An empty list counts as a failed try and is asked for again, up to three times; these
    // replies use up every try.
    for (int i = 0; i < 3; ++i) {
        fakeCore().reply<List<Group>>("getProxiesGroups", List<Group>{});
    }
    settled(controller_->updateGroups());
    EXPECT_EQ(calls("getProxiesGroups"), 3);
    EXPECT_EQ(container().read(providers::groupsProvider), old);
    // The version stays at 0, so nothing that watches it is told of a change that did not happen.
    EXPECT_EQ(container().read(providers::versionProvider), 0);
    EXPECT_TRUE(logged("updateGroups error: unknown error, keeping old groups"));

    // One empty answer, then a good one: the second try succeeds, which brings the total to 3 + 2
    // = 5 calls and raises the version once.
    fakeCore().reply<List<Group>>("getProxiesGroups", List<Group>{});
    fakeCore().reply<List<Group>>("getProxiesGroups",
                                  List<Group>{group("New", GroupType::Selector)});
    settled(controller_->updateGroups());
    EXPECT_EQ(calls("getProxiesGroups"), 5);
    EXPECT_EQ(container().read(providers::groupsProvider),
              List<Group>{group("New", GroupType::Selector)});
    EXPECT_EQ(container().read(providers::versionProvider), 1);
}

TEST_F(ApplyTest, SelectionsTheCoreNoLongerKeepsAreForgotten) {
    // Four cases: "Proxy" is a selector and keeps its choice; "Auto" is a url-test group with
    // nothing fixed and loses it; "Pinned" is a fallback group whose fixed member is "a" and keeps
    // it; "Fall" has nothing fixed, but its stored value "Умный" is kept all the same.
    updateProfile([](Profile p) {
        p.selectedMap = Map<std::string, std::string>{
            {"Proxy", "a"}, {"Auto", "b"}, {"Pinned", "a"}, {"Fall", "Умный"}};
        return p;
    });
    fakeCore().reply<List<Group>>(
        "getProxiesGroups",
        List<Group>{group("Proxy", GroupType::Selector), group("Auto", GroupType::URLTest),
                    group("Pinned", GroupType::Fallback, "a"), group("Fall", GroupType::Fallback)});
    settled(controller_->updateGroups());
    const auto profile = container().read(providers::currentProfileProvider);
    EXPECT_EQ(profile->selectedMap,
              (Map<std::string, std::string>{{"Proxy", "a"}, {"Pinned", "a"}, {"Fall", "Умный"}}));
    EXPECT_TRUE(logged("[profile] forgot stale selections: Auto"));
}

TEST_F(ApplyTest, CountryModeRepairsTheSelectionOnlyWhenItDiffers) {
    constexpr const char* kCountries = R"({
      "proxies": [{"name": "🇩🇪 Berlin", "server": "de.example.net", "port": 443},
                  {"name": "🇫🇷 Paris", "server": "fr.example.net", "port": 443}],
      "proxy-groups": [{"name": "Router", "type": "select", "proxies": ["🇩🇪 Berlin", "🇫🇷 Paris"]}],
      "rule": ["MATCH,Router"]
    })";
    // The stored choice is the Paris node while the profile's country is Germany, so the apply has
    // to replace it with the Berlin node.
    updateProfile([](Profile p) {
        p.workMode = WorkMode::country;
        p.staticCountry = "🇩🇪";
        p.selectedMap = Map<std::string, std::string>{{"Router", "🇫🇷 Paris"}};
        return p;
    });
    parses(1, kCountries);
    ASSERT_FALSE(settled(silentApply()).hasError());
    // The network settings, the country's selection and the assembly read the profile once.
    EXPECT_EQ(calls("getConfig"), 1);
    const auto repaired = container().read(providers::profilesProvider);
    EXPECT_EQ(repaired.vector().front().selectedMap,
              (Map<std::string, std::string>{{"Router", "🇩🇪 Berlin"}}));

    int writes = 0;
    // Listening starts after the repair, so it counts only writes made by the second apply.
    auto subscription = container().listen(
        providers::profilesProvider,
        [&writes](const std::optional<List<Profile>>&, const List<Profile>&) { ++writes; });
    // Makes the second apply read and assemble again. With the selection already right, it must
    // leave the profiles untouched.
    touchProfileFile();
    parses(1, kCountries);
    ASSERT_FALSE(settled(silentApply()).hasError());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(container().read(providers::profilesProvider), repaired);

    // A failed read fails every step that shares it, each in its own way.
    touchProfileFile();
    // One queued failure serves all the readers: the network sync logs it and goes on, the country
    // step logs it and skips, and the assembly fails the apply. The total of 3 reads is one for
    // each apply in this test.
    fakeCore().fail("getConfig", std::make_exception_ptr(std::runtime_error("parse failed")));
    auto failed = settled(silentApply());
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(errorText(failed.error()), "parse failed");
    EXPECT_TRUE(logged("Error syncing network settings from provider: parse failed"));
    EXPECT_TRUE(logged("country-mode: reconcile skipped (parse failed)"));
    EXPECT_EQ(calls("getConfig"), 3);
}

// The geodata check reads the configuration the other steps read: the core parses the profile
// once per apply.
TEST_F(ApplyTest, TheGeodataCheckReadsTheApplysOwnParse) {
    // Lets the real check run on the shared configuration instead of the fixture's fixed answer.
    productGeodataCheck_ = true;
    struct Row {
        const char* config;
        bool needed;
    };
    const Row rows[] = {
        {R"({"geodata-mode": true, "rule": ["MATCH,DIRECT"]})", true},
        {R"({"geodata-mode": false, "rule": ["MATCH,DIRECT"]})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config);
        // The recorder gathers over the whole test, so it is emptied to hold only this row's
        // verdict.
        geodataNeeded_.clear();
        const int reads = calls("getConfig");
        touchProfileFile();
        parses(1, row.config);
        auto applied = settled(silentApply());
        ASSERT_FALSE(applied.hasError()) << errorText(applied.error());
        EXPECT_EQ(geodataNeeded_, std::vector<bool>{row.needed});
        // One more read for the whole apply: a check that parsed the profile itself would make it
        // two.
        EXPECT_EQ(calls("getConfig"), reads + 1);
    }
}

// Ten thousand proxies copied or let go on the main thread hold the loop for a long stretch: the
// steps of an apply share the one configuration, and whatever copies or frees it does so on a
// worker.
TEST_F(ApplyTest, TenThousandProxiesAreNeitherCopiedNorFreedOnTheMainThread) {
    Json config = tree(R"({"proxy-groups": [{"name": "Router", "type": "select"}],
                           "rule": ["MATCH,Router"], "ipv6": true})");
    Json& members = config["proxy-groups"][0]["proxies"];
    for (int i = 0; i < 10000; ++i) {
        // Odd numbers get the German name and even ones the French, 5000 each, and the number
        // keeps every name unique: 0 gives "🇫🇷 Paris 0", 1 gives "🇩🇪 Berlin 1".
        const std::string name = (i % 2 ? "🇩🇪 Berlin " : "🇫🇷 Paris ") + std::to_string(i);
        config["proxies"].push_back(
            Json{{"name", name},
                 {"type", "trojan"},
                 {"server", "node" + std::to_string(i) + ".example.net"},
                 {"port", 443},
                 {"password", "a long enough secret " + std::to_string(i)}});
        members.push_back(name);
    }
    // Every step that reads the configuration runs: the network settings, the country's
    // selection and the assembly.
    updateProfile([](Profile p) {
        p.workMode = WorkMode::country;
        p.staticCountry = "🇩🇪";
        return p;
    });
    // What one copy of it, let go again, costs the main thread.
    if (!startCountingBlocks()) {
        GTEST_SKIP() << "the heap blocks are counted through AddressSanitizer's hooks";
    }
    {
        // The copy lives in its own block so that it is destroyed before counting stops; its frees
        // then belong to the measure as much as its allocations.
        const Json copy = config;
        EXPECT_EQ(copy.size(), config.size());
    }
    const HeapBlocks oneCopy = stopCountingBlocks();
    // Checks that the measure is big enough to compare with: more than three blocks per proxy. The
    // limit used below, a tenth of it, is then at least 3000 blocks.
    ASSERT_GT(oneCopy.allocated, 30000u);

    // Moved, so the test keeps no second tree. The variable must not be read after this line.
    fakeCore().reply<Json>("getConfig", std::move(config));
    // The pipeline calls the probe with the name of each step it enters. The count restarts at the
    // file check, which leaves out the work of starting the apply, pauses for the core setup,
    // resumes with the step after it and ends at "done".
    controller_->applyPipeline().setStepProbe([](std::string_view step) {
        if (step == "1 file check") {
            countedBlocks = HeapBlocks{};
        }
        // The fake core writes the setup it is sent out as text on the main thread (the real one
        // does it on a worker): its step is not counted.
        countingBlocks = step != "6 core setup" && step != "done";
    });
    HeapBlocks applied;
    {
        auto applying = silentApply();
        async::runUntilIdle();
        // Copied out before the assertions run, so nothing they allocate can get into the result.
        applied = countedBlocks;
        ASSERT_TRUE(applying.isCompleted());
        ASSERT_FALSE(applying.hasError()) << errorText(applying.error());
    }
    // Removes the probe, so a later step cannot switch counting on again.
    controller_->applyPipeline().setStepProbe(nullptr);
    EXPECT_EQ(calls("getConfig"), 1);
    EXPECT_EQ(container().read(providers::patchClashConfigProvider).ipv6, true);
    // Shows that the country step really ran on the big configuration. With many German nodes the
    // choice is "Страна 🇩🇪", a name the input does not contain, whereas the two-node test above
    // ends on the node itself.
    EXPECT_EQ(container().read(providers::currentProfileProvider)->selectedMap,
              (Map<std::string, std::string>{{"Router", "Страна 🇩🇪"}}));
    // Guards against a cheap pass: few blocks mean something only if all the proxies reached the
    // core.
    EXPECT_EQ(lastSetupConfig()["proxies"].size(), 10000u);
    // A tenth leaves room for the small allocations every step makes, yet one full copy on the
    // main thread would exceed it ten times over.
    EXPECT_LT(applied.allocated, oneCopy.allocated / 10)
        << "one copy allocates " << oneCopy.allocated << " blocks";
    // Checked apart from the allocations, because a tree built on a worker can still be released
    // on the main thread by the last holder.
    EXPECT_LT(applied.freed, oneCopy.freed / 10) << "one copy frees " << oneCopy.freed << " blocks";
}

TEST_F(ApplyTest, AProfileChangeAlwaysSetsUpAndStartsAForcedGeodataRefresh) {
    env_.dialogs.setHomeReady();
    updateProfile([](Profile p) {
        p.providerHeaders = Map<std::string, std::string>{{"profile-title", "Mine"}};
        return p;
    });
    // The first apply stores a hash, so a plain second one would be skipped; the profile change
    // has to set up regardless.
    parses(1);
    ASSERT_FALSE(settled(silentApply()).hasError());
    // Set only now, so the failure is met by the refresh that the profile change starts.
    geoRefreshResult_ =
        Future<void>::failed(std::make_exception_ptr(std::runtime_error("offline")));
    parses(1);
    auto changed = settled(controller_->handleChangeProfile());
    ASSERT_FALSE(changed.hasError()) << errorText(changed.error());
    EXPECT_EQ(calls("setupConfig"), 2);
    EXPECT_EQ(budgetResets_, 1);
    EXPECT_EQ(themeResets_, 1);
    EXPECT_EQ(headers_, std::vector<std::string>{"p1"});
    // One refresh, with force set. Its failure is only logged, and the profile change itself
    // completes without error.
    EXPECT_EQ(geoRefreshes_, std::vector<bool>{true});
    EXPECT_TRUE(logged("Error updating geo files on profile change: offline"));
    EXPECT_EQ(container().read(providers::logsProvider)->maxLength(), 500u);
    EXPECT_EQ(container().read(providers::requestsProvider)->maxLength(), 500u);
}

TEST_F(ApplyTest, TheStartUpThemeStepTouchesNothingElse) {
    // With the subscription theme switched off the theme is not reset, yet the profile's headers
    // are still applied.
    updateSetting([](AppSettingProps s) {
        s.applySubscriptionTheme = false;
        return s;
    });
    updateProfile([](Profile p) {
        p.providerHeaders = Map<std::string, std::string>{{"profile-title", "Mine"}};
        return p;
    });
    controller_->applyCurrentProfileThemeOnStartup();
    EXPECT_EQ(themeResets_, 0);
    EXPECT_EQ(headers_, std::vector<std::string>{"p1"});
    // At start-up this step must neither reach the core nor start a geodata refresh.
    EXPECT_TRUE(core_->calls().empty());
    EXPECT_TRUE(geoRefreshes_.empty());
}

TEST_F(ApplyTest, ALiveUpdateSendsTheUpdateParametersWithTheRealTunState) {
    env_.dialogs.setHomeReady();
    updatePatch([](ClashConfig c) {
        c.tun.enable = true;
        c.allowLan = true;
        return c;
    });
    // TUN is wanted but not running. Permission is asked for the wanted state, true, while the
    // core is sent the real one, false.
    container().read(providers::realTunEnableProvider.notifier()).setState(false);
    settled(controller_->updateClashConfig());
    ASSERT_EQ(calls("updateConfig"), 1);
    // Reads the newest entry in the log, so it also relies on no other core call following the
    // update.
    const Json sent = Json::parse(core_->calls().back().argument);
    EXPECT_EQ(sent["tun"]["enable"], false);
    EXPECT_EQ(sent["allow-lan"], true);
    EXPECT_EQ(admin_, std::vector<bool>{true});
    EXPECT_EQ(budgetResets_, 1);
    // A live update is not a setup and leaves no hash behind, so it cannot cause a later apply to
    // be skipped.
    EXPECT_FALSE(lastSetup().hash.has_value());

    // As with a setup, a non-empty answer is a refusal; here it ends in one error dialog.
    fakeCore().reply<std::string>("updateConfig", std::string("port in use"));
    settled(controller_->updateClashConfig());
    ASSERT_EQ(env_.dialogs.errors.size(), 1u);
}

}  // namespace
}  // namespace vostrel
