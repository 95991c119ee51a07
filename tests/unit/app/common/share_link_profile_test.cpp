// Share-link bodies converted to a core configuration, and the proxy-configuration check.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/share_link_profile.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

// Feeds share-link bodies to the converter and compares the YAML text it writes, character for
// character, because order, indentation and quoting are all part of the result. Each usable link
// becomes one entry under proxies, and its name appears again in the groups. Links that are left
// out either vanish or are summed up in a log line. Two further tables cover the helper that
// quotes a scalar and the check that decides whether a downloaded body is refused. This struct
// pairs the converted text, absent when no link was usable, with the log lines of the same call.
struct Converted {
    std::optional<std::string> yaml;
    Strings log;
};

// Runs one conversion and collects its log lines, so a test can check the output and the messages
// together.
Converted convert(std::string_view body) {
    Converted out;
    out.yaml = convertShareLinkSubscriptionToMihomo(
        body, [&](const std::string& line) { out.log.push_back(line); });
    return out;
}

// The "proxies:" section of a converted configuration.
std::string proxiesSection(const std::string& yaml) {
    // The 9 is the length of "proxies:" with its newline. The first match is the top-level
    // section, since the groups, which have proxies lists of their own, come after it. Callers
    // check first that a configuration was produced, as both markers must be present.
    auto from = yaml.find("proxies:\n") + 9;
    return yaml.substr(from, yaml.find("proxy-groups:") - from);
}

TEST(ShareLinkConversion, WritesTheWholeConfigurationLineByLine) {
    // The first link shows decoding: the host is lower-cased, %2Fws%3Fed%3D2048 becomes
    // /ws?ed=2048, and the empty flow and the unknown parameter leave no line. The second has no
    // fragment, so its name is built from scheme, host and port, and the brackets around the IPv6
    // address are dropped. The server name goes to servername for vless but to sni for trojan. In
    // the groups, the select group lists the fastest group, the nodes and DIRECT, while the
    // url-test group lists the nodes alone.
    auto out = convert(
        "vless://3f1c9a2e-1111-4000-8000-000000000001@Node.Example.net:443"
        "?type=ws&security=tls&sni=cdn.example.net&path=%2Fws%3Fed%3D2048&host=cdn.example.net"
        "&fp=chrome&flow=&unknown=1#%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt\n"
        "trojan://p%40ss@[2001:db8::1]:8443?type=grpc&serviceName=svc&sni=t.example.net\n");
    ASSERT_TRUE(out.yaml);
    EXPECT_EQ(*out.yaml,
              "mixed-port: 7890\n"
              "mode: rule\n"
              "proxies:\n"
              "  - name: 🇩🇪 Frankfurt\n"
              "    type: vless\n"
              "    server: node.example.net\n"
              "    port: 443\n"
              "    uuid: 3f1c9a2e-1111-4000-8000-000000000001\n"
              "    network: ws\n"
              "    ws-opts:\n"
              "      path: /ws?ed=2048\n"
              "      headers:\n"
              "        Host: cdn.example.net\n"
              "    tls: true\n"
              "    servername: cdn.example.net\n"
              "    client-fingerprint: chrome\n"
              "  - name: trojan 2001:db8::1:8443\n"
              "    type: trojan\n"
              "    server: 2001:db8::1\n"
              "    port: 8443\n"
              "    password: p@ss\n"
              "    network: grpc\n"
              "    grpc-opts:\n"
              "      grpc-service-name: svc\n"
              "    sni: t.example.net\n"
              "proxy-groups:\n"
              "  - name: 🌍 VPN\n"
              "    type: select\n"
              "    proxies:\n"
              "      - ⚡ Fastest\n"
              "      - 🇩🇪 Frankfurt\n"
              "      - trojan 2001:db8::1:8443\n"
              "      - DIRECT\n"
              "  - name: ⚡ Fastest\n"
              "    type: url-test\n"
              "    url: http://www.gstatic.com/generate_204\n"
              "    interval: 300\n"
              "    tolerance: 50\n"
              "    proxies:\n"
              "      - 🇩🇪 Frankfurt\n"
              "      - trojan 2001:db8::1:8443\n"
              "rules:\n"
              "  - MATCH,🌍 VPN\n");
    EXPECT_TRUE(out.log.empty());
}

TEST(ShareLinkConversion, SkipsLinesAndCountsUnsupportedSchemes) {
    // Node A is the one usable line. A vless or trojan link without user info, host or port, with
    // a port of 0 or above 65535, or with a broken percent escape is dropped without a message,
    // and so is VLESS in capitals.
    auto out = convert(
        "# comment\n\n  \r\n"
        "vless://id@a.example:443#A\n"
        "vmess://eyJ2IjoyfQ==\n"
        "SS://x@y:1\n"
        "VLESS://id@b.example:443#capital scheme\n"
        "hy2://p@h:1\n"
        "ss://x@y:2\n"
        "vless://@c.example:443#no user-info\n"
        "vless://id@d.example#no port\n"
        "vless://id@:443#no host\n"
        "vless://id@e.example:0#port zero\n"
        "vless://id@f.example:99999#port out of range\n"
        "trojan://pw@g.example:443/%zz#invalid escape\n"
        "://no scheme\n"
        "just text\n");
    ASSERT_TRUE(out.yaml);
    EXPECT_EQ(proxiesSection(*out.yaml),
              "  - name: A\n    type: vless\n    server: a.example\n    port: 443\n"
              "    uuid: id\n    network: tcp\n");
    // Schemes are counted in lower case and listed in order of first appearance: SS and ss
    // together make 2, and hy2 comes last. One line covers the whole body.
    EXPECT_EQ(out.log, Strings{"share-link import: unsupported schemes skipped: vmess×1, "
                               "ss×2, hy2×1"});

    // Without a single usable node there is no configuration at all, rather than one with an empty
    // proxy list.
    EXPECT_EQ(convert("vmess://x\n# only comments\n").yaml, std::nullopt);
    EXPECT_EQ(convert("").yaml, std::nullopt);
}

// A link to an IPv6 address with a zone gave no node once hosts holding a "%" were refused.
TEST(ShareLinkConversion, AnIpv6HostKeepsItsZone) {
    // The zone's separator is written %25 in the link and decoded once, so fe80::1%25eth0 becomes
    // fe80::1%eth0.
    auto out = convert("trojan://pw@[fe80::1%25eth0]:443#F12\n");
    ASSERT_TRUE(out.yaml);
    EXPECT_EQ(proxiesSection(*out.yaml),
              "  - name: F12\n    type: trojan\n    server: fe80::1%eth0\n    port: 443\n"
              "    password: pw\n    network: tcp\n");
    // Here the zone decodes to a text that ends in a space. The link is refused, and as it is the
    // only one, nothing is converted.
    EXPECT_EQ(convert("trojan://pw@[fe80::1%25eth0%20]:443#F\n").yaml, std::nullopt);
}

TEST(ShareLinkConversion, RepeatedNamesAreNumbered) {
    // In the third link %23 decodes to #, so its own name is already "A #2". The fifth name is
    // trimmed to A before it is compared, which makes it the fourth A.
    auto out = convert(
        "vless://id@a.example:443#A\nvless://id@b.example:443#A\nvless://id@c.example:443#A %232\n"
        "vless://id@d.example:443#A\nvless://id@e.example:443#%20A%20\n");
    ASSERT_TRUE(out.yaml);
    std::string proxies = proxiesSection(*out.yaml);
    Strings names;
    // Takes the text between "- name: ", which is 8 characters long, and the end of the line. The
    // quotes stay in, because a # after a space would start a comment in YAML and such names must
    // be written quoted.
    for (std::size_t at = proxies.find("- name: "); at != std::string::npos;
         at = proxies.find("- name: ", at + 1)) {
        names.push_back(proxies.substr(at + 8, proxies.find('\n', at) - at - 8));
    }
    // "A #2" of the third link was taken by the second "A", so the third "A" moves on to #3...
    EXPECT_EQ(names, (Strings{"A", "'A #2'", "'A #2 #2'", "'A #3'", "'A #4'"}));
}

TEST(ShareLinkConversion, RealityKeysAreCheckedAndBadNodesCounted) {
    const std::string key43(43, 'K');
    struct Row {
        const char* name;
        std::string query;
        std::optional<std::string> realityLines;  // none: the node is dropped
    };
    // A short id is optional but must be an even number of hex digits, at most 16, so 3 and 18
    // digits both fail. A key of 43 characters passes and one of 42 does not. Asking for reality
    // without any key is no error: the node stays, with TLS and no reality options.
    const Row rows[] = {
        {"empty short id", "security=reality&pbk=" + key43,
         "    reality-opts:\n      public-key: " + key43 + "\n      short-id: ''\n"},
        {"16 hex digits", "security=reality&pbk=" + key43 + "&sid=0123456789abcdef",
         "    reality-opts:\n      public-key: " + key43 + "\n      short-id: 0123456789abcdef\n"},
        {"odd short id", "security=reality&pbk=" + key43 + "&sid=abc", std::nullopt},
        {"18 hex digits", "security=reality&pbk=" + key43 + "&sid=0123456789abcdef01",
         std::nullopt},
        {"key of 42", "security=reality&pbk=" + std::string(42, 'K'), std::nullopt},
        {"reality without key", "security=reality", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The second link is valid in each row, so a configuration exists even when N is dropped,
        // and its entry marks where N's lines end.
        auto out =
            convert("vless://id@a.example:443?" + row.query + "#N\nvless://id@b.example:443#M\n");
        ASSERT_TRUE(out.yaml);
        std::string proxies = proxiesSection(*out.yaml);
        if (row.realityLines) {
            // The match runs from the TLS line right up to the next node, so an extra or missing
            // line in between fails. An empty realityLines means that node M must follow at once.
            EXPECT_NE(proxies.find("    tls: true\n" + *row.realityLines + "  - name: M"),
                      std::string::npos)
                << proxies;
            EXPECT_TRUE(out.log.empty());
        } else {
            EXPECT_EQ(proxies.find("name: N"), std::string::npos);
            EXPECT_EQ(out.log,
                      Strings{"share-link import: dropped 1 node(s) with invalid REALITY keys"});
        }
    }
}

TEST(ShareLinkConversion, NetworkAndTransportOptions) {
    struct Row {
        const char* link;
        const char* fields;  // the lines after "port"
    };
    // An absent, empty or raw type means tcp. Option blocks appear only when they have content: ws
    // without path or host gets none, and the xhttp options are written for vless but not for
    // trojan. Values are decoded once: a+b becomes "a b", and %25ZZ becomes %ZZ, which needs
    // quotes because a plain YAML scalar may not start with %. For trojan, security=tls adds no
    // line.
    const Row rows[] = {
        {"vless://u@h:1?type=raw#n", "    uuid: u\n    network: tcp\n"},
        {"vless://u@h:1?type=#n", "    uuid: u\n    network: tcp\n"},
        {"vless://u@h:1?type=ws#n", "    uuid: u\n    network: ws\n"},
        {"vless://u@h:1?type=ws&host=a+b#n",
         "    uuid: u\n    network: ws\n    ws-opts:\n      headers:\n        Host: a b\n"},
        {"vless://u@h:1?type=xhttp&path=/x&mode=auto&type=xhttp#n",
         "    uuid: u\n    network: xhttp\n    xhttp-opts:\n      path: /x\n      mode: auto\n"},
        {"trojan://u@h:1?type=xhttp&path=/x#n", "    password: u\n    network: xhttp\n"},
        {"trojan://u@h:1?type=grpc&security=tls&fp=ios#n",
         "    password: u\n    network: grpc\n    client-fingerprint: ios\n"},
        {"vless://u@h:1?type=h2&flow=xtls-rprx-vision&sni=%25ZZ#n",
         "    uuid: u\n    network: h2\n    flow: xtls-rprx-vision\n    servername: '%ZZ'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        // The link has no newline after it, so the last line of a body counts even when it is
        // unterminated.
        auto out = convert(row.link);
        ASSERT_TRUE(out.yaml);
        EXPECT_EQ(proxiesSection(*out.yaml),
                  std::string("  - name: n\n    type: ") +
                      (std::string_view(row.link).starts_with("vless") ? "vless" : "trojan") +
                      "\n    server: h\n    port: 1\n" + row.fields);
    }
}

TEST(YamlScalar, QuotesWhatWouldNotReadBackAsTheSameText) {
    struct Row {
        const char* text;
        const char* scalar;
    };
    // Three forms are expected. Text stays plain when it reads back unchanged, such as a:b, where
    // no space follows the colon, or 1.2.3, which is no number. Single quotes go round whatever a
    // reader could take for a boolean, null, number or YAML syntax, and an inner quote is then
    // doubled. Double quotes are used for control and other special characters, since only that
    // form has escapes. The kept dash shares its first two bytes with the line separator, so the
    // third byte has to be looked at.
    const Row rows[] = {
        {"plain", "plain"},
        {"it's", "it's"},
        {"🌍 VPN", "🌍 VPN"},
        {"MATCH,🌍 VPN", "MATCH,🌍 VPN"},
        {"http://www.gstatic.com/generate_204", "http://www.gstatic.com/generate_204"},
        {"a:b", "a:b"},
        {"", "''"},
        {"yes", "'yes'"},
        {"Off", "'Off'"},
        {"~", "'~'"},
        {"123", "'123'"},
        {"-1.5e3", "'-1.5e3'"},
        {"-x", "'-x'"},
        {"'quoted", "'''quoted'"},
        {"key: value", "'key: value'"},
        {"a #b", "'a #b'"},
        {" padded", "' padded'"},
        {"ends:", "'ends:'"},
        {"0x1A", "'0x1A'"},
        {"0o17", "'0o17'"},
        {".inf", "'.inf'"},
        {"-.INF", "'-.INF'"},
        {".nan", "'.nan'"},
        {"+12", "'+12'"},
        {".5", "'.5'"},
        {"NULL", "'NULL'"},
        {"1.2.3", "1.2.3"},
        {"line\nbreak", "\"line\\nbreak\""},
        {"tab\there", "\"tab\\there\""},
        {"bell\x07 \"q\" \\", "\"bell\\x07 \\\"q\\\" \\\\\""},
        {"bom\xEF\xBB\xBF", "\"bom\\uFEFF\""},
        {"c1\xC2\x85", "\"c1\\x85\""},
        // Line and paragraph separators: YAML readers that follow libyaml refuse them bare.
        {"line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
        {"para\xE2\x80\xA9sep", "\"para\\u2029sep\""},
        {"\xE2\x80\xA8", "\"\\u2028\""},
        {"dash\xE2\x80\x94kept", "dash\xE2\x80\x94kept"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(yamlScalar(row.text), row.scalar);
    }
}

TEST(SubscriptionBodyRejectReason, TellsProxyConfigurationsApart) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each key from b to l lists the one before it several times over, so expanding the aliases
    // would multiply the size at each of eleven steps. The text itself stays short.
    for (char c = 'b'; c <= 'l'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
                prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
                ", *" + prev + "]\n";
    }
    // Far deeper than the limit, with balanced brackets, to show that such input gives an ordinary
    // answer and does not exhaust the stack.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    // The YAML reader keeps the same nesting limit as the JSON readers.
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    std::string base64Links =
        "dmxlc3M6Ly9pZEBhLmV4YW1wbGU6NDQzI0EKdmxlc3M6Ly9pZEBiLmV4YW1wbGU6NDQzI0IK";
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> reason;
    };
    // No reason means that the body is not refused. That holds for a proxy list or provider map
    // with content, but also for text that cannot be read as YAML, is not UTF-8 or is nested too
    // deep. A reason is given only for readable input: a blank body, a root that is no mapping, or
    // a mapping without a filled proxies or proxy-providers key. The key must stand at the root,
    // yet it may be quoted or escaped, as \x78 for x, and its value may be an alias.
    const Row rows[] = {
        {"blank", " \n\t ", "empty body"},
        {"proxies", "proxies:\n  - {name: a}\n", std::nullopt},
        {"providers only", "proxy-providers:\n  p: {type: http}\n", std::nullopt},
        {"empty proxies", "proxies: []\n", "no proxies or proxy-providers"},
        {"empty providers", "proxy-providers: {}\nproxies: {}\n", "no proxies or proxy-providers"},
        {"a list", "- a\n- b\n", "not a proxy config"},
        {"a text", "hello", "not a proxy config"},
        {"base64 of share links", base64Links, "not a proxy config"},
        {"comments only", "# nothing\n", "not a proxy config"},
        {"not YAML", "proxies: [\n", std::nullopt},
        {"alias to a list", "base: &b [{name: a}]\nproxies: *b\n", std::nullopt},
        {"alias bomb is never expanded", bomb, "no proxies or proxy-providers"},
        {"nested 100,000 levels", deep, std::nullopt},
        {"a list nested as deep as allowed", nested(kMaxNestingDepth), "not a proxy config"},
        {"a list nested one level deeper", nested(kMaxNestingDepth + 1), std::nullopt},
        {"a quoted root key", "\"proxies\":\n  - a\n", std::nullopt},
        {"an escaped root key", "\"pro\\x78ies\": [a]\n", std::nullopt},
        {"a root key after scalar and mapping values", "a: b\nc: {d: e}\nproxies: [x]\n",
         std::nullopt},
        {"a key named proxies below the root", "a: {proxies: [x]}\nb: [proxies]\n",
         "no proxies or proxy-providers"},
        {"not UTF-8", "proxies: [\xFF]\n", std::nullopt},
        // A directive holding a byte that is not UTF-8 made the YAML reader loop forever.
        {"not UTF-8 in a directive", "%\xBA", std::nullopt},
        {"not UTF-8 in a directive after a document", "proxies: [a]\n%YAML\xBA\n", std::nullopt},
        // The scan ends at the first entry of the proxy list: what follows cannot refuse it.
        {"proxies, then broken YAML", "proxies:\n  - a\nrules: [\n", std::nullopt},
        {"proxies, then nested too deep", "proxies: [a]\nb: " + nested(kMaxNestingDepth + 1) + "\n",
         std::nullopt},
        {"a second, empty proxies key does not count", "proxies: [a]\nproxies: []\n", std::nullopt},
        {"an empty proxy list, then a provider", "proxies: []\nproxy-providers: {p: {}}\n",
         std::nullopt},
        {"an empty provider map, then an empty proxy list", "proxy-providers: {}\nproxies: []\n",
         "no proxies or proxy-providers"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares the optional itself, so a row without a reason fails if any text is returned.
        EXPECT_EQ(subscriptionBodyRejectReason(row.text), row.reason);
    }
}

}  // namespace
}  // namespace vostrel
