// The DNS section and its fallback filter: defaults, the DNS mode's wire names, and the tolerant
// reading inside the core patch that replaces a broken section as a whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/clash_config.h"
#include "app/models/dns.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

// Reads a patch whose "dns" is `dns` and whose mixed port is 1234.
ClashConfig patchWithDns(const char* dns) {
    // The port rides along as a marker: a test can check that it survives whatever happens to the
    // DNS section. The section itself is parsed first and attached as a JSON value, so malformed
    // JSON text would fail here and not in the model's reader.
    Json stored = Json::parse(R"({"mixed-port":1234})");
    stored["dns"] = Json::parse(dns);
    return ClashConfig::fromJson(stored);
}

TEST(DnsTest, EmptyObjectReadsAsTheDefaultSection) {
    Dns read = Dns::fromJson(Json::object());
    EXPECT_EQ(read, Dns{});
    EXPECT_EQ(read, ClashConfig{}.dns);
    EXPECT_EQ(FallbackFilter::fromJson(Json::object()), FallbackFilter{});
    EXPECT_EQ(read.fallbackFilter.geosite.vector(), std::vector<std::string>{"gfw"});
    EXPECT_EQ(read.fallbackFilter.ipcidr.vector(), std::vector<std::string>{"240.0.0.0/4"});
    EXPECT_EQ(read.fallbackFilter.domain.size(), 3u);
    EXPECT_EQ(read.fakeIpFilter[0], "*.lan");
    // The default proxy resolver list holds one entry, the first of the main nameservers. Changing
    // that first nameserver alone therefore breaks this line and the policy check below.
    EXPECT_EQ(read.proxyServerNameserver.vector(), std::vector<std::string>{read.nameserver[0]});
    // The lookup gives a pointer that is null when the key is missing, so this has to be a fatal
    // assertion before the next line dereferences it.
    ASSERT_NE(read.nameserverPolicy.find("geosite:cn"), nullptr);
    EXPECT_EQ(*read.nameserverPolicy.find("geosite:cn"), read.nameserver[0]);
    for (const auto& url : read.nameserver) {
        EXPECT_TRUE(url.starts_with("https://") && url.ends_with("/dns-query")) << url;
    }
    for (const auto& resolver : read.fallback) {
        EXPECT_TRUE(resolver.starts_with("tls://")) << resolver;
    }

    Json json = read.toJson();
    EXPECT_EQ(json.size(), 16u);
    EXPECT_EQ(json["enhanced-mode"], "fake-ip");
    EXPECT_EQ(json.begin().key(), "enable");
    // Together with the first key, this pins the written order. In the filter, "domain" comes
    // after "ipcidr", so the keys are kept in the order they are written, not sorted.
    EXPECT_EQ((--json.end()).key(), "fallback-filter");
    std::vector<std::string> filterKeys;
    for (const auto& [key, value] : json["fallback-filter"].items())
        filterKeys.push_back(key);
    EXPECT_EQ(filterKeys,
              (std::vector<std::string>{"geoip", "geoip-code", "geosite", "ipcidr", "domain"}));
    EXPECT_TRUE(read.toString().starts_with("Dns(enable: true, listen: 0.0.0.0:1053, "));
}

TEST(DnsTest, DnsModeReadsByItsWireNames) {
    struct Row {
        const char* stored;
        DnsMode expected;
    };
    // The first three rows are accepted spellings. The others show that the enumerator's own
    // spelling "redirHost", an unknown word and a boolean all end as fakeIp without an error.
    const Row rows[] = {
        {R"({"enhanced-mode":"redir-host"})", DnsMode::redirHost},
        {R"({"enhanced-mode":"normal"})", DnsMode::normal},
        {R"({"enhanced-mode":"hosts"})", DnsMode::hosts},
        {R"({"enhanced-mode":"redirHost"})", DnsMode::fakeIp},
        {R"({"enhanced-mode":"mapping"})", DnsMode::fakeIp},
        {R"({"enhanced-mode":false})", DnsMode::fakeIp},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(Dns::fromJson(Json::parse(row.stored)).enhancedMode, row.expected);
    }
    // One value has two spellings: the JSON form uses the hyphenated wire name, while the text
    // form uses the enumerator name. Only the first can be read back.
    Dns redir;
    redir.enhancedMode = DnsMode::redirHost;
    EXPECT_EQ(redir.toJson()["enhanced-mode"], "redir-host");
    EXPECT_NE(redir.toString().find("enhancedMode: DnsMode.redirHost"), std::string::npos);
}

TEST(DnsTest, ABrokenSectionInsideThePatchBecomesTheWholeDefault) {
    struct Row {
        const char* name;
        const char* dns;
    };
    const Row rows[] = {
        {"nameserver as text", R"({"listen":"127.0.0.1:53","nameserver":"https://x/dns-query"})"},
        {"filter with a text geoip",
         R"({"listen":"127.0.0.1:53","fallback-filter":{"geoip":"y"}})"},
        {"filter that is no object", R"({"listen":"127.0.0.1:53","fallback-filter":[]})"},
        {"policy value as a list", R"({"listen":"127.0.0.1:53","nameserver-policy":{"a":["b"]}})"},
        {"boolean as text", R"({"listen":"127.0.0.1:53","ipv6":"no"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClashConfig patch = patchWithDns(row.dns);
        EXPECT_EQ(patch.dns, Dns{});
        // The replacement stops at the section: its neighbour in the same patch keeps the stored
        // value.
        EXPECT_EQ(patch.mixedPort, 1234);
        // On its own the same section fails.
        EXPECT_THROW(Dns::fromJson(Json::parse(row.dns)), ModelError);
        // The tolerant reader takes the same JSON as the strict one above, but gives the default
        // section where that one throws.
        EXPECT_EQ(Dns::safeDnsFromJson(Json::parse(row.dns)), Dns{});
    }
}

TEST(DnsTest, EmptyValuesStayEmptyAndAnEmptyFilterIsTheDefaultFilter) {
    // A list or map that is present but empty is a value of its own, unlike a missing key, which
    // takes the default. The empty filter object differs because it is read member by member, and
    // each of its members is missing.
    ClashConfig patch = patchWithDns(R"({"listen":"127.0.0.1:53","nameserver-policy":{},
        "nameserver":[],"fallback-filter":{}})");
    // The non-default address proves that the section was really read and not swapped for the
    // default, which would also have a default filter.
    EXPECT_EQ(patch.dns.listen, "127.0.0.1:53");
    EXPECT_TRUE(patch.dns.nameserverPolicy.empty());
    EXPECT_TRUE(patch.dns.nameserver.empty());
    EXPECT_EQ(patch.dns.fallbackFilter, FallbackFilter{});
    // Empty collections have to be written out. If they were left out, the second read would fill
    // in the default nameservers and the two patches would differ.
    EXPECT_EQ(ClashConfig::fromJson(patch.toJson()), patch);
}

TEST(FallbackFilterTest, WrongKindsFailItsOwnRead) {
    // The filter has no fallback of its own: a number for a boolean, or a single number inside a
    // text list, throws. The replacement by a default happens one level up, in the section's
    // tolerant read.
    for (const char* stored :
         {R"({"geoip":1})", R"({"geoip-code":null,"geosite":"gfw"})", R"({"domain":[1]})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(FallbackFilter::fromJson(Json::parse(stored)), ModelError);
    }
    FallbackFilter read = FallbackFilter::fromJson(Json::parse(R"({"geoip-code":"IR"})"));
    EXPECT_EQ(read.geoipCode, "IR");
    EXPECT_EQ(read.toJson()["geoip-code"], "IR");
}

}  // namespace
}  // namespace vostrel
