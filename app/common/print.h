#pragma once
// The one entry point for the client's own log lines. log() prefixes the message with
// "[vostrel] ", removes credentials from it (redactUrls) and sends the result to the console
// (standard output), the daily log files (FileLogger) and, once the application controller exists,
// the in-app log. Callers start their message with a bracketed topic tag ("[boot] ").
//
// Threading: main thread only. The application environment owns the client's entry point.

#include <cstdio>
#include <functional>
#include <string_view>

namespace vostrel {

class FileLogger;
struct Log;

class CommonPrint {
  public:
    // Receives each finished line (already redacted), without a line break.
    using ConsoleWriter = std::function<void(std::string_view)>;
    // The application controller's addLog.
    using InAppLog = std::function<void(const Log&)>;

    // `console` defaults to throttledConsole(stdout).
    explicit CommonPrint(FileLogger& fileLogger, ConsoleWriter console = {});

    // Writes lines to `out`, each shaped by appendLogLine (log_line.h) and ended with a line
    // break, in batches: they are buffered and written together once the current
    // burst of work is over (from the microtask queue), so a burst of log lines costs one write
    // instead of one each. What is still buffered when the writer goes away is written then.
    static ConsoleWriter throttledConsole(std::FILE* out);

    // Never fails and never throws.
    void log(std::string_view message);

    // Feeds the in-app log from now on (the application controller sets it once it exists); an
    // empty function stops feeding it.
    void setInAppLog(InAppLog addLog);

  private:
    FileLogger& fileLogger_;
    ConsoleWriter console_;
    InAppLog inAppLog_;
};

}  // namespace vostrel
