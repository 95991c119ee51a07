// Applying a profile end to end on the real stand-in core: the core parses the profile file, the
// assembly turns it into the runtime configuration, the core accepts it and reports the groups
// the controller stores. A profile the core cannot run leaves the last good one in place. The
// selected override script runs in the product's helper, and what it returns is what the core
// runs; a script that fails leaves the last good configuration with the core.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/l10n/group_texts.h"
#include "app/models/core_reports.h"
#include "app/models/json.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/helper_script_evaluator.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_apply_ports.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

constexpr const char* kProfile = R"(proxies:
  - {name: Tokyo, type: ss, server: 127.0.0.1, port: 8388, password: secret, cipher: aes-128-gcm}
  - {name: Paris, type: trojan, server: fr.example.invalid, port: 443, password: secret}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, Tokyo, Paris, Gone]}
  - {name: Auto, type: url-test, url: "http://127.0.0.1:1/generate_204", proxies: [Tokyo, Paris]}
rules:
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)";

class ApplyStandinTest : public ::testing::Test {
  protected:
    ApplyStandinTest() {
        core_ = &standin_->core();

        Profile profile;
        profile.id = "p1";
        profile.label = "Work";
        Config config;
        config.profiles = List<Profile>{profile};
        config.currentProfileId = "p1";
        config.appSetting.overrideNetworkSettings = true;
        config.patchClashConfig.mixedPort = harness::freeLoopbackPort();
        config.patchClashConfig.tun.enable = false;
        StatePlatform platform = harness::testPlatform();
        platform.coreVersion = "standin";
        root_ = std::make_unique<ControlRoot>(*env_, std::move(platform));
        state_ = &root_->state();
        auto started = settled(state_->initApp(0));
        started.value();
        state_->setConfig(config);
        container_ = &root_->bindContainer();
        controller_ = &root_->makeController();
        controller_->applyPipeline().replacePorts(std::make_unique<harness::StandinApplyPorts>(
            *controller_, harness::StandinApplyPorts::FileCheck::skipped));

        auto ready = settled(core_->ensureCoreReady(20s));
        EXPECT_FALSE(ready.hasError()) << errorText(ready.error());
    }

    ~ApplyStandinTest() override {
        root_.reset();
        standin_->stop();
    }

    // The real core over its own bridge, in the environment's home directory.
    std::unique_ptr<CoreApi> makeCore(AppEnvironment& environment) {
        const std::string home = environment.paths().homeDirPath().value();
        harness::StandinCore::Options options;
        options.dir = home;
        options.home = home;
        options.host = std::make_shared<harness::QuietCoreHost>();
        standin_ = std::make_unique<harness::StandinCore>(std::move(options));
        return standin_->takeCore();
    }

    void writeProfile(const std::string& text) {
        const auto dir = env_.home.path() / "profiles";
        std::filesystem::create_directories(dir);
        const auto path = dir / "p1.yaml";
        const bool existed = std::filesystem::exists(path);
        const auto before =
            existed ? std::filesystem::last_write_time(path) : std::filesystem::file_time_type{};
        std::ofstream(path, std::ios::trunc) << text;
        if (existed) {
            // A new stamp even within the file system's time resolution.
            std::filesystem::last_write_time(path, before + 2s);
        }
    }

    std::vector<std::string> groupNames() {
        std::vector<std::string> names;
        for (const auto& group : container_->read(providers::groupsProvider)) {
            names.push_back(group.name);
        }
        return names;
    }

    // The bridge outlives the core, which the environment owns.
    std::unique_ptr<harness::StandinCore> standin_;
    // The product's evaluator over the bundle's helper; its answers are capped lower than the
    // product's so that a test can pass the cap cheaply. (The time limit runs on the real clock
    // here, so a script that never returns is left to the evaluator's own tests on the virtual
    // clock, and to the apply tests with a fake evaluator that times out.)
    HelperScriptEvaluator scripts_{HelperScriptEvaluatorOptions{
        .helperPath = std::string(std::getenv("VOSTREL_BUNDLE_DIR")) + "/vostrel-script",
        .outputLimit = std::size_t(4) << 20}};
    fakes::FakeEnvironment env_{
        [this](AppEnvironment& e) { return makeCore(e); }, {}, false, &scripts_};
    ClashCore* core_ = nullptr;
    std::unique_ptr<ControlRoot> root_;
    GlobalState* state_ = nullptr;
    reactive::Container* container_ = nullptr;
    AppController* controller_ = nullptr;
};

TEST_F(ApplyStandinTest, AProfileIsAssembledAcceptedAndItsGroupsRead) {
    writeProfile(kProfile);
    auto applied = settled(controller_->applyProfile(true));
    ASSERT_FALSE(applied.hasError()) << errorText(applied.error());

    EXPECT_EQ(groupNames(), (std::vector<std::string>{"GLOBAL", "Proxy", "Auto"}));
    EXPECT_EQ(container_->read(providers::versionProvider), 1);
    ASSERT_TRUE(state_->lastSetupParams().has_value());
    const auto sent = state_->lastSetupParams()->config();
    EXPECT_EQ(sent.find("rule")->json(),
              Json::parse(R"(["DOMAIN-SUFFIX,example.com,Proxy", "MATCH,DIRECT"])"));
    // The member that names nothing is gone before the core sees it.
    EXPECT_EQ(sent.find("proxy-groups")->json()[0]["proxies"],
              Json::parse(R"(["Auto", "Tokyo", "Paris"])"));
    EXPECT_TRUE(controller_->applyPipeline().lastSetup().hash.has_value());

    // Nothing changed: the second apply skips the setup and still reads the groups.
    auto again = settled(controller_->applyProfile(true));
    ASSERT_FALSE(again.hasError()) << errorText(again.error());
    EXPECT_EQ(container_->read(providers::versionProvider), 2);
    bool skipped = false;
    for (const auto& line : env_.console) {
        skipped = skipped || line.find("[trace] setup skipped (hash match)") != std::string::npos;
    }
    EXPECT_TRUE(skipped);
}

TEST_F(ApplyStandinTest, AProfileTheCoreCannotRunFailsAndTheLastGoodOneStays) {
    writeProfile(kProfile);
    ASSERT_FALSE(settled(controller_->applyProfile(true)).hasError());
    const auto goodHash = controller_->applyPipeline().lastSetup().hash;

    struct Row {
        const char* name;
        std::string profile;
        // The start of the error the apply fails with.
        std::string error;
    };
    std::string manyRules = "proxies: []\nrules:\n";
    for (int i = 0; i < 100000; ++i) {
        manyRules += "  - DOMAIN,host" + std::to_string(i) + ".example,NoSuchGroup\n";
    }
    const Row rows[] = {
        {"not YAML", "proxies: [\n  - {name: a\n", "YAML error at line 2"},
        {"a mapping where the rule list belongs", "proxies: []\nrules: {MATCH: DIRECT}\n",
         "configuration section \"rules\" must be a list, not object"},
        {"100,000 rules naming a group that does not exist", manyRules,
         "rule 1 (\"DOMAIN,host0.example,NoSuchGroup\"): target \"NoSuchGroup\" is not a proxy "
         "or proxy group"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeProfile(row.profile);
        auto failed = settled(controller_->applyProfile(true));
        ASSERT_TRUE(failed.hasError());
        EXPECT_EQ(errorText(failed.error()).rfind(row.error, 0), 0u) << errorText(failed.error());
        // The core still runs the good profile: its groups answer as before.
        auto groups = settled(core_->getProxiesGroups());
        ASSERT_FALSE(groups.hasError()) << errorText(groups.error());
        std::vector<std::string> names;
        for (const auto& group : groups.value()) {
            names.push_back(group.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"GLOBAL", "Proxy", "Auto"}));
        EXPECT_EQ(groupNames(), (std::vector<std::string>{"GLOBAL", "Proxy", "Auto"}));
    }
    EXPECT_TRUE(goodHash.has_value());
}

// The selected override script as the root wires it: the helper runs it and the core runs what
// it returned (a group only the script adds).
constexpr const char* kAddsAGroup = R"(function main(config) {
  config["proxy-groups"].push({name: "Scripted", type: "select", proxies: ["Tokyo", "DIRECT"]});
  config.rules.unshift("DOMAIN,scripted.example,Scripted");
  return config;
})";

void selectScript(GlobalState& state, const std::string& content) {
    Config config = state.config();
    Script script;
    script.id = "s1";
    script.label = "Mine";
    script.content = content;
    config.scriptProps.scripts = List<Script>{script};
    config.scriptProps.currentId = "s1";
    state.setConfig(std::move(config));
}

TEST_F(ApplyStandinTest, TheSelectedScriptsChangeReachesTheCore) {
    writeProfile(kProfile);
    selectScript(*state_, kAddsAGroup);
    auto applied = settled(controller_->applyProfile(true));
    ASSERT_FALSE(applied.hasError()) << errorText(applied.error());

    auto groups = settled(core_->getProxiesGroups());
    ASSERT_FALSE(groups.hasError()) << errorText(groups.error());
    std::vector<std::string> names;
    for (const auto& group : groups.value()) {
        names.push_back(group.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"GLOBAL", "Proxy", "Auto", "Scripted"}));
    EXPECT_EQ(groupNames(), names);
    ASSERT_TRUE(state_->lastSetupParams().has_value());
    EXPECT_EQ(state_->lastSetupParams()->config().find("rule")->json()[0],
              "DOMAIN,scripted.example,Scripted");
}

TEST_F(ApplyStandinTest, AScriptThatFailsLeavesTheLastGoodConfigurationWithTheCore) {
    writeProfile(kProfile);
    selectScript(*state_, kAddsAGroup);
    ASSERT_FALSE(settled(controller_->applyProfile(true)).hasError());
    const std::vector<std::string> good{"GLOBAL", "Proxy", "Auto", "Scripted"};

    struct Row {
        const char* name;
        std::string script;
        // The start of the error the apply fails with.
        std::string error;
        // Another error the row accepts instead; empty: none.
        std::string orError = {};
    };
    const Row rows[] = {
        {"a script that throws", "function main(config) { throw new Error('no way'); }",
         "Error: no way"},
        {"a main that returns a list", "function main(config) { return [1, 2]; }",
         "main must return a configuration object, not an array"},
        {"an answer beyond the output limit",
         "function main(config) { config.padding = 'x'.repeat(8 << 20); return config; }",
         "the script's output exceeds the limit of 4 MiB"},
        // The helper either reaches the output cap while it writes or its memory cap while it
        // encodes the answer; either way it is ended and the core keeps what it had.
        {"a script that prints 100 MB",
         "function main(config) { return { padding: 'x'.repeat(100 << 20) }; }",
         "the script's output exceeds the limit of 4 MiB", "its memory is limited to 1024 MiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        selectScript(*state_, row.script);
        auto failed = settled(controller_->applyProfile(true));
        ASSERT_TRUE(failed.hasError());
        const std::string text = errorText(failed.error());
        EXPECT_TRUE(text.find(row.error) != std::string::npos ||
                    (!row.orError.empty() && text.find(row.orError) != std::string::npos))
            << text;
        auto groups = settled(core_->getProxiesGroups());
        ASSERT_FALSE(groups.hasError()) << errorText(groups.error());
        std::vector<std::string> names;
        for (const auto& group : groups.value()) {
            names.push_back(group.name);
        }
        EXPECT_EQ(names, good);
    }
}

}  // namespace
}  // namespace vostrel
