#pragma once
// ControllerCoreHost: the application controller as the core bridge sees it above itself. The
// bridge asks it for the runtime state's version and whether the current profile needs the
// geodata seeds while it initialises the core, and tells it when a ready core died.
//
// Made by the controller's start-up and handed to the core (CoreApi::setHost), which keeps it
// while it runs; the controller and the global state outlive the core. Main thread only.

#include <cstdint>
#include <string>

#include "app/ports/core_api.h"

namespace vostrel {

class AppController;

class ControllerCoreHost final : public CoreHost {
  public:
    explicit ControllerCoreHost(AppController& controller) : controller_(controller) {}

    std::int64_t appVersion() override;
    async::Future<bool> currentProfileNeedsGeodata() override;
    void onUnexpectedDeath(const std::string& reason) override;

  private:
    AppController& controller_;
};

}  // namespace vostrel
