#pragma once
// CoreConnection: one connection of the core on the bridge's socket: its line reader and an
// ordered write queue. Lines go out with non-blocking writes straight away; only what the socket
// does not take at once waits for it to become writable. A failed write is not reported: the
// call it carried ends by its time-out.
//
// Threading: main thread only. Closing is final; destroying closes the write wait but leaves
// the stream to its owner's unref.

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gio/gio.h>

#include "platform/async/line_stream.h"

namespace vostrel {

class CoreConnection {
    struct Unref {
        void operator()(gpointer object) const { g_object_unref(object); }
    };
    // First, so the reader goes before the stream it reads.
    std::unique_ptr<GSocketConnection, Unref> connection_;

  public:
    // Takes over the reference on `socket`.
    CoreConnection(GSocketConnection* socket, std::size_t maxLineLength);
    CoreConnection(const CoreConnection&) = delete;
    CoreConnection& operator=(const CoreConnection&) = delete;
    ~CoreConnection();

    // The line reader; empty once nobody may read this connection any more.
    std::shared_ptr<async::LineReader> reader;

    void write(std::string line);
    // Stops reading and writing and closes the stream.
    void close();
    // Forgets the reader (the connection slot was emptied), without closing.
    void stopReading() { reader.reset(); }
    // The peer's process id and user id (SO_PEERCRED).
    std::optional<std::pair<pid_t, uid_t>> peer() const;

  private:
    void flush();
    void waitToWrite(GPollableOutputStream* out);
    void stopWaitingToWrite();

    std::deque<std::string> outgoing_;
    // Bytes of outgoing_.front() already written.
    std::size_t written_ = 0;
    // Set while waiting for the socket to take more.
    GSource* writable_ = nullptr;
    bool closed_ = false;
};

}  // namespace vostrel
