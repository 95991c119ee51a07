#pragma once
// The profile operations the application controller delegates: storing an imported profile and
// making it current, deleting a profile with everything that belongs to it, the automatic update
// of due profiles one after another, the refresh of the current profile at start-up, the reset of
// the theme a subscription may have set, the client settings a subscription's response headers
// carry, and the refresh of a profile's geodata files after an update.
//
// The service holds no state of its own: what it changes lives in the reactive state
// (ProfileStateAccess), the profile files, the secure store and the preference store. Optional
// work (header settings, geodata) catches and logs its own errors and never fails its caller.
//
// Threading: main thread only. The dependencies outlive every operation started on the object.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/models/profile.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class Preferences;
class ProfileStateAccess;
class ProfileControllerOps;
class ProfileCoreOps;

namespace http {
class HttpClient;
}
namespace services {
class KeyValueStore;
}

// "etag", "last-modified" and "content-length" of a geodata file, each when its server sent it.
using GeoMetadata = std::map<std::string, std::string>;

// One geodata kind: the type the core is sent, its file name and its key in "geox-url".
struct GeoDataKind {
    const char* type;
    const char* fileName;
    const char* key;
};
// GeoIp, MMDB, GeoSite, ASN: the order in which they are checked.
extern const GeoDataKind kGeoDataKinds[4];

// Whether a geodata file changed on its server: the etag decides when both sides have one, else
// the last-modified date, else the length; no saved metadata counts as changed.
bool hasGeoMetadataChanged(const std::optional<GeoMetadata>& saved, const GeoMetadata& remote);

// An ARGB colour from 6 hexadecimal digits (alpha FF) or 8; none for anything else.
std::optional<std::int64_t> parseHexColorValue(std::string_view text);

// Whether the profile's interval has passed since its last update, strictly before `now` (true
// when it was never updated). Exact for every stored date and interval, however large.
bool updateIntervalElapsed(const Profile& profile, std::int64_t nowMicroseconds);

// Whether the automatic pass should download the profile now: automatic updates on, a URL, and
// never updated or due strictly before `now`.
bool shouldAutoUpdateProfile(const Profile& profile, const std::optional<std::string>& url,
                             std::int64_t nowMicroseconds);

class ProfileService {
  public:
    struct Deps {
        ProfileStateAccess* state = nullptr;
        ProfileControllerOps* controller = nullptr;
        Preferences* preferences = nullptr;
        ProfileCoreOps* core = nullptr;
        // The default HTTP client (proxy choice of the process's hook), for HEAD requests.
        std::shared_ptr<http::HttpClient> httpClient;
        // The key-value preference store, for the geodata metadata; null when it did not open.
        std::function<async::Future<std::shared_ptr<services::KeyValueStore>>()> store;
        std::function<void(std::string_view)> log;
        // The limit of one geodata HEAD request.
        async::Duration headTimeout = std::chrono::seconds(10);
        // Time for the auto-update's due check (the environment's in the product); null: the
        // clock current when the service is built.
        const async::Clock* clock = nullptr;
        // Owns what the pointers above point into, kept as long as a run still holds these
        // deps; null when their owner outlives every run.
        std::shared_ptr<const void> keepAlive;
        // The service's own watch, set when it is built: a run whose service went ends at its
        // next wait instead of reaching ports torn down with it.
        async::LifeWatch life;
    };

    explicit ProfileService(Deps deps);

    // Stores the profile and makes it current, with the import flag set meanwhile.
    async::Future<void> addProfile(Profile profile);
    // Removes the profile, its files and its secrets; picks the next current profile.
    async::Future<void> deleteProfile(std::string id);
    // Updates every due profile, one after another; never fails.
    async::Future<void> autoUpdateProfiles();
    // Refreshes the current profile whatever its due time; never fails.
    async::Future<void> updateCurrentProfileSubscription();
    // Puts the subscription default colours back in the theme settings.
    void resetSubscriptionTheme();

    // Applies what the profile's "pumvale-custom" header allows; never fails.
    void applyAllHeaderSettings(const Profile& profile, bool isImport);
    // Sets the five behaviour switches by the presence of their words.
    void applySubscriptionSettings(const std::set<std::string>& words);

    // Checks the current profile's geodata files on their servers and has the core download the
    // changed ones (all of them when forced); never fails.
    async::Future<void> updateGeoFilesAfterProfileUpdate(bool forceUpdate);

    // "geo_metadata_<profile id>_<key>"
    static std::string getMetadataKey(std::string_view profileId, std::string_view key);

  private:
    using DepsPtr = std::shared_ptr<const Deps>;

    static async::Future<void> runAdd(DepsPtr deps, Profile profile);
    static async::Future<void> runDelete(DepsPtr deps, std::string id);
    static async::Future<void> runAutoUpdate(DepsPtr deps);
    static async::Future<void> runCurrentRefresh(DepsPtr deps);
    static async::Future<void> runGeoRefresh(DepsPtr deps, bool forceUpdate);
    static async::Future<void> refreshGeoKind(DepsPtr deps, std::string profileId, GeoDataKind kind,
                                              std::string url, bool forceUpdate);
    static async::Future<std::optional<GeoMetadata>> getRemoteFileMetadata(DepsPtr deps,
                                                                           std::string url);
    static async::Future<std::optional<GeoMetadata>> getSavedMetadata(DepsPtr deps,
                                                                      std::string profileId,
                                                                      std::string key);
    static async::Future<void> saveMetadata(DepsPtr deps, std::string profileId, std::string key,
                                            GeoMetadata metadata);

    void applyProviderSettings(const Map<std::string, std::string>& headers);
    void applyThemeColor(const Map<std::string, std::string>& headers);
    void applyVostrelTheme(const std::string& value);
    void applyCustomViewSettings(const Profile& profile);

    DepsPtr deps_;
    // Declared last, so it is revoked before anything else of the service goes.
    async::Lifeline lifeline_;
};

}  // namespace vostrel

// The service's runs (its static coroutines over the shared deps) stop at their next wait once
// the service is gone.
VOSTREL_LIFELINE_COROUTINES(std::shared_ptr<const vostrel::ProfileService::Deps>,
                            vostrel::ProfileService::Deps);
