#include "app/common/print.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/common/file_logger.h"
#include "app/common/log_line.h"
#include "app/common/log_redaction.h"
#include "app/models/core_reports.h"
#include "platform/async/microtask.h"

namespace vostrel {

namespace {

class Batch {
  public:
    explicit Batch(std::FILE* out) : out_(out) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { write(); }

    void add(std::string_view line) {
        appendLogLine(pending_, line);
        pending_ += '\n';
        if (pending_.size() >= kMaxPending) {
            write();  // a long burst is written in pieces, never held whole
        }
    }
    // From the microtask queue: writes what is pending; the next line schedules again.
    void flush() noexcept {
        scheduled_ = false;
        write();
    }
    void write() noexcept {
        if (!pending_.empty()) {
            std::fwrite(pending_.data(), 1, pending_.size(), out_);
            std::fflush(out_);
            pending_.clear();
        }
    }
    // True the first time after a flush: the caller schedules the next one.
    bool claimFlush() { return !std::exchange(scheduled_, true); }

  private:
    static constexpr std::size_t kMaxPending = 64 * 1024;
    std::FILE* out_;
    std::string pending_;
    bool scheduled_ = false;
};

}  // namespace

CommonPrint::ConsoleWriter CommonPrint::throttledConsole(std::FILE* out) {
    auto batch = std::make_shared<Batch>(out);
    return [batch](std::string_view line) {
        batch->add(line);
        if (batch->claimFlush()) {
            std::weak_ptr<Batch> weak = batch;
            async::postMicrotask([weak] {
                if (auto alive = weak.lock()) {
                    alive->flush();
                }
            });
        }
    };
}

CommonPrint::CommonPrint(FileLogger& fileLogger, ConsoleWriter console)
    : fileLogger_(fileLogger), console_(console ? std::move(console) : throttledConsole(stdout)) {}

void CommonPrint::log(std::string_view message) {
    try {
        std::string text = "[vostrel] ";
        text += message;
        text = redactUrls(text);
        console_(text);
        fileLogger_.logRedacted(text);
        if (!inAppLog_) {
            return;
        }
        inAppLog_(Log::app(std::move(text)));
    } catch (const std::exception&) {
        // Logging must never take its caller down; a line that cannot be built is dropped.
    }
}

void CommonPrint::setInAppLog(InAppLog addLog) {
    inAppLog_ = std::move(addLog);
}

}  // namespace vostrel
