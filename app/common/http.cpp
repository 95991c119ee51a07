/*
 * Gives each client its certificate and proxy callbacks, then builds it with the injected factory
 * or, when none was given, the libsoup one. The callback installed here and handleFindProxy both
 * end in findProxyFor, so they decide alike. That function calls the state readers at decision
 * time, and a reader left empty counts as port 0 or a stopped core.
 */
#include "app/common/http.h"

#include <glib.h>

#include <utility>

#include "app/common/detail/http_log.h"
#include "platform/services/http/soup_http_client.h"

namespace vostrel {

namespace detail {

void httpDebugConsole(std::string_view line) {
    // The view need not end in a zero byte, so the precision bounds the read; printf takes it as
    // an int.
    g_debug("%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace detail

namespace PackageInfoExtension {

std::string ua(std::string_view versionName) {
    std::string version(versionName);
    return "norvik-wave/v" + version + " vostrel/v" + version + " Platform/linux";
}

}  // namespace PackageInfoExtension

std::string applicationUserAgent(const std::optional<std::string>& globalUa,
                                 std::string_view versionName) {
    return globalUa ? *globalUa : PackageInfoExtension::ua(versionName);
}

VostrelHttpOverrides::VostrelHttpOverrides(HttpStateReaders state, ClientFactory makeClient,
                                           Log log)
    : state_(std::move(state)), makeClient_(std::move(makeClient)), log_(std::move(log)) {}

void VostrelHttpOverrides::log(std::string_view line) const {
    if (log_) {
        log_(line);
    }
}

std::shared_ptr<http::HttpClient> VostrelHttpOverrides::createHttpClient(
    http::HttpClientOptions options) const {
    // Replaces a callback the caller may have set, unlike findProxy below, which is kept when
    // present.
    options.acceptBadCertificate = [](const std::string& host) {
        return acceptsBadCertificate(host);
    };
    if (!options.findProxy) {
        // Captures copies instead of `this`, so the callback stays usable after this object is
        // destroyed.
        options.findProxy = [state = state_, log = log_](const std::string& url) {
            return findProxyFor(state, log, url);
        };
    }
    return makeClient_ ? makeClient_(std::move(options))
                       : http::makeSoupHttpClient(std::move(options));
}

std::string VostrelHttpOverrides::handleFindProxy(const std::string& url) const {
    return findProxyFor(state_, log_, url);
}

std::string VostrelHttpOverrides::findProxyFor(const HttpStateReaders& state, const Log& log,
                                               const std::string& url) {
    // An exact text match made before any reader or log call; "localhost" does not match and
    // follows the core's state.
    if (http::urlHost(url) == "127.0.0.1") {
        return "DIRECT";
    }
    const std::int64_t port = state.mixedPort ? state.mixedPort() : 0;
    const bool running = state.coreRunning && state.coreRunning();
    if (log) {
        log("find " + url + " proxy:" + (running ? "true" : "false"));
    }
    // With the core running and mixed port 7890 this gives "PROXY localhost:7890".
    return running ? "PROXY localhost:" + std::to_string(port) : "DIRECT";
}

bool VostrelHttpOverrides::acceptsBadCertificate(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace vostrel
