// Small application libraries for the engine's loading tests. Each is built as its own shared
// object with one of the VOSTREL_TEST_APP_* macros; none links the engine, so the view handle is
// only recorded, never used.

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/vostrel_engine.h"

#if defined(VOSTREL_TEST_APP_RECORDS)
namespace {
std::vector<std::string> recordedArguments;
}

// What the calls of the entry received, read by the test through dlsym.
extern "C" {
VOSTREL_APP_EXPORT int vostrel_test_entry_calls = 0;
VOSTREL_APP_EXPORT VostrelEngineView* vostrel_test_entry_view = nullptr;
VOSTREL_APP_EXPORT bool vostrel_test_entry_argv_terminated = false;

VOSTREL_APP_EXPORT int vostrel_test_entry_argument_count() {
    return static_cast<int>(recordedArguments.size());
}

VOSTREL_APP_EXPORT const char* vostrel_test_entry_argument(int index) {
    return recordedArguments.at(static_cast<std::size_t>(index)).c_str();
}

VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView* view, int argc,
                                         const char* const* argv) {
    ++vostrel_test_entry_calls;
    vostrel_test_entry_view = view;
    recordedArguments.assign(argv, argv + argc);
    vostrel_test_entry_argv_terminated = argv[argc] == nullptr;
    return 0;
}
}
#elif defined(VOSTREL_TEST_APP_FAILS)
extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView*, int, const char* const*) {
    return 3;
}
#elif defined(VOSTREL_TEST_APP_THROWS)
extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView*, int, const char* const*) {
    throw std::runtime_error("configuration unreadable");
}
#elif defined(VOSTREL_TEST_APP_NO_ENTRY)
extern "C" VOSTREL_APP_EXPORT int vostrel_app_main(int argc) {
    return argc;
}
#elif defined(VOSTREL_TEST_APP_UNRESOLVED)
// Defined nowhere: the library cannot be loaded with every symbol bound.
extern "C" int vostrel_test_symbol_that_does_not_exist(int value);
extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView*, int argc,
                                                    const char* const*) {
    return vostrel_test_symbol_that_does_not_exist(argc);
}
#else
#error "build with one of the VOSTREL_TEST_APP_* macros"
#endif
