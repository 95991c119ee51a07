/*
 * Turns a fetched update manifest into a decision about offering an update. decodeUpdateManifest
 * checks the raw body and yields a JSON object, resolveAppUpdate reads the newer build for this
 * platform out of it, applyCheckResult folds that answer into the update state, and
 * shouldAutoOfferUpdate weighs the state against a postponement. The addresses to ask come from
 * trustedManifestSources and providerManifestSource, which hasUpdateSource also walks to tell
 * whether a real source is set. No state is kept between calls: the times, the own build and the
 * earlier state come in as arguments.
 */
#include "app/common/update_resolver.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "app/common/subscription_resilience.h"
#include "platform/common/json_integer.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"
#include "platform/services/platform_exceptions.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

// Text made of blanks alone gives an empty string. Otherwise the copy runs from the first to the
// last non-blank: "  ab " has them at 2 and 3, so 3 - 2 + 1 = 2 characters are taken.
std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string textForm(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Compact JSON without line breaks. The replace handler puts a substitution character where a
    // string holds invalid UTF-8; the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The integer part of a JSON number, none for anything else.
std::optional<std::int64_t> integerPart(const Json& value) {
    // The unsigned reading comes first, so a number above the signed range is capped at the signed
    // maximum; a bare cast could turn it into a negative build.
    if (std::optional<std::uint64_t> number = jsonUint64(value)) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(*number, std::numeric_limits<std::int64_t>::max()));
    }
    if (std::optional<std::int64_t> number = jsonInt64(value)) {
        return number;
    }
    if (value.is_number_float()) {
        // Beyond this every double is an integer already; clamped so the cast stays defined.
        constexpr double kLimit = 9.0e18;
        // Truncation goes towards zero: 42.9 gives 42 and -1.5 gives -1.
        return static_cast<std::int64_t>(
            std::trunc(std::clamp(value.get<double>(), -kLimit, kLimit)));
    }
    return std::nullopt;
}

}  // namespace

bool isHttpsUrl(const std::string& text) {
    auto uri = UriReference::parse(trimmed(text));
    return uri && uri->scheme == "https" && !uri->host.empty();
}

bool isPlaceholderUpdateUrl(const std::string& url) {
    auto uri = UriReference::parse(trimmed(url));
    // An address that does not parse or has no host counts as a placeholder, so hasUpdateSource
    // does not take it for a usable source.
    if (!uri || uri->host.empty()) {
        return true;
    }
    std::string host = uri->host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A host name may be written with a closing root dot; "localhost." has to match like
    // "localhost".
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    for (const std::string_view reserved : {"example", "invalid", "test", "localhost"}) {
        // The dot in front keeps the match on whole labels: "vostrel.example" is reserved,
        // "myexample" is not.
        if (host == reserved || host.ends_with("." + std::string(reserved))) {
            return true;
        }
    }
    for (const std::string_view documentation : {"example.com", "example.net", "example.org"}) {
        if (host == documentation || host.ends_with("." + std::string(documentation))) {
            return true;
        }
    }
    return false;
}

bool hasUpdateSource(const std::string& builtInUrl, const std::vector<std::string>& mirrors,
                     const std::optional<std::string>& providerHeader) {
    // Looks through the same filtered list a check would ask, so a mirror that fails the https
    // test does not count here either.
    for (const std::string& source : trustedManifestSources(mirrors, builtInUrl)) {
        if (!isPlaceholderUpdateUrl(source)) {
            return true;
        }
    }
    const auto provider = providerManifestSource(providerHeader, builtInUrl);
    return provider && !isPlaceholderUpdateUrl(*provider);
}

std::vector<std::string> trustedManifestSources(const std::vector<std::string>& mirrors,
                                                const std::string& builtInUrl) {
    // The built-in address goes in first and unfiltered, so the result is not empty even without
    // mirrors. It takes one of the kMaxManifestSources places, which leaves eight for mirrors.
    std::vector<std::string> sources{builtInUrl};
    for (const std::string& mirror : mirrors) {
        if (sources.size() >= kMaxManifestSources) {
            break;
        }
        std::string url = trimmed(mirror);
        // The search covers the built-in entry too, so a mirror that repeats it is dropped.
        // Addresses are compared as exact text after trimming, and the first of several equal ones
        // keeps its place.
        if (isHttpsUrl(url) && std::find(sources.begin(), sources.end(), url) == sources.end()) {
            sources.push_back(std::move(url));
        }
    }
    return sources;
}

std::optional<std::string> providerManifestSource(const std::optional<std::string>& value,
                                                  const std::string& builtInUrl) {
    if (!value) {
        return std::nullopt;
    }
    std::string url = trimmed(*value);
    // A header that repeats the built-in address adds no further source, so it gives none.
    if (!isHttpsUrl(url) || url == builtInUrl) {
        return std::nullopt;
    }
    return url;
}

// None means that the manifest has no "mirrors" list; an empty vector means that the list was
// there but held no usable address. Callers can tell the two cases apart.
std::optional<std::vector<std::string>> parseManifestMirrors(const Json& manifest) {
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    auto mirrors = manifest.find("mirrors");
    if (mirrors == manifest.end() || !mirrors->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (const Json& entry : *mirrors) {
        // The limit counts accepted addresses, not entries read, so unusable or repeated entries
        // do not use up places.
        if (result.size() >= kMaxManifestMirrors) {
            break;
        }
        if (!entry.is_string()) {
            continue;
        }
        std::string url = trimmed(entry.get<std::string>());
        if (isHttpsUrl(url) && std::find(result.begin(), result.end(), url) == result.end()) {
            result.push_back(std::move(url));
        }
    }
    return result;
}

// Each part an update cannot do without (a higher build, the entry for kUpdatePlatform, a
// non-empty download address) is checked before anything is filled in, and a missing one gives
// none. The remaining fields are optional and keep their defaults when absent.
std::optional<AppUpdateInfo> resolveAppUpdate(std::int64_t ownBuild, const Json& manifest) {
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    auto buildField = manifest.find("build");
    if (buildField == manifest.end()) {
        return std::nullopt;
    }
    // A build written as 42.7 counts as 42, while the text "42" is not a number and gives none. An
    // equal build is not an update.
    std::optional<std::int64_t> build = integerPart(*buildField);
    if (!build || *build <= ownBuild) {
        return std::nullopt;
    }
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) {
        return std::nullopt;
    }
    auto entry = platforms->find(kUpdatePlatform);
    if (entry == platforms->end() || !entry->is_object()) {
        return std::nullopt;
    }
    auto url = entry->find("url");
    if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }

    AppUpdateInfo info;
    if (auto version = manifest.find("version"); version != manifest.end() && !version->is_null()) {
        // A version given as a number is taken in its JSON text form. One leading lower-case "v"
        // is dropped, so "v1.2.0" and "1.2.0" end up as the same text; applyCheckResult and
        // shouldAutoOfferUpdate compare versions character by character and rely on that.
        info.version = trimmed(textForm(*version));
        if (!info.version.empty() && info.version.front() == 'v') {
            info.version.erase(0, 1);
        }
    }
    info.build = *build;
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_array()) {
        std::vector<std::string> texts;
        for (const Json& note : *notes) {
            texts.push_back(textForm(note));
        }
        info.notes = List<std::string>(std::move(texts));
    }
    info.url = url->get<std::string>();
    // A digest that is not a text counts as absent: the check goes on without one.
    if (auto sha = entry->find("sha256"); sha != entry->end() && sha->is_string()) {
        // Lower-cased so that a hexadecimal digest has one spelling whichever case the manifest
        // uses.
        std::string lower = sha->get<std::string>();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        info.sha256 = std::move(lower);
    }
    if (auto mandatory = manifest.find("mandatory"); mandatory != manifest.end()) {
        // Just the JSON value true makes an update mandatory; the text "true" or the number 1
        // leaves it optional.
        info.mandatory = mandatory->is_boolean() && mandatory->get<bool>();
    }
    if (auto min = manifest.find("minSupported"); min != manifest.end() && !min->is_null()) {
        info.minSupported = textForm(*min);
    }
    return info;
}

bool shouldRunScheduledCheck(std::int64_t lastCheckMs, bool forced, std::int64_t nowMs) {
    const std::int64_t interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateCheckInterval).count();
    // The bound is inclusive: with the interval of one hour and a last check at 1,000 ms, the next
    // one is due from 3,601,000 ms on. A forced check ignores the interval.
    return forced || nowMs - lastCheckMs >= interval;
}

AppUpdateState applyCheckResult(const AppUpdateState& previous,
                                const std::optional<AppUpdateInfo>& info) {
    // Starts from a default state, so whatever else `previous` holds is not carried over.
    AppUpdateState next;
    if (!info) {
        next.status = AppUpdateStatus::upToDate;
        return next;
    }
    next.info = info;
    // readyToInstall survives a new check while the version text stays the same. With 1.2.0 ready
    // and 1.3.0 found, the state goes back to available, since what is ready is not the version
    // now on offer.
    next.status = previous.status == AppUpdateStatus::readyToInstall && previous.info &&
                          previous.info->version == info->version
                      ? AppUpdateStatus::readyToInstall
                      : AppUpdateStatus::available;
    return next;
}

bool shouldAutoOfferUpdate(const std::optional<AppUpdateInfo>& info, std::int64_t nowMs,
                           std::int64_t snoozedUntilMs,
                           const std::optional<std::string>& snoozedVersion,
                           AppUpdateStatus status) {
    if (!info ||
        (status != AppUpdateStatus::available && status != AppUpdateStatus::readyToInstall)) {
        return false;
    }
    // Tested before the postponement, so a mandatory update is offered even while its version is
    // snoozed.
    if (info->mandatory) {
        return true;
    }
    // A postponement holds for one version and ends at the stated moment: snoozing 1.2.0 does not
    // hold back 1.3.0, and at nowMs == snoozedUntilMs the offer is made again.
    return !(snoozedVersion && info->version == *snoozedVersion && nowMs < snoozedUntilMs);
}

std::int64_t parseBuildNumber(const std::string& text) {
    // With the fallback 0 as own build, a manifest build of 1 or more counts as newer in
    // resolveAppUpdate.
    return parseShortDecimal(text).value_or(0);
}

std::optional<nlohmann::ordered_json> decodeUpdateManifest(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Has to come before g_utf8_strlen, which expects valid UTF-8. This validation also rejects
    // NUL bytes.
    if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        throw FormatException("update manifest is not UTF-8 text");
    }
    // The limit is in characters, not bytes: a two-byte "é" counts once.
    if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) >
        static_cast<glong>(kMaxManifestChars)) {
        return std::nullopt;
    }
    // Nesting is judged on the raw text before a tree is built. Text over the limit becomes a
    // discarded value and so ends in the same exception as malformed JSON, which the non-throwing
    // parse also reports as discarded.
    Json manifest =
        jsonWithinLimits(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
    if (manifest.is_discarded()) {
        throw FormatException("update manifest is not valid JSON");
    }
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
        return std::nullopt;
    }
    const std::string& value = version->get_ref<const std::string&>();
    // The same blanks as in trimmed(), so a version accepted here is not empty after the trimming
    // in resolveAppUpdate.
    if (value.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        return std::nullopt;
    }
    return manifest;
}

}  // namespace vostrel
