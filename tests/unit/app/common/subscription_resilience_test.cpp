// Subscription links: normal form, allowed links, candidates, header parsers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/subscription_resilience.h"
#include "app/models/profile.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

// Several rows feed an expected result back in as input, such as "s1:/.//lE/x" and "./aB:/x",
// because normalising must be idempotent: a second pass has to leave the first result as it is.
TEST(NormalizeProfileUrl, AppliesTheUriNormalForm) {
    struct Row {
        const char* text;
        const char* normal;
    };
    // Scheme and host go to lower case while path and query keep theirs. Port 443 is dropped for
    // https and 80 for http, but 8443 stays. In "/a/./b/../c" the "." vanishes and ".." takes "b"
    // with it, giving "/a/c". "%7e" decodes to "~", which needs no escape, whereas "%2f" only gets
    // upper-case digits, since decoding it would add a path separator.
    const Row rows[] = {
        {"  HTTPS://Example.COM/Sub?Token=AbC  ", "https://example.com/Sub?Token=AbC"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"http://example.com:80/a", "http://example.com/a"},
        {"https://example.com:8443/a", "https://example.com:8443/a"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/%7euser/%2f?q=%7E", "https://example.com/~user/%2F?q=~"},
        {"https://user@Host.example/", "https://user@host.example/"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"https://example.com/a#Frag", "https://example.com/a#Frag"},
        // Text that does not parse stays as trimmed.
        {"  https://example.com/%zz  ", "https://example.com/%zz"},
        {"https://example.com:99999/", "https://example.com:99999/"},
        {"https://example.com/\x01x", "https://example.com/\x01x"},
        {"\t", ""},
        // A path that became "//..." read back as an authority, so the normal form changed
        // when normalised again.
        {"s1::A/..//lE/x", "s1:/.//lE/x"},
        {"s1:/.//lE/x", "s1:/.//lE/x"},
        // An escape that decoded into a scheme-like first segment read back as a scheme.
        {"a%42:/x", "./aB:/x"},
        {"./aB:/x", "./aB:/x"},
        // A second "@" in the authority: GLib left it in the host, and each normalisation
        // dropped one more.
        {"htA4s://@@@9@sp/[./q", "htA4s://@@@9@sp/[./q"},
        {"https://a@b@example.com/", "https://a@b@example.com/"},
        // Escaped spaces at the end of a host: written out decoded, then trimmed away.
        {"  tps://h%20%20\n", "tps://h%20%20"},
        {"https://ex%25ample.com/", "https://ex%25ample.com/"},
        // An IPv6 address with a zone: the address in lower case, the zone as written, and
        // "%25" before it again. A zone that decodes to what no zone holds is no URI.
        {"trojan://pw@[FE80::1%25Eth0]:443#F", "trojan://pw@[fe80::1%25Eth0]:443#F"},
        {"http://[fe80::1%25et%41h0]/", "http://[fe80::1%25etAh0]/"},
        {"http://[fe80::1%25eth0%20]/", "http://[fe80::1%25eth0%20]/"},
        {"http://[fe80::1%25e%25]/", "http://[fe80::1%25e%25]/"},
    };
    for (const auto& row : rows) {
        // All rows share one expectation line, so the trace is what tells which input failed.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(normalizeProfileUrl(row.text), row.normal);
    }
}

// The check takes the optional that UriReference::parse returns, so a row can be refused either
// because its text does not parse, as with "%zz", or because the parsed link breaks the rule.
TEST(IsAllowedSubscriptionUri, HttpsAnywhereAndPlainHttpOnlyLocally) {
    struct Row {
        const char* text;
        bool allowed;
    };
    const Row rows[] = {
        {"https://example.com/s", true},    {"HTTPS://EXAMPLE.COM", true},
        {"http://example.com/s", false},    {"http://localhost:8080/s", true},
        {"http://LOCALHOST/s", true},       {"http://127.0.0.1/s", true},
        {"http://[::1]:9/s", true},         {"ftp://example.com/s", false},
        {"https:///path-only", false},      {"example.com/s", false},
        {"https://example.com/%zz", false}, {"mailto:a@example.com", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(isAllowedSubscriptionUri(UriReference::parse(row.text)), row.allowed);
    }
    // A failed parse arrives as nullopt and must count as not allowed.
    EXPECT_FALSE(isAllowedSubscriptionUri(std::nullopt));
}

// The preferred link changes the order but adds nothing: it moves to the front when it matches a
// known candidate. The rest follow as primary, mirrors, fallback.
TEST(SubscriptionCandidates, PreferredFirstThenPrimaryMirrorsAndFallback) {
    const std::string a = "https://a.example/sub";
    const std::string b = "https://b.example/sub";
    const std::string c = "https://c.example/sub";
    struct Row {
        const char* name;
        std::string primary;
        Strings mirrors;
        std::optional<std::string> fallback;
        std::optional<std::string> preferred;
        Strings expected;
    };
    // With the primary and the fallback these seven mirrors make nine candidates. The limit of six
    // keeps the primary and m1 to m5, so m6, m7 and the fallback are lost.
    Strings seven;
    for (int i = 1; i <= 7; ++i) {
        seven.push_back("https://m" + std::to_string(i) + ".example/sub");
    }
    const Row rows[] = {
        {"preferred mirror first, repeats dropped", a, {b, a}, "  " + c + "  ", b, {b, a, c}},
        {"unknown preferred is ignored", a, {b}, std::nullopt, "https://x.example/", {a, b}},
        {"preferred matched by normal form",
         a,
         {"HTTPS://B.example:443/sub"},
         std::nullopt,
         b,
         {b, a}},
        {"six at most",
         a,
         seven,
         c,
         std::nullopt,
         {a, seven[0], seven[1], seven[2], seven[3], seven[4]}},
        {"blank fallback and empty entries skipped", a, {"", "  "}, "   ", "  ", {a}},
        {"any scheme for primary and fallback",
         "ftp://f.example/x",
         {},
         "http://h.example/",
         std::nullopt,
         {"ftp://f.example/x", "http://h.example/"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(subscriptionCandidates(row.primary, row.mirrors, row.fallback, row.preferred),
                  row.expected);
    }
}

// Comma, semicolon, blank and tab all separate links, and runs of them leave empty pieces that are
// skipped. Of the five links here the remote http and the ftp ones are refused and the second m1
// is a repeat, which leaves two in their original order.
TEST(ParseSubscriptionMirrors, KeepsAllowedLinksOnly) {
    EXPECT_EQ(parseSubscriptionMirrors(
                  "https://m1.example/s,http://remote.example/s;https://m1.example/s  "
                  "http://localhost:8080/s\tftp://f.example/s"),
              (Strings{"https://m1.example/s", "http://localhost:8080/s"}));
    std::string ten;
    for (int i = 0; i < 10; ++i) {
        ten += "https://m" + std::to_string(i) + ".example/s,";
    }
    // Ten allowed links, m0 to m9, meet a limit of eight, so the first eight stay and the last one
    // kept is m7.
    auto eight = parseSubscriptionMirrors(ten);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back(), "https://m7.example/s");
    EXPECT_TRUE(parseSubscriptionMirrors(std::nullopt).empty());
    EXPECT_TRUE(parseSubscriptionMirrors(" ,; ").empty());

    // 100 KB of pieces that are not allowed, then one that is.
    std::string flood;
    // Each round adds 31 bytes and two refused links, so 3304 rounds put 6608 refused links ahead
    // of the good one. The limit of eight must therefore count accepted links: a limit on pieces
    // looked at would lose the last link.
    while (flood.size() < 100 * 1024) {
        flood += "http://x.example/%zz\x01,ftp://y, ";
    }
    flood += "https://last.example/s";
    EXPECT_EQ(parseSubscriptionMirrors(flood), Strings{"https://last.example/s"});
}

// The limit is on UTF-16 code units, not bytes: 64 emoji take 256 bytes in UTF-8 but 128 units,
// and pass. An id that is too long is dropped whole, not cut to fit.
TEST(ParseSubscriptionSubId, TrimsAndLimitsToUtf16Length) {
    struct Row {
        const char* name;
        std::optional<std::string> value;
        std::optional<std::string> id;
    };
    std::string max128(128, 'x');
    std::string emoji64;
    for (int i = 0; i < 64; ++i) {
        emoji64 += "😀";  // two UTF-16 code units each
    }
    const Row rows[] = {
        {"trimmed", "  abc  ", "abc"},
        {"128 units", max128, max128},
        {"129 units", max128 + "x", std::nullopt},
        {"64 emoji are 128 units", emoji64, emoji64},
        {"65 emoji are 130 units", emoji64 + "😀", std::nullopt},
        {"blank", "   ", std::nullopt},
        {"empty", "", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseSubscriptionSubId(row.value), row.id);
    }
    // One unit for "a", one for 0xFF, and two for 0xE2 0x82, a three-byte sequence that lacks its
    // last byte.
    EXPECT_EQ(utf16Length("a\xFF\xE2\x82"), 4u);  // malformed bytes count one unit each
}

TEST(SubscriptionInfoFormHString, ReadsTheFourFigures) {
    struct Row {
        const char* name;
        std::optional<std::string> value;
        SubscriptionInfo info;
    };
    // The figures stand in the order upload, download, total, expire, and one that is missing or
    // unreadable is 0. Keys match by exact case, so "Download" is ignored. A later piece wins even
    // when it is not a number: "total=1; total=x" gives 0, not 1. Twenty nines do not fit in 64
    // bits and also give 0 instead of a clamped maximum.
    const Row rows[] = {
        {"all four", "upload=1; download=2; total=3; expire=4", {1, 2, 3, 4}},
        {"hexadecimal and signs", "upload=0x10;download=-5;total=+7", {16, -5, 7, 0}},
        {"fraction and capital key stay 0", "upload=1.5; Download=2; total=3", {0, 0, 3, 0}},
        {"pieces without = or key skipped", "upload; =5; total=9; =", {0, 0, 9, 0}},
        {"later piece replaces earlier", "total=1; total=2", {0, 0, 2, 0}},
        {"later non-number replaces too", "total=1; total=x", {0, 0, 0, 0}},
        {"overflow is not a number", "total=99999999999999999999", {0, 0, 0, 0}},
        {"absent", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SubscriptionInfoExt::formHString(row.value), row.info);
    }
}

TEST(WithoutSecretHeaders, DropsTheFiveHeadersAndKeepsTheSameMapOtherwise) {
    // With nothing to drop, the result must pass sameAs against the input, not merely compare
    // equal to it.
    Map<std::string, std::string> plain = {{"profile-title", "t"}, {"subscription-userinfo", "u"}};
    EXPECT_TRUE(withoutSecretHeaders(plain).sameAs(plain));

    // Header names are matched by exact case: "fallback-url" goes but "Fallback-Url" stays. Five
    // of the eight entries are dropped and three remain.
    Map<std::string, std::string> mixed = {
        {"profile-title", "t"},      {"pumvale-sub-mirrors", "m"},
        {"pumvale-sub-id", "i"},     {"fallback-url", "f"},
        {"pumvale-sub-beacon", "b"}, {"pumvale-sub-beacon-key", "k"},
        {"Fallback-Url", "kept"},    {"x", "y"}};
    Map<std::string, std::string> expected = {
        {"profile-title", "t"}, {"Fallback-Url", "kept"}, {"x", "y"}};
    EXPECT_EQ(withoutSecretHeaders(mixed), expected);
}

}  // namespace
}  // namespace vostrel
