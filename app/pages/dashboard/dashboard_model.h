#pragma once
// What the dashboard and its cards show, decided without a display: which tiles stand on the
// grid and where, the paddings that keep the cards clear of the connect circle and the menu bar,
// the glass menu's rows, the subscription card's lines (title, traffic, expiry, renew and top-up,
// countdown with its count forms), the announcement's link spans, the service and change-server
// cards, and the small status cards' texts. The GTK views in gtk/ only bind these.
//
// Header values come from the subscription provider and are outside input: every function here
// takes any text (oversized, not Base64, not UTF-8) and answers a fallback instead of failing;
// only http and https addresses are offered for images, and only http, https and mailto for the
// links a user may open.
//
// Pure functions over values; safe from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/announce_bounds.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/models/collections.h"
#include "app/models/core_reports.h"
#include "app/models/profile.h"
#include "platform/common/clock.h"
#include "platform/drawing/paint.h"

namespace vostrel {
class AppLocalizations;
}  // namespace vostrel

namespace vostrel::pages {

// ---- The page ----

// The tiles of `listed` that the desktop shows, in the listed order: every value whose platforms
// include Linux, the service card only with a service name header and the change-server card
// only with a server-info header. Values not allowed are skipped (they stay in the setting), and
// so is a value listed again: each card stands at most once, however long a provider's layout.
std::vector<DashboardWidget> shownDashboardWidgets(const List<DashboardWidget>& listed,
                                                   bool hasServiceInfo, bool hasServerInfo);
// The allowed values not shown now, in declaration order (what the edit mode could add).
std::vector<DashboardWidget> addableDashboardWidgets(const std::vector<DashboardWidget>& shown,
                                                     bool hasServiceInfo, bool hasServerInfo);

// 16 grown with the text scale: 16 x ((scale - 1) x 0.5 + 1).
double dashboardSpacing(double textScale);
// max(0.21 H + 104, clamp(0.42 H, 200, 320)) for a screen H high.
double dashboardBottomPadding(double screenHeight);
// The glass menu bar's height: clamp(0.06 H, 56, 150).
double dashboardMenuBarHeight(double screenHeight);

// ---- Header values ----

// The stored value of a provider header, or none.
std::optional<std::string> providerHeader(const Profile& profile, std::string_view name);
// Optional "base64:" prefix removed, then Base64 (either alphabet, padding optional) and strict
// UTF-8; on any failure the value as stored.
std::string decodeHeaderLoose(std::string_view value);
// The whole value as Base64 (either alphabet, "=" padding required) and strict UTF-8; on any
// failure the value as stored (so a "base64:" prefix stays).
std::string decodeHeaderStrict(std::string_view value);

// What a header address may become when the user taps it: a web page, a mail, or nothing (any
// other scheme, no host, control characters or blanks inside).
enum class HeaderLink { web, mail, refused };
HeaderLink classifyHeaderLink(std::string_view url);
// An image address the client may fetch: http or https with a host, nothing else.
bool isFetchableImageUrl(std::string_view url);
// The path (query and fragment left out) ends in ".svg", in any letter case.
bool isSvgImageUrl(std::string_view url);

// The cap on a fetched logo or background image.
inline constexpr std::size_t kHeaderImageMaxBytes = 5 * 1024 * 1024;

// The most pixels a header image may hold as its file declares it (a vector image: as it is
// drawn): 16 megapixels, 64 MiB decoded. Most decoders allocate the declared size before they
// scale, and a small file may declare a gigapixel image.
inline constexpr std::int64_t kMaxImagePixels = 16LL * 1024 * 1024;
struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};
// The size an image that declares `width` x `height` is decoded at to cover a square of `side`
// device pixels: scaled down (never up) until its shorter side is `side`. None, and the image is
// refused before anything is decoded, for a declared size without pixels, for one past
// kMaxImagePixels (unless `scalable`: a vector image is drawn at the decoded size only), and for
// a decoded size past it.
std::optional<ImageSize> headerImageDecodeSize(int width, int height, int side, bool scalable);

// ---- Announcements ----

struct AnnounceSpan {
    std::string text;
    bool isLink = false;

    friend bool operator==(const AnnounceSpan&, const AnnounceSpan&) = default;
};
// The bounds every screen puts on an announcement (announce_bounds.h).
using ::vostrel::kAnnounceMaxBytes;
using ::vostrel::kAnnounceMaxLinks;
// Plain and link spans of the bounded announcement: every "http://" or "https://" (any letter
// case) up to the next blank is a link, up to kAnnounceMaxLinks of them; the text around them is
// plain; no empty spans.
std::vector<AnnounceSpan> announceSpans(std::string_view text);

// ---- Subscription card ----

// An expiry this far from the epoch (seconds) or further is not a date: no expiry.
inline constexpr std::int64_t kMaxExpireSeconds = 8'640'000'000'000;

struct Countdown {
    std::int64_t number = 0;
    // Message keys of the count form and of the word before it.
    std::string unitKey;
    std::string remainingKey;

    friend bool operator==(const Countdown&, const Countdown&) = default;
};
// The count forms (Russian-style: 1, 2..4, 5..9 and 0, 11..19).
std::string daysWordKey(std::int64_t n);
std::string hoursWordKey(std::int64_t n);
std::string remainingWordKey(std::int64_t n);
// The notice of the last days: whole days 1 to 3, or whole hours on the last day (truncated
// toward zero, so 30 minutes past the expiry still reads 0 hours); none otherwise.
std::optional<Countdown> expirationCountdown(std::int64_t expireSeconds, WallTime now);

struct MetainfoModel {
    bool visible = false;
    std::string title;
    // The logo address when it may be fetched (http or https); none: the fallback logo.
    std::optional<std::string> logoUrl;
    bool logoIsSvg = false;
    bool isUpdating = false;
    // Used and total bytes; none: unlimited.
    std::optional<std::pair<TrafficValue, TrafficValue>> traffic;
    // "dd.MM.yyyy" in local time; none: no expiry.
    std::optional<std::string> expiryDate;
    std::optional<std::string> renewUrl;
    std::optional<std::string> topUpUrl;
    std::vector<AnnounceSpan> announce;
    std::optional<Countdown> countdown;
};
MetainfoModel metainfoModel(const std::optional<Profile>& profile, WallTime now);
// "dd.MM.yyyy" of an expiry in the local time zone.
std::string formatExpiryDate(std::int64_t expireSeconds);

// ---- Service card, change-server card ----

struct ServiceInfoModel {
    bool visible = false;
    std::string name;
    std::optional<std::string> logoUrl;
    bool logoIsSvg = false;
    // The support address (as stored); none: no tap action and no badge.
    std::optional<std::string> supportUrl;
    std::vector<AnnounceSpan> announce;
};
ServiceInfoModel serviceInfoModel(const std::optional<Profile>& profile);

struct ChangeServerModel {
    bool visible = false;
    // The decoded group name ("" when absent).
    std::string groupName;
    // Set when the group exists: the node card.
    bool hasNode = false;
    std::string nodeName;
    std::string shownName;
    std::optional<std::string> flag;
    std::optional<std::string> testUrl;
};
ChangeServerModel changeServerModel(const std::optional<Profile>& profile,
                                    const List<Group>& groups);

// ---- Subscription logo (drawn faintly behind the subscription page's hero card) ----

// The decoded "pumvale-logo" address ("base64:" prefix optional), when the setting is on and the
// address is not empty; else none (nothing is drawn).
std::optional<std::string> subscriptionLogoUrl(const Map<std::string, std::string>& headers,
                                               bool applySubscriptionLogo);
// True when the address, in lower case, ends with ".svg".
bool isSvgLogoUrl(std::string_view url);

// Where the logo lies in an area of `width` x `height`: a square of side 0.6 x width centred at
// 80 % of the width (so it runs past the right edge) and centred vertically.
struct LogoPlacement {
    double x = 0;
    double y = 0;
    double side = 0;
    bool operator==(const LogoPlacement&) const = default;
};
LogoPlacement subscriptionLogoPlacement(double width, double height);

// How much of the logo the feathering keeps at `t` (0 to 1) across one axis: 0 at the edges,
// rising linearly to 1 at 0.44, 1 up to 0.56, falling to 0 at 1. The two axes multiply.
double logoFeather(double t);

// One logo pixel keyed to the accent `primary`: an SVG keeps its own alpha (source-in); a raster
// image takes 0.3189 x red + 1.0728 x green + 0.1083 x blue of the source as its alpha (1.5 times
// its luma, the source alpha ignored), so bright parts become opaque accent and dark parts vanish.
drawing::Argb accentKeyedPixel(drawing::Argb source, drawing::Argb primary, bool svg);

// The fade-in's opacity `elapsed` after the logo was first shown: 0 to 1 over 550 ms, ease-out
// cubic.
inline constexpr std::chrono::milliseconds kLogoFadeIn{550};
double logoFadeOpacity(std::chrono::milliseconds elapsed);
// The opacity the logo is drawn at, before the fade.
inline constexpr double kLogoOpacity = 0.8;

// ---- Status cards ----

// A two-letter code as its flag (regional indicators); anything else unchanged.
std::string countryCodeToEmoji(std::string_view code);

struct ChartPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};
// (0, 0), (1, 0), then (i + 2, speed of sample i), oldest first.
std::vector<ChartPoint> speedChartPoints(const std::vector<Traffic>& samples);
// "-↑   -↓" without samples, else the newest sample's "<up>↑   <down>↓", each amount with its
// unit in the language of `texts` and no blank between ("12KB↑   3.5MB↓").
std::string speedText(const AppLocalizations& texts, const std::vector<Traffic>& samples);

// The memory card's poll: runs only while the dashboard is current and the window in front. Each
// start or stop moves the generation on, so a reading begun under an older generation is dropped
// and at most one chain of readings is alive.
class MemoryPoll {
  public:
    enum class Change { none, start, stop };
    // The new wish; start: begin a reading with generation(); stop: cancel the timer.
    Change sync(bool dashboardCurrent, bool foreground);
    // The card goes: stop for good.
    void dispose();
    bool polling() const { return polling_; }
    std::uint64_t generation() const { return generation_; }
    // A reading begun with `generation` may still be shown and re-armed.
    bool accepts(std::uint64_t generation) const {
        return !disposed_ && polling_ && generation == generation_;
    }

  private:
    bool polling_ = false;
    bool disposed_ = false;
    std::uint64_t generation_ = 0;
};
// The client's resident memory from the text of /proc/self/statm and the page size; 0 when the
// text does not read.
std::int64_t residentBytesFromStatm(std::string_view statm, std::int64_t pageSize);

// ---- Glass menu ----

enum class MenuEntry { subscription, personalCabinet, support, updateSubscription, tools };
struct MenuRow {
    MenuEntry entry;
    // Message key of the title and the icon name.
    std::string titleKey;
    std::string icon;
    bool enabled = true;
    bool spinning = false;
    // The address a row opens (cabinet, support).
    std::optional<std::string> url;
};
// The rows in their order for the current profile (none: only the tools row).
std::vector<MenuRow> dashboardMenuRows(const std::optional<Profile>& profile);

// An upward fling opens the menu: a drag ending faster than 250 px/s upward.
bool opensMenuOnDragEnd(double verticalVelocity);

}  // namespace vostrel::pages
