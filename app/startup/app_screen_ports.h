#pragma once
// AppScreenPorts: the client's ScreenPorts over its environment and global state: the dialogs,
// notices and links through the global state, the desktop's ports, paths, clock, log and core
// through the environment. The exit-address check is the root's detection, handed in as a call.
//
// Lifetime: the environment and the state outlive it; the application root keeps it as long as
// its screens. Main thread only.

#include <functional>

#include "app/ports/screen_ports.h"

namespace vostrel {

class AppEnvironment;
class GlobalState;

class AppScreenPorts final : public ScreenPorts {
  public:
    // `forceExitAddressCheck` empty: no detection here (every check counts as started).
    AppScreenPorts(AppEnvironment& environment, GlobalState& state,
                   std::function<bool()> forceExitAddressCheck = {});

    async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) override;
    async::Future<std::optional<bool>> showMessage(MessageRequest request) override;
    async::Future<void> showErrorMessage(std::string text, std::optional<std::string> title,
                                         std::optional<std::string> diagnosticPhase) override;
    void showNotifier(const std::string& text) override;
    async::Future<void> safeRun(std::function<async::Future<void>()> task) override;

    const DesktopPorts& desktop() const override;
    async::Future<void> openUrl(std::string url) override;
    async::Future<void> openLogsFolder() override;
    void exitApp() override;
    Preferences& preferences() override;

    bool hasCore() const override;
    void requestCoreGc() override;
    async::Future<Delay> testDelay(std::string testUrl, std::string proxyName) override;
    async::Future<std::int64_t> coreMemory() override;
    void crashCore() override;
    async::Future<Json> profileConfig(std::string profileId) override;
    std::optional<SetupSnapshot> lastSetupParams() const override;
    std::optional<async::WallTime> lastSetupTime() const override;
    bool forceExitAddressCheck() override;

    AppFacts facts() const override;
    async::Future<std::string> homeDirPath() const override;
    async::Future<std::string> downloadDirPath() const override;
    async::WallTime now() const override;
    void log(std::string_view line) override;

  private:
    AppEnvironment& environment_;
    GlobalState& state_;
    std::function<bool()> forceExitAddressCheck_;
};

}  // namespace vostrel
