// The global state's dialogs, notices and URL opening: every part of the client without a view of
// its own asks the user, shows an error or a notice through these, over the dialog host that the
// application frame provides.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/print.h"
#include "app/l10n/l10n.h"
#include "app/ports/core_errors.h"
#include "app/ports/desktop_ports.h"
#include "app/ports/dialog_host.h"
#include "app/state/global_state.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

using async::Future;

// The host is asked for anew on each call, since the frame may not exist yet. A missing provider
// function and a null host both end in the exception; showNotifier makes the same lookup but falls
// back instead of throwing.
DialogHost& GlobalState::requireDialogHost() const {
    DialogHost* host = deps_.dialogHost ? deps_.dialogHost() : nullptr;
    if (host == nullptr) {
        throw std::logic_error("a dialog was asked for before the application frame exists");
    }
    return *host;
}

Future<std::optional<bool>> GlobalState::showCommonDialog(CommonDialogRequest request) {
    return requireDialogHost().showCommonDialog(std::move(request));
}

// Fills in only the texts the caller left out. This is not a coroutine, so the exception for a
// missing host leaves the call itself, before there is a future to await.
Future<std::optional<bool>> GlobalState::showMessage(MessageRequest request) {
    const auto& texts = AppLocalizations::current();
    if (!request.title) {
        request.title = texts.tip();
    }
    if (!request.confirmText) {
        request.confirmText = texts.confirm();
    }
    return requireDialogHost().showMessage(std::move(request));
}

// Completes when the dialog is closed. The way it was closed does not matter, so the answer is
// read and dropped.
Future<void> GlobalState::showErrorMessage(std::string text, std::optional<std::string> title,
                                           std::optional<std::string> diagnosticPhase) {
    const auto& texts = AppLocalizations::current();
    CommonDialogRequest request;
    request.title = title.value_or(texts.errorTitle());
    request.text = std::move(text);
    DialogAction copy;
    copy.label = texts.copyLogs();
    // The copy leaves the dialog open; it may be pressed again.
    copy.onPressed = [this, diagnosticPhase] { async::spawn(copyLogs(diagnosticPhase)); };
    DialogAction ok;
    ok.label = texts.ok();
    ok.closesWith = true;
    request.actions.push_back(std::move(copy));
    request.actions.push_back(std::move(ok));
    request.dismissible = true;
    Future<std::optional<bool>> shown = requireDialogHost().showCommonDialog(std::move(request));
    std::optional<bool> closed = co_await shown;
    static_cast<void>(closed);
}

// Started without an awaiting caller, so failures while gathering, building or writing are caught
// here and end as a log line and a generic notice.
Future<void> GlobalState::copyLogs(std::optional<std::string> phase) {
    std::exception_ptr failure;
    try {
        std::vector<std::string> lines;
        // Without a log store the list stays empty and the bundle is still built.
        if (const auto& logs = appState().logs) {
            for (const Log& line : logs->list()) {
                lines.push_back(line.toString());
            }
        }
        const PackageInfo& package = packageInfo();
        // Version and build number are joined by a plus sign: "1.4.0" and "27" give "1.4.0+27".
        std::string version = package.version + "+" + package.buildNumber;
        // Thrown inside the try, so a missing bundle builder or clipboard takes the same path as a
        // failed build, and no bundle is built that could not be copied.
        if (!deps_.buildSupportBundle || deps_.clipboard == nullptr) {
            throw std::runtime_error("no file logger or clipboard to copy the logs with");
        }
        Future<std::string> building =
            deps_.buildSupportBundle(std::move(version), std::move(lines), std::move(phase));
        std::string bundle = co_await building;
        deps_.clipboard->writeText(std::move(bundle));
        showNotifier(AppLocalizations::current().logsCopied());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // C++ exceptions carry no stack trace; the line names the failure alone.
        deps_.print.log("[diagnostics] copy failed: " + errorText(failure));
        showNotifier(AppLocalizations::current().genericErrorMessage());
    }
}

// Prefers the frame's dialog host and falls back to deps_.showNotifier. With neither, the notice
// is dropped without an exception, so this can be called before the frame exists.
void GlobalState::showNotifier(const std::string& text) {
    if (text.empty()) {
        return;
    }
    DialogHost* host = deps_.dialogHost ? deps_.dialogHost() : nullptr;
    if (host != nullptr) {
        host->showNotifier(text);
    } else if (deps_.showNotifier) {
        deps_.showNotifier(text);
    }
}

Future<void> GlobalState::openUrl(std::string url) {
    const auto& texts = AppLocalizations::current();
    MessageRequest request;
    // Copied, not moved, because the same url is needed for the launch after the user has
    // answered.
    request.text = url;
    request.title = texts.externalLink();
    request.confirmText = texts.go();
    request.cancelable = true;
    request.destructive = false;
    Future<std::optional<bool>> asking = showMessage(std::move(request));
    std::optional<bool> answer = co_await asking;
    // Only an explicit true goes on; false and an empty answer both end here without a launch.
    if (answer != std::optional<bool>(true)) {
        co_return;
    }
    if (deps_.urls == nullptr) {
        deps_.print.log("[openUrl] no URL handler on this desktop");
        co_return;
    }
    // Not awaited: a refused launch only reaches the log.
    async::spawn(openWithHandler(std::move(url)));
}

// Unlike openUrl this asks no question and awaits the launch. A rejected url is reported without
// its text, so a header's content does not reach this log line.
Future<void> GlobalState::openUrlDirect(std::string url) {
    // Header links are outside input: only web links with a host reach the desktop's handler,
    // never file:, a custom scheme or a line-breaking text.
    if (!http::isHttpUrl(url)) {
        deps_.print.log("[openUrl] malformed url from provider header");
        co_return;
    }
    if (deps_.urls == nullptr) {
        deps_.print.log("[openUrl] no URL handler on this desktop");
        co_return;
    }
    Future<void> opening = openWithHandler(std::move(url));
    co_await opening;
}

// Uses deps_.urls without a null test; openUrl and openUrlDirect both check it first, and a new
// caller must do the same. Launch failures are caught here, so the spawned call in openUrl needs
// no handler of its own.
Future<void> GlobalState::openWithHandler(std::string url) {
    std::exception_ptr failure;
    try {
        Future<void> launching = deps_.urls->openUrl(std::move(url));
        co_await launching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deps_.print.log("[openUrl] launch failed: " + errorText(failure));
    }
}

}  // namespace vostrel
