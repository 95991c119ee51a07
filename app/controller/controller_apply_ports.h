#pragma once
// ControllerApplyPorts: the apply pipeline's ports over the controller's services, the product's
// one implementation of ProfileApplyPipeline::Ports. The profile downloads, the profile service
// and the connect service are reached through the controller at each call (so an environment
// without a core fails there as its core would); the geodata check, which applying alone uses, is
// made here over the controller's environment, state and provider container.
//
// A test or a benchmark that keeps most of the product's ports derives from it and overrides the
// few it replaces.
//
// Lifetime: made by the root with the controller's services and held by the pipeline, so it goes
// with the pipeline, before the services it reaches. Threading: main thread only.

#include <memory>
#include <string>

#include "app/controller/profile_apply_pipeline.h"

namespace vostrel {

class AppController;
class Geodata;

class ControllerApplyPorts : public ProfileApplyPipeline::Ports {
  public:
    explicit ControllerApplyPorts(AppController& controller);
    ~ControllerApplyPorts() override;
    ControllerApplyPorts(const ControllerApplyPorts&) = delete;
    ControllerApplyPorts& operator=(const ControllerApplyPorts&) = delete;

    async::Future<void> checkAndUpdateProfile(Profile profile) override;
    async::Future<Result<bool>> requestAdmin(bool tun) override;
    void resetCoreRealignBudget() override;
    void initForegroundCache() override;
    async::Future<void> restartCore() override;
    async::Future<bool> currentProfileNeedsGeodata(
        async::Future<ConfigDocument> profileConfig) override;
    async::Future<void> ensureGeoFilesIfNeeded(bool needed) override;
    void resetSubscriptionTheme() override;
    void applyAllHeaderSettings(const Profile& profile) override;
    async::Future<void> updateGeoFilesAfterProfileUpdate(bool forceUpdate) override;
    void addCheckIpNumDebounce() override;
    async::Future<void> showErrorMessage(std::string text, std::string diagnosticPhase) override;

  private:
    AppController& controller_;
    std::unique_ptr<Geodata> geodata_;
};

}  // namespace vostrel
