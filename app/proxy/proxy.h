#pragma once
// Proxy: writes the desktop's proxy settings by running the desktop's own configuration tools,
// kwriteconfig5 on KDE (XDG_CURRENT_DESKTOP exactly "KDE") and gsettings everywhere else. Commands
// run one after another as argument vectors through the command runner (PATH lookup, no shell).
//
// Threading: main thread only. The runner must outlive the futures returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ports/proxy_platform.h"
#include "platform/async/future.h"

namespace vostrel::services {
class CommandRunner;
}

// Named apart from the core's proxy record.
namespace vostrel::proxy {

enum class ProxyTypes { http, https, socks };

class Proxy final : public ProxyPlatform {
  public:
    using LogSink = std::function<void(std::string_view)>;

    explicit Proxy(std::shared_ptr<services::CommandRunner> runner, LogSink log = {});

    async::Future<bool> startProxy(std::int64_t port, std::vector<std::string> bypass) override;
    async::Future<bool> stopProxy() override;

    // The commands of a start for the current environment; nothing when HOME is not set.
    static std::optional<std::vector<std::vector<std::string>>> startCommands(
        std::int64_t port, const std::vector<std::string>& bypass);
    static std::optional<std::vector<std::vector<std::string>>> stopCommands();
    // A GVariant string array of the entries, as gsettings reads it: "[]" when empty.
    static std::string gvariantStringArray(const std::vector<std::string>& entries);

  private:
    static async::Future<bool> runAll(
        Proxy* self, std::optional<std::vector<std::vector<std::string>>> commands);

    void say(const std::string& line);

    std::shared_ptr<services::CommandRunner> runner_;
    LogSink log_;
};

}  // namespace vostrel::proxy
