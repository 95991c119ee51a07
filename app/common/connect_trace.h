#pragma once
// ConnectTrace: timing marks of one connect attempt in the log, measured from the latest connect
// tap on the current clock.
//
// Threading: main thread only.

#include <string_view>

namespace vostrel {

class ConnectTrace {
  public:
    ConnectTrace() = delete;

    // Remembers now as the start of the attempt and logs "[trace] connect tap".
    static void start();
    // Logs "[trace] <label> +<ms>ms" when a connect tap was seen; nothing before the first.
    static void mark(std::string_view label);
};

}  // namespace vostrel
