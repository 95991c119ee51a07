#pragma once
// Files for tests: a private temporary directory removed with everything in it at the end of its
// scope, and a whole-file read. Header only.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/harness/temp_dir.h"

namespace vostrel::test_support {

// The harness's folder (tests/support/harness/temp_dir.h), shared with the benchmarks.
using TempDir = harness::TempDir;

// The whole content of the file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vostrel::test_support
