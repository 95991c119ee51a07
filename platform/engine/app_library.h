#pragma once
// Loading and starting the application library (see vostrel_engine.h for the entry contract).
// Main thread only; the library stays loaded for the life of the process.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/vostrel_engine.h"

namespace vostrel::engine {

struct AppStartResult {
    bool started = false;
    // Why the application did not start, as one sentence for stderr; empty when it started.
    std::string error;
};

// Loads the library at `libraryPath`, resolves its entry function and calls it once with the
// view and the arguments. Never throws: every failure comes back as the result's error.
AppStartResult startAppLibrary(const std::filesystem::path& libraryPath, VostrelEngineView* view,
                               const std::vector<std::string>& arguments);

}  // namespace vostrel::engine
