// Real-world-shaped profiles through every work-mode pass, read back and validated with the
// stand-in core's rules (every group member and every rule target must exist).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/country.h"
#include "app/common/work_mode_patch.h"
#include "app/enum/enum.h"
#include "app/models/any_value.h"
#include "app/models/json.h"
#include "core-standin/config_model.h"
#include "core-standin/yaml_reader.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The source directory comes from the environment, with the current directory as the fallback. A
// file that can't be opened reads as empty text and raises no error here.
std::string fixture(const char* name) {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return readFile(std::string(source != nullptr ? source : ".") + "/tests/fixtures/work_mode/" +
                    name);
}

// Result of one run. Each removal reads "group → member", as in "Select → Gone Node"; demoted
// holds only the group names.
struct Patched {
    Json tree;
    Strings removals;
    Strings demoted;
};

// The passes in the order the runtime configuration's assembly runs them.
Patched runPasses(Json tree, WorkMode mode, const std::optional<std::string>& country,
                  bool fullTunnel) {
    // The tree is moved into each pass and comes back as a new value, so after a step only its
    // result may be used. The two lists have to be kept here, because later passes don't return
    // them.
    auto [pruned, removals] = pruneDanglingGroupMembers(std::move(tree));
    auto [demoted, names] = demoteSmartGroups(std::move(pruned));
    Json tunneled = fullTunnel ? applyFullTunnel(std::move(demoted)) : std::move(demoted);
    return {applyWorkModePatch(std::move(tunneled), country, mode), std::move(removals),
            std::move(names)};
}

// Written out as the core receives it, read back, compared, and run through the core's checks.
void expectCoreAccepts(const Json& config) {
    // The configuration is dumped as JSON and read by the YAML reader. The comparison catches a
    // value that changes its type or text on the way, for example in names with emoji.
    Json back = standin::parseYaml(dumpJson(config));
    EXPECT_TRUE(jsonEquals(back, config));
    try {
        standin::readCoreConfig(back);
    } catch (const standin::ConfigError& error) {
        // Adds a failure without ending the test, so the remaining combinations still run and the
        // trace names the one that was refused.
        ADD_FAILURE() << "the core refuses the configuration: " << error.what();
    }
}

// Returns the members of the first group with this name, in order, or an empty list when there is
// none. The configuration must have a proxy-groups list.
Strings membersOf(const Json& config, const std::string& name) {
    for (const Json& group : config["proxy-groups"]) {
        if (group.value("name", "") == name) {
            return group["proxies"].get<Strings>();
        }
    }
    return {};
}

struct Profile {
    const char* name;
    Json tree;
    std::string country;
};

std::vector<Profile> profiles() {
    Json large = Json::parse(readFile(VOSTREL_LARGE_PROFILE));
    // The country has to be read before the tree is moved into the list below. A first node
    // without a flag gives an empty country.
    std::string largeCountry =
        extractCountryFlag(large["proxies"][0]["name"].get<std::string>()).value_or("");
    return {
        {"provider-heavy", standin::parseYaml(fixture("provider_heavy.yaml")), "🇩🇪"},
        {"nested groups and flags", standin::parseYaml(fixture("nested_groups_flags.yaml")), "🇺🇸"},
        {"10,000 proxies", std::move(large), largeCountry},
    };
}

TEST(WholePatch, EveryModeGivesAConfigurationTheCoreAccepts) {
    for (const auto& profile : profiles()) {
        // Three modes, each with and without the full tunnel, over three profiles make 18
        // combinations.
        for (WorkMode mode : {WorkMode::standard, WorkMode::smart, WorkMode::country}) {
            for (bool fullTunnel : {false, true}) {
                SCOPED_TRACE(std::string(profile.name) + ", mode " + std::string(enumName(mode)) +
                             (fullTunnel ? ", full tunnel" : ""));
                Patched patched = runPasses(profile.tree, mode, profile.country, fullTunnel);
                expectCoreAccepts(patched.tree);
                // The main group is looked up in the untouched profile, so the checks below also
                // prove that the patched tree still has it under the same name.
                auto router = detectPrimaryRouter(profile.tree);
                ASSERT_TRUE(router);
                if (fullTunnel) {
                    EXPECT_EQ(patched.tree["rules"].back(), "MATCH," + *router);
                }
                // Smart mode adds its group as the last member of the main group, so the user's
                // own choices keep their places before it.
                if (mode == WorkMode::smart) {
                    EXPECT_EQ(membersOf(patched.tree, *router).back(), "Умный");
                }
                if (mode == WorkMode::country) {
                    auto target = countryTargetName(profile.tree, profile.country);
                    ASSERT_TRUE(target);
                    EXPECT_EQ(membersOf(patched.tree, *router).back(), *target);
                }
            }
        }
    }
}

TEST(WholePatch, ProviderHeavyProfileLosesOnlyTheNodesItNoLongerHas) {
    Patched patched = runPasses(standin::parseYaml(fixture("provider_heavy.yaml")), WorkMode::smart,
                                std::nullopt, false);
    // The same missing node is reported once for each group that listed it.
    EXPECT_EQ(patched.removals, (Strings{"Select → Gone Node", "Auto → Gone Node"}));
    EXPECT_EQ(
        membersOf(patched.tree, "Select"),
        (Strings{"Auto", "🇩🇪 Frankfurt 1", "🇩🇪 Frankfurt 2", "🇳🇱 Amsterdam", "DIRECT", "Умный"}));
    // Placeholder nodes (an expiry notice, a traffic notice) never join the smart group.
    EXPECT_EQ(membersOf(patched.tree, "Умный"),
              (Strings{"🇩🇪 Frankfurt 1", "🇩🇪 Frankfurt 2", "🇳🇱 Amsterdam"}));
}

TEST(WholePatch, NestedGroupsAreReadTwoLevelsDeep) {
    Json tree = standin::parseYaml(fixture("nested_groups_flags.yaml"));
    // The main group, the leaf nodes and their order are read from the tree as it came, before a
    // pass has touched it.
    EXPECT_EQ(detectPrimaryRouter(tree), "Router");
    EXPECT_EQ(interceptLeafNodes(tree),
              (Strings{"🇺🇸 New York", "🇺🇸 Dallas", "🇯🇵 Tokyo", "🇬🇧🇺🇸 London relay", "Lone Node"}));
    Patched country = runPasses(tree, WorkMode::country, std::string("🇺🇸"), true);
    // In country mode the country group is the main group's only member here, whereas smart mode
    // keeps the old members and appends its own.
    EXPECT_EQ(membersOf(country.tree, "Router"), Strings{"Страна 🇺🇸"});
    // "🇬🇧🇺🇸 London relay" is missing although it carries the US flag, because a name belongs to
    // its first flag.
    EXPECT_EQ(membersOf(country.tree, "Страна 🇺🇸"), (Strings{"🇺🇸 New York", "🇺🇸 Dallas"}));
    EXPECT_EQ(country.tree["rules"].back(), "MATCH,Router");
}

TEST(WholePatch, LargeProfileIsPrunedAndDemoted) {
    Json large = Json::parse(readFile(VOSTREL_LARGE_PROFILE));
    // Guards the counts below: with a smaller file they would fail for the wrong reason.
    ASSERT_EQ(large["proxies"].size(), 10000u);
    Patched patched = runPasses(std::move(large), WorkMode::smart, std::nullopt, false);
    EXPECT_EQ(patched.removals,
              (Strings{"Streaming → Removed Node A", "Streaming → Removed Node B"}));
    EXPECT_EQ(patched.demoted, Strings{"Smart Pick"});
    // All 10,000 nodes reach the smart group, so there is no upper limit on its size and none of
    // them is taken for a placeholder.
    EXPECT_EQ(membersOf(patched.tree, "Умный").size(), 10000u);
}

}  // namespace
}  // namespace vostrel
