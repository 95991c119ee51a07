#pragma once
// Where the HTTP clients and downloads write their debug lines (private to http.cpp and
// request.cpp). Their log lines go through the hook's log (VostrelHttpOverrides::log).

#include <string_view>

namespace vostrel::detail {

// A line for the debug console only, never the log file.
void httpDebugConsole(std::string_view line);

}  // namespace vostrel::detail
