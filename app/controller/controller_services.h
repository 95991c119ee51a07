#pragma once
// ControllerServices: the services the application controller drives and the adapters through
// which they call it back, built by the application root right after the controller (see
// makeAppController in app/control_root.h) and handed to it:
// - the profile service with its ports, the profile downloads and the device-limit recovery;
// - the connect service with its host, where the environment has a core (made before the root
//   on the desktop; an environment without one has no connect service, as it has no core);
// - the apply pipeline, with its ports over the services above and the controller
//   (ControllerApplyPorts, which makes the geodata check applying uses);
// - the import flow, over the controller's operations.
//
// Lifetime: held by the controller and destroyed with it, the import flow and the pipeline first,
// then the connect service before its host. The profile service's runs keep the ports they point
// into (shared). Threading: main thread only.

#include <memory>

namespace vostrel {

class AppController;
class ConnectService;
class ControllerConnectHost;
class ControllerProfileOps;
class ControllerProfileState;
class CoreProfileOps;
class HwidRecoveryService;
class ProfileApplyPipeline;
class ProfileImportFlow;
class ProfileService;
namespace ProfileExtension {
class Operations;
}

struct ControllerServices {
    ControllerServices();
    ~ControllerServices();
    ControllerServices(ControllerServices&&) noexcept;
    ControllerServices& operator=(ControllerServices&&) noexcept;

    std::shared_ptr<ControllerProfileState> profileState;
    std::shared_ptr<ControllerProfileOps> profileControllerOps;
    std::shared_ptr<CoreProfileOps> profileCore;
    std::unique_ptr<ProfileService> profileService;
    std::shared_ptr<ProfileExtension::Operations> profileOperations;
    std::unique_ptr<HwidRecoveryService> hwidRecovery;
    std::shared_ptr<ControllerConnectHost> connectHost;
    std::unique_ptr<ConnectService> connectService;
    std::unique_ptr<ProfileApplyPipeline> applyPipeline;
    std::unique_ptr<ProfileImportFlow> importFlow;
};

// The services over the controller's environment, global state and provider container.
ControllerServices buildControllerServices(AppController& controller);

}  // namespace vostrel
