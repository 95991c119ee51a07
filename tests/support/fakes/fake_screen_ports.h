#pragma once
// Screen ports that reach nothing: every dialog, notice, link and effect is recorded; questions
// are answered from a script (confirmed without one); the facts, the clock and the core's answers
// are fields a test sets. Keeps the interface's promises: an empty notice shows nothing, safeRun
// never fails (a failure is logged with "[safeRun] " and noticed), a delay test without a core
// fails with std::logic_error, and a forced exit-address check answers as scripted.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ports/core_api.h"
#include "app/ports/screen_ports.h"

namespace vostrel::fakes {

class FakeScreenPorts final : public ScreenPorts {
  public:
    async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request) override;
    async::Future<std::optional<bool>> showMessage(MessageRequest request) override;
    async::Future<void> showErrorMessage(std::string text, std::optional<std::string> title,
                                         std::optional<std::string> diagnosticPhase) override;
    void showNotifier(const std::string& text) override;
    async::Future<void> safeRun(std::function<async::Future<void>()> task) override;

    const DesktopPorts& desktop() const override { return desktopPorts; }
    async::Future<void> openUrl(std::string url) override;
    async::Future<void> openLogsFolder() override;
    void exitApp() override { ++exits; }
    // Fails with std::logic_error while `preferenceStore` is null.
    Preferences& preferences() override;

    bool hasCore() const override { return core; }
    void requestCoreGc() override;
    async::Future<Delay> testDelay(std::string testUrl, std::string proxyName) override;
    async::Future<std::int64_t> coreMemory() override;
    void crashCore() override;
    async::Future<Json> profileConfig(std::string profileId) override;
    std::optional<SetupSnapshot> lastSetupParams() const override { return lastSetup; }
    std::optional<async::WallTime> lastSetupTime() const override { return lastSetupAt; }
    bool forceExitAddressCheck() override;

    AppFacts facts() const override { return appFacts; }
    async::Future<std::string> homeDirPath() const override;
    async::Future<std::string> downloadDirPath() const override;
    async::WallTime now() const override { return clock; }
    void log(std::string_view line) override { logs.emplace_back(line); }

    // ---- what a test sets ----
    DesktopPorts desktopPorts;
    Preferences* preferenceStore = nullptr;
    // The answers of the next questions and common dialogs, in order; without one: confirmed.
    std::deque<std::optional<bool>> answers;
    // Whether a core exists; its memory and the delay each test gets (value: the delay in ms).
    // With `coreApi` set (a fake core), the delay tests, memory reads, collections and crashes go
    // to it instead.
    bool core = true;
    CoreApi* coreApi = nullptr;
    std::int64_t memory = 0;
    std::optional<std::int64_t> delay = 0;
    // The configuration each profile reads as; none: the read fails with "no profile".
    std::optional<Json> config;
    std::optional<SetupSnapshot> lastSetup;
    std::optional<async::WallTime> lastSetupAt;
    // The answers of the next forced exit-address checks; without one: started.
    std::deque<bool> exitAddressChecks;
    AppFacts appFacts;
    std::string homeDir = "/home/test";
    std::string downloadDir = "/home/test/Downloads";
    async::WallTime clock{};

    // ---- what a test reads ----
    std::vector<CommonDialogRequest> commonDialogs;
    std::vector<MessageRequest> messages;
    std::vector<std::string> errors;
    std::vector<std::string> notices;
    std::vector<std::string> urls;
    std::vector<std::string> logs;
    std::vector<std::string> delayTests;
    int logsFolderOpenings = 0;
    int exits = 0;
    int gcRequests = 0;
    int crashes = 0;

  private:
    std::optional<bool> nextAnswer();
};

}  // namespace vostrel::fakes
