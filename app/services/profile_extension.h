#pragma once
// The download of one subscription profile and the operations on its configuration file.
//
// update() fetches the subscription from its candidate URLs one after another (the URL that
// answered last first, then the primary URL, the mirrors and the fallback URL), accepts a body
// that is a proxy configuration or a list of share links (turned into one), falls back to the
// profile's signed beacons when every candidate fails, has the core validate the text and writes
// the profile's file through a temporary file and a rename. It returns a new record carrying the
// metadata of the response headers; it never changes the stored profile list.
//
// Log lines start with "subscription " and name only the type of an error: subscription URLs carry
// tokens, so neither a URL nor an error's text (which may quote one) reaches a log.
//
// A failed rename of the temporary file leaves the previous configuration file in place: the
// temporary file is removed and the error reported, so a failed replace never loses the only copy.
//
// Threading: main thread only. The dependencies outlive every operation started on the object.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/request.h"
#include "app/models/profile.h"
#include "app/services/subscription_headers.h"
#include "app/utils/device_info.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

class Preferences;
class ProfileCoreOps;

// `mirrors` unchanged when one entry equals `url` in normal form; else `url` in front of them,
// cut to kMaxSubscriptionMirrors entries.
std::vector<std::string> withLeadingMirror(const std::vector<std::string>& mirrors,
                                           const std::string& url);

enum class ProfileDownloadErrorKind {
    // "Profile <id> has no subscription URL in secure storage"
    noSubscriptionUrl,
    // "Failed to get profile data from response."
    noProfileData,
    // "Invalid subscription response: <reason>"
    invalidResponse,
    // The core refused the configuration; the text is the core's.
    coreRejected,
};

class ProfileDownloadError : public std::runtime_error {
  public:
    ProfileDownloadError(ProfileDownloadErrorKind kind, const std::string& message);
    ProfileDownloadErrorKind kind() const noexcept { return kind_; }

  private:
    ProfileDownloadErrorKind kind_;
};

// The operations on one profile's subscription and configuration file, beside the display-name
// helper of the same group in the records.
namespace ProfileExtension {

class Operations {
  public:
    // Request::getFileResponseForUrl.
    using FileFetch = std::function<async::Future<FileResponse>(
        std::string url, std::optional<http::HttpHeaders> headers, std::size_t maxBytes)>;

    struct Deps {
        FileFetch getFileResponseForUrl;
        Preferences* preferences = nullptr;
        ProfileCoreOps* core = nullptr;
        // AppPath::getProfilePath: home/profiles/<id>.yaml.
        std::function<async::Future<std::string>(std::string id)> profilePath;
        // DeviceInfoService::getDeviceDetails; asked only when device headers are sent.
        std::function<DeviceDetails()> deviceDetails;
        std::function<void(std::string_view)> log;
        // The clock a subscription beacon's expiry is judged on; null: the current clock.
        const async::Clock* clock = nullptr;
    };

    // A fetched subscription: the accepted body, the response and the URL that answered (as it
    // stood in the list that was tried).
    struct Fetched {
        std::string bytes;
        FileResponse response;
        std::string url;
    };
    // One pass over a list of URLs.
    struct Attempt {
        std::optional<Fetched> fetched;
        std::exception_ptr firstError;
    };

    explicit Operations(Deps deps);

    // Downloads, validates and saves; the new record.
    async::Future<Profile> update(Profile profile, bool shouldSendHeaders = true);
    // Has the core validate the bytes and replaces the configuration file with them.
    async::Future<Profile> saveFile(Profile profile, std::string bytes);
    // The configuration file's path; a missing file is created empty (with its directories).
    async::Future<std::string> getFile(Profile profile);
    // Whether the configuration file exists; creates nothing.
    async::Future<bool> check(Profile profile);
    // Downloads the profile when its file is missing and it has its own URL; the new record when
    // it did.
    async::Future<std::optional<Profile>> checkAndUpdate(Profile profile);
    // The file's modification time in microseconds since the Unix epoch; none when the file is
    // missing (nothing is created).
    async::Future<std::optional<std::int64_t>> profileLastModified(Profile profile);

    // The body as it is saved: the generated configuration for a share-link body, else the body
    // itself. Throws "Failed to get profile data from response." or "Invalid subscription
    // response: <reason>".
    static std::string acceptedSubscriptionBytes(const std::optional<std::string_view>& body,
                                                 const std::function<void(std::string_view)>& log);

  private:
    // What running operations share with the object (so one outliving it stays sound).
    struct Shared {
        Deps deps;
        async::SerialQueue writes;
        // Whether the operations (and the core they were given) still live: work that outlives
        // them reaches the core no more.
        async::LifeWatch owner;
    };
    using SharedPtr = std::shared_ptr<Shared>;

    static async::Future<Profile> runUpdate(SharedPtr shared, Profile profile,
                                            bool shouldSendHeaders);
    static async::Future<Profile> runSave(SharedPtr shared, Profile profile, std::string bytes);
    // Fails as abandoned once the operations went.
    static void requireOwner(const SharedPtr& shared);
    static async::Future<std::string> fileOf(SharedPtr shared, Profile profile, bool create);
    static async::Future<bool> exists(SharedPtr shared, Profile profile);
    static async::Future<std::optional<Profile>> runCheckAndUpdate(SharedPtr shared,
                                                                   Profile profile);
    static async::Future<std::optional<std::int64_t>> lastModified(SharedPtr shared,
                                                                   Profile profile);
    static async::Future<Attempt> fetchFirstAccepted(SharedPtr shared,
                                                     std::vector<std::string> urls,
                                                     http::HttpHeaders headers, std::string kind);
    static async::Future<std::optional<Fetched>> fetchViaBeacon(SharedPtr shared, Profile profile,
                                                                http::HttpHeaders headers,
                                                                std::set<std::string> tried);
    static async::Future<std::string> fetchBeaconDocument(FileFetch fetchFile, std::string url);
    static async::Future<void> rememberWorkingCandidate(SharedPtr shared, Profile profile,
                                                        std::optional<std::string> preferred,
                                                        std::string primary, std::string working);
    static async::Future<void> storeBeaconHeaders(SharedPtr shared, Profile profile,
                                                  std::optional<std::string> keyHeader,
                                                  std::optional<std::string> beaconHeader);

    SharedPtr shared_;
    // Revoked when the operations go (destroyed first of the members).
    async::Lifeline lifeline_;
};

}  // namespace ProfileExtension

}  // namespace vostrel
