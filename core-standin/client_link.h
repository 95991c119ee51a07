#pragma once
// The stand-in core's end of the connection to the client: the Unix-domain socket it connects
// back to, read as lines (LF, with a CR before it dropped) and written line by line in order.
// Lines are queued and written one after another; the split scenarios cut each line into pieces
// written separately with a pause between them.
//
// Both directions are bounded: a request line longer than `maxLineBytes` is passed over (its
// bytes are dropped as they come, never kept) and reported as too long, and the bytes of replies
// not written yet can be waited on, so the reader stops taking requests while a client does not
// read its replies.
//
// Main thread only; lives for the whole process.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core-standin/gio_util.h"
#include "core-standin/scenario.h"
#include "platform/async/future.h"

namespace vostrel::standin {

struct LinkLimits {
    // Far above the largest real configuration a request carries.
    std::size_t maxLineBytes = 64u << 20;
};

class ClientLink {
  public:
    explicit ClientLink(const Scenario& scenario, LinkLimits limits = {});

    // Connects to the client's socket. Fails with GioError.
    async::Future<void> connect(std::string path);
    bool connected() const noexcept { return static_cast<bool>(connection_); }

    struct Line {
        // Without its terminator; empty when the line was too long.
        std::string text;
        bool tooLong = false;
    };
    // The next line; null when the client closed its side of the connection or reading failed.
    // (Shared, so that awaiting it does not copy a line of megabytes.)
    async::Future<std::shared_ptr<Line>> readLine();
    std::size_t maxLineBytes() const noexcept { return limits_.maxLineBytes; }

    // Queues one line (without terminator). Ignored before connect() completed.
    void send(std::string line);
    // Queues one line once the bytes not written yet leave room for it under `cap` (at once when
    // nothing is waiting to be written, so a longer line still goes). Completes when it is queued
    // or writing failed.
    async::Future<void> sendWithin(std::string line, std::size_t cap);
    // Completes when every queued line has been written (or writing failed).
    async::Future<void> flushed();
    // Bytes queued and not written yet.
    std::size_t unsentBytes() const noexcept { return unsent_; }
    // Completes once at most `bytes` are left unsent (or writing failed).
    async::Future<void> unsentAtMost(std::size_t bytes);
    // True once the client closed both directions of the connection (or writing to it failed):
    // nobody is left to read a reply. A client that only stopped sending still reads.
    bool peerGone() const;

  private:
    struct Piece {
        std::string bytes;
        bool pauseBefore = false;
    };
    struct Waiter {
        std::size_t bytes;
        async::Completer<void> completer;
    };
    async::Future<void> drain();
    static async::Future<void> sendWhenRoom(ClientLink* self, std::string line, std::size_t cap);
    void wakeWriters();

    const Scenario& scenario_;
    LinkLimits limits_;
    GRef<GSocketConnection> connection_;
    // Bytes read and not yet taken as lines start at inboxStart_.
    std::string inbox_;
    std::size_t inboxStart_ = 0;
    std::size_t scanned_ = 0;
    // Set while the rest of a line that is too long is being dropped.
    bool skipping_ = false;
    bool ended_ = false;
    std::deque<Piece> queue_;
    std::size_t unsent_ = 0;
    bool writing_ = false;
    bool writeFailed_ = false;
    std::vector<Waiter> waiters_;
};

}  // namespace vostrel::standin
