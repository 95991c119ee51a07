#pragma once
// Loading and starting the application library (see vostrel_engine.h for the entry contract).
// Main thread only, but for the preload; the library stays loaded for the life of the process.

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

// Starts loading the library at `libraryPath` on a thread of its own, so that a start on the
// main thread finds it loaded (or waits for the load under way) instead of loading it itself.
// A library that fails to load is left to the start, which reports why. Beside it, another
// thread reads the font configuration, which the first page would read on the main thread.
void preloadAppLibrary(const std::filesystem::path& libraryPath);

// Returns once the preload's read of the font configuration is done (at once without a
// preload). Fontconfig does not wait for a read under way: a second reader reads it all again
// and throws its copy away, so the main thread waits here before its first use of fonts.
void awaitFontConfiguration();

}  // namespace vostrel::engine
