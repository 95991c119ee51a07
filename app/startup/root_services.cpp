/*
 * Builds the account, the app update and the exit-address detection by wrapping the environment,
 * the global state and the provider container in small callbacks. The constructor makes them in
 * that order and copies the detection's state into a provider. The controller comes later: bind
 * fills in a shared link through which the account calls it, and hands it hooks leading the other
 * way. Each direction checks a lifeline first, so a call made after the other side has gone gets
 * an abandoned future.
 */
#include "app/startup/root_services.h"

#include <stdexcept>
#include <utility>

#include "app/common/preferences.h"
#include "app/common/request.h"
#include "app/environment.h"
#include "app/models/json.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/account/account_api.h"
#include "app/services/account/account_bases.h"
#include "app/state/global_state.h"
#include "platform/async/errors.h"
#include "platform/services/store/secret_store.h"

namespace vostrel {

namespace {

// The header through which a subscription names an extra release manifest.
constexpr const char* kUpdateUrlHeader = "pumvale-update-url";

async::Future<void> gone() {
    return async::Future<void>::failed(
        async::AsyncError(async::AsyncErrorKind::Abandoned, "the application controller is gone"));
}

// A template because the hooks differ in their result: the restore gives nothing, the other two a
// bool.
template <class T>
async::Future<T> servicesGone() {
    return async::Future<T>::failed(
        async::AsyncError(async::AsyncErrorKind::Abandoned, "the root's services are gone"));
}

}  // namespace

RootServices::RootServices(Deps deps) : deps_(std::move(deps)) {
    AppEnvironment& environment = deps_.environment;
    GlobalState& state = deps_.state;
    reactive::Container& container = deps_.ref;
    // The repointing callback holds its own share of the link, since it may run when this object
    // no longer exists; capturing `this` would leave it with a dangling pointer.
    std::shared_ptr<ControllerLink> link = link_;

    // The environment owns the secret store and outlives the container that keeps the account.
    std::shared_ptr<services::SecretStore> secrets(std::shared_ptr<void>(), &environment.secrets());
    AccountEnvironment accountEnvironment{
        .secretStore = std::move(secrets),
        .httpClient = deps_.accountHttpClient ? deps_.accountHttpClient
                                              : makeAccountHttpClient(*environment.http()),
        .userAgent = [&state] { return state.ua(); },
        .language =
            [&state, systemLocale = deps_.systemLocale] {
                // Evaluated on each call, so a locale changed in the settings counts from the next
                // call on. Without a system locale function the second argument is an empty
                // string.
                return accountLanguage(state.config().appSetting.locale,
                                       systemLocale ? systemLocale() : std::string());
            },
        .profileUrl =
            [&environment](Profile profile) {
                return environment.preferences().getProfileUrl(std::move(profile));
            },
        .repointProfileUrl =
            [link](std::string profileId, std::string url) {
                // Null until bind has run, once the controller's lifeline has ended, and after
                // this object's destructor; the repointing then fails as abandoned.
                AppController* controller = link->get();
                return controller != nullptr
                           ? controller->repointProfileUrl(std::move(profileId), std::move(url))
                           : gone();
            },
        .clock = &environment.clock(),
    };
    account_ = std::make_unique<AccountProviders>(
        AccountSources{providers::profilesProvider, providers::currentProfileProvider},
        std::move(accountEnvironment));

    auto fetchManifest = deps_.fetchManifest;
    if (!fetchManifest) {
        fetchManifest = [&environment](std::vector<std::string> urls, bool viaProxy) {
            return environment.request().fetchFirstUpdateManifest(std::move(urls), viaProxy);
        };
    }
    AppUpdatePorts ports{
        .settings = [&container] { return container.read(providers::appSettingProvider); },
        .updateSettings =
            [&container](std::function<AppSettingProps(const AppSettingProps&)> change) {
                container.read(providers::appSettingProvider.notifier())
                    .updateState([change](AppSettingProps settings) { return change(settings); });
            },
        .connected =
            [&container] { return container.read(providers::runTimeProvider).has_value(); },
        .providerUpdateUrl = [&container]() -> std::optional<std::string> {
            const std::optional<Profile> current =
                container.read(providers::currentProfileProvider);
            // No current profile and a profile without the header both read as nullopt. The
            // header's text is returned as a copy, because `current` ends with this call.
            if (!current) {
                return std::nullopt;
            }
            const std::string* url = current->providerHeaders.find(kUpdateUrlHeader);
            return url != nullptr ? std::optional<std::string>(*url) : std::nullopt;
        },
        .buildNumber = [&state] { return state.packageInfo().buildNumber; },
        .fetchManifest = std::move(fetchManifest),
        .openUrl = [&state](const std::string& url) { async::spawn(state.openUrlDirect(url)); },
        .clock = &environment.clock(),
    };
    appUpdate_ = std::make_unique<AppUpdateProviders>(std::move(ports));

    detection_ = std::make_unique<DetectionState>(DetectionState::Deps{
        .checkIp =
            [&environment](async::CancelToken cancel) {
                return environment.request().checkIp(std::move(cancel));
            },
        .isInit = [&container] { return container.read(providers::initProvider); },
        .connected =
            [&container] { return container.read(providers::runTimeProvider).has_value(); },
        .debouncer = environment.debouncer(),
        .clock = environment.clock(),
    });
    // The dashboard's tile reads the detection through its provider.
    container.read(providers::exitAddressProvider.notifier()).set(detection_->state());
    detection_->addListener([&container](const NetworkDetectionState& next) {
        container.read(providers::exitAddressProvider.notifier()).set(next);
    });
}

std::function<void()> RootServices::startIpCheck() {
    DetectionState* detection = detection_.get();
    // The raw pointer holds as long as the guard lets calls through: the destructor revokes the
    // lifeline before the detection is destroyed.
    return lifeline_.guard([detection] { detection->startCheck(); });
}

RootServices::~RootServices() {
    // Comes first so that a hook called during the rest of the teardown already finds the lifeline
    // dead; the members are destroyed only after this body.
    lifeline_.revoke();
    profilesWatch_.close();
    // Callbacks kept in the container may still share the link, so dropping link_ alone would
    // leave them the old pointer.
    link_->controller = nullptr;
}

// Must run before the caller hands `services` over, since the hooks are written into that struct.
void RootServices::bind(AppController& controller, AppController::LifecycleServices& services) {
    link_->controller = &controller;
    // get() asks this watch before it gives the pointer out, so a controller that goes before this
    // object is not called.
    link_->life = controller.lifeline().watch();
    reactive::Container& container = deps_.ref;
    const auto account = account_->accountProvider;
    const auto update = appUpdate_->appUpdateProvider;
    // The hooks reach the container only while this object lives: a flow of the controller
    // that ends after the root (a download failing late) may still call them.
    services.accountRestore = [&container, account, life = lifeline_.watch()] {
        return life.alive() ? container.read(account.notifier()).restore() : servicesGone<void>();
    };
    services.appUpdateAutoCheck = [&container, update, life = lifeline_.watch()] {
        return life.alive() ? container.read(update.notifier()).autoCheck() : servicesGone<bool>();
    };
    controller.onProfileUpdateFailed = [&container, account,
                                        life = lifeline_.watch()](std::string profileId) {
        return life.alive()
                   ? container.read(account.notifier()).onProfileUpdateFailed(std::move(profileId))
                   : servicesGone<bool>();
    };
    profilesWatch_ = account_->listenProfiles(container);
}

}  // namespace vostrel
