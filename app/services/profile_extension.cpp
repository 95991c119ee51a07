/*
 * Downloads a profile's subscription, checks it and writes it to the profile's file. An update
 * tries the known URLs in order, turns to the beacons if all of them fail, builds a new record
 * from the response headers and hands the bytes to runSave, which has the core validate them
 * before anything is written. The public methods forward to static coroutines that share one state
 * by shared_ptr, so running work does not depend on the Operations object. Failures to store the
 * preferred URL or beacon data are logged and do not fail the update.
 */
#include "app/services/profile_extension.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "app/common/preferences.h"
#include "app/common/share_link_profile.h"
#include "app/common/string_ext.h"
#include "app/common/subscription_beacon.h"
#include "app/common/subscription_resilience.h"
#include "app/common/utils.h"
#include "app/services/profile_ports.h"
#include "app/services/subscription_headers.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/worker.h"
#include "platform/services/platform_exceptions.h"
#include "platform/services/store/atomic_file.h"

namespace vostrel {

namespace fs = std::filesystem;
using async::Future;
using http::HttpHeaders;

namespace {

// Bounds how many beacon URLs one update downloads from once its ordinary candidates have failed.
constexpr std::size_t kMaxBeaconCandidates = 4;
// A profile file holds proxy credentials: readable by the user only.
constexpr int kProfileFileMode = 0600;

// Text as UTF-8 with malformed sequences replaced.
std::string lenientUtf8(std::string_view bytes) {
    // The length is passed because a string_view need not end in a zero byte. The returned buffer
    // belongs to the caller and goes back through g_free once it is copied.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

}  // namespace

// Makes sure `url` is in the list. If a mirror equals it after normalization, the list comes back
// unchanged, without moving that mirror to the front. Otherwise `url` leads and the old mirrors
// follow up to the limit: a, b with c gives c, a, b, and a list that is already full loses its
// last entry.
std::vector<std::string> withLeadingMirror(const std::vector<std::string>& mirrors,
                                           const std::string& url) {
    const std::string wanted = normalizeProfileUrl(url);
    for (const auto& mirror : mirrors) {
        if (normalizeProfileUrl(mirror) == wanted) {
            return mirrors;
        }
    }
    std::vector<std::string> result;
    result.push_back(url);
    for (const auto& mirror : mirrors) {
        if (result.size() >= kMaxSubscriptionMirrors) {
            break;
        }
        result.push_back(mirror);
    }
    return result;
}

ProfileDownloadError::ProfileDownloadError(ProfileDownloadErrorKind kind,
                                           const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

ProfileExtension::Operations::Operations(Deps deps) : shared_(std::make_shared<Shared>()) {
    shared_->deps = std::move(deps);
    // Lets runSave notice that the Operations object was destroyed while a download was still
    // waiting.
    shared_->owner = lifeline_.watch();
    // Filled in once here, so the coroutines can call log and dereference clock without a check.
    if (!shared_->deps.log) {
        shared_->deps.log = [](std::string_view) {};
    }
    if (shared_->deps.clock == nullptr) {
        shared_->deps.clock = &async::currentClock();
    }
}

// Decides whether a response body is a usable subscription and returns the bytes to save: the
// converted configuration when the body was a share-link list, otherwise the body itself. Throws
// ProfileDownloadError for a missing or refused body, which makes fetchFirstAccepted go on to the
// next URL.
std::string ProfileExtension::Operations::acceptedSubscriptionBytes(
    const std::optional<std::string_view>& body, const std::function<void(std::string_view)>& log) {
    if (!body) {
        throw ProfileDownloadError(ProfileDownloadErrorKind::noProfileData,
                                   "Failed to get profile data from response.");
    }
    // Malformed sequences are replaced for the check only; a valid body is read where it lies.
    std::string repaired;
    // `text` may point into `repaired`, so `repaired` has to be declared outside the branch and
    // stay unchanged while `text` is in use.
    std::string_view text = *body;
    if (!isValidUtf8(text)) {
        repaired = lenientUtf8(text);
        text = repaired;
    }
    std::optional<std::string> converted =
        convertShareLinkSubscriptionToMihomo(text, [&log](const std::string& line) {
            if (log) {
                log(line);
            }
        });
    // The check reads what would be saved: after a conversion that is the generated configuration,
    // not the link list.
    std::optional<std::string> reason =
        subscriptionBodyRejectReason(converted ? std::string_view(*converted) : text);
    if (reason) {
        throw ProfileDownloadError(ProfileDownloadErrorKind::invalidResponse,
                                   "Invalid subscription response: " + *reason);
    }
    if (converted) {
        return std::move(*converted);
    }
    // Returns the original bytes, not the repaired text. A malformed body that passes the check is
    // therefore still refused by the UTF-8 test in runSave.
    return std::string(*body);
}

// The shared state is passed by value into a static coroutine, whose frame then keeps it alive
// until the update ends.
Future<Profile> ProfileExtension::Operations::update(Profile profile, bool shouldSendHeaders) {
    return runUpdate(shared_, std::move(profile), shouldSendHeaders);
}

Future<Profile> ProfileExtension::Operations::saveFile(Profile profile, std::string bytes) {
    return runSave(shared_, std::move(profile), std::move(bytes));
}

Future<std::string> ProfileExtension::Operations::getFile(Profile profile) {
    return fileOf(shared_, std::move(profile), true);
}

Future<bool> ProfileExtension::Operations::check(Profile profile) {
    return exists(shared_, std::move(profile));
}

Future<std::optional<Profile>> ProfileExtension::Operations::checkAndUpdate(Profile profile) {
    return runCheckAndUpdate(shared_, std::move(profile));
}

Future<std::optional<std::int64_t>> ProfileExtension::Operations::profileLastModified(
    Profile profile) {
    return lastModified(shared_, std::move(profile));
}

// ---------------------------------------------------------------------------------------------

Future<std::string> ProfileExtension::Operations::fileOf(std::shared_ptr<Shared> shared,
                                                         Profile profile, bool create) {
    Future<std::string> pathFuture = shared->deps.profilePath(profile.id);
    std::string path = co_await pathFuture;
    // With `create`, a missing file is made empty, along with its directories, so the caller gets
    // a path that exists. Callers that only ask about the file pass false, or exists() would
    // create what it looks for.
    if (create && !fs::exists(path)) {
        fs::create_directories(fs::path(path).parent_path());
        // Append mode leaves the content alone if the file has appeared since the test above.
        std::ofstream touch(path, std::ios::binary | std::ios::app);
        if (!touch) {
            throw std::system_error(errno, std::generic_category(), "cannot create " + path);
        }
    }
    co_return path;
}

Future<bool> ProfileExtension::Operations::exists(std::shared_ptr<Shared> shared, Profile profile) {
    Future<std::string> pathFuture = fileOf(shared, std::move(profile), false);
    std::string path = co_await pathFuture;
    std::error_code error;
    // The error_code overload turns a failing lookup, such as an inaccessible directory, into
    // false where the other overload would throw.
    co_return fs::exists(path, error);
}

Future<std::optional<Profile>> ProfileExtension::Operations::runCheckAndUpdate(
    std::shared_ptr<Shared> shared, Profile profile) {
    Future<bool> present = exists(shared, profile);
    const bool found = co_await present;
    // No value means that nothing was downloaded: the file is already there, or the record has no
    // URL to fetch it from. A failed download is different and reaches the caller as an exception.
    if (found || profile.url.empty()) {
        co_return std::nullopt;
    }
    Future<Profile> updated = runUpdate(shared, std::move(profile), true);
    Profile result = co_await updated;
    co_return result;
}

Future<std::optional<std::int64_t>> ProfileExtension::Operations::lastModified(
    std::shared_ptr<Shared> shared, Profile profile) {
    Future<std::string> pathFuture = fileOf(shared, std::move(profile), false);
    std::string path = co_await pathFuture;
    struct stat info {};
    // Any stat failure, not just a missing file, gives no value.
    if (::stat(path.c_str(), &info) != 0) {
        co_return std::nullopt;
    }
    // Microseconds since the epoch: 12 s and 345,678,901 ns become 12,000,000 + 345,678 =
    // 12,345,678. The cast comes before the multiplication, so the product is computed in 64 bits.
    co_return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000 +
        info.st_mtim.tv_nsec / 1000;
}

// Tries the URLs one after another and stops at the first whose body is accepted. Download errors
// do not leave as exceptions but come back in the Attempt. After a success following failures both
// fetched and firstError are set, so callers test fetched first; for an empty list neither is set.
Future<ProfileExtension::Operations::Attempt> ProfileExtension::Operations::fetchFirstAccepted(
    std::shared_ptr<Shared> shared, std::vector<std::string> urls, HttpHeaders headers,
    std::string kind) {
    Attempt attempt;
    const std::size_t count = urls.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::exception_ptr failure;
        try {
            // Built anew for each URL because the call below moves it away. An empty header set is
            // passed as no value.
            std::optional<HttpHeaders> sent;
            if (!headers.entries().empty()) {
                sent = headers;
            }
            Future<FileResponse> download =
                shared->deps.getFileResponseForUrl(urls[i], std::move(sent), kMaxSubscriptionBytes);
            FileResponse response = co_await download;
            // Inside the same try as the download, so a server that answers with an unusable body
            // counts as failed just like one that cannot be reached.
            std::string bytes = acceptedSubscriptionBytes(response.body.view(), shared->deps.log);
            // Only the headers are read from here on; the accepted bytes are the body's copy.
            response.body = http::HttpBody();
            attempt.fetched = Fetched{std::move(bytes), std::move(response), urls[i]};
            co_return attempt;
        } catch (...) {
            failure = std::current_exception();
        }
        // Names the position and the error's type, for example "subscription candidate 2/3
        // failed", without the URL.
        shared->deps.log("subscription " + kind + " " + std::to_string(i + 1) + "/" +
                         std::to_string(count) + " failed: " + async::errorTypeName(failure));
        // runUpdate rethrows this one when nothing works; later failures are only logged.
        if (!attempt.firstError) {
            attempt.firstError = failure;
        }
    }
    co_return attempt;
}

// The last resort of an update: resolves the profile's beacon documents into a fresh list of
// mirrors, turns these into subscription URLs with the profile's sub id and downloads from the
// first that works. It needs a sub id, at least one beacon URL and at least one key. No value
// means that this stage found nothing, and runUpdate then reports the earlier failure.
Future<std::optional<ProfileExtension::Operations::Fetched>>
ProfileExtension::Operations::fetchViaBeacon(std::shared_ptr<Shared> shared, Profile profile,
                                             HttpHeaders headers, std::set<std::string> tried) {
    Preferences& preferences = *shared->deps.preferences;
    Future<std::optional<std::string>> subIdFuture = preferences.getProfileSubId(profile);
    std::optional<std::string> subId = co_await subIdFuture;
    if (!subId || subId->empty()) {
        co_return std::nullopt;
    }
    Future<std::vector<std::string>> urlsFuture = preferences.getProfileBeaconUrls(profile.id);
    std::vector<std::string> beaconUrls = co_await urlsFuture;
    Future<std::vector<std::string>> keysFuture = preferences.getProfileBeaconKeys(profile.id);
    std::vector<std::string> keys = co_await keysFuture;
    if (beaconUrls.empty() || keys.empty()) {
        co_return std::nullopt;
    }
    Future<std::optional<std::string>> stateFuture = preferences.getProfileBeaconState(profile.id);
    std::optional<std::string> encoded = co_await stateFuture;
    std::optional<BeaconState> cached = BeaconState::decode(encoded);

    FileFetch fetchFile = shared->deps.getFileResponseForUrl;
    // Not a coroutine itself: it passes copies on to fetchBeaconDocument, whose frame owns them,
    // so a running download does not refer back to this lambda's captures.
    BeaconFetch fetch = [fetchFile](const std::string& url) -> Future<std::string> {
        return fetchBeaconDocument(fetchFile, url);
    };
    auto log = shared->deps.log;
    BeaconErrorCallback onError = [log](std::size_t index, std::size_t count,
                                        std::exception_ptr error) {
        // An index below count names a beacon URL, and one at or above it stands for the cached
        // state. With two URLs, index 0 logs "1/2" and index 2 logs the cache message.
        if (index < count) {
            log("subscription beacon " + std::to_string(index + 1) + "/" + std::to_string(count) +
                " failed: " + async::errorTypeName(error));
        } else {
            log("subscription beacon cache rejected: " + async::errorTypeName(error));
        }
    };
    Future<std::optional<BeaconResolution>> resolving =
        resolveBeacon(std::move(beaconUrls), cached, std::move(fetch), keys, std::move(onError),
                      *shared->deps.clock);
    std::optional<BeaconResolution> resolution = co_await resolving;
    if (!resolution) {
        co_return std::nullopt;
    }
    // Written only when it differs from the cached state, and before any mirror is tried, so the
    // resolved state is kept even if the downloads below fail. A storage failure costs just the
    // cache, not the update.
    if (!cached || !(resolution->state == *cached)) {
        std::exception_ptr failure;
        bool stored = false;
        try {
            Future<bool> storing =
                preferences.setProfileBeaconState(profile.id, resolution->state.encode());
            stored = co_await storing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            shared->deps.log("subscription beacon state not stored: " +
                             async::errorTypeName(failure));
        } else if (!stored) {
            shared->deps.log("subscription beacon state not stored");
        }
    }
    std::vector<std::string> candidates;
    for (auto& url : beaconSubscriptionUrls(resolution->payload.mirrors, *subId)) {
        // URLs that already failed in this update are skipped without counting towards the limit:
        // of seven URLs with two tried, the first four of the other five remain.
        if (tried.count(url) != 0) {
            continue;
        }
        candidates.push_back(std::move(url));
        if (candidates.size() >= kMaxBeaconCandidates) {
            break;
        }
    }
    if (candidates.empty()) {
        co_return std::nullopt;
    }
    Future<Attempt> attempt =
        fetchFirstAccepted(shared, std::move(candidates), std::move(headers), "beacon candidate");
    Attempt result = co_await attempt;
    // The errors of the beacon candidates stop here, so the caller sees the first error of the
    // ordinary candidates instead.
    co_return std::move(result.fetched);
}

// The parameters are taken by value because the coroutine uses them after its caller has returned.
Future<std::string> ProfileExtension::Operations::fetchBeaconDocument(FileFetch fetchFile,
                                                                      std::string url) {
    // Passes no headers, so the device headers of the update do not go to beacon hosts.
    Future<FileResponse> download =
        fetchFile(std::move(url), std::nullopt, kMaxBeaconDocumentBytes);
    FileResponse response = co_await download;
    if (response.body.empty()) {
        // Raised as an error so that an empty answer counts as a failed beacon and is not handed
        // on as a document.
        throw BeaconRejected(BeaconRejectReason::empty);
    }
    co_return std::string(response.body.view());
}

Future<void> ProfileExtension::Operations::rememberWorkingCandidate(
    std::shared_ptr<Shared> shared, Profile profile, std::optional<std::string> preferred,
    std::string primary, std::string working) {
    std::optional<std::string> value;
    // No value stands for "the primary URL works". If a mirror was preferred and the primary
    // answers again, the stored preference is therefore cleared; if a mirror answers, that mirror
    // is stored.
    if (normalizeProfileUrl(working) != normalizeProfileUrl(primary)) {
        value = working;
    }
    // The usual case, in which the same URL answers as last time, needs no write.
    if (value == preferred) {
        co_return;
    }
    std::exception_ptr failure;
    bool stored = false;
    try {
        Future<bool> storing = shared->deps.preferences->setProfilePreferredUrl(profile.id, value);
        stored = co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        shared->deps.log("subscription preferred candidate not stored: " +
                         async::errorTypeName(failure));
    } else if (!stored) {
        shared->deps.log("subscription preferred candidate not stored");
    }
}

Future<void> ProfileExtension::Operations::storeBeaconHeaders(
    std::shared_ptr<Shared> shared, Profile profile, std::optional<std::string> keyHeader,
    std::optional<std::string> beaconHeader) {
    std::exception_ptr failure;
    try {
        // An absent or unusable header parses to an empty list and leaves the stored URLs as they
        // are; the keys below follow the same rule. Both share one try, so an exception while
        // storing the URLs also skips the keys, whereas a plain false is logged and the keys are
        // still handled.
        std::vector<std::string> urls = parseSubscriptionBeaconUrls(beaconHeader);
        if (!urls.empty()) {
            Future<bool> storing =
                shared->deps.preferences->setProfileBeaconUrls(profile.id, std::move(urls));
            const bool stored = co_await storing;
            if (!stored) {
                shared->deps.log("subscription beacon urls not stored");
            }
        }
        std::vector<std::string> keys = parseSubscriptionBeaconKeys(keyHeader);
        if (!keys.empty()) {
            Future<bool> storing =
                shared->deps.preferences->setProfileBeaconKeys(profile.id, std::move(keys));
            const bool stored = co_await storing;
            if (!stored) {
                shared->deps.log("subscription beacon keys not stored");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        shared->deps.log("subscription beacon not stored: " + async::errorTypeName(failure));
    }
}

// Runs the whole update in a fixed order: headers, URLs, download, remembering the URL that
// worked, new record, save, beacon data. The input profile stays unchanged as the source of ids
// and stored settings, while the changes collect in `next`. An exception before the save completes
// leaves the caller with its old record.
Future<Profile> ProfileExtension::Operations::runUpdate(std::shared_ptr<Shared> shared,
                                                        Profile profile, bool shouldSendHeaders) {
    Preferences& preferences = *shared->deps.preferences;
    // 1. The device headers.
    HttpHeaders headers;
    if (shouldSendHeaders && shared->deps.deviceDetails) {
        DeviceDetails details = shared->deps.deviceDetails();
        // The entries point into `details`, which therefore has to outlive the loop. A value the
        // device does not supply leaves its header out instead of sending it empty.
        const std::pair<const char*, const std::optional<std::string>*> device[] = {
            {"x-hwid", &details.hardwareId},
            {"x-device-os", &details.os},
            {"x-ver-os", &details.osVersion},
            {"x-device-model", &details.model},
        };
        for (const auto& [name, value] : device) {
            if (*value) {
                headers.add(name, **value);
            }
        }
    }
    // 2. and 3. The URLs.
    Future<std::optional<std::string>> primaryFuture = preferences.getProfileUrl(profile);
    std::optional<std::string> primary = co_await primaryFuture;
    // Ends the update even when mirrors or a fallback are stored, since the candidates and the
    // preferred-URL comparison are both built on the primary.
    if (!primary) {
        throw ProfileDownloadError(
            ProfileDownloadErrorKind::noSubscriptionUrl,
            "Profile " + profile.id + " has no subscription URL in secure storage");
    }
    Future<std::optional<std::string>> fallbackFuture = preferences.getProfileFallbackUrl(profile);
    std::optional<std::string> fallback = co_await fallbackFuture;
    Future<std::vector<std::string>> mirrorsFuture = preferences.getProfileMirrors(profile);
    std::vector<std::string> mirrors = co_await mirrorsFuture;
    Future<std::optional<std::string>> preferredFuture =
        preferences.getProfilePreferredUrl(profile);
    std::optional<std::string> preferred = co_await preferredFuture;

    // 4. to 7. Candidates, then beacons.
    std::vector<std::string> candidates =
        subscriptionCandidates(*primary, mirrors, fallback, preferred);
    Future<Attempt> pass = fetchFirstAccepted(shared, candidates, headers, "candidate");
    Attempt attempt = co_await pass;
    pass = Future<Attempt>();  // its copy of the body goes now, not with this frame
    std::optional<Fetched> fetched = std::move(attempt.fetched);
    bool fromBeacon = false;
    if (!fetched) {
        std::exception_ptr beaconFailure;
        // Caught here so that trouble in the beacon stage does not replace the error of the
        // ordinary candidates, which is the one rethrown below.
        try {
            Future<std::optional<Fetched>> beacon =
                fetchViaBeacon(shared, profile, headers,
                               std::set<std::string>(candidates.begin(), candidates.end()));
            fetched = co_await beacon;
            beacon = Future<std::optional<Fetched>>();
        } catch (...) {
            beaconFailure = std::current_exception();
        }
        if (beaconFailure) {
            shared->deps.log("subscription beacon stage failed: " +
                             async::errorTypeName(beaconFailure));
            fetched.reset();
        }
        // Remembered because a URL found through a beacon may be missing from the stored mirrors
        // and has to be added to them below.
        fromBeacon = fetched.has_value();
    }
    if (!fetched) {
        if (attempt.firstError) {
            std::rethrow_exception(attempt.firstError);
        }
        // No candidate at all (a URL of blanks): nothing was asked, so there is no error to pass
        // on but the missing URL itself.
        throw ProfileDownloadError(
            ProfileDownloadErrorKind::noSubscriptionUrl,
            "Profile " + profile.id + " has no subscription URL in secure storage");
    }

    // 8. The URL that answered is tried first next time.
    Future<void> remembered =
        rememberWorkingCandidate(shared, profile, preferred, *primary, fetched->url);
    co_await remembered;

    // 9. to 16. The new record.
    const HttpHeaders& responseHeaders = fetched->response.headers;
    // The update interval is read from this kept set, while the other fields below come straight
    // from the response headers.
    Map<std::string, std::string> kept = keptSubscriptionHeaders(responseHeaders);
    std::optional<Duration> interval;
    if (const std::string* value = kept.find("profile-update-interval")) {
        interval = subscriptionUpdateInterval(*value);
    }
    // Starting from a copy means that an absent fallback, mirror, sub id or interval header keeps
    // the previous value.
    Profile next = profile;
    // A link from a header is followed later, so it passes the rule every header link passes.
    if (std::optional<std::string> value = responseHeaders.first("fallback-url");
        value && !value->empty() && isAllowedSubscriptionUri(UriReference::parse(*value))) {
        next.fallbackUrl = *value;
    }
    std::vector<std::string> parsedMirrors =
        parseSubscriptionMirrors(responseHeaders.first("pumvale-sub-mirrors"));
    if (fromBeacon) {
        // Puts the working beacon URL among the mirrors, so the next update can try it without a
        // beacon. The mirrors named by the response are the base, or the stored ones if it names
        // none.
        next.mirrorUrls = List<std::string>(
            withLeadingMirror(parsedMirrors.empty() ? mirrors : parsedMirrors, fetched->url));
    } else if (!parsedMirrors.empty()) {
        next.mirrorUrls = List<std::string>(std::move(parsedMirrors));
    }
    if (std::optional<std::string> subId =
            parseSubscriptionSubId(responseHeaders.first("pumvale-sub-id"))) {
        next.subId = std::move(subId);
    }
    // An existing label is not replaced. Without one, the server's file name is used, and the
    // profile's id if that yields nothing displayable.
    if (!next.label) {
        // The server's file name is shown as the label; the profile's file keeps its id.
        if (std::optional<std::string> name =
                Utils().getFileNameForDisposition(responseHeaders.first("content-disposition"))) {
            next.label = displayableLabel(*name);
        }
        if (!next.label || next.label->empty()) {
            next.label = profile.id;
        }
    }
    // Assigned on each update, unlike the fields above: usage figures describe this response, so
    // old ones are not carried over.
    next.subscriptionInfo =
        SubscriptionInfoExt::formHString(responseHeaders.first("subscription-userinfo"));
    if (interval) {
        next.autoUpdateDuration = *interval;
    }
    // Moved only now because the interval was read through a pointer into this map.
    next.providerHeaders = std::move(kept);

    // 17. and 18.
    Future<Profile> saving = runSave(shared, std::move(next), std::move(fetched->bytes));
    Profile saved = co_await saving;
    // Comes after the save, so a body that the core refuses leaves the stored beacon URLs and keys
    // untouched. `responseHeaders` still refers to a valid object: only the bytes were moved out
    // of `fetched`, not its response.
    Future<void> beaconStored =
        storeBeaconHeaders(shared, saved, responseHeaders.first("pumvale-sub-beacon-key"),
                           responseHeaders.first("pumvale-sub-beacon"));
    co_await beaconStored;
    co_return saved;
}

void ProfileExtension::Operations::requireOwner(const SharedPtr& shared) {
    if (!shared->owner.alive()) {
        throw async::AsyncError(async::AsyncErrorKind::Abandoned,
                                "the profile operations are gone");
    }
}

Future<Profile> ProfileExtension::Operations::runSave(std::shared_ptr<Shared> shared,
                                                      Profile profile, std::string bytes) {
    // Called after the download's waits: the core may have gone with its owner meanwhile.
    requireOwner(shared);
    // The second barrier for malformed text, and the first for saveFile, whose bytes have not been
    // through acceptedSubscriptionBytes.
    if (!isValidUtf8(bytes)) {
        throw FormatException("Invalid UTF-8 in the subscription body");
    }
    // One immutable copy serves the validation, the queued write and the worker thread, and lives
    // until the last of them lets go of it.
    auto text = std::make_shared<const std::string>(std::move(bytes));
    Future<std::string> validating = shared->deps.core->validateConfig(*text);
    std::string rejection = co_await validating;
    // An empty answer means that the core accepts the configuration; otherwise the answer is the
    // reason. Nothing has been written at this point, so a refusal keeps the previous file.
    if (!rejection.empty()) {
        throw ProfileDownloadError(ProfileDownloadErrorKind::coreRejected, rejection);
    }
    // Not created here: an empty file left by a failed write would make check() report the profile
    // as present.
    Future<std::string> pathFuture = fileOf(shared, profile, false);
    std::string path = co_await pathFuture;
    // Writes run one after another: two updates of one profile share the temporary file.
    Future<bool> written = shared->writes.run([path, text] {
        // Path and text go in as arguments, so the worker's function captures nothing and holds
        // its own copies while the main thread goes on.
        return async::runInBackground(
            [](std::string target, std::shared_ptr<const std::string> content) {
                fs::create_directories(fs::path(target).parent_path());
                // A failed rename keeps the previous file and removes the temporary one.
                services::writeFileAtomically(target, *content, kProfileFileMode);
                return true;
            },
            path, text);
    });
    // The result is not read because a failed write arrives as an exception from this await.
    co_await written;
    // Set after the write, so the date stands for content that is on disk. The changed record
    // exists only in the returned value; the caller's own copy is untouched.
    profile.lastUpdateDate = DateTime::now();
    co_return profile;
}

}  // namespace vostrel
