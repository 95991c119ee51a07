// What the dashboard shows, decided without a display: the tiles and paddings, header decoding,
// the subscription card's lines and countdown, announcement spans, the service and change-server
// cards, the status cards' texts, the memory poll's generations and the glass menu's rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/widgets/sheet_geometry.h"

namespace vostrel::pages {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A fixed "now": 2026-01-10 12:00:00 UTC.
const WallTime kNow = WallTime(seconds(1'768'046'400));

// Expiry figures are whole seconds since the epoch, so an offset from kNow is turned into that
// form here. Hours and minutes convert to seconds without loss, so callers can pass hours(50) or
// -minutes(30) directly.
std::int64_t secondsFromNow(std::chrono::seconds offset) {
    return std::chrono::duration_cast<seconds>((kNow + offset).time_since_epoch()).count();
}

// The default info is an engaged SubscriptionInfo with default figures, not nullopt, so a test
// that only cares about headers still gets a visible subscription card. Pass std::nullopt to build
// a profile without usage figures.
Profile profileWith(std::vector<std::pair<std::string, std::string>> headers,
                    std::optional<SubscriptionInfo> info = SubscriptionInfo{}) {
    Profile profile;
    profile.id = "p1";
    // The blanks around the label are deliberate: tests that expect "sub.example.test" as the
    // title check by this that the label is trimmed.
    profile.label = "  sub.example.test ";
    profile.subscriptionInfo = info;
    profile.providerHeaders = Map<std::string, std::string>(std::move(headers));
    return profile;
}

// Pins the process to UTC for tests that expect calendar dates. An expiry 50 hours after kNow
// falls on 12 January at 14:00 UTC, but in a zone ten hours ahead it is already 13 January, so the
// expected text would depend on the machine.
class LocalTimeIsUtc : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once setenv changes the same variable. An unset variable is kept apart from an empty
        // one, so that each can be put back as it was.
        saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // TZ belongs to the whole process, so it has to be restored for the tests that run afterwards.
    // The closing tzset makes the C library read the restored value again; without it the UTC
    // rules could stay in force.
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Empty when TZ was not set before the test; TearDown then removes the variable instead of
    // setting it to an empty string.
    std::optional<std::string> saved_;
};

// ---- The page ----

TEST(DashboardLayoutTest, ShownTilesKeepTheListedOrderSkipWhatIsNotAllowedAndRepeats) {
    // memoryInfo is listed twice, and the rows below expect it once, at its first place. vpnButton
    // is listed too but appears in no row's result, whatever the two flags say.
    const List<DashboardWidget> listed{
        DashboardWidget::serviceInfo, DashboardWidget::memoryInfo,
        DashboardWidget::vpnButton,   DashboardWidget::changeServerButton,
        DashboardWidget::metainfo,    DashboardWidget::tunButton,
        DashboardWidget::memoryInfo,
    };
    struct Row {
        const char* name;
        bool service;
        bool server;
        std::vector<DashboardWidget> shown;
    };
    // Each flag lets in one tile: service admits serviceInfo and server admits changeServerButton.
    // The admitted tile takes its listed place and is not appended, so serviceInfo comes first and
    // changeServerButton lands between memoryInfo and metainfo.
    const Row rows[] = {
        {"no headers",
         false,
         false,
         {DashboardWidget::memoryInfo, DashboardWidget::metainfo, DashboardWidget::tunButton}},
        {"service name",
         true,
         false,
         {DashboardWidget::serviceInfo, DashboardWidget::memoryInfo, DashboardWidget::metainfo,
          DashboardWidget::tunButton}},
        {"server info",
         false,
         true,
         {DashboardWidget::memoryInfo, DashboardWidget::changeServerButton,
          DashboardWidget::metainfo, DashboardWidget::tunButton}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shownDashboardWidgets(listed, row.service, row.server), row.shown);
    }
}

// A provider's layout header listing 3,000 tiles built 3,000 cards (and fetched the same logo for
// each of them), stalling the window for seconds.
TEST(DashboardLayoutTest, AHugeLayoutShowsEachCardAtMostOnce) {
    std::vector<DashboardWidget> listed;
    for (int i = 0; i < 3000; ++i) {
        listed.push_back(i % 2 == 0 ? DashboardWidget::serviceInfo : DashboardWidget::metainfo);
    }
    // A new tile after all the repeats shows that the list is read to its end: stopping after a
    // fixed number of entries would lose networkSpeed.
    listed.push_back(DashboardWidget::networkSpeed);
    EXPECT_EQ(shownDashboardWidgets(List<DashboardWidget>(std::move(listed)), true, true),
              (std::vector<DashboardWidget>{DashboardWidget::serviceInfo, DashboardWidget::metainfo,
                                            DashboardWidget::networkSpeed}));
}

TEST(DashboardLayoutTest, AddableTilesAreTheAllowedOnesNotShownInDeclarationOrder) {
    const std::vector<DashboardWidget> shown{DashboardWidget::metainfo,
                                             DashboardWidget::networkSpeed};
    // With service off and server on, serviceInfo is left out while changeServerButton is offered.
    // The two tiles already shown are missing as well. The order is that of the enum, so moving an
    // enumerator changes this expectation.
    EXPECT_EQ(addableDashboardWidgets(shown, false, true),
              (std::vector<DashboardWidget>{
                  DashboardWidget::trafficUsage, DashboardWidget::networkDetection,
                  DashboardWidget::tunButton, DashboardWidget::systemProxyButton,
                  DashboardWidget::intranetIp, DashboardWidget::memoryInfo,
                  DashboardWidget::changeServerButton}));
}

TEST(DashboardLayoutTest, PaddingsFollowTheScreenHeight) {
    struct Row {
        double height;
        double bottom;
        double bar;
    };
    // 400: 0.42 H clamps to 200 over 188; 720: 255.2 over 302.4; 1000: 314 over 320.
    const Row rows[] = {{400, 200, 56}, {720, 302.4, 56}, {1000, 320, 60}, {3000, 734, 150}};
    // The larger of two terms wins. The first is 0.42 H held between 200 and 320; the second fits
    // 0.21 H + 104. At 3000 the first stops at 320 and the second gives 630 + 104 = 734, so very
    // tall screens keep gaining padding. The bar stays at 56 for both lower heights.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        EXPECT_DOUBLE_EQ(dashboardBottomPadding(row.height), row.bottom);
        EXPECT_DOUBLE_EQ(dashboardMenuBarHeight(row.height), row.bar);
    }
    // Spacing does not grow in proportion to the argument: 1.5 times 16 would be 24, but 20 is
    // expected.
    EXPECT_DOUBLE_EQ(dashboardSpacing(1.0), 16);
    EXPECT_DOUBLE_EQ(dashboardSpacing(1.5), 20);
}

// ---- Header values ----

TEST(DashboardHeaderTest, LooseAndStrictDecodingDifferOnThePrefixAndPadding) {
    struct Row {
        const char* name;
        std::string stored;
        std::string loose;
        std::string strict;
    };
    // The loose form strips a "base64:" prefix and accepts missing padding; the strict form
    // decodes only a bare, fully padded value. Both accept the URL-safe alphabet. Whenever
    // decoding fails, or the bytes are not valid UTF-8 as with "/w==", the stored text comes back
    // unchanged instead of an error or an empty string.
    const Row rows[] = {
        {"bare base64", "0JzQvtC5", "Мой", "Мой"},
        {"prefixed base64", "base64:0JzQvtC5", "Мой", "base64:0JzQvtC5"},
        {"missing padding", "TXk", "My", "TXk"},
        {"url-safe alphabet", "Pz8_",
         "??"
         "?",
         "??"
         "?"},
        {"not base64", "base64:@@@", "base64:@@@", "base64:@@@"},
        {"base64 of bytes that are not UTF-8", "/w==", "/w==", "/w=="},
        {"plain word", "Hello world", "Hello world", "Hello world"},
        {"empty", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeHeaderLoose(row.stored), row.loose);
        EXPECT_EQ(decodeHeaderStrict(row.stored), row.strict);
    }
}

TEST(DashboardHeaderTest, OnlyWebAndMailLinksMayBeOpenedAndOnlyWebImagesFetched) {
    struct Row {
        const char* url;
        HeaderLink link;
        bool image;
    };
    const Row rows[] = {
        {"https://pay.example.test/renew", HeaderLink::web, true},
        {"HTTP://pay.example.test", HeaderLink::web, true},
        {"http://[::1]:8080/x", HeaderLink::web, true},
        {"mailto:help@example.test", HeaderLink::mail, false},
        {"mailto:", HeaderLink::refused, false},
        {"file:///etc/passwd", HeaderLink::refused, false},
        {"javascript:alert(1)", HeaderLink::refused, false},
        {"tg://resolve?domain=x", HeaderLink::refused, false},
        {"https://", HeaderLink::refused, false},
        {"https:///path", HeaderLink::refused, false},
        {"https://a.test/x y", HeaderLink::refused, false},
        {"https://a.test/\nx", HeaderLink::refused, false},
        {"", HeaderLink::refused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(classifyHeaderLink(row.url), row.link);
        EXPECT_EQ(isFetchableImageUrl(row.url), row.image);
    }
    // The type is read from the extension of the path: case does not matter and a query after it
    // is ignored. A last segment that is just "svg", without a dot, does not count.
    EXPECT_TRUE(isSvgImageUrl("https://a.test/logo.SVG"));
    EXPECT_TRUE(isSvgImageUrl("https://a.test/logo.Svg?v=2"));
    EXPECT_FALSE(isSvgImageUrl("https://a.test/logo.png"));
    EXPECT_FALSE(isSvgImageUrl("https://a.test/svg"));
}

// A 1.3 MB PNG declaring a very tall image was decoded at its full size: 1.5 GB and a blocked
// window. The declared size decides before anything is decoded.
TEST(DashboardHeaderTest, AnImageIsDecodedAtTheSizeDrawnAndRefusedPastThePixelCap) {
    struct Row {
        const char* name;
        int width;
        int height;
        bool scalable;
        std::optional<ImageSize> decoded;
    };
    // The shorter side is scaled down to the 480 square: 2000x1000 times 0.48 gives 960x480. A
    // raster image is measured against the cap by its declared size, so 4096x4096 (16,777,216
    // pixels) passes and 4096x4097 is refused, though both would be drawn small. A vector image is
    // measured by its drawn size, so 100,000 square passes as 480x480.
    const Row rows[] = {
        {"wide photo covers the square", 2000, 1000, false, ImageSize{960, 480}},
        {"small image is not enlarged", 100, 50, false, ImageSize{100, 50}},
        {"tall image within the cap", 480, 30'000, false, ImageSize{480, 30'000}},
        {"tall image declaring 1.5 GB", 480, 800'000, false, std::nullopt},
        {"just past the cap", 4096, 4097, false, std::nullopt},
        {"at the cap, scaled down", 4096, 4096, false, ImageSize{480, 480}},
        {"huge square vector image is drawn small", 100'000, 100'000, true, ImageSize{480, 480}},
        {"vector image whose drawn size is past the cap", 100, 1'000'000, true, std::nullopt},
        {"largest declared size", 2'147'483'647, 2'147'483'647, false, std::nullopt},
        {"no pixels", 0, 100, false, std::nullopt},
        {"negative size", -5, 100, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The pixel count must be worked out in more than 32 bits: the row with 2,147,483,647 on
        // each side has a product near 4.6e18, which would wrap in an int and could slip under the
        // cap.
        EXPECT_EQ(headerImageDecodeSize(row.width, row.height, 480, row.scalable), row.decoded);
    }
}

// ---- Announcements ----

TEST(DashboardAnnounceTest, LinksSplitTheTextIntoSpans) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<AnnounceSpan> spans;
    };
    // Joined together, the spans give back the whole text, blanks included. A link ends only at a
    // blank, so the comma in "x,y" stays inside it and the tab opens the next span. Empty text
    // gives no spans at all, not one empty span.
    const Row rows[] = {
        {"two links surrounded",
         "Pay at https://a.test/p or HTTP://b.test now",
         {{"Pay at ", false},
          {"https://a.test/p", true},
          {" or ", false},
          {"HTTP://b.test", true},
          {" now", false}}},
        {"link at the end", "See https://a.test/x", {{"See ", false}, {"https://a.test/x", true}}},
        {"link runs to the next blank",
         "https://a.test/x,y\tz",
         {{"https://a.test/x,y", true}, {"\tz", false}}},
        {"no link", "Hello", {{"Hello", false}}},
        {"scheme alone is no link", "ftp://a.test", {{"ftp://a.test", false}}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(announceSpans(row.text), row.spans);
    }
}

TEST(DashboardAnnounceTest, AHostileAnnouncementIsBoundedInLinksAndLength) {
    // Ten thousand short links come to nearly 200,000 bytes, enough to test the limit on links and
    // the limit on bytes in one text.
    std::string many;
    for (int i = 0; i < 10'000; ++i) {
        many += "https://a.test/" + std::to_string(i) + " ";
    }
    const auto spans = announceSpans(many);
    std::size_t links = 0;
    std::size_t bytes = 0;
    for (const auto& span : spans) {
        links += span.isLink ? 1 : 0;
        bytes += span.text.size();
    }
    // The link count is compared for equality, so the byte limit must leave room for the full
    // number of links. The 3 extra bytes allowed in the length are the ellipsis, which takes three
    // bytes in UTF-8.
    EXPECT_EQ(links, kAnnounceMaxLinks);
    EXPECT_LE(bytes, kAnnounceMaxBytes + 3);

    // A megabyte of two-byte letters is cut on a character boundary, with an ellipsis.
    std::string huge;
    for (int i = 0; i < 500'000; ++i) {
        huge += "я";
    }
    // Without a link the text stays a single span, so the cut can be examined at its end. The
    // letter takes two bytes; a cut between them would leave half a letter before the ellipsis,
    // and the ends_with check would fail.
    const auto cut = announceSpans(huge);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].text.size(), kAnnounceMaxBytes + 3);
    EXPECT_TRUE(cut[0].text.ends_with("я…"));
}

// ---- Subscription card ----

TEST(DashboardCountdownTest, CountFormsFollowTheLastDigits) {
    struct Row {
        std::int64_t n;
        const char* days;
        const char* hours;
        const char* remaining;
    };
    // The last digit picks the form, except that 11 and 12 go with the many form: 21 reads like 1,
    // but 11 and 111 like 5. The key names do not run in parallel: for 2 to 4 the keys are
    // daysGenitive and hoursPlural, and for 5 the keys are days and hoursGenitive. Matching them
    // by name would swap the words.
    const Row rows[] = {
        {0, "days", "hoursGenitive", "remainingPlural"},
        {1, "day", "hour", "remainingSingular"},
        {2, "daysGenitive", "hoursPlural", "remainingPlural"},
        {4, "daysGenitive", "hoursPlural", "remainingPlural"},
        {5, "days", "hoursGenitive", "remainingPlural"},
        {11, "days", "hoursGenitive", "remainingPlural"},
        {12, "days", "hoursGenitive", "remainingPlural"},
        {21, "day", "hour", "remainingSingular"},
        {22, "daysGenitive", "hoursPlural", "remainingPlural"},
        {111, "days", "hoursGenitive", "remainingPlural"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(daysWordKey(row.n), row.days);
        EXPECT_EQ(hoursWordKey(row.n), row.hours);
        EXPECT_EQ(remainingWordKey(row.n), row.remaining);
    }
}

TEST(DashboardCountdownTest, TheNoticeShowsDaysThenHoursOfTheLastDay) {
    struct Row {
        const char* name;
        std::chrono::seconds offset;
        std::optional<Countdown> notice;
    };
    // Whole units are counted and the rest dropped: 80 hours is 3 days and 8 hours, so 3 is shown.
    // At exactly 24 hours the notice still speaks of a day; below that it counts hours. Half an
    // hour past expiry truncates to 0 hours and is still announced, while two hours past is not.
    const Row rows[] = {
        {"80 hours", hours(80), Countdown{3, "daysGenitive", "remainingPlural"}},
        {"50 hours", hours(50), Countdown{2, "daysGenitive", "remainingPlural"}},
        {"exactly one day", hours(24), Countdown{1, "day", "remainingSingular"}},
        {"5 hours", hours(5), Countdown{5, "hoursGenitive", "remainingPlural"}},
        {"1 hour 10 minutes", hours(1) + minutes(10), Countdown{1, "hour", "remainingSingular"}},
        {"30 minutes ago", -minutes(30), Countdown{0, "hoursGenitive", "remainingPlural"}},
        {"2 hours ago", -hours(2), std::nullopt},
        {"4 days", hours(96), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(expirationCountdown(secondsFromNow(row.offset), kNow), row.notice);
    }
    // An expiry of 0 means there is none, so it must not be read as a date in 1970. The largest
    // accepted value gives no notice either.
    EXPECT_EQ(expirationCountdown(0, kNow), std::nullopt);
    EXPECT_EQ(expirationCountdown(kMaxExpireSeconds, kNow), std::nullopt);
}

// Runs on the UTC fixture because the expected dates are calendar days. The countdown, renew link
// and top-up link are decided separately: at 80 hours the countdown shows without renew, and two
// hours after expiry renew shows without a countdown.
TEST_F(LocalTimeIsUtc, SubscriptionCardLinesFollowTheUsageFigures) {
    constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
    struct Row {
        const char* name;
        SubscriptionInfo info;
        std::optional<std::pair<std::string, std::string>> traffic;  // used, total
        std::optional<std::string> date;
        bool renew;
        bool topUp;
        std::optional<std::int64_t> countdown;
    };
    const std::int64_t in50h = secondsFromNow(hours(50));
    // The figures in braces are two used amounts, the total and the expiry. The used amounts are
    // added: half a GiB and one GiB show as 1.5 GB. A total of 0 means no quota, so no traffic
    // line. Top-up needs strictly less than 10 % left: 90 of 100 leaves exactly 10 % and gives no
    // link, 9001 of 10000 leaves 9.99 % and does.
    const Row rows[] = {
        {"used of quota, far expiry",
         {kGiB / 2, kGiB, 100 * kGiB, secondsFromNow(hours(24 * 40))},
         std::pair{"1.5 GB", "100 GB"},
         "19.02.2026",
         false,
         false,
         std::nullopt},
        {"unlimited and eternal",
         {5, 5, 0, 0},
         std::nullopt,
         std::nullopt,
         false,
         false,
         std::nullopt},
        {"expiry in 50 hours", {0, 0, 0, in50h}, std::nullopt, "12.01.2026", true, false, 2},
        {"80 hours: countdown, no renew",
         {0, 0, 0, secondsFromNow(hours(80))},
         std::nullopt,
         "13.01.2026",
         false,
         false,
         3},
        {"two hours past: renew, no countdown",
         {0, 0, 0, secondsFromNow(-hours(2))},
         std::nullopt,
         "10.01.2026",
         true,
         false,
         std::nullopt},
        {"exactly 10 % left",
         {0, 90, 100, 0},
         std::pair{"90 B", "100 B"},
         std::nullopt,
         false,
         false,
         std::nullopt},
        {"9.99 % left",
         {0, 9001, 10000, 0},
         std::pair{"8.79 KB", "9.77 KB"},
         std::nullopt,
         false,
         true,
         std::nullopt},
        {"used above the total",
         {100, 100, 150, 0},
         std::pair{"200 B", "150 B"},
         std::nullopt,
         false,
         true,
         std::nullopt},
        {"expiry beyond any date",
         {0, 0, 0, kMaxExpireSeconds},
         std::nullopt,
         std::nullopt,
         false,
         false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both links are in the headers for every row, so when renewUrl or topUpUrl is missing the
        // usage figures decided it, not an absent header.
        const auto model = metainfoModel(profileWith({{"pumvale-renew-url", "https://r.test"},
                                                      {"pumvale-topup-url", "https://t.test"}},
                                                     row.info),
                                         kNow);
        ASSERT_TRUE(model.visible);
        if (row.traffic) {
            ASSERT_TRUE(model.traffic.has_value());
            EXPECT_EQ(model.traffic->first.show(), row.traffic->first);
            EXPECT_EQ(model.traffic->second.show(), row.traffic->second);
        } else {
            EXPECT_FALSE(model.traffic.has_value());
        }
        EXPECT_EQ(model.expiryDate, row.date);
        EXPECT_EQ(model.renewUrl.has_value(), row.renew);
        EXPECT_EQ(model.topUpUrl.has_value(), row.topUp);
        // Only the number is compared here; the word keys that go with it are checked in the
        // countdown tests above.
        EXPECT_EQ(model.countdown ? std::optional(model.countdown->number) : std::nullopt,
                  row.countdown);
    }
}

TEST(DashboardMetainfoTest, TheCardIsHiddenWithoutAProfileOrUsageFigures) {
    // Two separate reasons to hide the card: there is no profile, or there is a profile whose
    // subscriptionInfo is empty. Figures that are all zero still show it, as the rows above do.
    EXPECT_FALSE(metainfoModel(std::nullopt, kNow).visible);
    EXPECT_FALSE(metainfoModel(profileWith({}, std::nullopt), kNow).visible);
}

TEST(DashboardMetainfoTest, TitleAndLogoChoices) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string title;
        std::optional<std::string> logo;
        bool svg;
    };
    // The title is the first non-blank of title header, service name and label, trimmed. Its
    // decoding is the loose one, so a prefixed service name reads "Beta". An empty logo header
    // gives way to the second one, and a logo address that is not a web link leaves the logo empty
    // without touching the title.
    const Row rows[] = {
        {"title header wins",
         {{"profile-title", " Alpha "}, {"pumvale-servicename", "Beta"}},
         "Alpha",
         std::nullopt,
         false},
        {"blank title falls to the service name",
         {{"profile-title", "  "}, {"pumvale-servicename", "base64:QmV0YQ=="}},
         "Beta",
         std::nullopt,
         false},
        {"no headers: the label trimmed", {}, "sub.example.test", std::nullopt, false},
        {"invalid base64 shown as stored",
         {{"profile-title", "base64:@@"}},
         "base64:@@",
         std::nullopt,
         false},
        {"raster logo",
         {{"pumvale-servicelogo", "https://l.test/a.png"}},
         "sub.example.test",
         "https://l.test/a.png",
         false},
        {"fallback logo header, svg",
         {{"pumvale-servicelogo", ""}, {"quorbine-servicelogo", "https://l.test/A.SVG"}},
         "sub.example.test",
         "https://l.test/A.SVG",
         true},
        {"a logo outside http and https is never fetched",
         {{"pumvale-servicelogo", "file:///etc/hosts"}},
         "sub.example.test",
         std::nullopt,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto model = metainfoModel(profileWith(row.headers), kNow);
        EXPECT_EQ(model.title, row.title);
        EXPECT_EQ(model.logoUrl, row.logo);
        EXPECT_EQ(model.logoIsSvg, row.svg);
    }
}

// ---- Service card, change-server card ----

TEST(DashboardServiceInfoTest, TheNameIsDecodedStrictlyAndSupportGivesTheTap) {
    EXPECT_FALSE(serviceInfoModel(std::nullopt).visible);
    EXPECT_FALSE(serviceInfoModel(profileWith({})).visible);

    // The same stored value gives the title "Beta" on the subscription card, whose decoding
    // accepts the prefix. Here the strict form shows it as stored, so the two cards must not share
    // one decoder.
    const auto prefixed =
        serviceInfoModel(profileWith({{"pumvale-servicename", "base64:QmV0YQ=="}}));
    EXPECT_TRUE(prefixed.visible);
    EXPECT_EQ(prefixed.name, "base64:QmV0YQ==");
    EXPECT_FALSE(prefixed.supportUrl.has_value());

    const auto bare = serviceInfoModel(profileWith({{"pumvale-servicename", "QmV0YQ=="},
                                                    {"support-url", "https://s.test"},
                                                    {"announce", "Hi https://a.test"}}));
    EXPECT_EQ(bare.name, "Beta");
    EXPECT_EQ(bare.supportUrl, "https://s.test");
    // The announcement arrives already split: "Hi " as plain text and the address as a link.
    EXPECT_EQ(bare.announce.size(), 2u);
}

TEST(DashboardChangeServerTest, TheNamedGroupGivesTheNodeItsFlagAndName) {
    Group group;
    group.name = "Proxy";
    group.type = GroupType::Selector;
    group.testUrl = "https://probe.test";
    // The three nodes cover the places a flag can come from: in front of the name, only in the
    // description, and as the entire name.
    group.all = List<Proxy>{
        Proxy{.name = "🇩🇪 Frankfurt", .type = "ss"},
        Proxy{.name = "Plain", .type = "ss", .serverDescription = "🇫🇷 Paris"},
        Proxy{.name = "🇯🇵", .type = "ss"},
    };
    struct Row {
        const char* name;
        std::string header;
        std::optional<std::string> now;
        bool hasNode;
        std::string shown;
        std::optional<std::string> flag;
    };
    // The header value is decoded strictly and then names the group. A flag is taken out of the
    // shown name, which leaves nothing of a name that is only a flag, but a flag found in the
    // description leaves the name whole. With no selection "-" is shown; a selection the group
    // does not list keeps its name without a flag.
    const Row rows[] = {
        {"flag in the name", "UHJveHk=", "🇩🇪 Frankfurt", true, "Frankfurt", "🇩🇪"},
        {"flag in the description", "Proxy", "Plain", true, "Plain", "🇫🇷"},
        {"only a flag", "Proxy", "🇯🇵", true, "", "🇯🇵"},
        {"no selection", "Proxy", std::nullopt, true, "-", std::nullopt},
        {"unknown selection", "Proxy", "Gone", true, "Gone", std::nullopt},
        {"group that does not exist", "Nowhere", "Plain", false, "", std::nullopt},
        {"prefixed value is not decoded", "base64:UHJveHk=", "Plain", false, "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Group current = group;
        current.now = row.now;
        const auto model = changeServerModel(profileWith({{"pumvale-serverinfo", row.header}}),
                                             List<Group>{current});
        // The card stays visible even if the group is not found: the header alone shows it, and
        // hasNode tells whether there is a node to display.
        EXPECT_TRUE(model.visible);
        EXPECT_EQ(model.hasNode, row.hasNode);
        EXPECT_EQ(model.shownName, row.shown);
        EXPECT_EQ(model.flag, row.flag);
        if (row.hasNode) {
            EXPECT_EQ(model.testUrl, "https://probe.test");
        }
    }
    // Without a profile there is no header to name a group, so the card is hidden altogether.
    EXPECT_FALSE(changeServerModel(std::nullopt, {}).visible);
}

// ---- Subscription logo ----

TEST(SubscriptionLogoTest, TheLogoAddressNeedsTheSettingAndADecodedNonEmptyHeader) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool setting;
        std::optional<std::string> url;
        bool svg;
    };
    // The header is decoded loosely, so a prefix and missing padding are both accepted. The svg
    // column is compared only when an address comes back; in the rows without one it has no
    // effect.
    const Row rows[] = {
        {"plain address",
         {{"pumvale-logo", "https://cdn.example/logo.png"}},
         true,
         "https://cdn.example/logo.png",
         false},
        {"prefixed Base64",
         {{"pumvale-logo", "base64:aHR0cHM6Ly9jZG4uZXhhbXBsZS9MT0dPLlNWRw=="}},
         true,
         "https://cdn.example/LOGO.SVG",
         true},
        {"bare Base64 without padding",
         {{"pumvale-logo", "aHR0cHM6Ly9jZG4uZXhhbXBsZS9hLlN2Zw"}},
         true,
         "https://cdn.example/a.Svg",
         true},
        {"setting off",
         {{"pumvale-logo", "https://cdn.example/logo.png"}},
         false,
         std::nullopt,
         false},
        {"no header", {{"pumvale-servicename", "x"}}, true, std::nullopt, false},
        {"empty header", {{"pumvale-logo", ""}}, true, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Map<std::string, std::string> headers(row.headers);
        const std::optional<std::string> url = subscriptionLogoUrl(headers, row.setting);
        EXPECT_EQ(url, row.url);
        if (url) {
            EXPECT_EQ(isSvgLogoUrl(*url), row.svg);
        }
    }
    // The check needs a dot before "svg" and looks at the very end, so a bare "svg" and a name
    // ending in ".svg.png" both fail.
    EXPECT_FALSE(isSvgLogoUrl("svg"));
    EXPECT_FALSE(isSvgLogoUrl("https://cdn.example/logo.svg.png"));
}

// For a width of 400 the side is 0.6 x 400 = 240, the left edge 320 - 120 = 200 and the top (200 -
// 240) / 2 = -20. The negative top is intended: on a low card the square reaches past the upper
// and lower edges.
TEST(SubscriptionLogoTest, PlacementFeatherKeyingAndFade) {
    // Centred at 80 % of the width, 0.6 of it wide, centred vertically.
    EXPECT_EQ(subscriptionLogoPlacement(400, 200), (LogoPlacement{200, -20, 240}));
    // With no width the side is 0 and the top is simply half the height, so a card that has not
    // been given a size yields an empty square and not an invalid one.
    EXPECT_EQ(subscriptionLogoPlacement(0, 100), (LogoPlacement{0, 50, 0}));

    // The feather: transparent at the edges, opaque between 0.44 and 0.56, linear between.
    EXPECT_DOUBLE_EQ(logoFeather(0), 0);
    // Halfway up the ramp: 0.22 / 0.44 = 0.5. The falling side mirrors it, (1 - 0.78) / 0.44, and
    // is compared with a tolerance because that subtraction is not exact in binary.
    EXPECT_DOUBLE_EQ(logoFeather(0.22), 0.5);
    EXPECT_DOUBLE_EQ(logoFeather(0.44), 1);
    EXPECT_DOUBLE_EQ(logoFeather(0.5), 1);
    EXPECT_DOUBLE_EQ(logoFeather(0.56), 1);
    EXPECT_NEAR(logoFeather(0.78), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(logoFeather(1), 0);
    EXPECT_DOUBLE_EQ(logoFeather(-3), 0);
    // NaN fails every ordered comparison, so rewriting the range checks can easily let it through;
    // it has to come out as fully transparent, like positions outside 0 to 1.
    EXPECT_DOUBLE_EQ(logoFeather(std::nan("")), 0);

    const drawing::Argb primary = 0xFF3366CC;
    struct Row {
        const char* name;
        drawing::Argb source;
        bool svg;
        drawing::Argb keyed;
    };
    // The colour bits come from primary in every row; only the alpha depends on the source. Grey
    // 0x40 is 64, times 1.5 is 96, or 0x60. Pure red has a luma of about 0.2126 x 255 = 54.2,
    // which gives 81, or 0x51. White would reach 382 and is held at 255.
    const Row rows[] = {
        // Raster: 1.5 x luma as alpha, the source alpha ignored, clamped at 255.
        {"white raster", 0x00FFFFFF, false, 0xFF3366CC},
        {"black raster", 0xFF000000, false, 0x003366CC},
        {"mid grey raster", 0xFF404040, false, 0x603366CC},
        {"pure red raster", 0xFFFF0000, false, 0x513366CC},
        // SVG: source-in, the source's own alpha.
        {"opaque svg pixel", 0xFF000000, true, 0xFF3366CC},
        {"half svg pixel", 0x80FFFFFF, true, 0x803366CC},
        {"clear svg pixel", 0x00FFFFFF, true, 0x003366CC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(accentKeyedPixel(row.source, primary, row.svg), row.keyed);
    }

    using std::chrono::milliseconds;
    EXPECT_DOUBLE_EQ(logoFadeOpacity(milliseconds(0)), 0);
    // Half of the 550 ms gives 1 - 0.5^3 = 0.875, an ease-out cubic. Times before the start and
    // after the end stay at 0 and 1, so a late frame cannot overshoot.
    EXPECT_NEAR(logoFadeOpacity(milliseconds(275)), 0.875, 1e-9);
    EXPECT_DOUBLE_EQ(logoFadeOpacity(milliseconds(550)), 1);
    EXPECT_DOUBLE_EQ(logoFadeOpacity(milliseconds(10'000)), 1);
    EXPECT_DOUBLE_EQ(logoFadeOpacity(milliseconds(-5)), 0);
}

// ---- Status cards ----

TEST(DashboardStatusTest, CountryCodesBecomeFlagsOnlyWhenTheyAreTwoLetters) {
    EXPECT_EQ(countryCodeToEmoji("us"), "🇺🇸");
    EXPECT_EQ(countryCodeToEmoji("DE"), "🇩🇪");
    // Anything but two letters comes back as text in upper case, with no flag made from part of
    // it. "1A" has the right length but a digit, so it stays text too.
    EXPECT_EQ(countryCodeToEmoji("usa"), "USA");
    EXPECT_EQ(countryCodeToEmoji(""), "");
    EXPECT_EQ(countryCodeToEmoji("1A"), "1A");
}

TEST(DashboardStatusTest, SpeedPointsStartWithTwoZerosAndTheTextShowsTheNewestSample) {
    EXPECT_EQ(speedChartPoints({}), (std::vector<ChartPoint>{{0, 0}, {1, 0}}));
    const AppLocalizations english =
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    EXPECT_EQ(speedText(english, {}), "-↑   -↓");

    std::vector<Traffic> samples;
    for (int i = 0; i < 30; ++i) {
        // Each sample carries i * 10 one way and 1 the other, and the chart plots their sum:
        // sample 0 gives 1 and sample 1 gives 11. They land at x = 2 and 3, behind the two leading
        // zeros.
        samples.push_back(Traffic::withId(i, i * 10, 1));
    }
    // One byte above 12 KB and above 3.5 MB: the extra byte must vanish in rounding, and no
    // trailing zeros may appear. Being the last sample, it is the one the text shows.
    samples.back() = Traffic::withId(99, 12 * 1024 + 1, 3584 * 1024 + 1);
    const auto points = speedChartPoints(samples);
    ASSERT_EQ(points.size(), 32u);
    EXPECT_EQ(points[2], (ChartPoint{2, 1}));
    EXPECT_EQ(points[3], (ChartPoint{3, 11}));
    EXPECT_EQ(points.back().x, 31);
    EXPECT_EQ(speedText(english, samples), "12KB↑   3.5MB↓");
    // The units follow the language; the figures keep their one form.
    const AppLocalizations russian =
        AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    EXPECT_EQ(speedText(russian, samples), "12КБ↑   3.5МБ↓");
    // The result is dropped, so this call matters only for what loading leaves behind: English is
    // again the last language loaded for the tests that follow.
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}

TEST(DashboardStatusTest, MemoryPollStartsAndStopsWithNewGenerations) {
    // The poll runs only while both flags are true. sync reports a change only when that state
    // flips, so calling it again with the same flags cannot start a second chain of readings.
    MemoryPoll poll;
    EXPECT_EQ(poll.sync(true, false), MemoryPoll::Change::none);
    EXPECT_EQ(poll.sync(true, true), MemoryPoll::Change::start);
    const auto first = poll.generation();
    EXPECT_TRUE(poll.accepts(first));
    EXPECT_EQ(poll.sync(true, true), MemoryPoll::Change::none);

    // Another page: stops; the reading in flight is dropped.
    EXPECT_EQ(poll.sync(false, true), MemoryPoll::Change::stop);
    EXPECT_FALSE(poll.accepts(first));
    // Back: a new chain whose generation differs from the old one.
    EXPECT_EQ(poll.sync(true, true), MemoryPoll::Change::start);
    // The first chain's number must stay dead after the restart. If it were valid again, a reading
    // still in flight from before the stop would be taken as part of the new chain.
    EXPECT_FALSE(poll.accepts(first));
    EXPECT_TRUE(poll.accepts(poll.generation()));

    poll.dispose();
    // After dispose even the current generation is refused, and sync no longer starts anything, so
    // a late callback cannot revive the poll.
    EXPECT_FALSE(poll.accepts(poll.generation()));
    EXPECT_EQ(poll.sync(true, true), MemoryPoll::Change::none);
}

TEST(DashboardStatusTest, ResidentMemoryReadsTheSecondStatmField) {
    // The field counts pages, so 250 pages of 4096 bytes are 1,024,000 bytes. Missing or
    // unreadable text and a page size of 0 all give 0, not an error.
    EXPECT_EQ(residentBytesFromStatm("1000 250 30 1 0 400 0\n", 4096), 250 * 4096);
    EXPECT_EQ(residentBytesFromStatm("", 4096), 0);
    EXPECT_EQ(residentBytesFromStatm("1000 x", 4096), 0);
    EXPECT_EQ(residentBytesFromStatm("1000 250", 0), 0);
}

// ---- Glass menu ----

TEST(DashboardMenuTest, RowsFollowTheProfileAndItsHeaders) {
    // Reduces the rows to their kinds so that order and presence can be compared in one step;
    // icons and the enabled and spinning flags are checked on single rows below.
    auto entries = [](const std::vector<MenuRow>& rows) {
        std::vector<MenuEntry> out;
        for (const auto& row : rows) {
            out.push_back(row.entry);
        }
        return out;
    };
    EXPECT_EQ(entries(dashboardMenuRows(std::nullopt)), std::vector{MenuEntry::tools});

    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<MenuEntry> entries;
    };
    // Optional rows slot in between subscription and updateSubscription, the cabinet before
    // support. The cabinet address is trimmed; plain http is accepted for the loopback host and
    // not for a public one. Blank values count as absent.
    const Row rows[] = {
        {"no headers",
         {},
         {MenuEntry::subscription, MenuEntry::updateSubscription, MenuEntry::tools}},
        {"https cabinet and support",
         {{"pumvale-cabinet", "  https://lk.test/ "}, {"support-url", "https://t.me/help"}},
         {MenuEntry::subscription, MenuEntry::personalCabinet, MenuEntry::support,
          MenuEntry::updateSubscription, MenuEntry::tools}},
        {"http cabinet on a public host",
         {{"pumvale-cabinet", "http://lk.test"}},
         {MenuEntry::subscription, MenuEntry::updateSubscription, MenuEntry::tools}},
        {"http cabinet on the loopback",
         {{"pumvale-cabinet", "http://127.0.0.1:9/"}},
         {MenuEntry::subscription, MenuEntry::personalCabinet, MenuEntry::updateSubscription,
          MenuEntry::tools}},
        {"blank cabinet and support",
         {{"pumvale-cabinet", "  "}, {"support-url", ""}},
         {MenuEntry::subscription, MenuEntry::updateSubscription, MenuEntry::tools}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entries(dashboardMenuRows(profileWith(row.headers))), row.entries);
    }

    const auto support = dashboardMenuRows(profileWith({{"support-url", "https://T.ME/help"}}));
    // With no cabinet header, support is the second row. The host is compared without regard to
    // case, so T.ME gets the "send" icon and another host the "headset".
    EXPECT_EQ(support[1].icon, "send");
    EXPECT_EQ(dashboardMenuRows(profileWith({{"support-url", "https://help.test"}}))[1].icon,
              "headset");

    Profile updating = profileWith({});
    updating.isUpdating = true;
    const auto busy = dashboardMenuRows(updating);
    // With neither optional header, the second row is updateSubscription. While an update runs it
    // stays in the list but is disabled, so the rows below it do not move and a second update
    // cannot be started from it.
    EXPECT_FALSE(busy[1].enabled);
    EXPECT_TRUE(busy[1].spinning);
}

TEST(DashboardMenuTest, OnlyAFastUpwardFlingOpensTheMenu) {
    EXPECT_TRUE(opensMenuOnDragEnd(-251));
    // Upward is negative, and the limit itself does not count: the velocity must be below -250.
    EXPECT_FALSE(opensMenuOnDragEnd(-250));
    EXPECT_FALSE(opensMenuOnDragEnd(-100));
    EXPECT_FALSE(opensMenuOnDragEnd(900));
}

// The menu once opened on any slow upward drag: the drag's whole offset times 60 stood in for its
// velocity, so 8 px over a second counted as -480 px/s. The drag's own velocity, as the menu
// measures it (its samples, the release last), decides instead.
TEST(DashboardMenuTest, TheDragsOwnVelocityDecidesAgainstTheThreshold) {
    struct Row {
        const char* name;
        int steps;
        int msPerStep;
        double pxPerStep;
        // How long the pointer rests where the last step left it before the release.
        int heldMs;
        double velocity;
        bool opens;
    };
    // The velocity is the distance over the time between the oldest sample in the window and the
    // release. Held for 68 ms, the release comes at 164 ms and the window reaches back to the
    // sample at 64 ms, which still counts: 20 px in 100 ms is -200. Held for 150 ms, only the
    // release itself is left, giving 0.
    const Row rows[] = {
        {"slow upward drag, 8 px in 800 ms", 8, 100, -1, 0, -10, false},
        {"slow long upward drag, 120 px in 2.4 s", 24, 100, -5, 0, -50, false},
        {"fast upward fling, 60 px in 96 ms", 6, 16, -10, 0, -625, true},
        {"fast downward fling", 6, 16, 10, 0, 625, false},
        // Only the last 100 ms before the release count.
        {"fast upward, held 150 ms before the release", 6, 16, -10, 150, 0, false},
        {"fast upward, held 68 ms before the release", 6, 16, -10, 68, -200, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        widgets::DragVelocity tracker;
        std::uint32_t time = 5000;
        double y = 300;
        tracker.add(time, y);
        for (int i = 0; i < row.steps; ++i) {
            time += static_cast<std::uint32_t>(row.msPerStep);
            y += row.pxPerStep;
            tracker.add(time, y);
        }
        // The release, where the last step left the pointer.
        time += static_cast<std::uint32_t>(row.heldMs);
        // When heldMs is 0 this repeats the last sample with the same time and place. The tracker
        // has to take such a pair without dividing by a zero interval or changing the result.
        tracker.add(time, y);
        EXPECT_NEAR(tracker.velocity(), row.velocity, 1e-9);
        // Passes on the measured velocity, not the table's figure, so the tracker and the
        // threshold are tested together as one decision.
        EXPECT_EQ(opensMenuOnDragEnd(tracker.velocity()), row.opens);
    }
}

}  // namespace
}  // namespace vostrel::pages
