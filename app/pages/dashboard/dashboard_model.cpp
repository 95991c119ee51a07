/*
 * Works out what the dashboard shows as plain values, without touching a widget: the cards and
 * their sizes, the card models, the menu rows, the logo's geometry and pixels, and the status
 * texts. The card models share one path: a provider header is looked up, decoded loosely or
 * strictly, and checked before it reaches a field, and a value that fails leaves its field unset.
 * Times are compared in microseconds against the moment the caller passes in. The functions keep
 * nothing between calls; only MemoryPoll has state, which sync and dispose move along.
 */
#include "app/pages/dashboard/dashboard_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "app/common/country.h"
#include "app/common/string_ext.h"
#include "app/l10n/figure_texts.h"
#include "app/providers/state.h"

namespace vostrel::pages {

namespace {

// Shared by the shown and the addable list, so a widget refused here appears in neither.
bool isAllowed(DashboardWidget widget, bool hasServiceInfo, bool hasServerInfo) {
    if (!dashboardWidgetOnLinux(widget)) {
        return false;
    }
    if (widget == DashboardWidget::serviceInfo) {
        return hasServiceInfo;
    }
    if (widget == DashboardWidget::changeServerButton) {
        return hasServerInfo;
    }
    return true;
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters: tolower is undefined for a negative char, which bytes above 0x7F can
        // be.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A fixed ASCII set that does not depend on the locale. Bytes of a multi-byte UTF-8 character are
// 0x80 or above, so such a character is never cut.
bool isBlankByte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Text of blanks alone moves begin up to end and gives an empty string.
    while (begin < end && isBlankByte(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isBlankByte(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// The header's value when it is present and not empty.
std::optional<std::string> nonEmptyHeader(const Profile& profile, std::string_view name) {
    auto value = providerHeader(profile, name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::vector<AnnounceSpan> decodedAnnounce(const Profile& profile) {
    auto raw = nonEmptyHeader(profile, "announce");
    if (!raw) {
        return {};
    }
    // Decoding comes before splitting, so links inside an encoded announcement are found too.
    return announceSpans(decodeHeaderLoose(*raw));
}

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
// Three days, 3 x 86'400'000'000.
constexpr std::int64_t kRenewWindowMicros = 259'200'000'000;

// Negative once the expiry has passed. The callers test isDatedExpiry first, which bounds the
// seconds before they are multiplied here.
std::int64_t microsUntil(std::int64_t expireSeconds, WallTime now) {
    const std::int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    return expireSeconds * 1'000'000 - nowMicros;
}

// An expiry that is a date: set and within the range of dates.
bool isDatedExpiry(std::int64_t expireSeconds) {
    // Zero stands for no expiry, and both limits are themselves excluded.
    return expireSeconds != 0 && expireSeconds < kMaxExpireSeconds &&
           expireSeconds > -kMaxExpireSeconds;
}

}  // namespace

// ---- The page ----

std::vector<DashboardWidget> shownDashboardWidgets(const List<DashboardWidget>& listed,
                                                   bool hasServiceInfo, bool hasServerInfo) {
    // Keeps the listed order and the first of any duplicates: A, B, A gives A, B.
    std::vector<DashboardWidget> shown;
    for (DashboardWidget widget : listed) {
        if (isAllowed(widget, hasServiceInfo, hasServerInfo) &&
            std::find(shown.begin(), shown.end(), widget) == shown.end()) {
            shown.push_back(widget);
        }
    }
    return shown;
}

std::vector<DashboardWidget> addableDashboardWidgets(const std::vector<DashboardWidget>& shown,
                                                     bool hasServiceInfo, bool hasServerInfo) {
    std::vector<DashboardWidget> addable;
    // Walks the enum's own table, so the offered widgets come in that order, whatever order the
    // user gave the shown ones.
    for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
        if (std::find(shown.begin(), shown.end(), entry.value) == shown.end() &&
            isAllowed(entry.value, hasServiceInfo, hasServerInfo)) {
            addable.push_back(entry.value);
        }
    }
    return addable;
}

double dashboardSpacing(double textScale) {
    // Spacing grows half as fast as the text: 16 at scale 1, 20 at 1.5 and 24 at 2.
    return 16 * ((textScale - 1) * 0.5 + 1);
}

double dashboardBottomPadding(double screenHeight) {
    // The larger of a line and a clamped share. At height 800 they are 272 and 320, so 320; at
    // 1200 they are 356 and 320, so 356.
    return std::max(0.21 * screenHeight + 104, std::clamp(0.42 * screenHeight, 200.0, 320.0));
}

double dashboardMenuBarHeight(double screenHeight) {
    // A height of 1000 gives 60, while 800 would give 48 and is raised to 56.
    return std::clamp(0.06 * screenHeight, 56.0, 150.0);
}

// ---- Header values ----

std::optional<std::string> providerHeader(const Profile& profile, std::string_view name) {
    // A header that is present but empty comes back as an empty string and a missing one as
    // nullopt; nonEmptyHeader treats the two alike.
    const std::string* value = profile.providerHeaders.find(std::string(name));
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

std::string decodeHeaderLoose(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    return decodeMaybeBase64(value);
}

std::string decodeHeaderStrict(std::string_view value) {
    // Padded base64 comes in groups of four characters, so another length is taken as plain text.
    if (value.empty() || value.size() % 4 != 0) {
        return std::string(value);
    }
    auto decoded = decodeBase64(value);
    // Plain text can look like base64. "Test" decodes to the bytes 4D EB 2D, which are not valid
    // UTF-8, so it is returned as it stands, while "TmV0" becomes "Net".
    if (!decoded || !isValidUtf8(*decoded)) {
        return std::string(value);
    }
    return *decoded;
}

HeaderLink classifyHeaderLink(std::string_view url) {
    // Refuses blanks and control characters for every scheme before looking at it; the mail branch
    // has no other check of its content.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F) {
            return HeaderLink::refused;
        }
    }
    if (startsWithNoCase(url, "mailto:")) {
        // 7 is the length of "mailto:", so a link without an address is refused.
        return url.size() > 7 ? HeaderLink::mail : HeaderLink::refused;
    }
    return isFetchableImageUrl(url) ? HeaderLink::web : HeaderLink::refused;
}

bool isFetchableImageUrl(std::string_view url) {
    std::string_view rest;
    if (startsWithNoCase(url, "https://")) {
        // 8 and, below, 7 are the lengths of the two prefixes; rest then starts at the authority.
        rest = url.substr(8);
    } else if (startsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    // Repeated here because the logo code calls this function directly, without
    // classifyHeaderLink.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F) {
            return false;
        }
    }
    // When none of these is found the position is npos, and substr takes all of rest.
    const std::size_t hostEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, hostEnd);
    // Drops user information. The last @ counts, so "a@b@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // A bracketed IPv6 address contains colons, so it has to be handled before the port is cut at
    // the first colon. "[::1]:80" passes, a bare "[]" does not.
    if (!authority.empty() && authority.front() == '[') {
        return authority.find(']') != std::string_view::npos && authority.size() > 2;
    }
    const std::string_view host = authority.substr(0, authority.find(':'));
    return !host.empty();
}

bool isSvgImageUrl(std::string_view url) {
    // The query and fragment are cut first, so "/logo.SVG?v=2" counts as SVG.
    const std::string_view path = url.substr(0, url.find_first_of("?#"));
    return path.size() >= 4 && asciiLower(path.substr(path.size() - 4)) == ".svg";
}

std::optional<ImageSize> headerImageDecodeSize(int width, int height, int side, bool scalable) {
    if (width <= 0 || height <= 0 || side <= 0) {
        return std::nullopt;
    }
    // Widened to 64 bits because the product of two ints, such as 100000 x 100000, does not fit in
    // 32.
    std::int64_t w = width;
    std::int64_t h = height;
    // A raster picture has to meet the limit at its own size as well; a scalable one is judged
    // only at the size it will be drawn.
    if (!scalable && w * h > kMaxImagePixels) {
        return std::nullopt;
    }
    // Only shrinks. With side 100, 400 x 200 becomes 200 x 100, and a picture whose shorter side
    // is already 100 or less keeps its size.
    if (std::min(w, h) > side) {
        // The shorter side becomes `side`; the longer keeps the proportion (rounded down).
        if (w <= h) {
            h = std::max<std::int64_t>(1, h * side / w);
            w = side;
        } else {
            w = std::max<std::int64_t>(1, w * side / h);
            h = side;
        }
    }
    // Bounding the shorter side does not bound the longer one, so a very elongated picture can
    // still be too large here.
    if (w * h > kMaxImagePixels) {
        return std::nullopt;
    }
    return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

// ---- Announcements ----

std::vector<AnnounceSpan> announceSpans(std::string_view text) {
    // Positions below are offsets into this bounded copy, not into the caller's text.
    const std::string kept = boundedAnnounceText(text);
    std::vector<AnnounceSpan> spans;
    std::size_t links = 0;
    std::size_t plainFrom = 0;
    std::size_t at = 0;
    // Adds the text from plainFrom up to end. Nothing is added when a link starts right there, so
    // no empty span appears.
    auto addPlain = [&](std::size_t end) {
        if (end > plainFrom) {
            if (!spans.empty() && !spans.back().isLink) {
                spans.back().text += kept.substr(plainFrom, end - plainFrom);
            } else {
                spans.push_back({kept.substr(plainFrom, end - plainFrom), false});
            }
        }
    };
    while (at < kept.size() && links < kAnnounceMaxLinks) {
        const std::size_t found = [&] {
            for (std::size_t i = at; i < kept.size(); ++i) {
                // Testing one letter first avoids two prefix comparisons at most positions.
                if ((kept[i] == 'h' || kept[i] == 'H') &&
                    (startsWithNoCase(std::string_view(kept).substr(i), "http://") ||
                     startsWithNoCase(std::string_view(kept).substr(i), "https://"))) {
                    return i;
                }
            }
            return std::string::npos;
        }();
        if (found == std::string::npos) {
            break;
        }
        std::size_t end = found;
        // A link runs to the next blank, so punctuation directly after an address becomes part of
        // it. At least the scheme is consumed, so the outer loop always moves forward.
        while (end < kept.size() && !isBlankByte(static_cast<unsigned char>(kept[end]))) {
            ++end;
        }
        addPlain(found);
        spans.push_back({kept.substr(found, end - found), true});
        ++links;
        plainFrom = end;
        at = end;
    }
    // Adds what follows the last link, or the whole text when there was none.
    addPlain(kept.size());
    return spans;
}

// ---- Subscription card ----

std::string daysWordKey(std::int64_t n) {
    const std::int64_t lastTwo = std::abs(n) % 100;
    const std::int64_t last = std::abs(n) % 10;
    // Tested before the last digit, or 11 would give "day" and 12 "daysGenitive". Thus 21 gives
    // "day", 22 "daysGenitive" and both 5 and 11 "days".
    if (lastTwo >= 11 && lastTwo <= 19) {
        return "days";
    }
    if (last == 1) {
        return "day";
    }
    if (last >= 2 && last <= 4) {
        return "daysGenitive";
    }
    return "days";
}

std::string hoursWordKey(std::int64_t n) {
    // The same number groups as daysWordKey, but the suffixes do not line up: 2 to 4 take
    // "hoursPlural" here and "daysGenitive" there.
    const std::int64_t lastTwo = std::abs(n) % 100;
    const std::int64_t last = std::abs(n) % 10;
    if (lastTwo >= 11 && lastTwo <= 19) {
        return "hoursGenitive";
    }
    if (last == 1) {
        return "hour";
    }
    if (last >= 2 && last <= 4) {
        return "hoursPlural";
    }
    return "hoursGenitive";
}

std::string remainingWordKey(std::int64_t n) {
    const std::int64_t lastTwo = std::abs(n) % 100;
    const std::int64_t last = std::abs(n) % 10;
    // Only 1 is singular, so 11 is the one exception needed: 21 is singular, while 11 and 111 are
    // plural.
    if (lastTwo == 11) {
        return "remainingPlural";
    }
    return last == 1 ? "remainingSingular" : "remainingPlural";
}

std::optional<Countdown> expirationCountdown(std::int64_t expireSeconds, WallTime now) {
    if (!isDatedExpiry(expireSeconds)) {
        return std::nullopt;
    }
    const std::int64_t left = microsUntil(expireSeconds, now);
    // Division drops the remainder: 3 days 23 hours is 3 and still counts, 4 days is too far off.
    // Less than a day on either side of the expiry gives 0 and is left to the hours below.
    const std::int64_t days = left / kMicrosPerDay;
    if (days < 0 || days > 3) {
        return std::nullopt;
    }
    if (days > 0) {
        return Countdown{days, daysWordKey(days), remainingWordKey(days)};
    }
    const std::int64_t hours = left / kMicrosPerHour;
    if (hours < 0) {
        return std::nullopt;
    }
    return Countdown{hours, hoursWordKey(hours), remainingWordKey(hours)};
}

std::string formatExpiryDate(std::int64_t expireSeconds) {
    const auto time = static_cast<std::time_t>(expireSeconds);
    std::tm local{};
    // Uses the caller's buffer rather than localtime's shared one, and returns null when the year
    // does not fit, which gives an empty date. The date is in the local time zone.
    if (localtime_r(&time, &local) == nullptr) {
        return std::string();
    }
    // tm_mon counts from 0 and tm_year from 1900. The year is widened before the addition so that
    // it cannot overflow an int.
    return fmt::format("{:02}.{:02}.{:04}", local.tm_mday, local.tm_mon + 1,
                       static_cast<long long>(local.tm_year) + 1900);
}

MetainfoModel metainfoModel(const std::optional<Profile>& profile, WallTime now) {
    MetainfoModel model;
    // Without subscription information the card stays hidden and the other fields keep their
    // defaults.
    if (!profile || !profile->subscriptionInfo) {
        return model;
    }
    model.visible = true;
    const SubscriptionInfo& info = *profile->subscriptionInfo;
    model.isUpdating = profile->isUpdating;

    // The first header whose decoded text is more than blanks wins. The profile's label is used
    // only if both fail.
    for (std::string_view name : {"profile-title", "pumvale-servicename"}) {
        if (auto raw = providerHeader(*profile, name)) {
            std::string title = trimmed(decodeHeaderLoose(*raw));
            if (!title.empty()) {
                model.title = std::move(title);
                break;
            }
        }
    }
    if (model.title.empty()) {
        model.title = trimmed(profile->label.value_or(std::string()));
    }

    std::optional<std::string> logo;
    // The second header is read only when the first is missing or empty. A first one that holds an
    // unfetchable address does not fall through to it.
    if (auto raw = nonEmptyHeader(*profile, "pumvale-servicelogo")) {
        logo = decodeHeaderLoose(*raw);
    } else if (auto fallback = providerHeader(*profile, "quorbine-servicelogo")) {
        logo = decodeHeaderLoose(*fallback);
    }
    if (logo && isFetchableImageUrl(*logo)) {
        // Has to come before the move on the next line, which empties the string held by logo.
        model.logoIsSvg = isSvgImageUrl(*logo);
        model.logoUrl = std::move(logo);
    }

    // A total of zero leaves the traffic unset.
    if (info.total != 0) {
        model.traffic.emplace(TrafficValue(quotaUsedBytes(info)), TrafficValue(info.total));
    }
    const bool dated = isDatedExpiry(info.expire);
    if (dated) {
        model.expiryDate = formatExpiryDate(info.expire);
    }
    // dated is tested before microsUntil, as that function expects. An expiry already passed gives
    // a negative time, so the renewal link is offered then too.
    if (auto renew = nonEmptyHeader(*profile, "pumvale-renew-url");
        renew && dated && microsUntil(info.expire, now) < kRenewWindowMicros) {
        model.renewUrl = std::move(renew);
    }
    if (auto topUp = nonEmptyHeader(*profile, "pumvale-topup-url"); topUp && info.total > 0) {
        // Offered below a tenth of the quota: with a total of 1000, 99 remaining bytes bring the
        // link and 100 do not.
        if (static_cast<double>(quotaRemainingBytes(info)) <
            static_cast<double>(info.total) * 0.1) {
            model.topUpUrl = std::move(topUp);
        }
    }
    model.announce = decodedAnnounce(*profile);
    model.countdown = expirationCountdown(info.expire, now);
    return model;
}

// ---- Service card, change-server card ----

ServiceInfoModel serviceInfoModel(const std::optional<Profile>& profile) {
    ServiceInfoModel model;
    if (!profile) {
        return model;
    }
    auto raw = nonEmptyHeader(*profile, "pumvale-servicename");
    if (!raw) {
        return model;
    }
    // Decoded strictly, whereas metainfoModel decodes the same header loosely, so the two cards
    // may treat an odd value differently.
    model.name = decodeHeaderStrict(*raw);
    if (model.name.empty()) {
        return model;
    }
    model.visible = true;
    if (auto logo = nonEmptyHeader(*profile, "pumvale-servicelogo")) {
        std::string url = decodeHeaderStrict(*logo);
        if (isFetchableImageUrl(url)) {
            model.logoIsSvg = isSvgImageUrl(url);
            model.logoUrl = std::move(url);
        }
    }
    // Passed on as received, without decoding.
    model.supportUrl = nonEmptyHeader(*profile, "support-url");
    model.announce = decodedAnnounce(*profile);
    return model;
}

ChangeServerModel changeServerModel(const std::optional<Profile>& profile,
                                    const List<Group>& groups) {
    ChangeServerModel model;
    if (!profile) {
        return model;
    }
    // The model fills in stages: a profile makes the card visible, a header adds the group's name,
    // and a group found under that name adds the node.
    model.visible = true;
    if (auto raw = nonEmptyHeader(*profile, "pumvale-serverinfo")) {
        model.groupName = decodeHeaderStrict(*raw);
    }
    if (model.groupName.empty()) {
        return model;
    }
    std::optional<Group> group = GroupsExt::getGroup(groups, model.groupName);
    if (!group) {
        return model;
    }
    model.hasNode = true;
    model.testUrl = group->testUrl;
    model.nodeName = group->now.value_or("-");
    // Stands in when the selected name is not among the group's proxies; the flag and shown name
    // then come from that bare name.
    Proxy node{.name = model.nodeName, .type = "-"};
    for (const Proxy& proxy : group->all) {
        if (proxy.name == model.nodeName) {
            node = proxy;
            break;
        }
    }
    model.flag = extractCountryFlag(node.name);
    // The description is only a second source for the flag; the shown name is still taken from the
    // node's name.
    if (!model.flag && node.serverDescription) {
        model.flag = extractCountryFlag(*node.serverDescription);
    }
    model.shownName = stripCountryFlag(node.name);
    return model;
}

// ---- Subscription logo ----

std::optional<std::string> subscriptionLogoUrl(const Map<std::string, std::string>& headers,
                                               bool applySubscriptionLogo) {
    if (!applySubscriptionLogo) {
        return std::nullopt;
    }
    const std::string* raw = headers.find("pumvale-logo");
    if (raw == nullptr || raw->empty()) {
        return std::nullopt;
    }
    std::string url = decodeHeaderLoose(*raw);
    // A header that decodes to nothing counts as no logo, like a missing one.
    if (url.empty()) {
        return std::nullopt;
    }
    return url;
}

bool isSvgLogoUrl(std::string_view url) {
    constexpr std::string_view kSvg = ".svg";
    if (url.size() < kSvg.size()) {
        return false;
    }
    // Looks at the very end of the address, unlike isSvgImageUrl, so "logo.svg?v=2" is not SVG
    // here.
    const std::string_view tail = url.substr(url.size() - kSvg.size());
    for (std::size_t i = 0; i < kSvg.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kSvg[i]) {
            return false;
        }
    }
    return true;
}

LogoPlacement subscriptionLogoPlacement(double width, double height) {
    // The square is centred at 80% of the width and half the height. For 400 x 300 the side is
    // 240, the left edge 200 and the top 30, so it reaches 40 past the right edge.
    const double side = 0.6 * std::max(0.0, width);
    return LogoPlacement{0.8 * width - side / 2, height / 2 - side / 2, side};
}

double logoFeather(double t) {
    // Written as negations so that NaN, which fails every comparison, also gives 0.
    if (!(t > 0) || !(t < 1)) {
        return 0;
    }
    // Rises to 1 at 0.44, stays there to 0.56 and falls evenly to 0 at 1, so 0.22 and 0.78 both
    // give 0.5.
    if (t < 0.44) {
        return t / 0.44;
    }
    if (t <= 0.56) {
        return 1;
    }
    return (1 - t) / 0.44;
}

drawing::Argb accentKeyedPixel(drawing::Argb source, drawing::Argb primary, bool svg) {
    std::uint32_t alpha = 0;
    if (svg) {
        // An SVG supplies its shape through its own alpha. Otherwise brightness becomes the alpha
        // and the source's alpha is ignored, so black turns transparent.
        alpha = (source >> 24) & 0xFF;
    } else {
        const double r = (source >> 16) & 0xFF;
        const double g = (source >> 8) & 0xFF;
        const double b = source & 0xFF;
        // The weights add up to 1.5, so a grey of 100 gives 150 and one of 170 already 255;
        // brighter pixels need the clamp.
        const double value = 0.3189 * r + 1.0728 * g + 0.1083 * b;
        alpha = static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
    }
    // Takes only the colour bits of primary, so its own alpha has no effect.
    return (alpha << 24) | (primary & 0xFFFFFFU);
}

double logoFadeOpacity(std::chrono::milliseconds elapsed) {
    if (elapsed.count() <= 0) {
        return 0;
    }
    if (elapsed >= kLogoFadeIn) {
        return 1;
    }
    const double t = static_cast<double>(elapsed.count()) / kLogoFadeIn.count();
    const double rest = 1 - t;
    // Fast at first and slow at the end: half of the time gives 1 - 0.125 = 0.875.
    return 1 - rest * rest * rest;
}

// ---- Status cards ----

std::string countryCodeToEmoji(std::string_view code) {
    std::string upper(code);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Anything but two letters is returned in upper case instead of as a flag.
    if (upper.size() != 2 || !std::isupper(static_cast<unsigned char>(upper[0])) ||
        !std::isupper(static_cast<unsigned char>(upper[1]))) {
        return upper;
    }
    std::string flag;
    for (char c : upper) {
        // Maps A to Z onto the regional indicator symbols: A is 65, and 65 + 127397 is U+1F1E6.
        // Fonts draw a pair of them as a flag.
        const char32_t point = static_cast<char32_t>(c) + 127397;
        // These code points lie above U+FFFF and so take four bytes in UTF-8; U+1F1E6 becomes F0
        // 9F 87 A6.
        flag += static_cast<char>(0xF0 | (point >> 18));
        flag += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        flag += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        flag += static_cast<char>(0x80 | (point & 0x3F));
    }
    return flag;
}

std::vector<ChartPoint> speedChartPoints(const std::vector<Traffic>& samples) {
    // Two zero points come first and samples start at x = 2, so the chart has a flat line even
    // without samples.
    std::vector<ChartPoint> points{{0, 0}, {1, 0}};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        points.push_back({static_cast<double>(i + 2), static_cast<double>(samples[i].speed())});
    }
    return points;
}

std::string speedText(const AppLocalizations& texts, const std::vector<Traffic>& samples) {
    // Also guards back(), which is undefined on an empty vector.
    if (samples.empty()) {
        return "-↑   -↓";
    }
    const Traffic& last = samples.back();
    return trafficText(texts, last.up(), "") + "↑   " + trafficText(texts, last.down(), "") + "↓";
}

MemoryPoll::Change MemoryPoll::sync(bool dashboardCurrent, bool foreground) {
    if (disposed_) {
        return Change::none;
    }
    // Reports changes only: calling again with the same conditions gives none, so it can be called
    // freely.
    const bool wanted = dashboardCurrent && foreground;
    if (wanted && !polling_) {
        polling_ = true;
        // The number rises at each start and stop, so one noted at an earlier start no longer
        // matches afterwards.
        ++generation_;
        return Change::start;
    }
    if (!wanted && polling_) {
        polling_ = false;
        ++generation_;
        return Change::stop;
    }
    return Change::none;
}

void MemoryPoll::dispose() {
    // Final: sync gives none from now on, so no stop is reported for a poll that was running. The
    // raised generation still marks that poll as outdated.
    disposed_ = true;
    polling_ = false;
    ++generation_;
}

std::int64_t residentBytesFromStatm(std::string_view statm, std::int64_t pageSize) {
    // "size resident shared ...": the second number, in pages.
    const std::size_t blank = statm.find(' ');
    if (blank == std::string_view::npos || pageSize <= 0) {
        return 0;
    }
    std::string_view rest = statm.substr(blank + 1);
    std::int64_t pages = 0;
    // from_chars stops at the first character that is not a digit, so the later fields do no harm.
    // "5000 1200 300" with pages of 4096 gives 1200 x 4096 = 4915200.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pages);
    // Dividing the limit tests for overflow before the multiplication; pageSize is known to be
    // positive here.
    if (error != std::errc() || end == rest.data() || pages < 0 || pages > INT64_MAX / pageSize) {
        return 0;
    }
    return pages * pageSize;
}

// ---- Glass menu ----

std::vector<MenuRow> dashboardMenuRows(const std::optional<Profile>& profile) {
    std::vector<MenuRow> rows;
    // Without a profile the menu holds only the tools row.
    if (profile) {
        rows.push_back({MenuEntry::subscription, "subscription", "layers", true, false, {}});
        if (auto cabinet = providers::profileCabinetUri(profile)) {
            rows.push_back({MenuEntry::personalCabinet, "personalCabinet", "user", true, false,
                            std::move(cabinet)});
        }
        if (auto support = nonEmptyHeader(*profile, "support-url")) {
            // Worked out before support is moved into the row. The match ignores case and may be
            // anywhere in the address; it changes only the icon.
            const bool messenger = asciiLower(*support).find("t.me") != std::string::npos;
            rows.push_back({MenuEntry::support, "support", messenger ? "send" : "headset", true,
                            false, std::move(support)});
        }
        rows.push_back({MenuEntry::updateSubscription,
                        "updateSubscription",
                        "refresh-cw",
                        !profile->isUpdating,
                        profile->isUpdating,
                        {}});
    }
    rows.push_back({MenuEntry::tools, "tools", "settings", true, false, {}});
    return rows;
}

bool opensMenuOnDragEnd(double verticalVelocity) {
    // Screen coordinates grow downwards, so a negative velocity is an upward drag. Exactly -250
    // does not open the menu.
    return verticalVelocity < -250;
}

}  // namespace vostrel::pages
