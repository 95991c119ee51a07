#include "app/common/http.h"

#include <glib.h>

#include <stdexcept>
#include <utility>

#include "app/common/detail/http_log.h"
#include "app/common/print.h"
#include "platform/services/http/soup_http_client.h"

namespace vostrel {

namespace detail {

void httpLog(std::string_view line) {
    commonPrint().log(line);
}

void httpDebugConsole(std::string_view line) {
    g_debug("%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace detail

namespace {

std::shared_ptr<const VostrelHttpOverrides>& installed() {
    static auto* hook = new std::shared_ptr<const VostrelHttpOverrides>();
    return *hook;
}

}  // namespace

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

VostrelHttpOverrides::VostrelHttpOverrides(HttpStateReaders state, ClientFactory makeClient)
    : state_(std::move(state)), makeClient_(std::move(makeClient)) {}

std::shared_ptr<http::HttpClient> VostrelHttpOverrides::createHttpClient(
    http::HttpClientOptions options) const {
    options.acceptBadCertificate = [](const std::string& host) {
        return acceptsBadCertificate(host);
    };
    if (!options.findProxy) {
        options.findProxy = [state = state_](const std::string& url) {
            return findProxyFor(state, url);
        };
    }
    return makeClient_ ? makeClient_(std::move(options))
                       : http::makeSoupHttpClient(std::move(options));
}

std::string VostrelHttpOverrides::handleFindProxy(const std::string& url) const {
    return findProxyFor(state_, url);
}

std::string VostrelHttpOverrides::findProxyFor(const HttpStateReaders& state,
                                               const std::string& url) {
    if (http::urlHost(url) == "127.0.0.1") {
        return "DIRECT";
    }
    const std::int64_t port = state.mixedPort ? state.mixedPort() : 0;
    const bool running = state.coreRunning && state.coreRunning();
    detail::httpLog("find " + url + " proxy:" + (running ? "true" : "false"));
    return running ? "PROXY localhost:" + std::to_string(port) : "DIRECT";
}

bool VostrelHttpOverrides::acceptsBadCertificate(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

void installHttpOverrides(std::shared_ptr<const VostrelHttpOverrides> overrides) {
    installed() = std::move(overrides);
}

std::shared_ptr<const VostrelHttpOverrides> httpOverrides() {
    if (!installed()) {
        throw std::logic_error("the HTTP overrides are not installed yet");
    }
    return installed();
}

}  // namespace vostrel
