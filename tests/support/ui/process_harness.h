#pragma once
// What the runner's process tests need around the program: a temporary directory, a private
// session bus (optionally refusing the application's name), a private X server, test bundles,
// child processes with captured output, the X window of a process and the report file of the
// test application library. Everything is torn down by its destructor; a child still running
// at the end of a test is killed.
//
// Waiting on another process polls with a generous deadline; no wait assumes how long the
// program takes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::runner::testing {

inline constexpr std::chrono::seconds kDeadline{30};

// Polls `done` every few milliseconds until it holds or `limit` has passed.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kDeadline);

std::string readFile(const std::filesystem::path& path);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class Process {
  public:
    // Starts `program` with `arguments`; the environment is this process's with `environment`
    // laid over it. Output goes to files in `outputDir` named after `name`.
    Process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment,
            const std::filesystem::path& outputDir, const std::string& name);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once the process has ended within `limit` (128 + signal number after a
    // signal), nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = kDeadline);
    // SIGTERM, then waits for the end.
    void terminate();
    std::string standardOutput() const { return readFile(stdoutPath_); }
    std::string standardError() const { return readFile(stderrPath_); }

  private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stdoutPath_;
    std::filesystem::path stderrPath_;
};

// A dbus-daemon of its own, so parallel tests never meet as instances of one application.
class PrivateBus {
  public:
    // With `denyApplicationName`, the bus refuses to let anyone own "app.vostrel".
    PrivateBus(const std::filesystem::path& dir, bool denyApplicationName = false);
    const std::string& address() const { return address_; }

  private:
    std::optional<Process> daemon_;
    std::string address_;
};

// An Xvfb of its own, for tests that change what the screen reports about its window manager.
class PrivateDisplay {
  public:
    explicit PrivateDisplay(const std::filesystem::path& dir);
    ~PrivateDisplay();
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Publishes a window-manager check window on the display's root, as a running window manager
// does, with the given name (none: the check window has no name). Removed on destruction.
class FakeWindowManagerName {
  public:
    FakeWindowManagerName(const std::string& display, const std::optional<std::string>& name);
    ~FakeWindowManagerName();
    FakeWindowManagerName(const FakeWindowManagerName&) = delete;
    FakeWindowManagerName& operator=(const FakeWindowManagerName&) = delete;

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

struct BundleOptions {
    // Installed as lib/libvostrel_app.so; none leaves the application library out.
    std::optional<std::filesystem::path> appLibrary;
    bool icon = true;
};

// Lays out a bundle in `dir` around a copy of the built runner (so "/proc/self/exe" names the
// copy): the platform library, the chosen application library and, optionally, the icon.
// Returns the path of the runner copy.
std::filesystem::path makeBundle(const std::filesystem::path& builtBundle,
                                 const std::filesystem::path& dir, const BundleOptions& options);

// The title of the process's mapped top-level window on the display; nothing while it shows
// none.
std::optional<std::string> shownWindowTitle(const std::string& display, pid_t pid);

// The complete lines of the report file, parsed; empty when the file does not exist.
std::vector<nlohmann::json> readReport(const std::filesystem::path& path);
std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& report,
                                        const std::string& event);

}  // namespace vostrel::runner::testing
