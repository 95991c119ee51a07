// The pure rules of a subscription download: which response headers are kept, the update
// interval, the mirror list after a beacon answer, which bodies are accepted, and error names.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/share_link_profile.h"
#include "app/services/profile_extension.h"
#include "platform/async/errors.h"
#include "platform/services/http/http_error.h"
#include "tests/support/fakes/profile_fakes.h"

namespace vostrel {
namespace {

using test_support::headersOf;

// Copies a header map into a plain vector of pairs, so EXPECT_EQ compares the order of the entries
// as well as their names and values.
std::vector<std::pair<std::string, std::string>> entriesOf(
    const Map<std::string, std::string>& map) {
    return map.entries();
}

// Kept headers come in two groups: the named ones first, in a fixed order starting with announce,
// then the prefixed ones in the order they arrived. In the third row announce arrives last but is
// expected first, and pumvale-custom stays ahead of pumvale-view.
TEST(SubscriptionHeaders, KeptHeadersFollowTheTable) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> response;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    // A repeated name keeps its first value even when the spelling differs: Pumvale-Custom
    // "update" beats the later pumvale-custom "add", and announce "a" beats "b". The prefix alone
    // does not qualify a header: four names in the last row carry it and are still left out.
    const std::vector<Row> rows = {
        {"six named headers in table order, whatever the response order",
         {{"Profile-Web-Page-Url", "https://web"},
          {"profile-title", "Title"},
          {"X-Hwid-Limit", "true"},
          {"profile-update-interval", "12"},
          {"Support-Url", "https://support"},
          {"announce", "Hello"}},
         {{"announce", "Hello"},
          {"support-url", "https://support"},
          {"profile-update-interval", "12"},
          {"x-hwid-limit", "true"},
          {"profile-title", "Title"},
          {"profile-web-page-url", "https://web"}}},
        {"an empty named header is dropped, an empty pumvale header kept",
         {{"announce", ""}, {"pumvale-theme", ""}},
         {{"pumvale-theme", ""}}},
        {"pumvale headers lower-cased, first value of a repeat, in response order",
         {{"Pumvale-Custom", "update"},
          {"PUMVALE-View", "type:tab"},
          {"pumvale-custom", "add"},
          {"announce", "a"},
          {"announce", "b"}},
         {{"announce", "a"}, {"pumvale-custom", "update"}, {"pumvale-view", "type:tab"}}},
        {"the five stored elsewhere and unknown headers never kept",
         {{"pumvale-sub-mirrors", "https://m"},
          {"pumvale-sub-id", "abc"},
          {"fallback-url", "https://f"},
          {"pumvale-sub-beacon", "https://b"},
          {"pumvale-sub-beacon-key", "k"},
          {"subscription-userinfo", "upload=1"},
          {"content-disposition", "attachment; filename=a.yaml"},
          {"x-other", "1"}},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // headersOf builds the response headers from the pairs of the row, so their mixed case and
        // repeats reach the function under test.
        EXPECT_EQ(entriesOf(keptSubscriptionHeaders(headersOf(row.response))), row.kept);
    }
}

TEST(SubscriptionHeaders, UpdateIntervalIsWholeHoursOfAtLeastOne) {
    struct Row {
        // nullopt stands for a response without the header; an empty string is a header that is
        // there but blank. Both give no interval.
        std::optional<std::string> value;
        // Empty when no interval is expected. The largest expectation, 2562047788, is above
        // 2147483647, so this column needs a 64-bit long.
        std::optional<long> hours;
    };
    // Signs, surrounding blanks and hexadecimal are read, so "0x10" gives 16, while a fraction or
    // a trailing letter rejects the whole value. Two kinds of large number differ: one beyond 64
    // bits gives no interval, and one that parses but exceeds the clock is held at 2562047788
    // hours.
    const std::vector<Row> rows = {
        {"12", 12},
        {" 24 ", 24},
        {"+3", 3},
        {"0x10", 16},
        {"1", 1},
        {"0", {}},
        {"-3", {}},
        {"1.5", {}},
        {"daily", {}},
        {"", {}},
        {std::nullopt, {}},
        {"99999999999999999999999", {}},
        {"0x", {}},
        {"12h", {}},
        // Beyond the microsecond clock (UBSan saw the conversion overflow): held at its end.
        {"3000000000", 2562047788},
        {"0xFFFFFFFFF", 2562047788},
        {"2562047788", 2562047788},
        {"2562047789", 2562047788},
        {"34359736729", 2562047788},
        {"0x7FFFFFFF99", 2562047788},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.value_or("(absent)"));
        std::optional<Duration> interval = subscriptionUpdateInterval(row.value);
        if (row.hours) {
            // Must be an ASSERT: the next line dereferences the optional, which is undefined when
            // it is empty.
            ASSERT_TRUE(interval.has_value());
            // The largest row still compares without overflow: 2562047788 hours are
            // 9223372036800000000 microseconds, just under the signed 64-bit limit of
            // 9223372036854775807. One hour more would pass it.
            EXPECT_EQ(*interval, std::chrono::hours(*row.hours));
        } else {
            EXPECT_EQ(interval, std::nullopt);
        }
    }
}

// A new link goes to the front and the list stays at eight, so the last mirror gives way. With m1
// to m8 and the beacon link, the result is the beacon link followed by m1 to m7.
TEST(SubscriptionHeaders, AnsweringUrlLeadsTheMirrorListUnlessAlreadyInIt) {
    const std::vector<std::string> eight = {"https://m1/", "https://m2/", "https://m3/",
                                            "https://m4/", "https://m5/", "https://m6/",
                                            "https://m7/", "https://m8/"};
    std::vector<std::string> led = withLeadingMirror(eight, "https://beacon/x");
    ASSERT_EQ(led.size(), 8u);
    EXPECT_EQ(led.front(), "https://beacon/x");
    EXPECT_EQ(led.back(), "https://m7/");
    // Already present in another spelling of the same link: unchanged.
    EXPECT_EQ(withLeadingMirror(eight, "HTTPS://M3:443/"), eight);
    // With no mirrors known yet, the answering link becomes the whole list.
    EXPECT_EQ(withLeadingMirror({}, "https://only/"), std::vector<std::string>{"https://only/"});
}

// An accepted body must come back byte for byte, and a refused one must raise ProfileDownloadError
// with the exact message in the row.
TEST(SubscriptionBody, AcceptedBodiesAndTheirReasons) {
    struct Row {
        const char* name;
        std::string body;
        // Empty: accepted as it is.
        std::string error;
    };
    // A proxies key is not enough, since an empty list counts as none. The HTML page gets the same
    // reason as the YAML list because neither is a mapping at the top level.
    const std::vector<Row> rows = {
        {"YAML with proxies", "proxies:\n  - {name: a, type: ss, server: 1.2.3.4, port: 1}\n", ""},
        {"YAML with providers", "proxy-providers:\n  p: {type: http, url: https://x}\n", ""},
        {"blank", "  \n\t ", "Invalid subscription response: empty body"},
        {"empty", "", "Invalid subscription response: empty body"},
        {"YAML list", "- a\n- b\n", "Invalid subscription response: not a proxy config"},
        {"mapping without proxies", "mode: rule\nproxies: []\n",
         "Invalid subscription response: no proxies or proxy-providers"},
        {"HTML page", "<!DOCTYPE html><html><body>Login</body></html>",
         "Invalid subscription response: not a proxy config"},
        // Not YAML at all: left to the core's own check.
        {"broken YAML", "proxies: [unclosed\n  - {name: a\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.error.empty()) {
            // Declared outside the macro so that the value assigned inside EXPECT_NO_THROW can
            // still be compared afterwards.
            std::string accepted;
            EXPECT_NO_THROW(
                accepted = ProfileExtension::Operations::acceptedSubscriptionBytes(row.body, {}));
            EXPECT_EQ(accepted, row.body);
        } else {
            // A try block instead of EXPECT_THROW, because both the kind and the text of the
            // caught error are checked.
            try {
                (void)ProfileExtension::Operations::acceptedSubscriptionBytes(row.body, {});
                // Reached when nothing was thrown; without it a wrongly accepted body would pass
                // unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const ProfileDownloadError& error) {
                EXPECT_EQ(error.kind(), ProfileDownloadErrorKind::invalidResponse);
                EXPECT_EQ(std::string(error.what()), row.error);
            }
        }
    }
    // A missing body is a separate case from an empty one and has its own message.
    try {
        (void)ProfileExtension::Operations::acceptedSubscriptionBytes(std::nullopt, {});
        ADD_FAILURE() << "accepted no body";
    } catch (const ProfileDownloadError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to get profile data from response.");
    }
}

TEST(SubscriptionBody, ShareLinkBodyIsSavedAsTheGeneratedConfiguration) {
    const std::string body =
        "vless://11111111-2222-3333-4444-555555555555@vless.example:443?security=tls&type=tcp"
        "#First\n"
        "trojan://secret@trojan.example:443?sni=trojan.example#Second\n";
    std::string accepted = ProfileExtension::Operations::acceptedSubscriptionBytes(body, {});
    // Compares with the converter's own output, so this test does not fix the format of the
    // generated configuration.
    EXPECT_EQ(accepted, convertShareLinkSubscriptionToMihomo(body).value());
    // The comparison above would also hold if the converter handed its input back, so these two
    // checks make sure the links are gone and a proxies section exists.
    EXPECT_EQ(accepted.find("vless://"), std::string::npos);
    EXPECT_NE(accepted.find("proxies:"), std::string::npos);
}

// The bytes 0xff and 0xfe never occur in valid UTF-8, so a strict decoder would refuse this body
// although its configuration is usable.
TEST(SubscriptionBody, MalformedUtf8IsReplacedOnlyForTheCheck) {
    // Invalid UTF-8 in a comment: the lenient check accepts it and the bytes stay as received.
    const std::string body = "# \xff\xfe\nproxies:\n  - {name: a, type: ss, server: h, port: 1}\n";
    EXPECT_EQ(ProfileExtension::Operations::acceptedSubscriptionBytes(body, {}), body);
}

TEST(ErrorNames, TypeNamesWithoutNamespaces) {
    // The type lives in the http namespace, yet the bare name is expected.
    EXPECT_EQ(async::errorTypeName(std::make_exception_ptr(http::HttpClientError::badStatus(404))),
              "HttpClientError");
    // The message holds a link with a token. Just the type name may come back, so the result can
    // be shown without revealing the link.
    EXPECT_EQ(
        async::errorTypeName(std::make_exception_ptr(std::runtime_error("https://x?token=1"))),
        "runtime_error");
    // A thrown int is not a std::exception, and it must still yield a name instead of an error.
    EXPECT_EQ(async::errorTypeName(std::make_exception_ptr(42)), "unknown");
}

}  // namespace
}  // namespace vostrel
