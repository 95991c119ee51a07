/*
 * Stands in for the screen ports by writing each effect to a public field and answering from
 * fields a test has set. Questions and exit-address checks take their answers from queues, one per
 * call. The core operations look at `core` first and then at `coreApi`: without a core nothing is
 * forwarded, and with a fake core the call goes on to it.
 */
#include "tests/support/fakes/fake_screen_ports.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/async/errors.h"

namespace vostrel::fakes {

namespace {

// A coroutine that owns `task` by value, so the callable lives until the awaited work ends.
// `ports` is a plain pointer and must stay valid that long.
async::Future<void> runSafely(FakeScreenPorts* ports, std::function<async::Future<void>()> task) {
    std::exception_ptr failure;
    try {
        // The call is inside the try as well, so a task that throws before it returns a future is
        // reported like one whose future fails.
        async::Future<void> running = task();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::string text = async::errorMessage(failure);
        ports->log("[safeRun] " + text);
        // showNotifier() drops an empty text, so a failure without a message is only logged.
        ports->showNotifier(text);
    }
}

}  // namespace

// Both kinds of dialog draw from the same queue in call order. With answers {false, nullopt}, the
// first question gets false, the second nullopt and the third true.
std::optional<bool> FakeScreenPorts::nextAnswer() {
    if (answers.empty()) {
        return true;
    }
    const std::optional<bool> answer = answers.front();
    answers.pop_front();
    return answer;
}

async::Future<std::optional<bool>> FakeScreenPorts::showCommonDialog(CommonDialogRequest request) {
    commonDialogs.push_back(std::move(request));
    return async::Future<std::optional<bool>>::ready(nextAnswer());
}

async::Future<std::optional<bool>> FakeScreenPorts::showMessage(MessageRequest request) {
    messages.push_back(std::move(request));
    return async::Future<std::optional<bool>>::ready(nextAnswer());
}

async::Future<void> FakeScreenPorts::showErrorMessage(std::string text,
                                                      std::optional<std::string> /*title*/,
                                                      std::optional<std::string> /*phase*/) {
    errors.push_back(std::move(text));
    return async::Future<void>::ready();
}

void FakeScreenPorts::showNotifier(const std::string& text) {
    if (!text.empty()) {
        notices.push_back(text);
    }
}

async::Future<void> FakeScreenPorts::safeRun(std::function<async::Future<void>()> task) {
    return runSafely(this, std::move(task));
}

async::Future<void> FakeScreenPorts::openUrl(std::string url) {
    urls.push_back(std::move(url));
    return async::Future<void>::ready();
}

async::Future<void> FakeScreenPorts::openLogsFolder() {
    ++logsFolderOpenings;
    return async::Future<void>::ready();
}

Preferences& FakeScreenPorts::preferences() {
    // Thrown directly to the caller, since there is no future here to carry the error.
    if (preferenceStore == nullptr) {
        throw std::logic_error("no preference store in these screen ports");
    }
    return *preferenceStore;
}

void FakeScreenPorts::requestCoreGc() {
    // The count below goes up with or without `coreApi`, so a test can read `gcRequests` in both
    // setups.
    if (core && coreApi != nullptr) {
        coreApi->requestGc();
    }
    if (core) {
        ++gcRequests;
    }
}

async::Future<Delay> FakeScreenPorts::testDelay(std::string testUrl, std::string proxyName) {
    if (!core) {
        return async::Future<Delay>::failed(
            std::make_exception_ptr(std::logic_error("no core in these screen ports")));
    }
    // Written as "url name" before the strings are moved away, and also when the test goes on to
    // `coreApi`. A call without a core leaves no entry.
    delayTests.push_back(testUrl + " " + proxyName);
    if (coreApi != nullptr) {
        return coreApi->getDelay(std::move(testUrl), std::move(proxyName));
    }
    Delay reply;
    reply.url = std::move(testUrl);
    reply.name = std::move(proxyName);
    reply.value = delay;
    return async::Future<Delay>::ready(std::move(reply));
}

async::Future<std::int64_t> FakeScreenPorts::coreMemory() {
    if (core && coreApi != nullptr) {
        return coreApi->getMemory();
    }
    // Without a core the answer is 0, whatever `memory` holds.
    return async::Future<std::int64_t>::ready(core ? memory : 0);
}

void FakeScreenPorts::crashCore() {
    if (core && coreApi != nullptr) {
        // Started without waiting for its end, so `crashes` may go up before the crash call has
        // finished.
        async::spawn(coreApi->crash());
    }
    if (core) {
        ++crashes;
    }
}

async::Future<Json> FakeScreenPorts::profileConfig(std::string /*profileId*/) {
    // The id is ignored: one `config` answers for all profiles.
    if (!config) {
        return async::Future<Json>::failed(
            std::make_exception_ptr(std::runtime_error("no profile")));
    }
    return async::Future<Json>::ready(*config);
}

bool FakeScreenPorts::forceExitAddressCheck() {
    if (exitAddressChecks.empty()) {
        return true;
    }
    const bool started = exitAddressChecks.front();
    exitAddressChecks.pop_front();
    return started;
}

async::Future<std::string> FakeScreenPorts::homeDirPath() const {
    return async::Future<std::string>::ready(homeDir);
}

async::Future<std::string> FakeScreenPorts::downloadDirPath() const {
    return async::Future<std::string>::ready(downloadDir);
}

}  // namespace vostrel::fakes
