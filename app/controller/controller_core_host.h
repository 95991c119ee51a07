#pragma once
// ControllerCoreHost: the application controller as the core bridge sees it above itself. The
// bridge asks it for the runtime state's version and whether the current profile needs the
// geodata seeds while it initialises the core, and tells it when a ready core died.
//
// Made by the controller's start-up and handed to the core (CoreApi::setHost), which keeps it
// while it runs. The core may outlive the controller: once the controller is gone the host
// answers version 0 and "no geodata needed" and ignores a death. Main thread only.

#include <cstdint>
#include <string>
#include <utility>

#include "app/ports/core_api.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class AppController;

class ControllerCoreHost final : public CoreHost {
  public:
    ControllerCoreHost(AppController& controller, async::LifeWatch life)
        : controller_(controller), life_(std::move(life)) {}

    std::int64_t appVersion() override;
    async::Future<bool> currentProfileNeedsGeodata() override;
    void onUnexpectedDeath(const std::string& reason) override;

  private:
    AppController& controller_;
    async::LifeWatch life_;
};

}  // namespace vostrel
