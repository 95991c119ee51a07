#pragma once
// A fresh private directory under the system's temporary directory for a benchmark's files; the
// benchmark removes it when done. Benchmarks keep their own helpers: they build without the tests.

#include <glib.h>

#include <filesystem>

namespace vostrel::bench {

inline std::filesystem::path makeTempDir() {
    gchar* made = g_dir_make_tmp("vostrel-bench-XXXXXX", nullptr);
    std::filesystem::path dir = made != nullptr ? made : "";
    g_free(made);
    return dir;
}

}  // namespace vostrel::bench
