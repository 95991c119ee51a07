#pragma once
// The client's few direct dealings with the operating system: ending the process, hiding the
// window, the system version, and giving the core executable the rights it needs for a TUN device
// (owned by root with the set-user-id bit, granted once through sudo).
//
// The administrator password is asked for in the UI kit's input dialog and handed to sudo on its
// standard input only: never in an argument, an environment variable or a log line, and it is
// wiped from memory afterwards. Programs run through the command runner, never a shell.
//
// Threading: main thread only. The application environment owns the client's instance; the UI
// wires its dialog and window operations when it is up.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/combinators.h"
#include "platform/async/future.h"

namespace vostrel {

enum class AuthorizeCode;
class InputDialog;

namespace services {
class CommandRunner;
}

class System {
  public:
    struct FileStatus {
        unsigned owner = 0;  // user id
        unsigned mode = 0;   // type and permission bits, as st_mode
    };
    // Whether a file with this status runs as root: a regular file owned by root with the
    // set-user-id bit. The set-group-id bit does not count.
    static bool grantsRoot(const FileStatus& status);

    struct Dependencies {
        std::shared_ptr<services::CommandRunner> runner;
        // The core executable (AppPath::corePath).
        std::string corePath;
        // The dialog that asks for the administrator password.
        std::shared_ptr<InputDialog> dialog;
        // The localised title of that dialog ("Please enter the admin password" in English).
        std::function<std::string()> passwordTitle;
        // Window.close (ends the process with status 0) and Window.hide.
        std::function<void()> closeWindow;
        std::function<void()> hideWindow;
        // The owner and mode of a file, nothing when it cannot be looked at; null means stat(2).
        std::function<std::optional<FileStatus>(const std::string& path)> fileStatus;
    };

    explicit System(Dependencies dependencies);

    // The UI sets these once it exists.
    void setInputDialog(std::shared_ptr<InputDialog> dialog);
    void setWindowOperations(std::function<void()> close, std::function<void()> hide);
    void setPasswordTitle(std::function<std::string()> title);

    void exit();
    void back();
    // 0 on this platform.
    async::Future<int> version();
    bool isAndroidTV() const { return false; }
    // Queued on the serial chain; nothing to do on this platform. Gives the new tail.
    async::Future<void> setMacOSDns(bool restore);
    // True when the core is owned by root and has the set-user-id bit, as the file itself says;
    // false when it cannot be looked at.
    async::Future<bool> checkIsAdmin();
    // none when the core already has its rights, success when chown and chmod both succeeded,
    // error when the dialog was dismissed, the password was empty or a command failed. Fails when
    // "sudo" cannot be started.
    async::Future<AuthorizeCode> authorizeCore();

  private:
    static async::Future<AuthorizeCode> authorize(System* self);
    Dependencies deps_;
    async::SerialQueue tail_;
};

}  // namespace vostrel
