/*
 * Sends core actions through the service bridge and turns the replies into the values callers
 * want, and installs the geodata seeds. The constructor hands the service an initializer and
 * starts it; that initializer waits at `bootGate_` until `ensureCoreReady` opens it, then seeds
 * geodata if the profile needs it, sends `initClash` and confirms with `getIsInit`. Work that
 * spans a wait runs in static coroutines that get the facade as a raw pointer with a life watch,
 * and they test the watch before they use the pointer again. A call that times out either throws
 * or yields a substitute reply, depending on the handler passed with it.
 */
#include "app/clash/clash_core.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "app/clash/geo_seed_lengths.h"
#include "app/clash/pending_calls.h"
#include "app/common/app_path.h"
#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/models/result.h"
#include "app/ports/core_errors.h"
#include "platform/async/worker.h"

namespace vostrel {

namespace fs = std::filesystem;
using async::Future;

namespace {

// The call's result passed through `convert`.
template <class R, class T, class F>
Future<R> mapped(Future<T> source, F convert) {
    // A failed source rethrows here, so `convert` sees successful replies only, and an exception
    // from `convert` fails the returned future in the same way. Both parameters are taken by value
    // and live in the coroutine frame, so callers may pass temporaries.
    T value = co_await std::move(source);
    co_return convert(std::move(value));
}

// Makes a time-out handler that throws, for calls where a missing reply must count as a failure
// and not as a value. `error` is captured by copy, so the handler can outlive the call that made
// it.
template <class T>
std::function<T()> failWith(async::TimeoutError error) {
    return [error]() -> T { throw error; };
}

// Makes a time-out handler that answers with a fixed value, so a late core looks to the caller
// like an ordinary reply, usually one that carries an error text.
template <class T>
std::function<T()> giving(T value) {
    return [value] { return value; };
}

// Does all its work before it returns, on the calling thread; the future it hands back is already
// settled.
Future<void> writeAndFlush(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return Future<void>::failed(std::runtime_error("cannot create " + path));
    }
    // In this and the next three steps the call stands before `&& ok`, so each one runs even after
    // an earlier failure and a false result sticks. With the operands swapped, a short write would
    // skip `fclose` and leak the file.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    // `fsync` reaches only what the kernel already has, so it must follow `fflush`, which empties
    // the stdio buffer.
    ok = ::fsync(::fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        return Future<void>::failed(std::runtime_error("cannot write " + path));
    }
    return Future<void>::ready();
}

// A missing or unreadable file gives -1. That never equals an expected length, because `install`
// refuses lengths below 1.
std::int64_t fileLength(const std::string& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

constexpr const char* kGone = "core bridge is gone";

// A map of the caller's own from a reply that is shared; made on a worker.
Json ownCopyOf(AnyValue reply) {
    return reply.json();
}

// The link is resolved first, so assets are found beside the real program whatever the working
// directory or a symlink used to start it. For a program at /opt/x/client, "assets/data/GeoIP.dat"
// is read from /opt/x/data/vostrel_assets/assets/data/GeoIP.dat.
Future<std::string> readBundledAsset(const std::string& name) {
    std::error_code error;
    const fs::path program = fs::canonical("/proc/self/exe", error);
    const std::string path = program.parent_path().string() + "/data/vostrel_assets/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Future<std::string>::failed(std::runtime_error("Unable to load asset: " + name));
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return Future<std::string>::ready(bytes.str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

GeoAssetInstaller::GeoAssetInstaller(AssetLoader loader, TempWriter writer)
    : loader_(std::move(loader)),
      writer_(writer ? std::move(writer) : TempWriter(&writeAndFlush)) {}

// The loader and writer are copied into a static coroutine, so a pending install does not depend
// on this object staying alive.
Future<bool> GeoAssetInstaller::ensureInstalled(std::string assetName, std::string targetPath,
                                                std::int64_t expectedLength) {
    return install(loader_, writer_, std::move(assetName), std::move(targetPath), expectedLength);
}

// Replaces the target in one step: load, check the length, write a temporary file, check its
// length on disk, rename. Until the rename the old target is untouched, so a failure at any
// earlier step leaves it as it was.
Future<bool> GeoAssetInstaller::install(AssetLoader loader, TempWriter writer,
                                        std::string assetName, std::string targetPath,
                                        std::int64_t expectedLength) {
    if (expectedLength < 1) {
        throw std::invalid_argument(
            "Invalid argument (expectedLength): must be > 0 — refusing to (over)write a geo seed "
            "with an empty asset");
    }
    // Length alone decides. An equal length ends here with nothing loaded or written; a missing
    // file (-1) or any other length goes on to the replacement.
    if (fileLength(targetPath) == expectedLength) {
        co_return false;
    }
    Future<std::string> loaded = loader(assetName);
    std::string bytes = co_await loaded;
    const auto length = static_cast<std::int64_t>(bytes.size());
    // Checked before anything is written, so an asset that disagrees with its declared length
    // never reaches the disk.
    if (length != expectedLength) {
        throw std::logic_error(fmt::format(
            "Bad state: Bundled asset {} length {} != declared {} — update geoAssetExpectedLengths",
            assetName, length, expectedLength));
    }
    // The temporary file sits in the target's own directory, because a rename can replace a file
    // atomically only within one file system.
    const std::string temp = targetPath + ".tmp";
    std::error_code ignored;
    // Clears what an interrupted install may have left. An error is ignored here; a path that
    // cannot be written shows up in the writer or in the length check.
    fs::remove(temp, ignored);
    fs::create_directories(fs::path(targetPath).parent_path());
    Future<void> written = writer(temp, bytes);
    co_await written;
    // Measured from the file and not from `bytes`, since the writer can be supplied by the caller
    // and only the disk shows what arrived.
    const std::int64_t tempLength = fileLength(temp);
    if (tempLength != expectedLength) {
        fs::remove(temp, ignored);
        throw std::runtime_error(fmt::format("Geo temp validation failed for {}: {} != {}",
                                             assetName, tempLength, expectedLength));
    }
    // A failed rename leaves the old target in place; it is never deleted to retry.
    fs::rename(temp, targetPath);
    co_return true;
}

// ---------------------------------------------------------------------------------------------

ClashCore::ClashCore(ClashService& service, Options options)
    : service_(service), options_(std::move(options)), serviceLife_(service.liveness()) {
    // The one option without a default, so it is refused at once and not at the first boot.
    if (!options_.homeDirPath) {
        throw std::invalid_argument("ClashCore needs the application-support directory");
    }
    if (!options_.assetLoader) {
        options_.assetLoader = &readBundledAsset;
    }
    if (!options_.log) {
        options_.log = [](std::string_view) {};
    }
    // Must be set before `start()`, so that the first boot generation finds it. The lambda holds a
    // raw `this`, which is why the destructor takes it back from the service.
    service_.setStrictInitializer(
        [this] { return strictDesktopInitialize(this, lifeline_.watch()); });
    service_.start();
}

// The life is revoked first, so a coroutine that resumes from here on finds the facade gone.
// `service_` is a plain reference that may already dangle, so its callbacks are cleared only while
// the service's own life holds.
ClashCore::~ClashCore() {
    lifeline_.revoke();
    if (serviceLife_.alive()) {
        service_.setStrictInitializer({});
        service_.setOnUnexpectedDeath({});
    }
    // An initializer may still be waiting at the gate; the error wakes it, where otherwise it
    // would stay suspended. The test is needed because a gate opened by `ensureCoreReady` is
    // already completed.
    if (!bootGate_.isCompleted()) {
        bootGate_.completeError(CoreStateError(CoreBridgeErrorKind::gone, kGone));
    }
}

// The facade shares ownership of the host, but the callback keeps only a weak reference, so the
// service does not prolong the host's life. With a null host the lock fails and death reports are
// dropped.
void ClashCore::setHost(std::shared_ptr<CoreHost> host) {
    host_ = std::move(host);
    std::weak_ptr<CoreHost> weak = host_;
    service_.setOnUnexpectedDeath([weak](const std::string& reason) {
        if (auto target = weak.lock()) {
            target->onUnexpectedDeath(reason);
        }
    });
}

Future<bool> ClashCore::preload() {
    return service_.preload();
}

// The first call opens the gate and it stays open, so initializers of later boot generations pass
// it without waiting. Without a time-out the service's own `ensureReadyTimeout` applies.
Future<void> ClashCore::ensureCoreReady(std::optional<async::Duration> timeout) {
    if (!bootGate_.isCompleted()) {
        bootGate_.complete();
    }
    return waitReady(this, lifeline_.watch(),
                     timeout.value_or(service_.timings().ensureReadyTimeout));
}

// The order of the two tests matters: once `life` has ended, `self` points to a destroyed object,
// and the short circuit keeps `serviceLife_` from being read through it.
void ClashCore::requireAlive(const ClashCore* self, const Life& life) {
    if (!life.alive() || !self->serviceLife_.alive()) {
        throw CoreStateError(CoreBridgeErrorKind::gone, kGone);
    }
}

Future<void> ClashCore::reStart() {
    return service_.reStart();
}

Future<void> ClashCore::recoverPoisonedTunGeneration() {
    return service_.recoverPoisonedTunGeneration();
}

// Waits for the service and records the outcome in `lastBootFailure_`. The exception is held in
// `failure` so that the life check comes between the wait and any write through `self`.
Future<void> ClashCore::waitReady(ClashCore* self, Life life, async::Duration timeout) {
    std::exception_ptr failure;
    try {
        Future<void> ready = self->service_.ensureCoreReady(timeout);
        co_await ready;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.alive()) {
        // Nobody is left to remember the outcome; the caller still learns it.
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    // A success clears the failure of an earlier attempt, so a recovered core no longer reports
    // one.
    if (!failure) {
        self->lastBootFailure_.reset();
        co_return;
    }
    // Rethrown here only to sort it by type: a `CoreBootException` is remembered, anything else
    // leaves the earlier record alone. The last line passes the failure on in both cases.
    try {
        std::rethrow_exception(failure);
    } catch (const CoreBootException& boot) {
        self->lastBootFailure_ = boot;
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

// Brings up one boot generation. The result is true only when `initClash` and then `getIsInit`
// both answer true; a false answer gives false, and a time-out of either throws.
Future<bool> ClashCore::strictDesktopInitialize(ClashCore* self, Life life) {
    Future<void> gate = self->bootGate_.future();
    co_await gate;
    requireAlive(self, life);
    // Without a host no geodata is seeded, and the version sent below is 0.
    bool needsGeodata = false;
    if (self->host_) {
        Future<bool> needs = self->host_->currentProfileNeedsGeodata();
        needsGeodata = co_await needs;
        requireAlive(self, life);
    }
    if (needsGeodata) {
        std::exception_ptr geoFailure;
        try {
            Future<void> seeded = self->initGeo();
            co_await seeded;
        } catch (...) {
            geoFailure = std::current_exception();
        }
        // Comes before the look at `geoFailure`: a destroyed facade must end the boot here, and
        // the log below is read through `self`. A seeding failure with the facade still alive is
        // only logged and the boot goes on.
        requireAlive(self, life);
        if (geoFailure) {
            self->options_.log("ClashCore.init: initGeo failed, continuing boot: " +
                               errorText(geoFailure));
        }
    }
    // Sent ahead of `initClash` without waiting for its reply, so it cannot delay or fail the
    // boot.
    self->startLog();
    Future<std::string> homeFuture = self->options_.homeDirPath();
    std::string home = co_await homeFuture;
    requireAlive(self, life);
    InitParams params{.homeDir = home, .version = self->host_ ? self->host_->appVersion() : 0};
    Future<bool> init = self->service_.invoke<bool>(
        ActionMethod::initClash, params.toJsonText(), std::chrono::seconds(15),
        failWith<bool>(
            async::TimeoutError("strict core init timed out", std::chrono::seconds(15))));
    bool initialized = co_await init;
    requireAlive(self, life);
    if (!initialized) {
        co_return false;
    }
    // A second question after a successful `initClash`, so readiness rests on the core's own
    // report. Together the two calls wait at most 15 + 8 = 23 s.
    Future<bool> health = self->service_.invoke<bool>(
        ActionMethod::getIsInit, std::nullopt, std::chrono::seconds(8),
        failWith<bool>(
            async::TimeoutError("strict core health check timed out", std::chrono::seconds(8))));
    bool healthy = co_await health;
    co_return healthy;
}

Future<void> ClashCore::initGeo() {
    return seedGeodata(this, lifeline_.watch());
}

// Installs the two seeds one after the other. A failure of the first skips the second, and any
// later call finds finished files by their length and leaves them.
Future<void> ClashCore::seedGeodata(ClashCore* self, Life life) {
    // The installer and the log are copied first: the facade may be gone after a wait.
    GeoAssetInstaller installer(self->options_.assetLoader);
    const std::function<void(std::string_view)> log = self->options_.log;
    std::exception_ptr failure;
    try {
        Future<std::string> homeFuture = self->options_.homeDirPath();
        std::string home = co_await homeFuture;
        requireAlive(self, life);
        fs::create_directories(home);
        Future<bool> geoIp = installer.ensureInstalled("assets/data/GeoIP.dat", home + "/GeoIP.dat",
                                                       kGeoIpSeedLength);
        co_await geoIp;
        Future<bool> geoSite = installer.ensureInstalled("assets/data/GeoSite.dat",
                                                         home + "/GeoSite.dat", kGeoSiteSeedLength);
        co_await geoSite;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Every failure, a gone facade included, leaves as a `runtime_error` with this text. The
        // original type is lost, so a caller that must tell the cases apart checks the life
        // itself, as `strictDesktopInitialize` does.
        std::string text = "ClashCore.initGeo: geodata copy failed: " + errorText(failure);
        log(text);
        throw std::runtime_error(text);
    }
}

// Fire and forget: the caller learns neither the answer nor a failure.
void ClashCore::requestGc() {
    ignoreOutcome(service_.invoke<bool>(ActionMethod::forceGc));
}

Future<bool> ClashCore::closeConnections() {
    return service_.invoke<bool>(ActionMethod::closeConnections);
}

Future<bool> ClashCore::resetConnections() {
    return service_.invoke<bool>(ActionMethod::resetConnections);
}

Future<Json> ClashCore::getConfig(std::string profileId) {
    return fetchConfig(this, lifeline_.watch(), std::move(profileId));
}

Future<Json> ClashCore::fetchConfig(ClashCore* self, Life life, std::string profileId) {
    Future<std::string> homeFuture = self->options_.homeDirPath();
    const std::string home = co_await homeFuture;
    requireAlive(self, life);
    // home/profiles/<id>.yaml, as AppPath lays it out.
    const std::string path = joinPath(home, "profiles/" + profileId + ".yaml");
    // A time-out is given as an error result, so it takes the same path as a refusal by the core
    // and reaches the caller as a `CoreCallError` with this text.
    Future<Result<AnyValue>> reply = self->service_.invoke<Result<AnyValue>>(
        ActionMethod::getConfig, path, std::chrono::seconds(120),
        giving(Result<AnyValue>::error("error: core call timed out (getConfig)")));
    // From here on nothing is read through `self`, so no further life check is needed and the
    // reply is delivered even if the facade goes meanwhile.
    Result<AnyValue> result = co_await std::move(reply);
    if (result.type == ResultType::error) {
        throw CoreCallError(result.message);
    }
    AnyValue data = result.data ? std::move(*result.data) : AnyValue();
    if (!data.isObject()) {
        throw CoreCallError("getConfig reply is not a map");
    }
    // The reply is shared and read-only; the caller gets a map of its own. Ten thousand proxies
    // take longer than a frame to copy, so the copy is made on a worker (the shared reply may
    // well be let go there too).
    Future<Json> copying = async::runInBackground(ownCopyOf, std::move(data));
    Json config = co_await std::move(copying);
    co_return std::move(config);
}

Future<std::optional<ExternalProvider>> ClashCore::getExternalProvider(std::string name) {
    return mapped<std::optional<ExternalProvider>>(
        service_.invoke<std::string>(ActionMethod::getExternalProvider, name),
        [](const std::string& text) { return externalProviderFromReply(text); });
}

Future<List<ExternalProvider>> ClashCore::getExternalProviders() {
    return decodeProviders(service_.invoke<std::string>(ActionMethod::getExternalProviders));
}

// Takes no facade pointer, so it needs no life check. The text is moved to a worker and parsed
// there, which keeps a long provider list off the main thread.
Future<List<ExternalProvider>> ClashCore::decodeProviders(Future<std::string> reply) {
    std::string text = co_await reply;
    Future<List<ExternalProvider>> decoded = async::runInBackground(
        [](const std::string& payload) { return externalProvidersFromReply(payload); },
        std::move(text));
    List<ExternalProvider> providers = co_await decoded;
    co_return providers;
}

// One immutable pair, replaced as a whole, so a digest can never be matched with the groups of
// another reply.
struct ClashCore::GroupsRead {
    PayloadDigest digest;
    List<Group> groups;
};

// The digest of the last reply goes along with the request, so the service can answer that nothing
// changed. `known` travels with the same request: if an overlapping call replaces `lastGroups_`
// meanwhile, an unchanged answer still returns the groups whose digest was sent.
Future<List<Group>> ClashCore::getProxiesGroups() {
    std::shared_ptr<const GroupsRead> known = lastGroups_;
    std::optional<PayloadDigest> digest;
    if (known) {
        digest = known->digest;
    }
    return readGroups(
        this, lifeline_.watch(), std::move(known),
        service_.invokeKnowing(ActionMethod::getProxies, digest, std::chrono::seconds(5)));
}

Future<List<Group>> ClashCore::readGroups(ClashCore* self, Life life,
                                          std::shared_ptr<const GroupsRead> known,
                                          Future<FreshPayload> reply) {
    FreshPayload fresh = co_await reply;
    if (!fresh.data) {
        // The core sent the very data the known groups were read from.
        co_return known ? known->groups : List<Group>();
    }
    List<Group> groups = proxiesGroupsFromReply(fresh.data->json());
    // Remembered only when there is a digest to compare next time and the facade still exists; the
    // caller gets the groups in either case.
    if (fresh.digest && life.alive()) {
        self->lastGroups_ = std::make_shared<const GroupsRead>(GroupsRead{*fresh.digest, groups});
    }
    co_return groups;
}

Future<std::string> ClashCore::updateGeoData(const UpdateGeoDataParams& params) {
    return service_.invoke<std::string>(ActionMethod::updateGeoData, params.toJsonText(),
                                        std::chrono::seconds(60));
}

Future<std::string> ClashCore::setupConfig(const SetupParams& params) {
    return sendSetup(this, lifeline_.watch(), params);
}

// `params` is taken by value because the caller's reference may be gone once the coroutine waits
// for the worker.
Future<std::string> ClashCore::sendSetup(ClashCore* self, Life life, SetupParams params) {
    // The runtime configuration can be large: encode it off the loop.
    Future<std::string> encoded = async::runInBackground(
        [](const SetupParams& value) { return value.toJsonText(); }, std::move(params));
    std::string text = co_await std::move(encoded);
    requireAlive(self, life);
    // A time-out comes back as a text that starts with "error:", not as an exception, so the
    // caller has to read the answer to know whether the setup was taken.
    Future<std::string> reply = self->service_.invoke<std::string>(
        ActionMethod::setupConfig, std::move(text), std::chrono::seconds(120),
        giving<std::string>("error: core call timed out (setupConfig)"));
    std::string answer = co_await reply;
    co_return answer;
}

// A time-out throws a type of its own, so the caller can tell silence from an outcome the core
// reported.
Future<StartListenerOutcome> ClashCore::startListener() {
    return mapped<StartListenerOutcome>(
        service_.invoke<std::string>(
            ActionMethod::startListener, std::nullopt, std::chrono::seconds(30),
            []() -> std::string { throw StartListenerTimeoutException(); }),
        [](const std::string& payload) { return startListenerOutcomeFromReply(payload); });
}

Future<void> ClashCore::stopListener() {
    return awaitIgnoring(service_.invoke<bool>(ActionMethod::stopListener));
}

// Drops the answer but still waits for it, so a failed call fails the returned future, unlike
// `ignoreOutcome`.
Future<void> ClashCore::awaitIgnoring(Future<bool> reply) {
    bool ignored = co_await reply;
    (void)ignored;
}

Future<bool> ClashCore::setState(const CoreState& state) {
    return service_.invoke<bool>(ActionMethod::setState, state.toJsonText(),
                                 std::chrono::seconds(8));
}

// On a time-out the answer is an error text, so a configuration the core never judged does not
// pass as valid.
Future<std::string> ClashCore::validateConfig(std::string config) {
    return service_.invoke<std::string>(
        ActionMethod::validateConfig, std::move(config), std::chrono::seconds(30),
        giving<std::string>("error: core did not answer (timeout) — config not validated"));
}

void ClashCore::resetTraffic() {
    ignoreOutcome(service_.invoke<AnyValue>(ActionMethod::resetTraffic));
}

Future<Traffic> ClashCore::getTraffic() {
    return mapped<Traffic>(service_.invoke<std::string>(ActionMethod::getTraffic),
                           [](const std::string& text) { return trafficFromReply(text); });
}

Future<Traffic> ClashCore::getTotalTraffic() {
    return mapped<Traffic>(service_.invoke<std::string>(ActionMethod::getTotalTraffic),
                           [](const std::string& text) { return trafficFromReply(text); });
}

Future<std::string> ClashCore::changeProxy(const ChangeProxyParams& params) {
    return service_.invoke<std::string>(
        ActionMethod::changeProxy, params.toJsonText(), std::chrono::seconds(30),
        giving<std::string>("error: core did not answer (timeout)"));
}

// `lost` is the answer for a test that times out. It is encoded as JSON so that `delayFromReply`
// decodes it like a core reply, and it keeps the proxy name and the URL so the caller can tell
// which test the -1 belongs to.
Future<Delay> ClashCore::getDelay(std::string testUrl, std::string proxyName) {
    Json data{{"proxy-name", proxyName}, {"timeout", 5000}, {"test-url", testUrl}};
    Delay lost{};
    lost.name = proxyName;
    lost.url = testUrl;
    lost.value = -1;
    return mapped<Delay>(
        service_.invoke<std::string>(ActionMethod::asyncTestDelay, data.dump(),
                                     std::chrono::seconds(6), giving(lost.toJsonText())),
        [](const std::string& text) { return delayFromReply(text); });
}

// As in `setupConfig`, a time-out is returned as an error text and must be looked for in the
// answer.
Future<std::string> ClashCore::updateConfig(const UpdateParams& params) {
    return service_.invoke<std::string>(
        ActionMethod::updateConfig, params.toJsonText(), std::chrono::seconds(120),
        giving<std::string>("error: core call timed out (updateConfig)"));
}

Future<std::int64_t> ClashCore::getMemory() {
    return mapped<std::int64_t>(service_.invoke<std::string>(ActionMethod::getMemory),
                                [](const std::string& text) { return memoryFromReply(text); });
}

// Also sent by `strictDesktopInitialize` during each boot; the reply and any failure are dropped.
void ClashCore::startLog() {
    ignoreOutcome(service_.invoke<AnyValue>(ActionMethod::startLog));
}

Future<bool> ClashCore::crash() {
    return service_.crash();
}

Future<bool> ClashCore::shutdown() {
    return service_.shutdown();
}

Future<bool> ClashCore::destroy() {
    return service_.destroy();
}

}  // namespace vostrel
