/*
 * Joins fixed names onto one bundle directory to give the library and asset paths; nothing here
 * checks that they exist.
 */
#include "platform/engine/project.h"

#include <glib.h>

#include <utility>

#include "platform/engine/vostrel_engine.h"

namespace vostrel::engine {

Project::Project(std::filesystem::path bundleDir) : bundleDir_(std::move(bundleDir)) {}

std::shared_ptr<Project> Project::forRunningExecutable() {
    std::filesystem::path dir;
    // GLib allocates the link's target, so it is freed once the path has copied it.
    if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
        dir = std::filesystem::path(exe).parent_path();
        g_free(exe);
    }
    return std::make_shared<Project>(std::move(dir));
}

// An empty bundle directory would give the relative "lib/libvostrel_app.so", so callers check
// isLocated() first.
std::filesystem::path Project::appLibraryPath() const {
    return bundleDir_ / "lib" / VOSTREL_ENGINE_APP_LIBRARY;
}

std::filesystem::path Project::assetsPath() const {
    return bundleDir_ / "data" / VOSTREL_ENGINE_ASSET_DIR;
}

void Project::setEntryArguments(std::vector<std::string> arguments) {
    entryArguments_ = std::move(arguments);
}

}  // namespace vostrel::engine
