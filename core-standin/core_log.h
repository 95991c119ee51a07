#pragma once
// The stand-in core's own log: every line goes to standard error (which the client copies into
// its log) and, once the client has asked for it with startLog, to the client as a "log" event
// ({"LogLevel", "Payload"}). Lines below the configured level are dropped; "silent" drops all.
//
// Main thread only; lives as long as the core.

#include <functional>
#include <string>
#include <string_view>

#include "core-standin/yaml_reader.h"

namespace vostrel::standin {

enum class LogLevel { Debug, Info, Warning, Error, Silent };

const char* logLevelName(LogLevel level) noexcept;
// "debug", "info", "warning", "error", "silent"; "app" counts as info. Other texts: false.
bool parseLogLevel(std::string_view text, LogLevel& level) noexcept;

class CoreLog {
  public:
    using TextSink = std::function<void(std::string_view line)>;
    using EventSink = std::function<void(std::string_view type, Json data)>;

    CoreLog(TextSink text, EventSink events);

    void setLevel(LogLevel level) noexcept { level_ = level; }
    LogLevel level() const noexcept { return level_; }
    // Whether lines are also pushed as events (startLog).
    void setStreaming(bool on) noexcept { streaming_ = on; }

    void log(LogLevel level, std::string_view text);
    void debug(std::string_view text) { log(LogLevel::Debug, text); }
    void info(std::string_view text) { log(LogLevel::Info, text); }
    void warning(std::string_view text) { log(LogLevel::Warning, text); }
    void error(std::string_view text) { log(LogLevel::Error, text); }

    // Pushes an event to the client (whatever the log level).
    void event(std::string_view type, Json data);

  private:
    TextSink text_;
    EventSink events_;
    LogLevel level_ = LogLevel::Info;
    bool streaming_ = false;
};

}  // namespace vostrel::standin
