/*
 * Opens a shared library on construction and looks up symbols on request, keeping the first
 * failure as text.
 */
#include "platform/common/loaded_library.h"

#include <dlfcn.h>

namespace vostrel {

LoadedLibrary::LoadedLibrary(const char* soname) : soname_(soname) {
    // RTLD_NOW resolves undefined symbols here, so an unresolvable one fails the open, not a later
    // call.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : soname_ + " could not be loaded";
    }
}

void* LoadedLibrary::symbol(const char* name) {
    if (handle_ == nullptr) {
        return nullptr;
    }
    void* found = dlsym(handle_, name);
    if (found == nullptr && error_.empty()) {
        error_ = soname_ + " has no " + name;
    }
    return found;
}

}  // namespace vostrel
