#include "core-standin/core_log.h"

#include <chrono>

#include <fmt/format.h>

#include "core-standin/protocol.h"

namespace vostrel::standin {

const char* logLevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Debug:
            return "debug";
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
        case LogLevel::Silent:
            return "silent";
    }
    return "info";
}

bool parseLogLevel(std::string_view text, LogLevel& level) noexcept {
    if (text == "debug") {
        level = LogLevel::Debug;
    } else if (text == "info" || text == "app") {
        level = LogLevel::Info;
    } else if (text == "warning") {
        level = LogLevel::Warning;
    } else if (text == "error") {
        level = LogLevel::Error;
    } else if (text == "silent") {
        level = LogLevel::Silent;
    } else {
        return false;
    }
    return true;
}

CoreLog::CoreLog(TextSink text, EventSink events)
    : text_(std::move(text)), events_(std::move(events)) {}

void CoreLog::log(LogLevel level, std::string_view text) {
    if (level_ == LogLevel::Silent || level < level_) {
        return;
    }
    if (text_) {
        // Texts from peers (a SOCKS5 domain, a method name) may hold control characters; they
        // are written as escapes so no peer can forge or garble a line of the client's log.
        std::string quoted;
        quoted.reserve(text.size());
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                quoted.push_back('\\');
                quoted.push_back(c);
            } else if (c == '\n') {
                quoted.push_back(' ');
            } else if (byte < 0x20 || byte == 0x7f) {
                quoted += fmt::format("\\x{:02x}", byte);
            } else {
                quoted.push_back(c);
            }
        }
        text_(fmt::format("time=\"{}\" level={} msg=\"{}\"\n",
                          isoTimeUtc(std::chrono::system_clock::now()), logLevelName(level),
                          quoted));
    }
    if (streaming_) {
        Json data = Json::object();
        data["LogLevel"] = logLevelName(level);
        data["Payload"] = std::string(text);
        event("log", std::move(data));
    }
}

void CoreLog::event(std::string_view type, Json data) {
    if (events_) {
        events_(type, std::move(data));
    }
}

}  // namespace vostrel::standin
