// The app-update decisions: sources, mirrors, resolution of a manifest, the next state and the
// offer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/common/update_resolver.h"

namespace vostrel {
namespace {

using Json = nlohmann::ordered_json;
using Urls = std::vector<std::string>;
// Checks the update decisions as plain calls: a manifest and the current build go in, an optional
// info comes out, and that info then decides the next state and whether to offer it. Source lists
// are built from the built-in address, the mirrors and the provider's address under the same https
// rule. No network or clock takes part, since manifests are parsed from literals and times are
// passed as numbers. Most cases sit in tables whose row name or input is put in the trace of a
// failure.
const std::string kBuiltIn = "https://maker.example/update.json";

// The literal leaves the outermost object open so that extra members can be added before the
// closing brace. The extra text must be bare JSON members without braces; a comma goes in front of
// it only when it is not empty.
Json manifest(const std::string& extra) {
    return Json::parse(
        R"({"version":"v2.1.0","build":120,"platforms":{"linux-amd64":{"url":"https://dl.example/v.tar","sha256":"ABCDEF"}})" +
        std::string(extra.empty() ? "" : ",") + extra + "}");
}

TEST(UpdateResolver, ManifestsResolveOnlyWithANewerNumericBuildForLinux) {
    struct Row {
        const char* name;
        Json manifest;
        bool resolves;
    };
    // The current build is 100 in all rows. A fraction is cut off before comparing: 101.9 counts
    // as 101 and is newer, 100.9 counts as 100 and is not. 1e300 lies far outside the 64-bit range
    // and must still count as newer, so it can't simply be cast to an integer.
    const Row rows[] = {
        {"lower build", Json::parse(R"({"build":99,"platforms":{"linux-amd64":{"url":"u"}}})"),
         false},
        {"equal build", Json::parse(R"({"build":100,"platforms":{"linux-amd64":{"url":"u"}}})"),
         false},
        {"higher build", Json::parse(R"({"build":101,"platforms":{"linux-amd64":{"url":"u"}}})"),
         true},
        {"higher build with a fraction",
         Json::parse(R"({"build":101.9,"platforms":{"linux-amd64":{"url":"u"}}})"), true},
        {"fraction whose integer part is ours",
         Json::parse(R"({"build":100.9,"platforms":{"linux-amd64":{"url":"u"}}})"), false},
        {"build as text", Json::parse(R"({"build":"101","platforms":{"linux-amd64":{"url":"u"}}})"),
         false},
        {"missing linux entry",
         Json::parse(R"({"build":101,"platforms":{"windows-amd64":{"url":"u"}}})"), false},
        {"linux entry not an object",
         Json::parse(R"({"build":101,"platforms":{"linux-amd64":"u"}})"), false},
        {"empty url", Json::parse(R"({"build":101,"platforms":{"linux-amd64":{"url":""}}})"),
         false},
        {"url not a text", Json::parse(R"({"build":101,"platforms":{"linux-amd64":{"url":1}}})"),
         false},
        {"platforms a list", Json::parse(R"({"build":101,"platforms":[]})"), false},
        {"not an object", Json::parse("[1]"), false},
        {"huge build", Json::parse(R"({"build":1e300,"platforms":{"linux-amd64":{"url":"u"}}})"),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolveAppUpdate(100, row.manifest).has_value(), row.resolves);
    }
}

TEST(UpdateResolver, TheResolvedInfoIsReadTolerantly) {
    auto info = resolveAppUpdate(
        100, manifest(R"("notes":["a",2,{"k":1}],"mandatory":"true","minSupported":3)"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "2.1.0");
    EXPECT_EQ(info->build, 120);
    // Notes that are not text are kept as their JSON text: the number 2 becomes "2" and the object
    // becomes {"k":1}. The order of the list stays.
    EXPECT_EQ(info->notes, List<std::string>({"a", "2", R"({"k":1})"}));
    EXPECT_EQ(info->url, "https://dl.example/v.tar");
    // The digest comes back in lower case, whatever case the manifest used.
    EXPECT_EQ(info->sha256, "abcdef");
    EXPECT_FALSE(info->mandatory) << "only the value true counts";
    EXPECT_EQ(info->minSupported, "3");

    struct Row {
        const char* version;
        const char* expected;
    };
    // The version column is raw JSON, so the quotes belong to the value. Spaces are trimmed first,
    // then one lower-case v is dropped: " vv1.0 " becomes "vv1.0" and then "v1.0". A capital V
    // stays, a number turns into text, and null gives an empty version.
    for (const Row& row :
         {Row{R"(" vv1.0 ")", "v1.0"}, Row{R"("V1.0")", "V1.0"}, Row{"3", "3"}, Row{"null", ""}}) {
        SCOPED_TRACE(row.version);
        Json m = Json::parse(std::string(R"({"version":)") + row.version +
                             R"(,"build":101,"platforms":{"linux-amd64":{"url":"u"}}})");
        // The result is dereferenced unchecked, which holds because build 101 is above 100 and the
        // linux entry has a url.
        EXPECT_EQ(resolveAppUpdate(100, m)->version, row.expected);
    }
}

// Regression: a digest that is not a text stopped the check half-way.
TEST(UpdateResolver, ADigestThatIsNotATextCountsAsNone) {
    for (const char* sha : {"1", "null", "[]", R"({"v":"x"})", "true"}) {
        SCOPED_TRACE(sha);
        // The digest is pasted in without added quotes, so "1" in the list means the number 1 and
        // "null" means a JSON null.
        Json m = Json::parse(
            std::string(R"({"build":101,"platforms":{"linux-amd64":{"url":"u","sha256":)") + sha +
            "}}}");
        auto info = resolveAppUpdate(100, m);
        ASSERT_TRUE(info);
        // A digest of the wrong type leaves the field unset but does not stop the manifest from
        // resolving.
        EXPECT_EQ(info->sha256, std::nullopt);
    }
}

TEST(UpdateResolver, TrustedSourcesAreTheBuiltInUrlAndAtMostEightValidMirrors) {
    // Only one of these five survives. The first is trimmed, the third is then its duplicate, and
    // the others fail for plain http, for not being a url, and for having no host.
    Urls mirrors = {" https://m1.example/u.json ", "http://plain.example/u.json",
                    "https://m1.example/u.json", "not a url", "https://"};
    // Adds m2 to m12, which with m1 makes twelve valid distinct mirrors, more than the limit lets
    // through.
    for (int i = 2; i <= 12; ++i) {
        mirrors.push_back("https://m" + std::to_string(i) + ".example/u.json");
    }
    Urls sources = trustedManifestSources(mirrors, kBuiltIn);
    // The limit counts the built-in address too: it comes first, followed by m1 to m8, nine
    // entries in all.
    ASSERT_EQ(sources.size(), kMaxManifestSources);
    EXPECT_EQ(sources.front(), kBuiltIn);
    EXPECT_EQ(sources[1], "https://m1.example/u.json");
    EXPECT_EQ(sources.back(), "https://m8.example/u.json") << "the ninth valid mirror is not asked";
    // A mirror equal to the built-in address is not listed twice.
    EXPECT_EQ(trustedManifestSources({kBuiltIn}, kBuiltIn), Urls{kBuiltIn});
}

TEST(UpdateResolver, TheProviderSourceMustBeHttpsAndNotTheBuiltInUrl) {
    EXPECT_EQ(providerManifestSource(" https://p.example/u.json ", kBuiltIn),
              "https://p.example/u.json");
    // The built-in address is refused as a provider source, just like plain http and a missing
    // header.
    EXPECT_EQ(providerManifestSource(kBuiltIn, kBuiltIn), std::nullopt);
    EXPECT_EQ(providerManifestSource("http://p.example/u.json", kBuiltIn), std::nullopt);
    EXPECT_EQ(providerManifestSource(std::nullopt, kBuiltIn), std::nullopt);
}

// A check against the unset built-in address told the user to check the connection.
TEST(UpdateResolver, AnUpdateSourceIsSetOnlyByAnAddressThatIsNoPlaceholder) {
    // A default-constructed value supplies the placeholder address, so the rows follow the default
    // instead of repeating it.
    const UpdateEndpoints unset;
    struct Row {
        const char* name;
        std::string builtIn;
        std::vector<std::string> mirrors;
        std::optional<std::string> provider;
        bool set;
    };
    // One real https address among the three inputs is enough. Placeholders are recognised by
    // host, including subdomains, and neither upper case nor a trailing dot hides them, as
    // EXAMPLE.org. shows. The match is on whole labels: example-updates.net merely contains the
    // word and counts as real.
    const Row rows[] = {
        {"the shipped placeholder alone", unset.manifestUrl, {}, std::nullopt, false},
        {"placeholder mirrors",
         unset.manifestUrl,
         {"https://updates.example.com/u.json", "https://a.test/u.json", "https://x.invalid/",
          "https://localhost/u.json", "https://EXAMPLE.org./u.json"},
         std::nullopt,
         false},
        {"a mirror that is no https address",
         unset.manifestUrl,
         {"http://updates.vostrel.net/"},
         std::nullopt,
         false},
        {"a placeholder provider header",
         unset.manifestUrl,
         {},
         "https://cdn.example/u.json",
         false},
        {"a real built-in address",
         "https://updates.vostrel.net/update.json",
         {},
         std::nullopt,
         true},
        {"a real mirror",
         unset.manifestUrl,
         {"https://mirror.vostrel.net/update.json"},
         std::nullopt,
         true},
        {"a real provider header", unset.manifestUrl, {}, "https://provider.net/update.json", true},
        {"a host that only contains the word",
         "https://example-updates.net/u.json",
         {},
         std::nullopt,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hasUpdateSource(row.builtIn, row.mirrors, row.provider), row.set);
    }
}

TEST(UpdateResolver, ManifestMirrorsAreAtMostEightDistinctHttpsUrls) {
    Json ten = Json::array();
    for (int i = 1; i <= 9; ++i) {
        ten.push_back("https://m" + std::to_string(i) + ".example/u.json");
    }
    // The duplicate sits at index 2, ahead of the limit. If it used up one of the eight places,
    // the list would end at m7 and not at m8.
    ten.insert(ten.begin() + 2, "https://m1.example/u.json");
    ten.push_back("http://plain.example/u.json");
    ten.push_back(7);
    auto mirrors = parseManifestMirrors(Json{{"mirrors", ten}});
    ASSERT_TRUE(mirrors);
    EXPECT_EQ(mirrors->size(), 8u);
    EXPECT_EQ(mirrors->back(), "https://m8.example/u.json");
    // A missing or wrongly typed list gives no value, while an empty list gives an empty value, so
    // a caller can tell "not stated" from "stated as none".
    EXPECT_EQ(parseManifestMirrors(Json{{"version", "1"}}), std::nullopt);
    EXPECT_EQ(parseManifestMirrors(Json{{"mirrors", "https://m.example"}}), std::nullopt);
    EXPECT_EQ(parseManifestMirrors(Json{{"mirrors", Json::array()}}), Urls{});
}

TEST(UpdateResolver, ScheduledChecksRunHourlyOrWhenForced) {
    // Times are in milliseconds. The check is due once a full hour has passed, so 3599999 ms is
    // too early and 3600000 ms is enough. Forcing skips the wait, even after 1 ms.
    const std::int64_t hour = 3600000;
    EXPECT_FALSE(shouldRunScheduledCheck(1000, false, 1000 + hour - 1));
    EXPECT_TRUE(shouldRunScheduledCheck(1000, false, 1000 + hour));
    EXPECT_TRUE(shouldRunScheduledCheck(1000, true, 1001));
}

TEST(UpdateResolver, CheckResultsAndOffers) {
    AppUpdateInfo info;
    info.version = "2.0";
    info.build = 7;
    AppUpdateInfo other = info;
    // Only the version differs and the build stays 7, so the results below show that an equal
    // build alone does not make two infos the same update.
    other.version = "2.1";
    AppUpdateState ready;
    ready.status = AppUpdateStatus::readyToInstall;
    ready.info = info;

    // A check that finds nothing clears the stored info, even when an update was ready to install.
    // Finding the same info again keeps the ready state, while a different info falls back to
    // available.
    EXPECT_EQ(applyCheckResult(ready, std::nullopt).status, AppUpdateStatus::upToDate);
    EXPECT_EQ(applyCheckResult(ready, std::nullopt).info, std::nullopt);
    EXPECT_EQ(applyCheckResult(ready, info).status, AppUpdateStatus::readyToInstall);
    EXPECT_EQ(applyCheckResult(ready, other).status, AppUpdateStatus::available);
    EXPECT_EQ(applyCheckResult(AppUpdateState{}, info).status, AppUpdateStatus::available);
    EXPECT_EQ(applyCheckResult(AppUpdateState{}, info).info, info);

    AppUpdateInfo mandatory = info;
    mandatory.mandatory = true;
    struct Row {
        const char* name;
        std::optional<AppUpdateInfo> info;
        std::int64_t now;
        std::optional<std::string> snoozed;
        AppUpdateStatus status;
        bool offered;
    };
    // The snooze ends at 1000: at 999 version 2.0 is held back, at 1000 it is offered again. A
    // snooze covers just the version it names, so 2.1 is still offered at 999, and a mandatory
    // update ignores it.
    const Row rows[] = {
        {"no info", std::nullopt, 0, std::nullopt, AppUpdateStatus::available, false},
        {"up to date", info, 0, std::nullopt, AppUpdateStatus::upToDate, false},
        {"available", info, 0, std::nullopt, AppUpdateStatus::available, true},
        {"snoozed", info, 999, "2.0", AppUpdateStatus::available, false},
        {"snooze over", info, 1000, "2.0", AppUpdateStatus::readyToInstall, true},
        {"other version snoozed", other, 999, "2.0", AppUpdateStatus::available, true},
        {"mandatory despite snooze", mandatory, 999, "2.0", AppUpdateStatus::available, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shouldAutoOfferUpdate(row.info, row.now, 1000, row.snoozed, row.status),
                  row.offered);
    }
}

TEST(UpdateResolver, BuildNumbersThatDoNotParseAreZero) {
    // Surrounding spaces are allowed, but the rest must parse as a whole. "42a" gives 0 and not
    // 42, and a number too large for the type gives 0 and not the largest value.
    EXPECT_EQ(parseBuildNumber(" 42 "), 42);
    EXPECT_EQ(parseBuildNumber("42a"), 0);
    EXPECT_EQ(parseBuildNumber(""), 0);
    EXPECT_EQ(parseBuildNumber("99999999999999999999999"), 0);
}

}  // namespace
}  // namespace vostrel
