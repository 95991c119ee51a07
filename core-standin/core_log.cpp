/*
 * Filters log messages by level and passes those that remain to two outlets: a text sink, which
 * gets one quoted line per message, and an event sink, which gets the raw text while streaming is
 * on. Either sink may be empty and is then skipped. Level names come from one table, used both for
 * writing a level and for parsing one.
 */
#include "core-standin/core_log.h"

#include <chrono>

#include <fmt/format.h>

#include "core-standin/protocol.h"
#include "platform/common/enum_table.h"
#include "platform/common/text.h"

namespace vostrel {

template <>
struct EnumTraits<standin::LogLevel> {
    static constexpr std::string_view name = "LogLevel";
    static constexpr std::array entries{
        EnumEntry{standin::LogLevel::Debug, "debug"},
        EnumEntry{standin::LogLevel::Info, "info"},
        EnumEntry{standin::LogLevel::Warning, "warning"},
        EnumEntry{standin::LogLevel::Error, "error"},
        EnumEntry{standin::LogLevel::Silent, "silent"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(standin::LogLevel);

}  // namespace vostrel

namespace vostrel::standin {

// The names are literals, so the view's data is terminated.
const char* logLevelName(LogLevel level) noexcept {
    return enumName(level, "info").data();
}

// When the text is not a known name, `level` keeps the value the caller gave it.
bool parseLogLevel(std::string_view text, LogLevel& level) noexcept {
    if (text == "app") {
        level = LogLevel::Info;
        return true;
    }
    const auto found = enumFromName<LogLevel>(text);
    if (found)
        level = *found;
    return found.has_value();
}

CoreLog::CoreLog(TextSink text, EventSink events)
    : text_(std::move(text)), events_(std::move(events)) {}

void CoreLog::log(LogLevel level, std::string_view text) {
    // Relies on the enumerators being declared in rising severity: at Warning, Info is smaller and
    // dropped, while Error passes.
    if (level_ == LogLevel::Silent || level < level_) {
        return;
    }
    if (text_) {
        // Texts from peers (a SOCKS5 domain, a method name) may hold control characters; they
        // are written as escapes so no peer can forge or garble a line of the client's log.
        std::string quoted;
        quoted.reserve(text.size());
        for (char c : text) {
            // With a signed char, a UTF-8 byte such as 0xC3 would be negative, compare below 0x20
            // and be escaped; unsigned, it passes through unchanged.
            auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                quoted.push_back('\\');
                quoted.push_back(c);
            } else if (c == '\n') {
                quoted.push_back(' ');
            } else if (byte < 0x20 || byte == 0x7f) {
                quoted += "\\x";
                appendHex(quoted, byte);
            } else {
                quoted.push_back(c);
            }
        }
        text_(fmt::format("time=\"{}\" level={} msg=\"{}\"\n",
                          isoTimeUtc(std::chrono::system_clock::now()), logLevelName(level),
                          quoted));
    }
    // The event carries the original text, without the escapes made for the quoted line.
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
