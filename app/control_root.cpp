/*
 * Builds the control layer's objects in dependency order: the state from the environment, the
 * container around a pointer to that state, then a controller that uses all three. The state
 * exists from construction, while the container and controller are made on first request and then
 * reused. Because the later objects refer to the earlier ones, teardown has to run the other way.
 */
#include "app/control_root.h"

#include <stdexcept>
#include <utility>

#include "app/common/file_logger.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_services.h"
#include "app/environment.h"
#include "app/ports/dialog_host.h"
#include "app/providers/mirrored_notifier.h"

namespace vostrel {

GlobalStateDeps globalStateDeps(AppEnvironment& environment, const GroupTexts& groupTexts,
                                StatePlatform platform) {
    // The callbacks below copy this pointer and look up the dialog host and file logger only when
    // called, so the environment must outlive them.
    AppEnvironment* env = &environment;
    return GlobalStateDeps{
        .preferences = environment.preferences(),
        .print = environment.print(),
        .clock = environment.clock(),
        .coreVersion = std::move(platform.coreVersion),
        .packageInfo = std::move(platform.packageInfo),
        .corePalette = std::move(platform.corePalette),
        .accentColor = std::move(platform.accentColor),
        .platformLocale = std::move(platform.platformLocale),
        .loadLocalizations = std::move(platform.loadLocalizations),
        .groupTexts = groupTexts,
        .mapError = std::move(platform.mapError),
        .genericErrorMessage = std::move(platform.genericErrorMessage),
        // Notices go through the dialog host, which the state asks first.
        .showNotifier = {},
        .core = environment.coreOrNull(),
        .scripts = &environment.scripts(),
        .dialogHost = [env]() -> DialogHost* { return env->dialogsOrNull(); },
        .urls = environment.desktop().urls,
        .clipboard = environment.desktop().clipboard,
        .buildSupportBundle =
            [env](std::string version, std::vector<std::string> lines,
                  std::optional<std::string> phase) {
                return env->fileLogger().buildSupportBundle(std::move(version), std::move(lines),
                                                            std::move(phase));
            },
        .paths = &environment.paths(),
    };
}

std::unique_ptr<AppController> makeAppController(AppEnvironment& environment, GlobalState& state,
                                                 reactive::Container& ref) {
    auto controller = std::make_unique<AppController>(AppControllerDeps{environment, state, ref});
    // The services are built from the controller itself, so it must exist first; registration
    // comes last, so the state is never handed a controller without services.
    controller->attachServices(buildControllerServices(*controller));
    state.setAppController(*controller);
    return controller;
}

// groupTexts_ is declared before state_, so it is already constructed when passed here; keep that
// member order.
ControlRoot::ControlRoot(AppEnvironment& environment, StatePlatform platform)
    : environment_(environment),
      state_(std::make_unique<GlobalState>(
          globalStateDeps(environment, groupTexts_, std::move(platform)))) {}

ControlRoot::~ControlRoot() {
    // The controller's destructor calls back into the state to unregister, so the state must still
    // be alive here.
    dropController();
    container_.reset();
    state_.reset();
}

reactive::Container& ControlRoot::bindContainer(std::vector<reactive::Override> overrides) {
    if (!container_) {
        // The container gets a bare pointer; state_ keeps ownership. Overrides passed once a
        // container exists are ignored.
        overrides.insert(overrides.begin(),
                         providers::globalStateProvider.overrideWithValue(state_.get()));
        container_ = std::make_unique<reactive::Container>(std::move(overrides));
    }
    return *container_;
}

reactive::Container& ControlRoot::container() const {
    if (!container_) {
        throw std::logic_error("ControlRoot: the provider container is not bound yet");
    }
    return *container_;
}

AppController& ControlRoot::makeController() {
    if (!controller_) {
        // Custom overrides must be bound before this call, which otherwise creates a container
        // holding the global state alone. After dropController, a new controller reuses the same
        // state and container.
        controller_ = makeAppController(environment_, *state_, bindContainer());
    }
    return *controller_;
}

void ControlRoot::dropController() {
    controller_.reset();
}

}  // namespace vostrel
