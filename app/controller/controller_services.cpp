// The controller's services, built once by the application root (see controller_services.h).
// The checks and downloads may run on after the controller went: what they capture is either
// kept alive with them or outlives the controller (the environment, the state, the container).

#include "app/controller/controller_services.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "app/common/app_path.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/request.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_apply_ports.h"
#include "app/controller/controller_connect_host.h"
#include "app/controller/controller_profile_ports.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/controller/profile_import_flow.h"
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

// Awaits `running` for its outcome alone.
template <class T>
Future<void> withoutValue(Future<T> running) {
    co_await running;
}

// A device-limit episode goes on only while the application is in the foreground.
bool inForeground(AppEnvironment& env) {
    // An environment without a lifecycle port counts as foreground, so recovery is not held back
    // there. With a port, any state other than resumed counts as background.
    LifecyclePort* lifecycle = env.desktop().lifecycle;
    return lifecycle == nullptr || lifecycle->state() == AppLifecycleState::resumed;
}

// The operations receive plain pointers to the core port, the preferences and the clock, so these
// must outlive every use. Requests, paths and device details are instead looked up through
// callbacks when a download needs them.
std::shared_ptr<ProfileExtension::Operations> makeProfileDownloads(AppEnvironment& env,
                                                                   CoreProfileOps& core) {
    ProfileExtension::Operations::Deps downloads;
    downloads.getFileResponseForUrl = [&env](std::string url,
                                             std::optional<http::HttpHeaders> headers,
                                             std::size_t maxBytes) {
        return env.request().getFileResponseForUrl(std::move(url), std::move(headers), maxBytes);
    };
    downloads.preferences = &env.preferences();
    downloads.core = &core;
    downloads.profilePath = [&env](std::string id) { return env.paths().getProfilePath(id); };
    downloads.deviceDetails = [&env] {
        // The store opened long before the first download; a store still opening counts as
        // none, and the identifier is then derived again.
        Future<Preferences::StorePtr> opening = env.preferences().keyValueStore();
        // The value is taken only from a future that has completed without an error, so this never
        // waits. A failed opening therefore gives a null store too, and both callbacks below test
        // for that.
        Preferences::StorePtr store =
            opening.isCompleted() && !opening.hasError() ? opening.value() : nullptr;
        DeviceIdStore ids{[store](const std::string& key) -> std::optional<std::string> {
                              return store ? store->getString(key) : std::nullopt;
                          },
                          [store](const std::string& key, const std::string& value) {
                              if (store) {
                                  // The setter cannot wait, so the write runs on by itself;
                                  // withoutValue drops its result to give spawn a Future<void>.
                                  async::spawn(withoutValue(store->setString(key, value)));
                              }
                          }};
        DeviceInfoService info(std::move(ids),
                               [&env](const std::string& line) { env.print().log(line); });
        return info.getDeviceDetails();
    };
    downloads.log = env.logSink();
    downloads.clock = &env.clock();
    return std::make_shared<ProfileExtension::Operations>(std::move(downloads));
}

}  // namespace

// Defaulted here, where the included headers make the service types complete, as destroying or
// replacing what a unique_ptr owns requires.
ControllerServices::ControllerServices() = default;
ControllerServices::~ControllerServices() = default;
ControllerServices::ControllerServices(ControllerServices&&) noexcept = default;
ControllerServices& ControllerServices::operator=(ControllerServices&&) noexcept = default;

// Ports are made before the services that point to them. The result is not yet attached to the
// controller, so nothing built here may call the controller's service accessors during
// construction; the callbacks and the apply ports reach them later, at each call.
ControllerServices buildControllerServices(AppController& controller) {
    AppEnvironment& env = controller.environment();
    reactive::Container& container = controller.ref();
    GlobalState& global = controller.state();
    ControllerServices services;

    services.profileState = std::make_shared<ControllerProfileState>(container, global);
    services.profileControllerOps =
        std::make_shared<ControllerProfileOps>(controller, controller.lifeline().watch());
    // The core is asked for inside the function, not here, so this also works in an environment
    // that has no core yet.
    services.profileCore =
        std::make_shared<CoreProfileOps>([&env]() -> CoreApi& { return env.core(); });

    ProfileService::Deps profileDeps;
    // These are plain pointers to objects owned by shared pointers. Moving ControllerServices
    // later moves the owners and not the objects, so the addresses stay valid.
    profileDeps.state = services.profileState.get();
    profileDeps.controller = services.profileControllerOps.get();
    profileDeps.preferences = &env.preferences();
    profileDeps.core = services.profileCore.get();
    // The client is made once now and handed over, whereas the key-value store below is asked for
    // at each use.
    profileDeps.httpClient = env.http()->createHttpClient();
    profileDeps.store = [&env] { return env.preferences().keyValueStore(); };
    profileDeps.log = env.logSink();
    profileDeps.clock = &env.clock();
    // The service's runs may outlast the controller; they keep the ports they point into.
    profileDeps.keepAlive = std::make_shared<
        std::tuple<std::shared_ptr<ControllerProfileState>, std::shared_ptr<ControllerProfileOps>,
                   std::shared_ptr<CoreProfileOps>>>(
        services.profileState, services.profileControllerOps, services.profileCore);
    services.profileService = std::make_unique<ProfileService>(std::move(profileDeps));

    services.profileOperations = makeProfileDownloads(env, *services.profileCore);

    HwidRecoveryService::Deps recovery;
    // Holds the controller by reference without a life watch, so a retry must not start after the
    // controller is gone.
    recovery.retry = [&controller](std::string profileId) {
        return controller._retryHwidProfile(std::move(profileId));
    };
    recovery.isForeground = [&env] { return inForeground(env); };
    // The current id is read at each call. With no profile selected the optional is empty and
    // compares unequal to every id, so the answer is false.
    recovery.isActiveProfile = [&container](const std::string& profileId) {
        return container.read(providers::currentProfileIdProvider) == profileId;
    };
    recovery.log = env.logSink();
    // The two durations go together: 600 s over 30 s gives room for about 20 polling intervals in
    // an episode. Changing one changes that number.
    recovery.pollInterval = 30s;
    recovery.episodeCap = 600s;
    services.hwidRecovery = std::make_unique<HwidRecoveryService>(std::move(recovery));

    // Without a core, the connect host and the connect service both stay null while the rest is
    // still built. connectService() then reports the gap by throwing.
    if (CoreApi* core = env.coreOrNull()) {
        auto host = std::make_shared<ControllerConnectHost>(controller);
        // The service takes the host by reference, so the host is made first and has to stay until
        // the service is gone. The system is asked for authorization through a callback, when the
        // service needs it.
        auto connect = std::make_unique<ConnectService>(
            *host, *core, [&env] { return env.system().authorizeCore(); }, env.logSink(),
            &env.clock());
        connect->setRightsCheck([&env] { return env.system().checkIsAdmin(); });
        // The global state keeps the trace's address. Moving the unique_ptr below hands over
        // ownership but leaves the service where it is, so that address still holds.
        host->bindTrace(connect->trace());
        services.connectHost = std::move(host);
        services.connectService = std::move(connect);
    }

    // The pipeline takes ownership of its ports. Making them needs only the controller's
    // environment, state and container, which is why it can happen before the services are
    // attached.
    services.applyPipeline =
        std::make_unique<ProfileApplyPipeline>(ProfileApplyPipeline::Deps{env, global, container},
                                               std::make_unique<ControllerApplyPorts>(controller));
    services.importFlow = std::make_unique<ProfileImportFlow>(controller);
    return services;
}

// Must run before any accessor below is used, since they dereference services_ without a check.
// The services are moved as a set, and pointers between them survive because each object stays
// where it was allocated.
void AppController::attachServices(ControllerServices services) {
    services_ = std::make_unique<ControllerServices>(std::move(services));
}

ProfileService& AppController::profileService() {
    return *services_->profileService;
}

ProfileExtension::Operations& AppController::profileOperations() {
    return *services_->profileOperations;
}

HwidRecoveryService& AppController::hwidRecovery() {
    return *services_->hwidRecovery;
}

ProfileApplyPipeline& AppController::applyPipeline() {
    return *services_->applyPipeline;
}

ProfileImportFlow& AppController::importFlow() {
    return *services_->importFlow;
}

ConnectService& AppController::connectService() {
    // The one accessor whose service may be absent, so it checks and throws instead of returning a
    // reference to nothing. Callers in an environment without a core must expect std::logic_error.
    if (!services_->connectService) {
        throw std::logic_error("AppController: no core in this environment, so no connect service");
    }
    return *services_->connectService;
}

}  // namespace vostrel
