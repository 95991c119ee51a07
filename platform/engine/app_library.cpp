#include "platform/engine/app_library.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <exception>
#include <future>
#include <thread>

namespace vostrel::engine {

namespace {

std::string lastDlError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// The font configuration's read, when the preload started one; kept for the life of the process.
std::shared_future<void>& fontConfiguration() {
    static std::shared_future<void> read;
    return read;
}

}  // namespace

// The same flags as the start's own dlopen, so the start finds this load and only counts it.
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

void preloadAppLibrary(const std::filesystem::path& libraryPath) {
    // The font configuration (its files and the font caches) is read once per process, by
    // whatever lays out text first: the first page, on the main thread, in the middle of its
    // first frame. Read here, while the window is made, it is ready when the page draws. A
    // thread of its own, started before the load: while a library loads, glibc holds every
    // other thread's creation, and the read needs neither the library nor the loader.
    fontConfiguration() = std::async(std::launch::async, [] { FcInit(); }).share();
    // Detached: the handle is never closed, like the start's, and the loader's own lock orders
    // this load with the start's.
    std::thread([libraryPath] {
        static_cast<void>(dlopen(libraryPath.c_str(), kLoadFlags));
    }).detach();
}

void awaitFontConfiguration() {
    if (fontConfiguration().valid()) {
        fontConfiguration().wait();
    }
}

AppStartResult startAppLibrary(const std::filesystem::path& libraryPath, VostrelEngineView* view,
                               const std::vector<std::string>& arguments) {
    // RTLD_NOW: a library with unresolved symbols fails here, with the linker's message, rather
    // than at some later call. It is never closed: its code runs until the process ends.
    void* library = dlopen(libraryPath.c_str(), kLoadFlags);
    if (library == nullptr) {
        return {false, "cannot load the application library: " + lastDlError()};
    }
    dlerror();
    void* symbol = dlsym(library, VOSTREL_ENGINE_APP_ENTRY);
    if (symbol == nullptr) {
        return {false, "the application library " + libraryPath.string() +
                           " has no entry function " VOSTREL_ENGINE_APP_ENTRY};
    }
    const auto entry = reinterpret_cast<VostrelAppEntryFunc>(symbol);

    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    try {
        const int status = entry(view, static_cast<int>(arguments.size()), argv.data());
        if (status != 0) {
            return {false, "the application entry returned status " + std::to_string(status)};
        }
    } catch (const std::exception& error) {
        return {false, std::string("the application entry failed: ") + error.what()};
    } catch (...) {
        return {false, "the application entry failed with an unknown exception"};
    }
    return {true, {}};
}

}  // namespace vostrel::engine
