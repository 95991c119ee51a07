/*
 * Applies what a subscription brings to the app state: it stores and removes profiles, refreshes
 * those that are due, turns provider headers into settings, and keeps geodata files current. The
 * long operations are coroutines that take a shared, immutable Deps by value, and reach the state,
 * the controller and the core through the interfaces in it. Header handling is synchronous:
 * applyAllHeaderSettings checks one gating header, then reads a settings copy, changes it and
 * stores it back for switches, theme and view in turn. A geodata refresh goes from the profile
 * configuration to a HEAD request, a comparison with the saved metadata, a download under the
 * geodata lock, and last the saving of the new metadata.
 */
#include "app/services/profile_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "app/common/log_redaction.h"
#include "app/common/preferences.h"
#include "app/common/string_ext.h"
#include "app/models/config.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_ports.h"
#include "platform/async/cancel.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/scoped_flag.h"
#include "platform/services/http/http_client.h"
#include "platform/services/store/key_value_store.h"

namespace vostrel {

using async::Future;
using Json = nlohmann::ordered_json;

// runGeoRefresh walks this table in order, one file after another. An entry's key is looked up
// under "geox-url" and also ends the store key of the saved metadata, so renaming a key makes the
// old metadata unfindable and causes one more download.
const GeoDataKind kGeoDataKinds[4] = {
    {"GeoIp", "GeoIP.dat", "geoip"},
    {"MMDB", "geoip.metadb", "mmdb"},
    {"GeoSite", "GeoSite.dat", "geosite"},
    {"ASN", "ASN.mmdb", "asn"},
};

namespace profile_detail {

// The state's adding flag as a flag a ScopedFlag can hold (a named namespace: it lives in a
// coroutine frame of the service).
struct AddingProfileFlag {
    // Not owned; the state has to outlive the flag, which holds here because the flag lives only
    // inside a block of runAdd.
    ProfileStateAccess* state;
    bool value() const { return state->isAddingProfile(); }
    void set(bool adding) { state->setAddingProfile(adding); }
};

}  // namespace profile_detail

namespace {

// These spellings become the keys of the metadata map, and hasGeoMetadataChanged looks them up by
// the same lower-case text. A header added here is saved, but it takes no part in the comparison
// until it is named there too.
constexpr const char* kGeoMetadataHeaders[] = {"etag", "last-modified", "content-length"};
constexpr const char* kHeadTimedOut = "geodata HEAD request timed out";

// The pieces of `text` between `separator`s, trimmed (empty pieces kept).
std::vector<std::string> splitTrimmed(std::string_view text, char separator) {
    // Positions are kept, which the theme header relies on: "a,,b" gives "a", "" and "b". An empty
    // text gives one empty piece, so the result has at least one element.
    std::vector<std::string> parts;
    while (true) {
        std::size_t at = text.find(separator);
        parts.emplace_back(trimAscii(text.substr(0, at)));
        if (at == std::string_view::npos) {
            return parts;
        }
        // Skips the separator as well. After a trailing separator the text is empty, and the next
        // round adds one last empty piece.
        text.remove_prefix(at + 1);
    }
}

// Compares without regard to ASCII case. An unknown name gives no value, so the caller leaves the
// variant in the theme as it was.
std::optional<SchemeVariant> schemeVariantNamed(std::string_view name) {
    const std::string wanted = asciiLower(name);
    for (const auto& entry : EnumTraits<SchemeVariant>::entries) {
        if (asciiLower(entry.name) == wanted) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::string_view schemeVariantName(SchemeVariant variant) {
    for (const auto& entry : EnumTraits<SchemeVariant>::entries) {
        if (entry.value == variant) {
            return entry.name;
        }
    }
    // Reached only by a value that is not in the enum table; the text is used for the log line.
    return "null";
}

// A decimal floating-point number with an optional sign; none for anything else, NaN included.
std::optional<double> parseBlur(std::string_view text) {
    // std::from_chars does not accept a leading plus sign, so it is dropped first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "3px" is refused. NaN is refused because
    // std::clamp cannot bound it: its comparisons with NaN are false and it would hand the NaN
    // back.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

template <class T>
std::string numberOrNull(const std::optional<T>& value) {
    if (!value) {
        return "null";
    }
    if constexpr (std::is_floating_point_v<T>) {
        // std::to_string writes six decimals; the loop below removes the trailing zeros but keeps
        // one digit after the point.
        std::string text = std::to_string(*value);
        // 5.000000 -> 5.0
        while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') {
            text.pop_back();
        }
        return text;
    } else {
        // Colours are printed in decimal, so opaque black, FF000000, appears in the log as
        // 4278190080.
        return std::to_string(*value);
    }
}

// The result is compared with a profile's lastUpdateDate, so the clock has to count from the same
// epoch as that date.
std::int64_t nowMicros(const async::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch())
        .count();
}

}  // namespace

// Decides by the strongest header that both sides have: etag, then last-modified, then
// content-length. With no saved metadata, or no header in common, the answer is "changed", so
// doubt leads to a download and not to a stale file.
bool hasGeoMetadataChanged(const std::optional<GeoMetadata>& saved, const GeoMetadata& remote) {
    if (!saved) {
        return true;
    }
    for (const char* key : {"etag", "last-modified"}) {
        auto before = saved->find(key);
        auto now = remote.find(key);
        // The first header found on both sides settles the matter. With equal etags but different
        // last-modified values the result is false, because last-modified is no longer looked at.
        if (before != saved->end() && now != remote.end()) {
            return before->second != now->second;
        }
    }
    auto before = saved->find("content-length");
    auto now = remote.find("content-length");
    if (before == saved->end() || now == remote.end()) {
        return true;
    }
    return before->second != now->second;
}

// Gives a colour as a number with alpha in the top byte. Six digits get an opaque alpha in front:
// "0000FF" becomes FF0000FF, which is 4278190335. Any other length than six or eight, or a
// character that is not a hex digit, gives no value; a '#' has to be removed beforehand.
std::optional<std::int64_t> parseHexColorValue(std::string_view text) {
    std::string digits;
    if (text.size() == 6) {
        digits = "FF" + std::string(text);
    } else if (text.size() == 8) {
        digits = std::string(text);
    } else {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        // With at most eight digits the value stays below 2^32, so the signed 64-bit result cannot
        // overflow or turn negative.
        value = value * 16 + digit;
    }
    return value;
}

// A profile qualifies when automatic updates are on, it has a non-empty URL, and it was either not
// yet updated or its interval has run out. The time is passed in, so the answer depends on the
// arguments alone.
bool shouldAutoUpdateProfile(const Profile& profile, const std::optional<std::string>& url,
                             std::int64_t nowMicroseconds) {
    if (!profile.autoUpdate || !url || url->empty()) {
        return false;
    }
    if (!profile.lastUpdateDate) {
        return true;
    }
    return updateIntervalElapsed(profile, nowMicroseconds);
}

bool updateIntervalElapsed(const Profile& profile, std::int64_t nowMicroseconds) {
    if (!profile.lastUpdateDate) {
        return true;
    }
    // In 128 bits: a stored date or interval near the ends of the range must not wrap.
    const __int128 due = static_cast<__int128>(profile.lastUpdateDate->microsecondsSinceEpoch) +
                         static_cast<__int128>(profile.autoUpdateDuration.count());
    // The comparison is strict: with a last update at 1000 and an interval of 500, the profile is
    // not yet due at 1500 but is at 1501. The interval's count is added without conversion, so it
    // must be in microseconds like the date.
    return due < static_cast<__int128>(nowMicroseconds);
}

// Fills in a silent log and the current clock where none was given, so the methods can use both
// without a check. The store opener gets no default, which is why the metadata functions test it.
ProfileService::ProfileService(Deps deps) {
    if (!deps.log) {
        deps.log = [](std::string_view) {};
    }
    if (deps.clock == nullptr) {
        deps.clock = &async::currentClock();
    }
    // Has to be set before the next line, since Deps is shared as const from there on.
    deps.life = lifeline_.watch();
    deps_ = std::make_shared<const Deps>(std::move(deps));
}

// For profile "p1" and key "asn" this gives "geo_metadata_p1_asn". Reading and saving both build
// their key here, so a change of the format leaves existing entries unread.
std::string ProfileService::getMetadataKey(std::string_view profileId, std::string_view key) {
    return "geo_metadata_" + std::string(profileId) + "_" + std::string(key);
}

// ---------------------------------------------------------------------------------------------
// Adding, deleting, updating

Future<void> ProfileService::addProfile(Profile profile) {
    // The coroutine receives its own reference to the Deps and its own profile, so its frame does
    // not depend on this object's members. The other public coroutines below start in the same
    // way.
    return runAdd(deps_, std::move(profile));
}

Future<void> ProfileService::runAdd(DepsPtr deps, Profile profile) {
    deps->log("[import] profile-commit [profile] addProfile " + profile.id);
    ProfileStateAccess& state = *deps->state;
    {
        // The ScopedFlag refers to this object, so it is declared after it and destroyed before
        // it. The inner block ends the flag's scope as soon as both state changes are done.
        profile_detail::AddingProfileFlag flag{&state};
        async::ScopedFlag adding(flag);
        // Copied out first, because the profile is moved into the list on the next line.
        const std::string id = profile.id;
        // The list is changed before the current id, so the id does not name a profile that the
        // list lacks.
        state.setProfile(std::move(profile));
        state.setCurrentProfileId(id);
    }
    co_return;
}

Future<void> ProfileService::deleteProfile(std::string id) {
    return runDelete(deps_, std::move(id));
}

// Takes the profile out of the list, clears its files, chooses a new current profile if needed,
// and removes its secrets last. An error from clearEffect or updateStatus goes to the caller and
// skips the steps after it; an error from the secrets is only logged.
Future<void> ProfileService::runDelete(DepsPtr deps, std::string id) {
    ProfileStateAccess& state = *deps->state;
    deps->log("[profile] deleteProfile " + id +
              " (current=" + state.currentProfileId().value_or("null") + ")");
    state.deleteProfileById(id);
    Future<void> cleared = deps->controller->clearEffect(id);
    co_await cleared;
    // Read again after the wait: if another profile became current while the files were being
    // cleared, that choice is kept.
    if (state.currentProfileId() == id) {
        // The deleted profile was taken out above, so the first entry here is one that still
        // exists.
        List<Profile> remaining = state.profiles();
        if (!remaining.empty()) {
            state.setCurrentProfileId(remaining.front().id);
        } else {
            // With no profile left there is nothing to be connected with, so the id is emptied and
            // the connection is then stopped.
            state.setCurrentProfileId(std::nullopt);
            Future<void> stopped = deps->controller->updateStatus(false);
            co_await stopped;
        }
    }
    std::exception_ptr failure;
    try {
        Future<void> removed = deps->preferences->removeProfileSecrets(id);
        co_await removed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only the type of the error is logged here, not its message.
        deps->log("[profile] remove secrets failed: " + async::errorTypeName(failure));
    }
}

Future<void> ProfileService::autoUpdateProfiles() {
    return runAutoUpdate(deps_);
}

// Goes through the profiles one at a time, waiting for one update before it looks at the next. An
// error in reading a URL or updating is logged for that profile, and the loop goes on.
Future<void> ProfileService::runAutoUpdate(DepsPtr deps) {
    std::vector<Profile> profiles;
    try {
        // A copy of the list, so changes to the state during the waits below do not disturb the
        // iteration.
        profiles = deps->state->profiles().vector();
    } catch (...) {
        deps->log("[profile] auto update failed: " + async::errorMessage(std::current_exception()));
        co_return;
    }
    for (const Profile& profile : profiles) {
        if (!profile.autoUpdate) {
            continue;
        }
        // A cheap check that spares reading the URL of a profile that is not due. A profile
        // without a date passes, as it does in shouldAutoUpdateProfile.
        if (profile.lastUpdateDate && !updateIntervalElapsed(profile, nowMicros(*deps->clock))) {
            continue;
        }
        std::exception_ptr failure;
        try {
            Future<std::optional<std::string>> urlFuture =
                deps->preferences->getProfileUrl(profile);
            std::optional<std::string> url = co_await urlFuture;
            // The full decision, made with the URL now known and the clock read afresh after the
            // wait.
            if (shouldAutoUpdateProfile(profile, url, nowMicros(*deps->clock))) {
                Future<void> updated = deps->controller->updateProfile(profile);
                co_await updated;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            deps->log("[profile] auto update of " + profile.id +
                      " failed: " + async::errorMessage(failure));
        }
    }
}

Future<void> ProfileService::updateCurrentProfileSubscription() {
    return runCurrentRefresh(deps_);
}

// Refreshes the current profile whatever its autoUpdate switch and interval say; it needs only a
// current id, its profile in the list, and a non-empty URL. Errors end in the log, so the caller's
// future does not fail because of a failed update.
Future<void> ProfileService::runCurrentRefresh(DepsPtr deps) {
    std::exception_ptr failure;
    try {
        ProfileStateAccess& state = *deps->state;
        std::optional<std::string> id = state.currentProfileId();
        deps->log("_updateCurrentProfileSubscription: currentProfileId = " + id.value_or("null"));
        if (!id) {
            deps->log("_updateCurrentProfileSubscription: No current profile selected, skipping");
            co_return;
        }
        List<Profile> profiles = state.profiles();
        deps->log("_updateCurrentProfileSubscription: profiles count = " +
                  std::to_string(profiles.size()));
        std::optional<Profile> profile = ProfilesExt::getProfile(profiles, id);
        if (!profile) {
            deps->log("_updateCurrentProfileSubscription: Profile not found in list, skipping");
            co_return;
        }
        Future<std::optional<std::string>> urlFuture = deps->preferences->getProfileUrl(*profile);
        std::optional<std::string> url = co_await urlFuture;
        if (!url || url->empty()) {
            deps->log("_updateCurrentProfileSubscription: No subscription URL available, skipping");
            co_return;
        }
        deps->log("Updating subscription info for current profile '" +
                  profile->label.value_or("null") + "' on startup...");
        Future<void> updated = deps->controller->updateProfile(*profile);
        co_await updated;
        // Reached only when updateProfile finished without an error; otherwise the handler below
        // takes over.
        deps->log("Subscription info updated successfully");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deps->log("Failed to update subscription info on startup: " + async::errorMessage(failure));
    }
}

// Sets back the five values that applyVostrelTheme can choose. The palette in primaryColors is
// left alone, so an accent added by a subscription can still be picked afterwards.
void ProfileService::resetSubscriptionTheme() {
    ThemeProps theme = deps_->state->themeSetting();
    theme.primaryColor = kDefaultPrimaryColor;
    theme.orbColorPrimary = kDefaultOrbColorPrimary;
    theme.orbColorSecondary = kDefaultOrbColorSecondary;
    theme.orbBlur = kDefaultOrbBlur;
    theme.schemeVariant = SchemeVariant::fidelity;
    deps_->state->setThemeSetting(std::move(theme));
}

// ---------------------------------------------------------------------------------------------
// Header settings

void ProfileService::applyAllHeaderSettings(const Profile& profile, bool isImport) {
    const Map<std::string, std::string>& headers = profile.providerHeaders;
    if (headers.empty()) {
        return;
    }
    const std::string* custom = headers.find("pumvale-custom");
    // The value is matched exactly, case included. "update" applies the headers on each call,
    // "add" only when the call belongs to an import, and with another value or no header nothing
    // is changed.
    if (custom == nullptr || !(*custom == "update" || (*custom == "add" && isImport))) {
        return;
    }
    applyProviderSettings(headers);
    applyThemeColor(headers);
    // The two calls above catch their own errors, but applyCustomViewSettings does not, so it is
    // caught here. A failure in one group of headers therefore does not hold back the next.
    try {
        applyCustomViewSettings(profile);
    } catch (...) {
        deps_->log("[import] header-custom-view failed: " +
                   async::errorMessage(std::current_exception()));
    }
}

void ProfileService::applyProviderSettings(const Map<std::string, std::string>& headers) {
    try {
        if (deps_->state->appSetting().overrideProviderSettings) {
            deps_->log("Override provider settings enabled - ignoring provider settings");
            return;
        }
        const std::string* value = headers.find("pumvale-settings");
        if (value == nullptr) {
            return;
        }
        // Lower-cased words in a set make the header independent of case, order and repetition.
        std::set<std::string> words;
        for (const std::string& word : splitTrimmed(*value, ',')) {
            if (!word.empty()) {
                words.insert(asciiLower(word));
            }
        }
        // Runs for an empty header value too: the set is then empty, and the five switches are
        // turned off.
        applySubscriptionSettings(words);
    } catch (...) {
        deps_->log("Failed to apply provider settings: " +
                   async::errorMessage(std::current_exception()));
    }
}

void ProfileService::applySubscriptionSettings(const std::set<std::string>& words) {
    try {
        AppSettingProps setting = deps_->state->appSetting();
        // Checked here as well, on the same copy that is changed below, so a call that does not
        // come through applyProviderSettings also respects the override.
        if (setting.overrideProviderSettings) {
            deps_->log("Override provider settings enabled - ignoring subscription settings");
            return;
        }
        // The header describes the complete state of these five switches: a missing word means
        // off. "minimize, AutoRun" turns on minimizeOnExit and autoLaunch and turns off the other
        // three.
        setting.minimizeOnExit = words.count("minimize") != 0;
        setting.autoLaunch = words.count("autorun") != 0;
        setting.silentLaunch = words.count("shadowstart") != 0;
        // Mind the similar names: the word "autostart" sets autoRun, while "autorun" sets
        // autoLaunch above.
        setting.autoRun = words.count("autostart") != 0;
        setting.autoCheckUpdate = words.count("autoupdate") != 0;
        deps_->state->setAppSetting(std::move(setting));
    } catch (...) {
        // The switches are best effort; their caller has nothing to add to a failure.
    }
}

// The user's applySubscriptionTheme switch is asked first; a missing or empty header leaves the
// theme untouched.
void ProfileService::applyThemeColor(const Map<std::string, std::string>& headers) {
    try {
        if (!deps_->state->appSetting().applySubscriptionTheme) {
            deps_->log("Apply subscription theme disabled - ignoring operator theme");
            return;
        }
        const std::string* value = headers.find("pumvale-theme");
        if (value == nullptr || value->empty()) {
            return;
        }
        applyVostrelTheme(*value);
    } catch (...) {
        deps_->log("Failed to apply theme color: " + async::errorMessage(std::current_exception()));
    }
}

// Reads up to five comma-separated parts by position: variant, accent, first orb colour, second
// orb colour, blur. A part that is absent, empty or unreadable keeps its present value. For
// ",#112233,,,7" the accent becomes 4279312947 (FF112233), the blur 5.0, and the variant and orb
// colours stay.
void ProfileService::applyVostrelTheme(const std::string& value) {
    try {
        std::vector<std::string> parts = splitTrimmed(value, ',');
        // Treats a part beyond the end like an empty one, so a short header needs no bounds checks
        // further down.
        auto part = [&parts](std::size_t index) -> std::optional<std::string> {
            if (index < parts.size() && !parts[index].empty()) {
                return parts[index];
            }
            return std::nullopt;
        };
        auto color = [&part](std::size_t index) -> std::optional<std::int64_t> {
            std::optional<std::string> text = part(index);
            if (!text) {
                return std::nullopt;
            }
            // Removes every '#', as parseHexColorValue counts characters and would refuse
            // "#112233" for having seven.
            text->erase(std::remove(text->begin(), text->end(), '#'), text->end());
            return parseHexColorValue(*text);
        };
        std::optional<SchemeVariant> variant;
        if (std::optional<std::string> name = part(0)) {
            variant = schemeVariantNamed(*name);
        }
        std::optional<std::int64_t> accent = color(1);
        std::optional<std::int64_t> orb1 = color(2);
        std::optional<std::int64_t> orb2 = color(3);
        std::optional<double> blur;
        if (std::optional<std::string> text = part(4)) {
            blur = parseBlur(*text);
            if (blur) {
                // Out-of-range numbers are bounded and not dropped: 0.5 becomes 1.0 and 7 becomes
                // 5.0. Infinity, which the parser lets through, is bounded in the same way.
                blur = std::clamp(*blur, 1.0, 5.0);
            }
        }
        deps_->log("Applying pumvale-theme: filter=" +
                   std::string(variant ? schemeVariantName(*variant) : "null") +
                   ", accent=" + numberOrNull(accent) + ", orb1=" + numberOrNull(orb1) +
                   ", orb2=" + numberOrNull(orb2) + ", blur=" + numberOrNull(blur));
        ThemeProps theme = deps_->state->themeSetting();
        if (accent) {
            std::vector<std::int64_t> colors = theme.primaryColors.vector();
            // The accent is added to the palette only if it is not there yet, so applying the same
            // header again does not make the list grow. Either way the chosen primaryColor is then
            // one of the palette's entries.
            if (std::find(colors.begin(), colors.end(), *accent) == colors.end()) {
                colors.push_back(*accent);
                theme.primaryColors = List<std::int64_t>(std::move(colors));
            }
            theme.primaryColor = accent;
        }
        if (orb1) {
            theme.orbColorPrimary = orb1;
        }
        if (orb2) {
            theme.orbColorSecondary = orb2;
        }
        if (variant) {
            theme.schemeVariant = *variant;
        }
        if (blur) {
            theme.orbBlur = *blur;
        }
        // The theme is stored before the save is requested, so the delayed save finds the new
        // values.
        deps_->state->setThemeSetting(std::move(theme));
        deps_->controller->savePreferencesDebounce();
    } catch (...) {
        deps_->log("Failed to parse pumvale-theme: " + value + " - " +
                   async::errorMessage(std::current_exception()));
    }
}

void ProfileService::applyCustomViewSettings(const Profile& profile) {
    const Map<std::string, std::string>& headers = profile.providerHeaders;
    if (const std::string* widgets = headers.find("pumvale-widgets");
        widgets != nullptr && !widgets->empty()) {
        std::vector<DashboardWidget> parsed = DashboardWidgetParser::parseLayout(*widgets);
        // A layout from which no widget could be read keeps the present dashboard instead of
        // emptying it.
        if (!parsed.empty()) {
            AppSettingProps setting = deps_->state->appSetting();
            setting.dashboardWidgets = List<DashboardWidget>(std::move(parsed));
            deps_->state->setAppSetting(std::move(setting));
        }
    }
    const std::string* view = headers.find("pumvale-view");
    if (view == nullptr || view->empty()) {
        return;
    }
    // Starts from the present style, so keys that are missing or have an unknown value keep their
    // setting.
    ProxiesStyle style = deps_->state->proxiesStyle();
    std::string_view rest = *view;
    // Works through pieces such as "type:list; sort:delay", split at ';'. If a key occurs twice,
    // the later recognised value wins.
    while (true) {
        std::size_t end = rest.find(';');
        std::string_view piece = rest.substr(0, end);
        std::size_t colon = piece.find(':');
        // A piece counts only with exactly one colon; "sort:name:x" or a bare "sort" is passed
        // over without a message.
        if (colon != std::string_view::npos &&
            piece.find(':', colon + 1) == std::string_view::npos) {
            const std::string key = asciiLower(trimAscii(piece.substr(0, colon)));
            const std::string value = asciiLower(trimAscii(piece.substr(colon + 1)));
            if (key == "type") {
                if (value == "list") {
                    style.type = ProxiesType::list;
                } else if (value == "tab") {
                    style.type = ProxiesType::tab;
                }
            } else if (key == "sort") {
                if (value == "none") {
                    style.sortType = ProxiesSortType::none;
                } else if (value == "delay") {
                    style.sortType = ProxiesSortType::delay;
                } else if (value == "name") {
                    style.sortType = ProxiesSortType::name;
                }
            } else if (key == "layout") {
                if (value == "loose") {
                    style.layout = ProxiesLayout::loose;
                } else if (value == "standard") {
                    style.layout = ProxiesLayout::standard;
                } else if (value == "tight") {
                    style.layout = ProxiesLayout::tight;
                }
            } else if (key == "icon") {
                // Two words, "standard" and "icon", select the same style.
                if (value == "standard" || value == "icon") {
                    style.iconStyle = ProxiesIconStyle::icon;
                } else if (value == "none") {
                    style.iconStyle = ProxiesIconStyle::none;
                }
            } else if (key == "card") {
                if (value == "expand") {
                    style.cardType = ProxyCardType::expand;
                } else if (value == "shrink") {
                    style.cardType = ProxyCardType::shrink;
                } else if (value == "min") {
                    style.cardType = ProxyCardType::min;
                } else if (value == "oneline") {
                    style.cardType = ProxyCardType::oneline;
                }
            }
        }
        // No further ';' means that the piece just handled was the last; going on would compute
        // npos + 1, which is 0, and repeat it without end.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // Stored once after the loop, so the state does not pass through half-applied styles.
    deps_->state->setProxiesStyle(std::move(style));
}

// ---------------------------------------------------------------------------------------------
// Geodata

Future<void> ProfileService::updateGeoFilesAfterProfileUpdate(bool forceUpdate) {
    return runGeoRefresh(deps_, forceUpdate);
}

Future<void> ProfileService::runGeoRefresh(DepsPtr deps, bool forceUpdate) {
    std::exception_ptr failure;
    try {
        // The id is held for the whole run, so the metadata stays tied to this profile even if
        // another becomes current during the waits.
        std::optional<std::string> id = deps->state->currentProfileId();
        if (!id) {
            co_return;
        }
        Future<Json> reading = deps->state->getProfileConfig(*id);
        Json config = co_await std::move(reading);
        // The configuration is checked to be an object before a key is looked up. The mode must be
        // the JSON boolean true; the text "true" does not count.
        auto mode = config.is_object() ? config.find("geodata-mode") : config.end();
        if (!config.is_object() || mode == config.end() || !mode->is_boolean() ||
            !mode->get<bool>()) {
            deps->log("Geodata updates are disabled by profile (geodata-mode != true)");
            co_return;
        }
        auto geox = config.find("geox-url");
        if (geox == config.end() || !geox->is_object()) {
            deps->log("No geox-url found in profile config");
            co_return;
        }
        // The files are handled in sequence. refreshGeoKind logs a failed check or download and
        // returns normally, so one file does not stop the rest.
        for (const GeoDataKind& kind : kGeoDataKinds) {
            auto entry = geox->find(kind.key);
            if (entry == geox->end() || !entry->is_string() ||
                entry->get_ref<const std::string&>().empty()) {
                deps->log("No URL for " + std::string(kind.fileName) + ", skipping");
                continue;
            }
            Future<void> refreshed =
                refreshGeoKind(deps, *id, kind, entry->get<std::string>(), forceUpdate);
            co_await refreshed;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deps->log("Failed to update geo files after profile update: " +
                  async::errorMessage(failure));
    }
}

// Asks the server for the file's headers, compares them with those saved for this profile, and has
// the core download the file if they differ or forceUpdate is set. The url serves for this check
// and the log; the request to the core is filled with the type and the file name only.
Future<void> ProfileService::refreshGeoKind(DepsPtr deps, std::string profileId, GeoDataKind kind,
                                            std::string url, bool forceUpdate) {
    const std::string file = kind.fileName;
    // A geodata link may carry a token of its own.
    const std::string shownUrl = redactUrls(url);
    std::exception_ptr failure;
    try {
        Future<std::optional<GeoMetadata>> remoteFuture = getRemoteFileMetadata(deps, url);
        std::optional<GeoMetadata> remote = co_await remoteFuture;
        // Without remote metadata there is no download, even with forceUpdate, since there would
        // be nothing to save for the next comparison.
        if (!remote) {
            deps->log("Failed to get metadata for " + file + " from " + shownUrl);
            co_return;
        }
        Future<std::optional<GeoMetadata>> savedFuture =
            getSavedMetadata(deps, profileId, kind.key);
        std::optional<GeoMetadata> saved = co_await savedFuture;
        if (!forceUpdate && !hasGeoMetadataChanged(saved, *remote)) {
            deps->log(file + " is up to date for profile " + profileId + ", skipping download");
            co_return;
        }
        deps->log(file + " needs update for profile " + profileId + " (" +
                  (forceUpdate ? "force update" : "metadata changed") + "), downloading from " +
                  shownUrl + "...");
        ProfileCoreOps* core = deps->core;
        UpdateGeoDataParams params;
        params.geoType = kind.type;
        params.geoName = kind.fileName;
        // The task may wait behind others on the lock, so it captures the core pointer and the
        // parameters by value and does not refer to this frame.
        Future<std::string> downloading = deps->controller->withGeoFileLock(
            [core, params] { return core->updateGeoData(params); });
        std::string answer = co_await downloading;
        if (!answer.empty()) {
            deps->log("Failed to update " + file + ": " + answer);
            co_return;
        }
        // Saved only after a successful download, so a failed one is tried again on the next
        // refresh. The headers were read before the download: if the file changed in between, the
        // next comparison can still notice it.
        Future<void> saving = saveMetadata(deps, profileId, kind.key, *remote);
        co_await saving;
        deps->log(file + " was successfully updated for profile " + profileId + " from " +
                  shownUrl);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deps->log("Failed to update " + file + ": " + async::errorMessage(failure));
    }
}

Future<std::optional<GeoMetadata>> ProfileService::getRemoteFileMetadata(DepsPtr deps,
                                                                         std::string url) {
    std::exception_ptr failure;
    try {
        http::HttpRequest request;
        // HEAD brings the headers without the file, so an unchanged geodata file costs no
        // download.
        request.method = "HEAD";
        request.url = url;
        request.followRedirects = true;
        // The request and the time-out handler hold copies of this token, and the cancel call in
        // the handler reaches the request through it.
        async::CancelToken cancel;
        request.cancel = cancel;
        // The time-out also ends the request itself, so a silent server holds nothing open.
        Future<std::shared_ptr<http::HttpResponse>> sending = async::withTimeout(
            deps->httpClient->send(std::move(request)), deps->headTimeout,
            [cancel,
             limit = deps->headTimeout]() mutable -> Future<std::shared_ptr<http::HttpResponse>> {
                cancel.cancel(kHeadTimedOut);
                return Future<std::shared_ptr<http::HttpResponse>>::failed(
                    async::TimeoutError(kHeadTimedOut, limit));
            });
        std::shared_ptr<http::HttpResponse> response = co_await sending;
        // Status and headers are taken before the response is discarded.
        const int status = response->status();
        http::HttpHeaders headers = response->headers();
        response->discard();
        // Redirects have been followed by now, and any final status but 200 counts as no metadata.
        if (status != 200) {
            co_return std::nullopt;
        }
        GeoMetadata metadata;
        for (const char* name : kGeoMetadataHeaders) {
            std::optional<std::string> value = headers.first(name);
            if (value && !value->empty()) {
                metadata[name] = std::move(*value);
            }
        }
        // An answer with none of the three headers is treated as a failure, as an empty map could
        // not be compared with anything.
        if (metadata.empty()) {
            co_return std::nullopt;
        }
        co_return metadata;
    } catch (...) {
        failure = std::current_exception();
    }
    deps->log("Failed to get remote file metadata for " + redactUrls(url) + ": " +
              async::errorMessage(failure));
    co_return std::nullopt;
}

// Whatever goes wrong here, be it no store, a failed read or damaged text, gives no value.
// hasGeoMetadataChanged takes that as "changed", so the cost is one extra download and not an
// error.
Future<std::optional<GeoMetadata>> ProfileService::getSavedMetadata(DepsPtr deps,
                                                                    std::string profileId,
                                                                    std::string key) {
    if (!deps->store) {
        co_return std::nullopt;
    }
    std::optional<std::string> text;
    try {
        Future<std::shared_ptr<services::KeyValueStore>> opening = deps->store();
        std::shared_ptr<services::KeyValueStore> store = co_await opening;
        if (!store) {
            co_return std::nullopt;
        }
        text = store->getString(getMetadataKey(profileId, key));
    } catch (...) {
        co_return std::nullopt;
    }
    if (!text) {
        co_return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // is caught by the next check.
    Json json = Json::parse(*text, nullptr, false);
    if (!json.is_object()) {
        co_return std::nullopt;
    }
    GeoMetadata metadata;
    for (const auto& [name, value] : json.items()) {
        // Entries that are not text are skipped, and the readable ones are still used.
        if (value.is_string()) {
            metadata[name] = value.get<std::string>();
        }
    }
    co_return metadata;
}

// Errors are logged and not passed on, so a failed save does not undo the finished download; the
// older metadata stays, and the next refresh compares with it.
Future<void> ProfileService::saveMetadata(DepsPtr deps, std::string profileId, std::string key,
                                          GeoMetadata metadata) {
    const std::string storeKey = getMetadataKey(profileId, key);
    std::exception_ptr failure;
    try {
        // The exceptions thrown in this block are caught below, which brings the different
        // failures together in one log line.
        if (!deps->store) {
            throw std::runtime_error("no preference store");
        }
        Future<std::shared_ptr<services::KeyValueStore>> opening = deps->store();
        std::shared_ptr<services::KeyValueStore> store = co_await opening;
        if (!store) {
            throw std::runtime_error("preference store unavailable");
        }
        Json json = Json::object();
        for (const auto& [name, value] : metadata) {
            json[name] = value;
        }
        // Writes compact JSON and replaces bytes that are not valid UTF-8, where the default
        // handler would throw. A header value altered like this no longer equals the server's, so
        // if it is the one compared, the file is downloaded again.
        Future<bool> writing =
            store->setString(storeKey, json.dump(-1, ' ', false, Json::error_handler_t::replace));
        const bool written = co_await writing;
        // A write can also fail without an exception, by answering false.
        if (!written) {
            throw std::runtime_error("preference store refused the write");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deps->log("Failed to save metadata for " + storeKey + ": " + async::errorMessage(failure));
    }
}

}  // namespace vostrel
