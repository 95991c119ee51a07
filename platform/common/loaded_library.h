#pragma once
// A shared library opened when it is first needed instead of linked, for a dependency that most
// runs never call (or that a desktop may lack): it costs nothing until then. The library is never
// closed, since what it registered or handed out stays in use.
//
// Open it once, under a function-local static, and take its functions right there.

#include <string>

namespace vostrel {

class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char* soname);

    // Whether the library opened and every function asked for so far was found.
    bool ok() const { return error_.empty(); }
    // Why not, for a log line or an error: the loader's reason or the first missing function.
    const std::string& error() const { return error_; }

    // The function `name` as a `Function` pointer; null (and the error kept) when it is missing.
    template <typename Function>
    Function function(const char* name) {
        return reinterpret_cast<Function>(symbol(name));
    }

  private:
    void* symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vostrel
