#include "platform/services/http/soup_library.h"

#include <dlfcn.h>

#include <mutex>

namespace vostrel::http {

namespace {

// The name libsoup 3 is installed under (its ABI version, not a file of ours).
constexpr const char* kSoname = "libsoup-3.0.so.0";

struct Loaded {
    SoupLibrary functions;
    bool ok = false;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loaded.error = std::string("the HTTP library could not be loaded: ") +
                       (reason != nullptr ? reason : kSoname);
        return loaded;
    }
#define VOSTREL_SOUP_LOOKUP(name)                                                      \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
    if (loaded.functions.name == nullptr) {                                            \
        loaded.error = "the HTTP library has no " #name;                               \
        return loaded;                                                                 \
    }
    VOSTREL_SOUP_FUNCTIONS(VOSTREL_SOUP_LOOKUP)
#undef VOSTREL_SOUP_LOOKUP
    loaded.ok = true;
    return loaded;
}

const Loaded& loaded() {
    static std::once_flag once;
    static Loaded library;
    std::call_once(once, [] { library = load(); });
    return library;
}

}  // namespace

const SoupLibrary* soupLibrary() {
    return loaded().ok ? &loaded().functions : nullptr;
}

const std::string& soupLoadError() {
    return loaded().error;
}

}  // namespace vostrel::http
