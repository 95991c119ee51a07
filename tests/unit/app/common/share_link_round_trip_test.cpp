// Converted share-link configurations read back with libfyaml (YAML 1.2 core schema, through the
// stand-in core's reader): every name and field value must come back as exactly the text it was,
// and the core must accept the configuration.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/share_link_profile.h"
#include "core-standin/config_model.h"
#include "core-standin/yaml_reader.h"
#include "platform/common/text.h"

namespace vostrel {
namespace {

// Texts that YAML reads as something else, or cannot hold, when written bare.
const std::vector<std::string> kHostileTexts = {
    "yes",
    "No",
    "on",
    "OFF",
    "true",
    "False",
    "null",
    "NULL",
    "~",
    "123",
    "-7",
    "+12",
    ".5",
    "1e5",
    "1_000",
    "0x1A",
    "0o17",
    "0b101",
    ".inf",
    "-.Inf",
    ".NaN",
    "ends:",
    "a: b",
    "a:b",
    "#x",
    "a #b",
    "a#b",
    "it's",
    "'l",
    "\"k",
    "-x",
    "- y",
    "---",
    "...",
    "?",
    ":",
    "-",
    "[a]",
    "{b}",
    "&c",
    "*d",
    "!e",
    "|f",
    ">g",
    "%h",
    "@i",
    "`j",
    ",k",
    "<<",
    "=",
    " lead",
    "trail ",
    "line\nbreak",
    "cr\rhere",
    "tab\there",
    "bell\x07",
    "del\x7F",
    "c1\xC2\x85",
    "bom\xEF\xBB\xBF",
    "a\\b",
    "c:\\path",
    "🇩🇪 Berlin",
    "Привет, мир",
    "2001:db8::1",
    "12:30",
    "2024-01-01",
    "0.0.0.0",
};

TEST(ShareLinkRoundTrip, EveryValueReadsBackAsItWasMeant) {
    std::string body;
    for (const auto& text : kHostileTexts) {
        std::string e = percentEncode(text, "-._~");
        body += "vless://" + e + "@h.example:443?type=ws&path=" + e + "&host=" + e + "&sni=" + e +
                "&fp=" + e + "&flow=" + e + "#" + e + "\n";
        body += "trojan://" + e + "@h.example:443?type=grpc&serviceName=" + e + "#" + e + "\n";
    }
    auto yaml = convertShareLinkSubscriptionToMihomo(body);
    ASSERT_TRUE(yaml);
    standin::Json config = standin::parseYaml(*yaml);
    const auto& proxies = config["proxies"];
    ASSERT_EQ(proxies.size(), 2 * kHostileTexts.size());
    for (std::size_t i = 0; i < kHostileTexts.size(); ++i) {
        // Names are trimmed and a repeated name is numbered; other fields keep the text as it is.
        const std::string& text = kHostileTexts[i];
        SCOPED_TRACE(text);
        const auto& vless = proxies[2 * i];
        const auto& trojan = proxies[2 * i + 1];
        EXPECT_EQ(vless["uuid"], text);
        EXPECT_EQ(vless["ws-opts"]["path"], text);
        EXPECT_EQ(vless["ws-opts"]["headers"]["Host"], text);
        EXPECT_EQ(vless["servername"], text);
        EXPECT_EQ(vless["client-fingerprint"], text);
        EXPECT_EQ(vless["flow"], text);
        EXPECT_EQ(vless["port"], 443);
        EXPECT_EQ(trojan["password"], text);
        EXPECT_EQ(trojan["grpc-opts"]["grpc-service-name"], text);
        std::string name = text.substr(text.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(vless["name"], name);
        EXPECT_EQ(trojan["name"], name + " #2");
    }
    // The groups list every node by the name it was given.
    const auto& select = config["proxy-groups"][0]["proxies"];
    ASSERT_EQ(select.size(), proxies.size() + 2);
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        EXPECT_EQ(select[i + 1], proxies[i]["name"]);
    }
    EXPECT_EQ(config["rules"][0], "MATCH,🌍 VPN");
    EXPECT_EQ(standin::checkConfigText(*yaml), "");
}

TEST(ShareLinkRoundTrip, TenThousandLinksMakeAConfigurationTheCoreAccepts) {
    std::string body;
    for (int i = 0; i < 10000; ++i) {
        body += "vless://0d9f6a4e-2222-4000-8000-" + std::to_string(100000000000 + i) + "@n" +
                std::to_string(i) +
                ".example.net:443?type=ws&security=reality&pbk=" + std::string(43, 'Q') +
                "&sid=ab12&path=%2Fws#%F0%9F%87%A9%F0%9F%87%AA%20Node\n";
    }
    auto yaml = convertShareLinkSubscriptionToMihomo(body);
    ASSERT_TRUE(yaml);
    EXPECT_EQ(standin::checkConfigText(*yaml), "");
    standin::Json config = standin::parseYaml(*yaml);
    EXPECT_EQ(config["proxies"].size(), 10000u);
    EXPECT_EQ(config["proxies"][9999]["name"], "🇩🇪 Node #10000");
}

}  // namespace
}  // namespace vostrel
