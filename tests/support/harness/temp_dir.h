#pragma once
// A private temporary folder, removed with everything in it at the end of its scope: for a test
// or a benchmark (tests/support/temp_files.h names it for the tests). Header only.

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace vostrel::harness {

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

}  // namespace vostrel::harness
