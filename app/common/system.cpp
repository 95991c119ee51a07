/*
 * Wraps a few window and system operations around replaceable dependencies, and runs the dialogue
 * that gives the core executable root rights. The setters swap entries of deps_, which the other
 * methods read when they are called, so an operation that is not wired yet is skipped or answered
 * with a fallback. authorizeCore() first asks checkIsAdmin(), and only when that says no does it
 * show the dialog and run two sudo commands in turn, each awaited before the next step.
 */
#include "app/common/system.h"

#include <string.h>
#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/common/app_path.h"
#include "app/enum/enum.h"
#include "app/ports/input_dialog.h"
#include "platform/common/text.h"
#include "platform/services/process/command_runner.h"

namespace vostrel {

using async::Future;

namespace {

// The password, ended by a line feed, for sudo's standard input; wiped when it goes away.
class Secret {
  public:
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { explicit_bzero(text_.data(), text_.size()); }
    std::string line() const { return text_ + "\n"; }

  private:
    std::string text_;
};

// The arguments are taken by value because a coroutine may still be suspended after its caller's
// temporaries are gone. "-S" makes sudo read the password from standard input, and the empty
// prompt keeps its own prompt text out of the output.
Future<bool> sudo(std::shared_ptr<services::CommandRunner> runner, std::vector<std::string> command,
                  std::string input) {
    std::vector<std::string> argv = {"sudo", "-S", "--prompt="};
    argv.insert(argv.end(), command.begin(), command.end());
    Future<services::CommandResult> running = runner->run(std::move(argv), std::move(input));
    services::CommandResult result = co_await running;
    co_return result.exitStatus == 0;
}

}  // namespace

System::System(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void System::setInputDialog(std::shared_ptr<InputDialog> dialog) {
    deps_.dialog = std::move(dialog);
}
void System::setWindowOperations(std::function<void()> close, std::function<void()> hide) {
    deps_.closeWindow = std::move(close);
    deps_.hideWindow = std::move(hide);
}
void System::setPasswordTitle(std::function<std::string()> title) {
    deps_.passwordTitle = std::move(title);
}

void System::exit() {
    if (deps_.closeWindow) {
        deps_.closeWindow();
    }
}

void System::back() {
    if (deps_.hideWindow) {
        deps_.hideWindow();
    }
}

Future<int> System::version() {
    return Future<int>::ready(0);
}

Future<void> System::setMacOSDns(bool /*restore*/) {
    return tail_.run([] { return Future<void>::ready(); });
}

// A regular file with mode 04755 owned by user 0 passes; 02755 fails, as does 04755 under another
// owner.
bool System::grantsRoot(const FileStatus& status) {
    return status.owner == 0 && S_ISREG(status.mode) && (status.mode & S_ISUID) != 0;
}

// The file's own owner and bits, not a listing's text: a set-group-id core must not count, and a
// root set-user-id core without the owner's write bit (what "chmod u+s" leaves on 0555) must.
Future<bool> System::checkIsAdmin() {
    // Stays empty when the file cannot be looked at, which the return below turns into false.
    std::optional<FileStatus> status;
    if (deps_.fileStatus) {
        status = deps_.fileStatus(deps_.corePath);
    } else if (struct stat info{}; ::stat(deps_.corePath.c_str(), &info) == 0) {
        status =
            FileStatus{static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode)};
    }
    return Future<bool>::ready(status && grantsRoot(*status));
}

Future<AuthorizeCode> System::authorizeCore() {
    return authorize(this);
}

// The object lives for the process (tests keep theirs until the operation ends).
Future<AuthorizeCode> System::authorize(System* self) {
    Future<bool> checking = self->checkIsAdmin();
    bool admin = co_await checking;
    if (admin) {
        co_return AuthorizeCode::none;
    }
    if (!self->deps_.dialog) {
        co_return AuthorizeCode::error;  // no UI to ask with
    }
    InputDialog::Request request;
    request.title =
        self->deps_.passwordTitle ? self->deps_.passwordTitle() : "Please enter the admin password";
    request.obscureText = true;
    Future<std::optional<std::string>> asking = self->deps_.dialog->show(std::move(request));
    std::optional<std::string> entered = co_await asking;
    // A dismissed dialog and an empty entry end here, before any command is started.
    if (!entered || entered->empty()) {
        co_return AuthorizeCode::error;
    }
    Secret password(std::move(*entered));
    explicit_bzero(entered->data(), entered->size());
    std::string core = self->deps_.corePath;
    // Ownership must change first: on Linux chown clears the set-user-id bit of an executable, so
    // a chmod done earlier would be undone. If chmod then fails, the core belongs to root without
    // the bit, checkIsAdmin() still says no, and the next call repeats both steps.
    Future<bool> owned = sudo(self->deps_.runner, {"chown", "root:root", core}, password.line());
    bool chowned = co_await owned;
    if (!chowned) {
        co_return AuthorizeCode::error;
    }
    // Without a user or group letter "+s" sets both the set-user-id and the set-group-id bit, so
    // 0755 becomes 06755; grantsRoot() looks only at the first.
    Future<bool> flagged = sudo(self->deps_.runner, {"chmod", "+sx", core}, password.line());
    bool chmodded = co_await flagged;
    co_return chmodded ? AuthorizeCode::success : AuthorizeCode::error;
}

}  // namespace vostrel
