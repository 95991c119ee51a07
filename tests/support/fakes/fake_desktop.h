#pragma once
// Fakes of the desktop ports: a window and a tray that record what they were asked, a lifecycle
// and a connectivity source the test drives, a deep-link source, a URL opener that records what
// it opened and refuses what the port refuses, and a clipboard in memory. No display, no bus.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/desktop_ports.h"

namespace vostrel::fakes {

class FakeWindow final : public WindowPort {
  public:
    async::Future<void> init(WindowProps props) override;
    async::Future<void> show() override;
    async::Future<void> hide() override;
    void minimize() override;
    void close() override;
    bool setKeepAbove(bool above) override;
    void setCloseRequestListener(std::function<void()> listener) override;

    // What the window system does on the close button: the listener when one is set, else close.
    void requestClose();

    // One entry per call: "init", "show", "hide", "minimize", "close", "keepAbove:<true|false>".
    std::vector<std::string> calls;
    std::optional<WindowProps> props;
    bool visible = false;
    bool closed = false;
    bool keptAbove = false;
    // A window system without keep-above (Wayland).
    bool keepAboveSupported = true;

  private:
    std::function<void()> closeRequestListener_;
};

class FakeTray final : public TrayPort {
  public:
    void update(const plugins::TrayMenu& menu) override;
    void setListener(std::function<void(plugins::TrayAction)> listener) override;
    async::Future<bool> hasHost() override { return async::Future<bool>::ready(host); }

    // Whether a tray host shows the icon (a desktop with a panel that has a tray).
    bool host = true;

    // A click on the item with `action`; false when the shown menu has no such item or nobody
    // listens.
    bool click(plugins::TrayAction action);

    std::vector<plugins::TrayMenu> menus;
    // A real tray that also gets every menu and the listener (a test of the desktop's tray).
    TrayPort* forwardTo = nullptr;

  private:
    std::function<void(plugins::TrayAction)> listener_;
};

class FakeLifecycle final : public LifecyclePort {
  public:
    AppLifecycleState state() const override { return state_; }
    PlatformBrightness brightness() const override { return brightness_; }
    std::uint64_t addListener(Listener listener) override;
    void removeListener(std::uint64_t handle) override;

    // Changes the state and tells every listener when it differs.
    void setState(AppLifecycleState state);
    void setBrightness(PlatformBrightness brightness);

  private:
    AppLifecycleState state_ = AppLifecycleState::resumed;
    PlatformBrightness brightness_ = PlatformBrightness::light;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};

class FakeConnectivity final : public ConnectivityPort {
  public:
    std::optional<std::vector<ConnectivityKind>> current() const override { return current_; }
    std::uint64_t listen(Listener listener) override;
    void cancel(std::uint64_t handle) override;

    // A new list: the first one is the starting point, each later one reaches the listeners.
    void report(std::vector<ConnectivityKind> kinds);

  private:
    std::optional<std::vector<ConnectivityKind>> current_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};

// Links that come while nobody listens wait for the next listener, as on the desktop.
class FakeLinkSource final : public AppLinkSource {
  public:
    std::uint64_t listen(Listener listener) override;
    void cancel(std::uint64_t handle) override;
    void deliver(const std::string& link);
    // How many listen without having been cancelled.
    std::size_t listening() const { return listeners_.size(); }

  private:
    std::vector<std::string> waiting_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};

class FakeUrlOpener final : public UrlOpener {
  public:
    // Fails for anything but an http or https URL, and for every URL while `refuse` is set.
    async::Future<void> openUrl(std::string url) override;

    std::vector<std::string> opened;
    bool refuse = false;
};

class FakeClipboard final : public ClipboardPort {
  public:
    async::Future<std::optional<std::string>> readText() override;
    void writeText(std::string text) override { text_ = std::move(text); }

  private:
    std::optional<std::string> text_;
};

// Records every cue, in order.
class FakeUiCues final : public UiCuePort {
  public:
    void playUiSound(VostrelSoundCue cue) override { sounds.push_back(cue); }
    void performHapticFeedback(VostrelHapticCue cue) override { haptics.push_back(cue); }

    std::vector<VostrelSoundCue> sounds;
    std::vector<VostrelHapticCue> haptics;
};

}  // namespace vostrel::fakes
