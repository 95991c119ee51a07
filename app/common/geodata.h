#pragma once
// When a profile needs the geodata files ("GeoIP.dat", "GeoSite.dat" in the home directory) and
// the check before a core setup that installs the shipped seeds when one is missing or empty.
// The installation itself is the core facade's (GeoAssetInstaller under initGeo).
//
// Threading: main thread only. The dependencies outlive every operation started on the object.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class Geodata {
  public:
    struct Deps {
        std::function<std::optional<std::string>()> currentProfileId;
        // The profile's configuration as the core reads it.
        std::function<async::Future<nlohmann::ordered_json>(std::string profileId)>
            getProfileConfig;
        // The application-support directory.
        std::function<async::Future<std::string>()> homeDirPath;
        // Installs the seeds that are missing (ClashCore::initGeo).
        std::function<async::Future<void>()> initGeo;
        std::function<void(std::string_view)> log;
        // The owner of the ports above: a check whose owner went ends at its next wait instead
        // of reaching them. Without one, the Geodata object itself is the owner.
        async::LifeWatch life;
    };

    explicit Geodata(Deps deps);

    // True only when "geodata-mode" is the boolean true.
    static bool profileConfigNeedsGeodata(const nlohmann::ordered_json& config);
    // False without a current profile; a failure is logged and counts as false.
    async::Future<bool> currentProfileNeedsGeodata();
    // The same for a read of the current profile's configuration the caller already asked for
    // (an apply's shared document), read where it is; an empty future: no current profile.
    async::Future<bool> profileNeedsGeodata(
        async::Future<std::shared_ptr<const nlohmann::ordered_json>> config);
    // When `needed`: runs the seed installation once at the first of the two files that is
    // missing, unreadable or empty. A failure of the installation reaches the caller.
    async::Future<void> ensureGeoFilesIfNeeded(bool needed);

  private:
    static async::Future<bool> needsGeodata(std::shared_ptr<Deps> deps);
    static async::Future<bool> sharedNeedsGeodata(
        std::shared_ptr<Deps> deps,
        async::Future<std::shared_ptr<const nlohmann::ordered_json>> config);
    static async::Future<void> ensure(std::shared_ptr<Deps> deps, bool needed);

    std::shared_ptr<Deps> deps_;
    // Declared last, so it is revoked before anything else of the owner goes.
    async::Lifeline lifeline_;
};

}  // namespace vostrel

// The checks (static coroutines over the shared deps) stop at their next wait once their owner
// is gone.
VOSTREL_LIFELINE_COROUTINES(std::shared_ptr<vostrel::Geodata::Deps>, vostrel::Geodata::Deps);
