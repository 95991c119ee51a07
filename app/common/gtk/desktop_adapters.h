#pragma once
// The desktop ports that need no more than GIO, GTK and the tray plugin:
// - GioUrlOpener: hands http and https URLs with a host to the desktop's default handler (GIO's
//   launcher starts it with an argument vector, never through a shell); anything else fails
//   without launching.
// - DesktopClipboard: the CLIPBOARD selection's text.
// - PluginTrayPort: the tray port over the rendering view's tray plugin, found when first needed
//   (the runner registers the plugins after the application's entry ran). A menu or listener
//   given while the plugin is not registered is kept and handed over once it is.
//
// Main thread only. Each adapter outlives nothing it is given.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ports/desktop_ports.h"

namespace vostrel {

namespace engine {
class PluginRegistry;
}
namespace plugins {
class TrayPlugin;
}

// True for an http or https URL with a host, as GLib parses it.
bool isLaunchableWebUrl(const std::string& url);

class GioUrlOpener final : public UrlOpener {
  public:
    // Fails with std::invalid_argument, launching nothing, unless isLaunchableWebUrl.
    async::Future<void> openUrl(std::string url) override;
};

class DesktopClipboard final : public ClipboardPort {
  public:
    async::Future<std::optional<std::string>> readText() override;
    void writeText(std::string text) override;
};

class PluginTrayPort final : public TrayPort {
  public:
    // `registry` is the rendering view's; it outlives the port. `log` hears that the desktop has
    // no tray host (once each time it goes missing).
    explicit PluginTrayPort(engine::PluginRegistry& registry,
                            std::function<void(std::string_view)> log = {});
    void update(const plugins::TrayMenu& menu) override;
    void setListener(std::function<void(plugins::TrayAction)> listener) override;
    // Asks the session bus's StatusNotifierWatcher whether a host is registered; false when the
    // tray plugin cannot show an icon at all.
    async::Future<bool> hasHost() override;

  private:
    std::shared_ptr<plugins::TrayPlugin> plugin();

    engine::PluginRegistry& registry_;
    std::function<void(std::string_view)> log_;
    std::weak_ptr<plugins::TrayPlugin> plugin_;
    std::function<void(plugins::TrayAction)> listener_;
    bool listenerHandedOver_ = false;
};

}  // namespace vostrel
