#pragma once
// The HTTP hook (VostrelHttpOverrides) and the user-agent texts.
//
// Every HTTP client of the process is made through the installed hook, which gives it the
// certificate rule (a certificate that fails verification is accepted only for "localhost",
// "127.0.0.1" and "::1") and the per-connection proxy decision: "127.0.0.1" always direct,
// otherwise through the core's mixed listener at "localhost:<mixed-port>" while the core runs,
// else direct. The decision reads the application state through HttpStateReaders every time a
// connection is opened, so no client is rebuilt on connect, disconnect or a port change.
//
// Threading: main thread only. The application environment owns the client's hook; every client
// it made may keep it alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

// What the HTTP clients read of the application state, at each use. Start-up fills it from the
// global state; tests give their own.
struct HttpStateReaders {
    // The application user agent (see applicationUserAgent).
    std::function<std::string()> userAgent{};
    // When the connection started; none while disconnected.
    std::function<std::optional<async::WallTime>()> startTime{};
    // The configuration patch's mixed port.
    std::function<std::int64_t()> mixedPort{};
    // Whether the core's listener runs (the runtime state's run time is set).
    std::function<bool()> coreRunning{};
};

namespace PackageInfoExtension {
// "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux" for version name 2.0.0.
std::string ua(std::string_view versionName);
}  // namespace PackageInfoExtension

// The application user agent: the patch's global-ua when present (an empty text included), else
// the package user agent of `versionName`.
std::string applicationUserAgent(const std::optional<std::string>& globalUa,
                                 std::string_view versionName);

// The browser-like user agent that the general and direct clients send by default.
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

class VostrelHttpOverrides {
  public:
    // Makes one client with the options the hook decided.
    using ClientFactory =
        std::function<std::shared_ptr<http::HttpClient>(http::HttpClientOptions options)>;

    using Log = std::function<void(std::string_view line)>;

    // `makeClient` defaults to the libsoup client; `log` receives the hook's and the downloads'
    // log lines (none when empty).
    explicit VostrelHttpOverrides(HttpStateReaders state, ClientFactory makeClient = {},
                                  Log log = {});

    // A new client with the certificate rule; its proxy decision is handleFindProxy unless
    // `options` bring their own (the direct client's).
    std::shared_ptr<http::HttpClient> createHttpClient(http::HttpClientOptions options = {}) const;
    // "DIRECT" or "PROXY localhost:<mixed-port>" for a new connection to `url`; logs
    // "find <url> proxy:<true|false>" unless the host is 127.0.0.1.
    std::string handleFindProxy(const std::string& url) const;
    // Whether a certificate that failed verification is accepted for `host`.
    static bool acceptsBadCertificate(std::string_view host);

    const HttpStateReaders& state() const noexcept { return state_; }
    // A line for the log.
    void log(std::string_view line) const;

  private:
    static std::string findProxyFor(const HttpStateReaders& state, const Log& log,
                                    const std::string& url);
    HttpStateReaders state_;
    ClientFactory makeClient_;
    Log log_;
};

}  // namespace vostrel
