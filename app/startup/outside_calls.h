#pragma once
// What the entry and the application root call that other parts of the client define: finding
// the automation plan on the command line, running it, and the application controller's side of
// the core (the CoreHost the core asks during its initialization and tells of its death).
//
// Threading: main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

class AppController;
class CoreHost;

namespace reactive {
class Container;
}

// The automation plan path of this run, or none (the arguments and the process environment).
std::optional<std::string> resolveCiE2ePlanPath(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment);
// Runs the plan at `path` against the application; never fails.
async::Future<void> runCiE2ePlan(std::string path, reactive::Container& ref);
// The controller's CoreHost.
std::shared_ptr<CoreHost> makeControllerCoreHost(AppController& controller);

}  // namespace vostrel
