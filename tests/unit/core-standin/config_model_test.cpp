/*
 * Checks how a configuration document becomes a CoreConfig and which documents are turned away.
 * Fixture text goes through parseYaml into a Json tree, and readCoreConfig turns that tree into
 * typed fields or throws ConfigError. checkConfigText goes from text straight to a reason, where
 * an empty string means accepted. The later tests cover profileConfigMap, which reshapes a profile
 * into the runtime form, and the readers of provider content.
 */
#include "core-standin/config_model.h"

#include <gtest/gtest.h>

#include "tests/support/core_standin/fixtures.h"

namespace vostrel::standin {
namespace {

using testing::readFixture;

TEST(ConfigModel, ReadsEverySectionOfACompleteConfiguration) {
    CoreConfig config = readCoreConfig(parseYaml(readFixture("basic.yaml")));
    EXPECT_EQ(config.mixedPort, 7890);
    EXPECT_EQ(config.socksPort, 7891);
    EXPECT_EQ(config.mode, "rule");
    // The size checks that guard indexing are ASSERTs because they end the test; a failed EXPECT
    // would go on and read past the end of the vector.
    ASSERT_EQ(config.proxies.size(), 4u);
    EXPECT_EQ(config.proxies[0].name, "🇯🇵 Tokyo");
    EXPECT_EQ(reportName(config.proxies[0]), "Shadowsocks");
    EXPECT_EQ(config.proxies[1].port, 443) << "a port given as text is accepted";
    EXPECT_TRUE(config.proxies[3].server.empty()) << "a direct proxy needs no server";
    ASSERT_EQ(config.groups.size(), 5u);
    EXPECT_EQ(config.groups[1].kind, GroupKind::URLTest);
    EXPECT_EQ(config.groups[1].testUrl, "http://127.0.0.1:1/generate_204");
    EXPECT_TRUE(config.groups[3].hidden);
    EXPECT_EQ(config.groups[4].use, std::vector<std::string>{"extra"});
    EXPECT_EQ(config.rules.size(), 5u);
    ASSERT_EQ(config.proxyProviders.size(), 2u);
    EXPECT_EQ(config.proxyProviders[0].vehicle, "File");
    EXPECT_EQ(config.proxyProviders[1].vehicle, "HTTP");
    ASSERT_EQ(config.ruleProviders.size(), 1u);
    EXPECT_EQ(config.ruleProviders[0].payload.size(), 2u);
    ASSERT_EQ(config.geoxUrl.size(), 2u);
    EXPECT_EQ(config.geoxUrl[0].first, "geoip");
    EXPECT_EQ(checkConfigText(readFixture("basic.yaml")), "");
}

// The fragment may sit anywhere in the reason, so a row pins the part that names the entry and
// leaves the words around it free.
struct Refusal {
    const char* fixture;
    const char* fragment;
};

TEST(ConfigModel, RefusesWhatACoreCannotRunWithAReasonNamingTheEntry) {
    const Refusal cases[] = {
        {"group_unknown_member.yaml",
         "proxy group \"G\": member \"Missing\" is not a proxy or proxy group"},
        {"proxy_without_server.yaml", "proxy 1 (\"A\"): \"server\" is missing"},
        {"proxy_port_out_of_range.yaml",
         "\"port\" must be a port number from 1 to 65535, not 70000"},
        {"proxy_unknown_type.yaml", "unsupported proxy type \"carrier-pigeon\""},
        {"proxy_name_taken.yaml", "proxy 2 (\"A\"): the name \"A\" is already taken"},
        {"group_loop.yaml", "leads back to the group itself"},
        {"group_without_members.yaml", "proxy group \"Empty\": \"proxies\" or \"use\" is missing"},
        {"group_unknown_type.yaml", "unsupported group type \"Selector\""},
        {"rule_unknown_target.yaml", "target \"Nowhere\" is not a proxy or proxy group"},
        {"rule_unknown_type.yaml", "unsupported rule type \"DOMAIN-GLOB\""},
        {"rule_not_text.yaml", "rule 1 must be a text, not a mapping"},
        {"rule_set_without_provider.yaml", "rule provider \"nothing\" is not defined"},
        {"mixed_port_not_a_number.yaml", "\"mixed-port\" must be a port number"},
        {"not_a_mapping.yaml", "the configuration must be a mapping, not a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string text = readFixture(c.fixture);
        std::string reason = checkConfigText(text);
        EXPECT_NE(reason.find(c.fragment), std::string::npos) << reason;
        // The runtime configuration is read from JSON; it must be refused the same way.
        std::string viaJson;
        // If nothing is thrown, viaJson stays empty and the comparison below fails, since a
        // refused text has a nonempty reason.
        try {
            (void)readCoreConfig(parseYaml(text));
        } catch (const ConfigError& e) {
            viaJson = e.what();
        }
        // The whole text is compared here, not just the fragment, so both entries must stop at the
        // same problem and word it alike.
        EXPECT_EQ(viaJson, reason);
    }
}

TEST(ConfigModel, TextThatIsNotYamlIsAYamlErrorNotAReason) {
    // Broken syntax leaves as an exception, while well-formed text with a bad configuration comes
    // back as a returned reason, so a caller has to handle both.
    EXPECT_THROW((void)checkConfigText(readFixture("unclosed_flow_sequence.yaml")), YamlError);
}

TEST(ConfigModel, RuntimeFormTakesRulesFromRule) {
    // The target "Nowhere" is defined nowhere, so reading "rules" would end in a refusal. DIRECT
    // is accepted although the document defines no proxies.
    Json runtime = Json::parse(R"({"rules": ["MATCH,Nowhere"], "rule": ["MATCH,DIRECT"]})");
    CoreConfig config = readCoreConfig(runtime);
    EXPECT_EQ(config.rules, std::vector<std::string>{"MATCH,DIRECT"});
}

TEST(ConfigModel, AGroupMayNameALaterGroup) {
    // First refers to Second before Second is defined, so members have to be checked against the
    // names of all groups, not just those read so far.
    Json doc = parseYaml(
        "proxy-groups:\n"
        "  - {name: First, type: select, proxies: [Second]}\n"
        "  - {name: Second, type: select, proxies: [DIRECT]}\n");
    EXPECT_NO_THROW((void)readCoreConfig(doc));
}

TEST(ConfigModel, ProfileMapMovesRulesToRuleInPlace) {
    // Json keeps members in insertion order, so erasing "rules" and appending "rule" would give a,
    // z, rule instead of the expected a, rule, z.
    Json map = profileConfigMap(parseYaml("a: 1\nrules: [\"MATCH,DIRECT\"]\nz: 2\n"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "rule", "z"}));
    EXPECT_EQ(map["rule"][0], "MATCH,DIRECT");
    // Null counts as an empty profile and gives an empty map, whereas a list is an error.
    EXPECT_TRUE(profileConfigMap(Json(nullptr)).empty());
    EXPECT_THROW((void)profileConfigMap(Json::array()), ConfigError);
}

TEST(ConfigModel, ProviderContentIsChecked) {
    auto proxies = readProviderProxies(parseYaml(readFixture("provider_extra.yaml")), "extra");
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_EQ(proxies[1].type, "socks5");
    EXPECT_THROW((void)readProviderProxies(parseYaml("payload: []"), "p"), ConfigError);
    EXPECT_EQ(countProviderRules(parseYaml("payload: [a, b, c]"), "r"), 3u);
}

}  // namespace
}  // namespace vostrel::standin
