#pragma once
// Files for tests: a private temporary directory removed with everything in it at the end of its
// scope, and a whole-file read. Header only.

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vostrel::test_support {

class TempDir {
  public:
    explicit TempDir(const char* pattern = "vostrel-test-XXXXXX") {
        gchar* made = g_dir_make_tmp(pattern, nullptr);
        path_ = made != nullptr ? made : "";
        g_free(made);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole content of the file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vostrel::test_support
