#pragma once
// Collects the theme's log lines for the life of the object.

#include <string>
#include <vector>

#include "app/theme/theme_log.h"

namespace vostrel::theme::testing {

class LogCapture {
  public:
    LogCapture() {
        setThemeLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setThemeLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;
};

}  // namespace vostrel::theme::testing
