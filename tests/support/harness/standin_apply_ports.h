#pragma once
// The product's apply ports (ControllerApplyPorts) for a test or a benchmark that applies
// profiles to the stand-in core without a desktop: the TUN permission is granted without asking,
// no profile needs geodata and no exit-address check is asked for. The check of the profile's
// file (downloaded again when missing) stays the product's unless the caller skips it. Header
// only; main thread.

#include "app/controller/controller_apply_ports.h"
#include "platform/async/future.h"

namespace vostrel::harness {

class StandinApplyPorts final : public ControllerApplyPorts {
  public:
    enum class FileCheck { product, skipped };

    StandinApplyPorts(AppController& controller, FileCheck fileCheck)
        : ControllerApplyPorts(controller), fileCheck_(fileCheck) {}

    async::Future<void> checkAndUpdateProfile(Profile profile) override {
        return fileCheck_ == FileCheck::product
                   ? ControllerApplyPorts::checkAndUpdateProfile(std::move(profile))
                   : async::Future<void>::ready();
    }
    async::Future<Result<bool>> requestAdmin(bool) override {
        return async::Future<Result<bool>>::ready(Result<bool>::success(false));
    }
    async::Future<bool> currentProfileNeedsGeodata(async::Future<ConfigDocument>) override {
        return async::Future<bool>::ready(false);
    }
    async::Future<void> ensureGeoFilesIfNeeded(bool) override {
        return async::Future<void>::ready();
    }
    void addCheckIpNumDebounce() override {}

  private:
    FileCheck fileCheck_;
};

}  // namespace vostrel::harness
