#pragma once
// Reads the stand-in core's fixtures (tests/fixtures/core) from the source tree.

#include <cstdlib>
#include <string>

#include "core-standin/safe_paths.h"

namespace vostrel::standin::testing {

inline std::string fixturePath(const std::string& name) {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/fixtures/core/" + name;
}

inline std::string readFixture(const std::string& name) {
    return readWholeFile(fixturePath(name));
}

}  // namespace vostrel::standin::testing
