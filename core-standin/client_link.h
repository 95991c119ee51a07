#pragma once
// The stand-in core's end of the connection to the client: the Unix-domain socket it connects
// back to, read as lines (LF, with a CR before it dropped) and written line by line in order.
// Lines are queued and written one after another; the split scenarios cut each line into pieces
// written separately with a pause between them.
//
// Main thread only; lives for the whole process.

#include <deque>
#include <optional>
#include <string>

#include "core-standin/gio_util.h"
#include "core-standin/scenario.h"
#include "platform/async/future.h"

namespace vostrel::standin {

class ClientLink {
  public:
    explicit ClientLink(const Scenario& scenario);

    // Connects to the client's socket. Fails with GioError.
    async::Future<void> connect(std::string path);
    bool connected() const noexcept { return static_cast<bool>(connection_); }

    // The next line without its terminator; nullopt when the client closed the connection or
    // reading failed.
    async::Future<std::optional<std::string>> readLine();

    // Queues one line (without terminator). Ignored before connect() completed.
    void send(std::string line);
    // Completes when every queued line has been written (or writing failed).
    async::Future<void> flushed();

  private:
    struct Piece {
        std::string bytes;
        bool pauseBefore = false;
    };
    async::Future<void> drain();

    const Scenario& scenario_;
    GRef<GSocketConnection> connection_;
    std::string inbox_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
    std::deque<Piece> queue_;
    bool writing_ = false;
    bool writeFailed_ = false;
    std::vector<async::Completer<void>> flushWaiters_;
};

}  // namespace vostrel::standin
