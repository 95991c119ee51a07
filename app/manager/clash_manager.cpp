/*
 * Passes the core's events on to providers, the controller, the log file and the global state, and
 * in the other direction turns provider changes into calls on the controller and the core. Calling
 * start registers for events and then opens the provider watches; stop ends both, and started_
 * makes a repeated call to either harmless. Work that can outlast a call is spawned or debounced:
 * it holds the controller or environment directly, or checks a life watch before it uses the
 * manager again.
 */
#include "app/manager/clash_manager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/common/debounce_throttle.h"
#include "app/common/error_mapper.h"
#include "app/common/file_logger.h"
#include "app/common/log_redaction.h"
#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/core_reports.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"

namespace vostrel {

using async::Future;

namespace {

std::string upperCase(std::string_view text) {
    std::string upper(text);
    // The unsigned char parameter matters: std::toupper is undefined for a negative char, which a
    // non-ASCII byte can be.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// A value of a TUN notice as text: a string as it is, anything else in its JSON form; none when
// absent or null.
std::optional<std::string> textOf(const nlohmann::ordered_json& notice, const char* key) {
    // A number 12 comes back as "12"; a notice that is not a JSON object has no keys to find and
    // gives none.
    auto found = notice.find(key);
    if (found == notice.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

ClashManager::ClashManager(Deps deps)
    : deps_(std::move(deps)),
      pushedDelays_([this](std::vector<Delay> batch) { deps_.controller.setDelays(batch); }) {
    // Filled in once here, so onLog can call mapError without a test. The member is checked
    // because the parameter has been moved from.
    if (!deps_.mapError) {
        deps_.mapError = [](std::string_view raw) { return ErrorMapper::mapError(raw); };
    }
}

ClashManager::~ClashManager() {
    stop();
}

void ClashManager::start() {
    if (started_) {
        return;
    }
    started_ = true;
    deps_.environment.coreEvents().addListener(this);
    watch();
}

void ClashManager::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    deps_.environment.coreEvents().removeListener(this);
    needSetupWatch_.close();
    coreStateWatch_.close();
    updateParamsWatch_.close();
    pushedDelays_.clear();
    // Its action reaches the controller, which may go soon after the root that held this.
    deps_.environment.debouncer().cancel(FunctionTag::updateDelay);
}

bool ClashManager::isIcmpRelayNoise(std::string_view text) {
    constexpr std::string_view kIcmp = "icmp";
    // Only the text is lowered, so kIcmp must stay in lower case. "ICMP timeout" matches, an empty
    // text does not.
    auto found = std::search(
        text.begin(), text.end(), kIcmp.begin(), kIcmp.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return found != text.end();
}

void ClashManager::onLog(const Log& log) {
    // With openLogs off, a warning is dropped here, while an error still reaches the file and may
    // raise a notification without entering the in-app log.
    const bool openLogs = deps_.ref.read(providers::appSettingProvider).openLogs;
    const bool isError = log.logLevel == LogLevel::error;
    if (!openLogs && !isError) {
        return;
    }
    const std::string redacted = redactUrls(log.payload);
    if (openLogs) {
        deps_.ref.read(providers::logsProvider.notifier())
            .addLog(Log{log.logLevel, redacted, log.dateTime});
    }
    // Straight to the file: the core's lines carry no client prefix and are already in the
    // in-app log (or meant to stay out of it).
    deps_.environment.fileLogger().log(
        fmt::format("[{}] {}", upperCase(enumName(log.logLevel)), redacted));
    if (isError && !isIcmpRelayNoise(log.payload)) {
        // The mapper reads the unredacted text: its rules may need what redaction removes.
        std::optional<std::string> sentence = deps_.mapError(log.payload);
        deps_.state.showNotifier(sentence ? *sentence : redacted);
    }
}

void ClashManager::onDelay(const Delay& delay) {
    // Added before the foreground test, so a result that arrives in the background is still
    // batched for setDelays and only the group refresh is skipped.
    pushedDelays_.add(delay);
    if (!deps_.state.isForeground().value()) {
        return;
    }
    AppController* controller = &deps_.controller;
    deps_.environment.debouncer().call(
        FunctionTag::updateDelay, [controller] { controller->updateGroupsDebounce(); },
        kDelayRefreshDebounce);
}

void ClashManager::onRequest(const Connection& connection) {
    deps_.ref.read(providers::requestsProvider.notifier()).addRequest(connection);
}

void ClashManager::onLoaded(const std::string& providerName) {
    async::spawn(refreshProvider(this, lifeline_.watch(), providerName));
}

Future<void> ClashManager::refreshProvider(ClashManager* self, async::LifeWatch life,
                                           std::string name) {
    Future<std::optional<ExternalProvider>> fetching =
        self->deps_.environment.core().getExternalProvider(std::move(name));
    std::optional<ExternalProvider> provider = co_await fetching;
    // The manager may have been destroyed during the await, so self must not be touched before
    // this check. The watch is the coroutine's own copy and can be asked even then.
    if (!life.alive()) {
        co_return;
    }
    self->deps_.ref.read(providers::providersProvider.notifier()).setProvider(provider);
    self->deps_.controller.updateGroupsDebounce();
}

void ClashManager::onTun(const nlohmann::ordered_json& notice) {
    // A missing or null status becomes "" and falls to the last branch, which logs it and
    // completes nothing. An error with message 5 completes with "5", one without a message with
    // "tun error".
    const std::string status = textOf(notice, "status").value_or("");
    if (status == "ready") {
        deps_.state.completeTunAck(std::nullopt);
    } else if (status == "error") {
        deps_.state.completeTunAck(textOf(notice, "message").value_or("tun error"));
    } else {
        deps_.environment.print().log("onTun: unexpected status payload: " + notice.dump());
    }
}

void ClashManager::watch() {
    // The callbacks capture these pointers instead of this, so a coroutine they spawn does not
    // depend on the manager; the objects pointed to must outlive that work.
    GlobalState* state = &deps_.state;
    AppController* controller = &deps_.controller;
    AppEnvironment* environment = &deps_.environment;
    needSetupWatch_ = deps_.ref.listen(
        providers::needSetupProvider,
        [state, controller, environment](const std::optional<providers::NeedSetup>& previous,
                                         const providers::NeedSetup& next) {
            if (previous == next || state->isAddingProfile()) {
                return;
            }
            async::spawn(applyChangedProfile(controller, environment->logSink()));
        });
    coreStateWatch_ = deps_.ref.listen(
        providers::coreStateProvider,
        [environment](const std::optional<CoreState>& previous, const CoreState& next) {
            if (previous == next) {
                return;
            }
            // The answer is not looked at; a failure goes to the uncaught-error handler.
            async::spawn(environment->core().setState(next));
        });
    updateParamsWatch_ = deps_.ref.listen(
        providers::updateParamsProvider,
        [controller](const std::optional<UpdateParams>& previous, const UpdateParams& next) {
            if (previous == next) {
                return;
            }
            controller->updateClashConfigDebounce();
        });
}

Future<void> ClashManager::applyChangedProfile(AppController* controller,
                                               std::function<void(std::string_view)> log) {
    // The exception is kept and logged after the handler, so a failed apply ends as one log line
    // and does not leave the coroutine. The log function is taken by value because the callback
    // that passed it has returned by the time the await resumes.
    std::exception_ptr failure;
    try {
        Future<void> applying = controller->handleChangeProfile();
        co_await applying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // C++ exceptions carry no stack trace; the line names the failure alone.
        log("[profile] listener apply failed: " + errorText(failure));
    }
}

}  // namespace vostrel
