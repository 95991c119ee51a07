#include "app/controller/controller_core_host.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/common/geodata.h"
#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/state/global_state.h"

namespace vostrel {

std::int64_t ControllerCoreHost::appVersion() {
    if (!life_.alive()) {
        return 0;
    }
    return controller_.state().appState().version;
}

async::Future<bool> ControllerCoreHost::currentProfileNeedsGeodata() {
    if (!life_.alive()) {
        return async::Future<bool>::ready(false);
    }
    GlobalState& state = controller_.state();
    AppEnvironment& environment = controller_.environment();
    // The check never fails: any failure is logged and counts as "no geodata needed".
    Geodata geodata(Geodata::Deps{
        .currentProfileId = [&state] { return state.config().currentProfileId; },
        .getProfileConfig =
            [&state](std::string id) { return state.getProfileConfig(std::move(id)); },
        .homeDirPath = [&environment] { return environment.paths().homeDirPath(); },
        .initGeo = [&environment] { return environment.core().initGeo(); },
        .log = environment.logSink(),
        .life = life_,
    });
    // The check keeps its own copy of these and ends with the controller; the object may go.
    return geodata.currentProfileNeedsGeodata();
}

void ControllerCoreHost::onUnexpectedDeath(const std::string& reason) {
    if (!life_.alive()) {
        return;
    }
    controller_._handleUnexpectedCoreDeath(reason);
}

}  // namespace vostrel
