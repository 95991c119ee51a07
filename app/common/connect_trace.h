#pragma once
// ConnectTrace: timing marks of one connect attempt in the log, measured from the latest connect
// tap on the given clock. The connect service owns one; the connect control starts it on a tap.
//
// Threading: main thread only. The clock outlives the trace.

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/async/clock.h"

namespace vostrel {

class ConnectTrace {
  public:
    using LogSink = std::function<void(std::string_view)>;

    ConnectTrace(LogSink log, const async::Clock& clock) : log_(std::move(log)), clock_(clock) {}

    // Remembers now as the start of the attempt and logs "[trace] connect tap".
    void start();
    // Logs "[trace] <label> +<ms>ms" when a connect tap was seen; nothing before the first.
    void mark(std::string_view label);

  private:
    LogSink log_;
    const async::Clock& clock_;
    // Never cleared: a mark always measures from the latest tap.
    std::optional<async::MonotonicTime> startedAt_;
};

}  // namespace vostrel
