#pragma once
// The core operations of the profile services over the core facade. Header only: whoever builds
// the services with a real core links the core bridge; the services themselves do not.
//
// Threading: main thread only. The facade outlives the adapter.

#include <string>
#include <utility>

#include "app/clash/clash_core.h"
#include "app/services/profile_ports.h"

namespace vostrel {

class ClashProfileCore final : public ProfileCoreOps {
  public:
    explicit ClashProfileCore(ClashCore& core) : core_(core) {}

    async::Future<std::string> validateConfig(std::string config) override {
        return core_.validateConfig(std::move(config));
    }
    async::Future<std::string> updateGeoData(UpdateGeoDataParams params) override {
        return core_.updateGeoData(params);
    }
    async::Future<void> initGeo() override { return core_.initGeo(); }

  private:
    ClashCore& core_;
};

}  // namespace vostrel
