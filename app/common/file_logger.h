#pragma once
// The daily log files: "vostrel_<date>.log", then "vostrel_<date>_<n>.log" once a file reaches
// 10 MiB, in home/logs, at most eight kept. Lines are queued by log() and written in order by
// drains that run one after another on the logger's serial chain, each line stamped with the local
// time at which it is written and shaped by appendLogLine (log_line.h). Nothing is written before
// the UI binding exists; lines wait in the queue until the first drain after that. A failure to
// write loses the lines queued at that moment and nothing else; the next line tries again.
//
// Dates and stamps come from the clock the logger is given, which outlives the logger's writes.
//
// Threading: main thread only. The application environment owns the client's logger.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

class CommonPrint;

class FileLogger {
  public:
    struct Options {
        // The logs directory (home/logs); created with its parents when a file is chosen.
        std::function<async::Future<std::string>()> logsDirectory;
        // Whether the UI binding exists yet; asked at each drain until it first says yes.
        std::function<bool()> bindingReady;
    };
    // A file is full at this length.
    static constexpr std::uint64_t kMaxFileBytes = 10'485'760;
    // Retention deletes the oldest ".log" files until fewer than this many remain.
    static constexpr std::size_t kMaxFiles = 8;

    FileLogger(Options options, const async::Clock& clock);
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;
    ~FileLogger();

    // Queues the line (redacted) and schedules a drain. Returns at once; never fails.
    void log(std::string_view line);
    // Schedules a drain when lines are waiting and the UI binding exists.
    void flushPendingLogs();
    // On the serial chain: closes the current file and drops every queued line. The logger stays
    // usable; the next line opens a file again.
    async::Future<void> dispose();
    // Runs `task` on the serial chain after the queued lines are written and the file flushed
    // (the support bundle reads the files this way). The chain goes on whatever the task does.
    async::Future<void> serialize(std::function<async::Future<void>()> task);

    // On the serial chain: writes out the queued lines, then builds the support bundle over the
    // logs directory (see support_bundle.h). Fails with the builder's error.
    async::Future<std::string> buildSupportBundle(std::string appVersion,
                                                  std::vector<std::string> inAppLines,
                                                  std::optional<std::string> phase);

    // Path of the file being written, if one was chosen.
    std::optional<std::string> currentPath() const;

    // The pieces a drain works on; shared with the tasks on the chain so that a task still
    // running when the logger goes away finds them alive.
    struct State;

  private:
    friend class CommonPrint;
    // For text that has just passed the redaction (it is idempotent): queue without a second pass.
    void logRedacted(std::string_view line);

    std::shared_ptr<State> state_;
};

}  // namespace vostrel
