/*
 * Looks up the libsoup functions by name at run time, once per process. The first call to either
 * accessor runs the load, and both answer from that one cached outcome, so a failed load is not
 * tried again.
 */
#include "platform/services/http/soup_library.h"

#include "platform/common/loaded_library.h"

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
    LoadedLibrary library(kSoname);
// Becomes one assignment per listed name, such as functions.soup_session_new from the symbol
// "soup_session_new". decltype only takes the type.
#define VOSTREL_SOUP_LOOKUP(name) \
    loaded.functions.name = library.function<decltype(&::name)>(#name);
    VOSTREL_SOUP_FUNCTIONS(VOSTREL_SOUP_LOOKUP)
#undef VOSTREL_SOUP_LOOKUP
    loaded.ok = library.ok();
    if (!loaded.ok) {
        loaded.error = "the HTTP library could not be loaded: " + library.error();
    }
    return loaded;
}

const Loaded& loaded() {
    static const Loaded library = load();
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
