#pragma once
// Reads what the recording test application library's entry received (tests/ui/platform/engine
// builds that library; it counts its entry calls and keeps the last view and arguments). The
// library is looked up, never loaded: `path` names the copy the engine loaded, and while the
// engine has loaded none, `loaded()` is false and `calls()` is 0. Header only; main thread.

#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/engine/vostrel_engine.h"

namespace vostrel::engine::testing {

class RecordingApp {
  public:
    explicit RecordingApp(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {}
    ~RecordingApp() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    RecordingApp(const RecordingApp&) = delete;
    RecordingApp& operator=(const RecordingApp&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    int calls() const { return loaded() ? *symbol<int*>("vostrel_test_entry_calls") : 0; }
    VostrelEngineView* view() const {
        return *symbol<VostrelEngineView**>("vostrel_test_entry_view");
    }
    bool argvTerminated() const { return *symbol<bool*>("vostrel_test_entry_argv_terminated"); }
    std::vector<std::string> arguments() const {
        const auto count = symbol<int (*)()>("vostrel_test_entry_argument_count")();
        const auto argument = symbol<const char* (*)(int)>("vostrel_test_entry_argument");
        std::vector<std::string> result;
        for (int i = 0; i < count; ++i) {
            result.emplace_back(argument(i));
        }
        return result;
    }

  private:
    template <typename T>
    T symbol(const char* name) const {
        return reinterpret_cast<T>(dlsym(handle_, name));
    }
    void* handle_;
};

}  // namespace vostrel::engine::testing
