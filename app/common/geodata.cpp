/*
 * Decides whether a profile configuration wants the geodata files and, when it does, has them
 * installed if a seed file in the home directory is missing or empty. The public methods forward
 * to coroutines that take the shared Deps by value, so the callbacks outlive a suspension even if
 * the Geodata object has gone. A failed check is logged and counts as "not needed", while a failed
 * installation reaches the caller through the returned future.
 */
#include "app/common/geodata.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/common/app_path.h"
#include "platform/async/errors.h"
#include "platform/async/worker.h"

namespace vostrel {

namespace fs = std::filesystem;
using async::Future;
using Json = nlohmann::ordered_json;

namespace {

// Checked in this order; the first one missing or empty starts the installation.
constexpr const char* kGeodataSeedFiles[] = {"GeoIP.dat", "GeoSite.dat"};

// The file's length, or none when it cannot be read.
std::optional<std::uintmax_t> geoFileLength(const std::string& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    return size;
}

}  // namespace

Geodata::Geodata(Deps deps) : deps_(std::make_shared<Deps>(std::move(deps))) {
    // The failure paths below call log without testing it; an empty std::function would throw
    // there instead of letting the check end in false.
    if (!deps_->log) {
        deps_->log = [](std::string_view) {};
    }
    if (!deps_->life.alive()) {
        deps_->life = lifeline_.watch();
    }
}

// Only a boolean true counts: {"geodata-mode": "true"} and {"geodata-mode": 1} both give false.
// The type test must come before get<bool>(), which throws on other types.
bool Geodata::profileConfigNeedsGeodata(const Json& config) {
    if (!config.is_object()) {
        return false;
    }
    auto mode = config.find("geodata-mode");
    return mode != config.end() && mode->is_boolean() && mode->get<bool>();
}

Future<bool> Geodata::currentProfileNeedsGeodata() {
    return needsGeodata(deps_);
}

Future<bool> Geodata::profileNeedsGeodata(Future<std::shared_ptr<const Json>> config) {
    return sharedNeedsGeodata(deps_, std::move(config));
}

Future<void> Geodata::ensureGeoFilesIfNeeded(bool needed) {
    return ensure(deps_, needed);
}

Future<bool> Geodata::needsGeodata(std::shared_ptr<Deps> deps) {
    std::exception_ptr failure;
    try {
        std::optional<std::string> id = deps->currentProfileId();
        // Having no current profile is an ordinary "no", so nothing is logged.
        if (!id) {
            co_return false;
        }
        Future<Json> reading = deps->getProfileConfig(*id);
        Json config = co_await std::move(reading);
        // A configuration of ten thousand proxies takes a while to let go: a worker owns it.
        Future<bool> checking = async::runInBackground(
            [](Json owned) { return profileConfigNeedsGeodata(owned); }, std::move(config));
        const bool needed = co_await std::move(checking);
        co_return needed;
    } catch (...) {
        failure = std::current_exception();
    }
    deps->log("Geodata: need-check failed, skipping geo init: " + async::errorMessage(failure));
    co_return false;
}

Future<bool> Geodata::sharedNeedsGeodata(std::shared_ptr<Deps> deps,
                                         Future<std::shared_ptr<const Json>> config) {
    std::exception_ptr failure;
    try {
        // An invalid future has no result to wait for, so it gives false before the co_await and
        // without a log line.
        if (!config.valid()) {
            co_return false;
        }
        // One key at the top of the document: read where it is, shared, without a copy.
        std::shared_ptr<const Json> read = co_await std::move(config);
        co_return profileConfigNeedsGeodata(*read);
    } catch (...) {
        failure = std::current_exception();
    }
    deps->log("Geodata: need-check failed, skipping geo init: " + async::errorMessage(failure));
    co_return false;
}

Future<void> Geodata::ensure(std::shared_ptr<Deps> deps, bool needed) {
    if (!needed) {
        co_return;
    }
    Future<std::string> homeFuture = deps->homeDirPath();
    std::string home = co_await homeFuture;
    for (const char* name : kGeodataSeedFiles) {
        std::optional<std::uintmax_t> length = geoFileLength(joinPath(home, name));
        // Only the length is looked at, not the content. With GeoIP.dat at 5 bytes and GeoSite.dat
        // at 0, the second pass calls initGeo and returns, so one run installs at most once.
        if (!length || *length == 0) {
            Future<void> installing = deps->initGeo();
            co_await installing;
            co_return;
        }
    }
}

}  // namespace vostrel
