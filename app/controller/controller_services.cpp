// The services the controller drives, built once with it (the root builds the controller once):
// the geodata check, the profile service and the ports through which it calls back, the profile
// downloads and the device-limit recovery. The connect service comes with the core: it is built
// on its first use, since an environment may have no core (it then fails as the core would).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "app/common/app_path.h"
#include "app/common/geodata.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/request.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_connect_host.h"
#include "app/controller/controller_profile_ports.h"
#include "app/environment.h"
#include "app/providers/app.h"
#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_service.h"
#include "app/state/global_state.h"
#include "app/utils/device_info.h"
#include "platform/reactive/reactive.h"
#include "platform/services/store/key_value_store.h"

namespace vostrel {

using async::Future;
using namespace std::chrono_literals;

namespace {

Future<void> ignoreWriteResult(Future<bool> answering) {
    co_await answering;
}

}  // namespace

void AppController::buildServices() {
    AppEnvironment& env = environment();
    reactive::Container& container = ref();
    GlobalState& global = state();

    // The checks may run on after the controller went: they reach only what outlives it.
    geodata_ = std::make_shared<Geodata>(Geodata::Deps{
        .currentProfileId =
            [&container] { return container.read(providers::currentProfileIdProvider); },
        .getProfileConfig =
            [&global](std::string id) { return global.getProfileConfig(std::move(id)); },
        .homeDirPath = [&env] { return env.paths().homeDirPath(); },
        .initGeo = [&env] { return env.core().initGeo(); },
        .log = env.logSink(),
    });

    profileState_ = std::make_shared<ControllerProfileState>(container, global);
    profileControllerOps_ = std::make_shared<ControllerProfileOps>(*this, lifeline_.watch());
    profileCore_ = std::make_shared<CoreProfileOps>([&env]() -> CoreApi& { return env.core(); });

    ProfileService::Deps service;
    service.state = profileState_.get();
    service.controller = profileControllerOps_.get();
    service.preferences = &env.preferences();
    service.core = profileCore_.get();
    service.httpClient = env.http()->createHttpClient();
    service.store = [&env] { return env.preferences().keyValueStore(); };
    service.log = env.logSink();
    service.clock = &env.clock();
    // The service's runs may outlast the controller; they keep the ports they point into.
    service.keepAlive = std::make_shared<
        std::tuple<std::shared_ptr<ControllerProfileState>, std::shared_ptr<ControllerProfileOps>,
                   std::shared_ptr<CoreProfileOps>>>(profileState_, profileControllerOps_,
                                                     profileCore_);
    profileService_ = std::make_unique<ProfileService>(std::move(service));

    ProfileExtension::Operations::Deps downloads;
    downloads.getFileResponseForUrl = [&env](std::string url,
                                             std::optional<http::HttpHeaders> headers,
                                             std::size_t maxBytes) {
        return env.request().getFileResponseForUrl(std::move(url), std::move(headers), maxBytes);
    };
    downloads.preferences = &env.preferences();
    downloads.core = profileCore_.get();
    downloads.profilePath = [&env](std::string id) { return env.paths().getProfilePath(id); };
    downloads.deviceDetails = [&env] {
        // The store opened long before the first download; a store still opening counts as
        // none, and the identifier is then derived again.
        Future<Preferences::StorePtr> opening = env.preferences().keyValueStore();
        Preferences::StorePtr store =
            opening.isCompleted() && !opening.hasError() ? opening.value() : nullptr;
        DeviceIdStore ids{[store](const std::string& key) -> std::optional<std::string> {
                              return store ? store->getString(key) : std::nullopt;
                          },
                          [store](const std::string& key, const std::string& value) {
                              if (store) {
                                  async::spawn(ignoreWriteResult(store->setString(key, value)));
                              }
                          }};
        DeviceInfoService info(std::move(ids),
                               [&env](const std::string& line) { env.print().log(line); });
        return info.getDeviceDetails();
    };
    downloads.log = env.logSink();
    profileOperations_ = std::make_shared<ProfileExtension::Operations>(std::move(downloads));

    HwidRecoveryService::Deps recovery;
    recovery.retry = [this](std::string profileId) {
        return _retryHwidProfile(std::move(profileId));
    };
    recovery.isForeground = [this] {
        LifecyclePort* lifecycle = environment().desktop().lifecycle;
        return lifecycle == nullptr || lifecycle->state() == AppLifecycleState::resumed;
    };
    recovery.isActiveProfile = [this](const std::string& profileId) {
        return ref().read(providers::currentProfileIdProvider) == profileId;
    };
    recovery.log = env.logSink();
    recovery.pollInterval = 30s;
    recovery.episodeCap = 600s;
    hwidRecovery_ = std::make_unique<HwidRecoveryService>(std::move(recovery));
}

ProfileService& AppController::profileService() {
    return *profileService_;
}

ProfileExtension::Operations& AppController::profileOperations() {
    return *profileOperations_;
}

HwidRecoveryService& AppController::hwidRecovery() {
    return *hwidRecovery_;
}

Geodata& AppController::_geodata() {
    return *geodata_;
}

ConnectService& AppController::connectService() {
    if (!connectService_) {
        auto host = std::make_shared<ControllerConnectHost>(*this);
        AppEnvironment* environment = &deps_.environment;
        auto service = std::make_unique<ConnectService>(
            *host, environment->core(),
            [environment] { return environment->system().authorizeCore(); }, environment->logSink(),
            &environment->clock());
        service->setRightsCheck([environment] { return environment->system().checkIsAdmin(); });
        host->bindTrace(service->trace());
        connectHost_ = std::move(host);
        connectService_ = std::move(service);
    }
    return *connectService_;
}

}  // namespace vostrel
