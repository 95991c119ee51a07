#pragma once
// The one log line a theme fallback writes ("[theme] ..."), through the application's logging
// entry point. Main thread only.

#include <functional>
#include <string>

namespace vostrel::theme {

void themeLog(const std::string& text);
// Replaces where the lines go (tests collect them); an empty function restores the default.
void setThemeLogSink(std::function<void(const std::string&)> sink);

}  // namespace vostrel::theme
