#pragma once
// Where the HTTP clients and downloads write their log lines (private to http.cpp and
// request.cpp). One place, so the lines reach the logging entry point through one call.

#include <string_view>

namespace vostrel::detail {

// A line for the log (redacted and written by the logging entry point).
void httpLog(std::string_view line);
// A line for the debug console only, never the log file.
void httpDebugConsole(std::string_view line);

}  // namespace vostrel::detail
