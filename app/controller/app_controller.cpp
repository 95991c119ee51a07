// The application controller's construction, its start sequence (init and its steps), the
// disclaimer, deep links and the small operations that set runtime state or forward to the tray,
// autostart, the connect service and the preferences.

#include "app/controller/app_controller.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/common/auto_launch.h"
#include "app/common/error_mapper.h"
#include "app/common/link_manager.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/controller/controller_core_host.h"
#include "app/controller/controller_services.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/models/action_params.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
#include "app/services/profile_service.h"
#include "app/state/global_state.h"
#include "platform/async/combinators.h"
#include "platform/plugins/tray_menu.h"

namespace vostrel {

using async::Future;

AppController::AppController(AppControllerDeps deps) : deps_(deps) {}

AppController::~AppController() {
    // Pending work of this controller ends quietly from here on.
    lifeline_.revoke();
    state().forgetAppController(*this);
}

namespace {

// The check's answer is only for the callers that offer the update; the start does nothing
// further with it.
Future<void> withoutAnswer(Future<bool> check) {
    const bool answer = co_await check;
    static_cast<void>(answer);
}

}  // namespace

void AppController::setLifecycleServices(LifecycleServices services) {
    lifecycle_ = std::move(services);
}

void AppController::log(const std::string& line) const {
    environment().print().log(line);
}

void AppController::startLogged(const std::string& failurePrefix,
                                const std::function<Future<void>()>& step) {
    Future<void> running = Future<void>::ready();
    try {
        running = step();
    } catch (...) {
        log(failurePrefix + errorText(std::current_exception()));
        return;
    }
    async::spawn(logFailure(std::move(running), failurePrefix));
}

Future<void> AppController::logFailure(Future<void> running, std::string prefix) const {
    std::exception_ptr failure;
    try {
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(prefix + errorText(failure));
    }
}

// ---- init ----

Future<void> AppController::init() {
    // 1. The tray.
    startLogged("init: updateTray failed: ", [this] { return updateTray(); });

    // The local address is read once now, not only when the network changes: a machine whose
    // network never changes (loopback only) would show the intranet card's spinner for good.
    startLogged("init: updateLocalIp failed: ", [this] { return updateLocalIp(); });

    // 2. A core that dies on its own reaches the connect service's policy.
    if (CoreApi* core = environment().coreOrNull()) {
        coreHost_ = std::make_shared<ControllerCoreHost>(*this, lifeline_.watch());
        core->setHost(coreHost_);
    }

    // 3. The window, unless the user asked for a silent start.
    if (!state().config().appSetting.silentLaunch) {
        startLogged("init: window show failed: ", [this] { return showWindow(); });
    }

    // 4. The core: the interface stays usable without it. The TUN mode's password question
    // must not hold the start (and with it the auto-run connect) until someone answers: it is
    // asked in the background and the start goes on with TUN off.
    std::exception_ptr coreFailure;
    connectService().deferAdminQuestion(true);
    try {
        Future<void> core = _initCore();
        co_await core;
    } catch (...) {
        coreFailure = std::current_exception();
    }
    connectService().deferAdminQuestion(false);
    if (coreFailure) {
        try {
            std::rethrow_exception(coreFailure);
        } catch (const CoreBootException& boot) {
            // C++ exceptions carry no stack trace; the line names the failure alone.
            log(std::string("init: CoreBootException core readiness failed (UI stays usable): ") +
                boot.what());
            const std::string text = ErrorMapper::mapError(boot.what()).value_or(boot.what());
            const std::string phase = boot.diagnosticPhase();
            startLogged("init: boot error dialog failed: ", [this, text, phase] {
                return state().showErrorMessage(text, std::nullopt, phase);
            });
        } catch (...) {
            log("init: _initCore failed (UI stays usable): " + errorText(coreFailure));
        }
    }

    // 5. The initial connection state; the limit does not cancel the attempt.
    std::exception_ptr statusFailure;
    try {
        Future<void> status = async::withTimeout(_initStatus(), kInitStatusLimit,
                                                 "initial status timed out after 25s");
        co_await status;
    } catch (...) {
        statusFailure = std::current_exception();
    }
    if (statusFailure) {
        log("init: _initStatus failed/timed out (UI stays usable): " + errorText(statusFailure));
    }

    // 6. The current profile's theme and header settings.
    try {
        applyCurrentProfileThemeOnStartup();
    } catch (...) {
        log("init: applyCurrentProfileThemeOnStartup failed: " +
            errorText(std::current_exception()));
    }

    // 7. The autostart entry follows the setting.
    if (lifecycle_.autoLaunchAvailable) {
        environment().autoLaunch().updateStatus(state().config().appSetting.autoLaunch);
    }

    // 8. The current profile's subscription, once, a second later.
    subscriptionRefresh_ = async::Timer::oneShot(kSubscriptionRefreshDelay, [this] {
        startLogged("_updateCurrentProfileSubscription failed: ",
                    [this] { return _updateCurrentProfileSubscription(); });
    });

    // 9. Every profile that is due.
    startLogged("autoUpdateProfiles failed: ", [this] { return autoUpdateProfiles(); });

    // 10. The automatic app-update check.
    if (lifecycle_.appUpdateAutoCheck) {
        startLogged("[appUpdate] autoCheck failed: ", [this]() -> Future<void> {
            return withoutAnswer(lifecycle_.appUpdateAutoCheck());
        });
    }

    // 11. A stored account sign-in.
    if (lifecycle_.accountRestore) {
        startLogged("[account] restore failed: ", [this] { return lifecycle_.accountRestore(); });
    }

    // 12. An unreadable preference store ends the application after one question.
    Future<void> preference = _handlePreference();
    co_await preference;

    // 13. The disclaimer, until accepted.
    Future<void> disclaimer = _handlerDisclaimer();
    co_await disclaimer;

    // 14. The start has finished.
    ref().read(providers::initProvider.notifier()).setState(true);

    // 15. The move of the stored subscription links into secure storage, after the next frame.
    std::function<void()> migrate = [this] {
        startLogged("[migrateProfileUrlsIfNeeded] deferred: ",
                    [this] { return environment().preferences().migrateProfileUrlsIfNeeded(); });
    };
    if (lifecycle_.afterNextFrame) {
        lifecycle_.afterNextFrame(lifeline_.guard(std::move(migrate)));
    } else {
        afterFrame_ = async::Timer::oneShot(async::Duration::zero(), migrate);
    }
}

Future<void> AppController::_initCore() {
    Future<void> ready = environment().core().ensureCoreReady();
    co_await ready;
    Future<bool> sent = environment().core().setState(state().getCoreState());
    co_await sent;
    log("[boot] core-init");
    Future<void> applied = applyProfile(true);
    co_await applied;
}

Future<void> AppController::_initStatus() {
    const bool connect = state().isStart() ? true : state().config().appSetting.autoRun;
    Future<void> status = updateStatus(connect);
    co_await status;
    if (!connect) {
        addCheckIpNumDebounce();
    }
}

Future<void> AppController::_handlePreference() {
    Future<bool> opening = environment().preferences().isInit();
    const bool opened = co_await opening;
    if (opened) {
        co_return;
    }
    const auto& texts = AppLocalizations::current();
    MessageRequest question;
    question.text = texts.cacheCorrupt();
    question.title = texts.tip();
    std::optional<bool> answer;
    std::exception_ptr failure;
    try {
        Future<std::optional<bool>> asking = state().showMessage(std::move(question));
        answer = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("init: preference question failed: " + errorText(failure));
    }
    if (answer == std::optional<bool>(true)) {
        Future<std::string> locating = environment().paths().sharedPreferencesPath();
        const std::string path = co_await locating;
        std::error_code error;
        std::filesystem::remove(path, error);
        if (error) {
            log("failed to delete " + path + ": " + error.message());
        }
    }
    Future<void> exiting = handleExit();
    co_await exiting;
}

Future<void> AppController::_handlerDisclaimer() {
    if (state().config().appSetting.disclaimerAccepted) {
        co_return;
    }
    bool agreed = false;
    std::exception_ptr failure;
    try {
        Future<bool> asking = showDisclaimer(false);
        agreed = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("init: disclaimer failed: " + errorText(failure));
    }
    if (!agreed) {
        Future<void> exiting = handleExit();
        co_await exiting;
    }
}

Future<bool> AppController::showDisclaimer(bool readOnly) {
    const auto& texts = AppLocalizations::current();
    CommonDialogRequest request;
    request.title = texts.disclaimer();
    request.text = texts.disclaimerDesc();
    if (readOnly) {
        DialogAction close;
        close.label = texts.close();
        close.closesWith = true;
        request.actions.push_back(std::move(close));
        request.dismissible = true;
    } else {
        DialogAction exit;
        exit.label = texts.exit();
        exit.closesWith = false;
        DialogAction agree;
        agree.label = texts.agree();
        agree.closesWith = true;
        agree.onPressed = [this] {
            ref()
                .read(providers::appSettingProvider.notifier())
                .updateState([](AppSettingProps settings) {
                    settings.disclaimerAccepted = true;
                    return settings;
                });
        };
        request.actions.push_back(std::move(exit));
        request.actions.push_back(std::move(agree));
        request.dismissible = false;
    }
    Future<std::optional<bool>> shown = state().showCommonDialog(std::move(request));
    std::optional<bool> answer = co_await shown;
    co_return answer.value_or(readOnly);
}

// ---- deep links ----

void AppController::initLink() {
    environment().links().initAppLinksListen(
        [this, life = lifeline_.watch()](const std::string& url) {
            if (life.alive()) {
                async::spawn(addFromLink(url));
            }
        });
}

Future<void> AppController::addFromLink(std::string url) {
    // One question per link at a time: a link delivered again while its question is open (a
    // page or script repeating it) would otherwise pile up dialogs without bound.
    if (!linksAsking_.insert(url).second) {
        log("[link] already asking about this link");
        co_return;
    }
    std::exception_ptr failure;
    try {
        Future<void> shown = showWindow();
        co_await shown;
        const auto& texts = AppLocalizations::current();
        MessageRequest question;
        question.title = texts.add() + " " + texts.profile();
        question.text = texts.doYouWantToPass() + " " + url;
        Future<std::optional<bool>> asking = state().showMessage(std::move(question));
        std::optional<bool> answer = co_await asking;
        if (answer == std::optional<bool>(true)) {
            startLogged("[link] adding the profile failed: ",
                        [this, url] { return addProfileFormURL(url); });
        }
    } catch (...) {
        failure = std::current_exception();
    }
    linksAsking_.erase(url);
    if (failure) {
        log("[link] " + errorText(failure));
    }
}

Future<void> AppController::showWindow() {
    WindowPort* window = environment().desktop().window;
    if (window == nullptr) {
        co_return;
    }
    Future<void> shown = window->show();
    co_await shown;
}

// ---- small forwards ----

Future<void> AppController::updateTray() {
    TrayPort* tray = environment().desktop().tray;
    if (tray == nullptr) {
        co_return;
    }
    const TrayState trayState = ref().read(providers::trayStateProvider);
    const auto& texts = AppLocalizations::current();
    tray->update(plugins::trayMenu(trayState.isStart, trayState.autoLaunch,
                                   [&texts](std::string_view key) { return texts.byKey(key); }));
}

void AppController::updateAutoLaunch() {
    ref().read(providers::appSettingProvider.notifier()).updateState([](AppSettingProps settings) {
        settings.autoLaunch = !settings.autoLaunch;
        return settings;
    });
}

void AppController::tunSwitchedOn() {
    // Only the connect service's gate notes a refusal, so with one noted there is a service.
    if (!ref().read(providers::tunDeclinedProvider)) {
        return;
    }
    connectService().allowTunQuestion();
    // The stored setting stayed on through the refusal: no change of the update parameters
    // brings this live update.
    updateClashConfigDebounce();
}

void AppController::updateStart() {
    connectService().updateStart();
}

Future<void> AppController::updateStatus(bool isStart) {
    return connectService().updateStatus(isStart);
}

void AppController::startConnectTrace() {
    connectService().trace().start();
}

void AppController::backBlock() {
    ref().read(providers::backBlockProvider.notifier()).setState(true);
}

void AppController::unBackBlock() {
    ref().read(providers::backBlockProvider.notifier()).setState(false);
}

void AppController::updateViewSize(ViewSize size) {
    auto apply = [this, size] {
        ref().read(providers::viewSizeProvider.notifier()).setState(size);
    };
    if (lifecycle_.afterNextFrame) {
        lifecycle_.afterNextFrame(lifeline_.guard(std::move(apply)));
    } else {
        apply();
    }
}

void AppController::updateBrightness(std::optional<Brightness> brightness) {
    ref().read(providers::appBrightnessProvider.notifier()).setState(brightness);
}

void AppController::toPage(PageLabel label) {
    ref().read(providers::currentPageLabelProvider.notifier()).setState(label);
}

void AppController::addLog(Log line) {
    ref().read(providers::logsProvider.notifier()).addLog(std::move(line));
}

Future<void> AppController::savePreferences() {
    log("save preferences");
    Future<bool> saving = environment().preferences().saveConfig(state().config());
    const bool saved = co_await saving;
    static_cast<void>(saved);
}

void AppController::savePreferencesDebounce() {
    environment().debouncer().call(FunctionTag::savePreferences, lifeline_.guard([this] {
        startLogged("save preferences failed: ", [this] { return savePreferences(); });
    }));
}

void AppController::checkAppUpdateOnResume() {
    if (!ref().read(providers::initProvider) || !lifecycle_.appUpdateAutoCheck) {
        return;
    }
    startLogged("[appUpdate] autoCheck failed: ", [this]() -> Future<void> {
        return withoutAnswer(lifecycle_.appUpdateAutoCheck());
    });
}

void AppController::syncRunStateFromNative() {
    // The connect service has nothing to synchronise on the desktop.
}

void AppController::_handleUnexpectedCoreDeath(std::string reason) {
    startLogged("[core] death handling failed: ",
                [this, reason] { return connectService().handleUnexpectedCoreDeath(reason); });
}

}  // namespace vostrel
