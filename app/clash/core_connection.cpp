/*
 * Sends lines over a GLib socket connection without blocking the main loop, and holds the reader
 * for the other direction. A line is queued and flushed at once; when the socket is full, a
 * one-shot GLib source resumes the flush once there is room. The queue, the offset into its first
 * line and that source form one shared state: while the source is set, new lines only join the
 * queue, which keeps them in order.
 */
#include "app/clash/core_connection.h"

#include "platform/async/microtask.h"

namespace vostrel {

CoreConnection::CoreConnection(GSocketConnection* socket, std::size_t maxLineLength)
    : connection_(socket),
      reader(std::make_shared<async::LineReader>(
          g_io_stream_get_input_stream(G_IO_STREAM(socket)),
          async::LineReaderOptions{.maxLineLength = maxLineLength})) {}

CoreConnection::~CoreConnection() {
    stopWaitingToWrite();
}

void CoreConnection::write(std::string line) {
    if (closed_) {
        return;
    }
    outgoing_.push_back(std::move(line));
    // A set source means an earlier line is still unsent, and the source's callback will flush
    // this one too.
    if (writable_ == nullptr) {
        flush();
    }
}

// Writes queued lines until the queue is empty or the socket is full.
void CoreConnection::flush() {
    GPollableOutputStream* out =
        G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(G_IO_STREAM(connection_.get())));
    while (!closed_ && !outgoing_.empty()) {
        const std::string& next = outgoing_.front();
        GError* error = nullptr;
        // The socket may take only part of a line: if 4 of 10 bytes go out, written_ becomes 4 and
        // the next round offers the remaining 6.
        gssize n = g_pollable_output_stream_write_nonblocking(
            out, next.data() + written_, next.size() - written_, nullptr, &error);
        if (error != nullptr) {
            const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (full) {
                waitToWrite(out);
            } else {
                // A failed write is not reported to the call; it ends by its time-out.
                outgoing_.clear();
                // The offset belongs to the front line, so it must go back to 0 with the queue or
                // the next line would lose its first bytes.
                written_ = 0;
            }
            return;
        }
        written_ += static_cast<std::size_t>(n);
        if (written_ == next.size()) {
            outgoing_.pop_front();
            written_ = 0;
        }
    }
}

void CoreConnection::waitToWrite(GPollableOutputStream* out) {
    writable_ = g_pollable_output_stream_create_source(out, nullptr);
    GPollableSourceFunc onWritable = [](GObject*, gpointer data) -> gboolean {
        auto* self = static_cast<CoreConnection*>(data);
        // The old source must be released before the flush, which may find the socket full again
        // and store a new source in writable_.
        self->stopWaitingToWrite();
        async::runLoopCallback([self] { self->flush(); });
        return G_SOURCE_REMOVE;
    };
    // A pollable source calls its callback with the stream first (GPollableSourceFunc).
    g_source_set_callback(writable_,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onWritable)),
                          this, nullptr);
    g_source_attach(writable_, nullptr);
}

// Destroying detaches the source from the loop, and the unref gives up the reference from its
// creation. The destructor relies on this, because the callback holds a bare pointer to this
// object.
void CoreConnection::stopWaitingToWrite() {
    if (writable_ != nullptr) {
        g_source_destroy(writable_);
        g_source_unref(writable_);
        writable_ = nullptr;
    }
}

void CoreConnection::close() {
    if (closed_) {
        return;
    }
    // From here write() drops its lines and flush() ends its loop, and a second close() returns
    // early.
    closed_ = true;
    reader.reset();
    stopWaitingToWrite();
    outgoing_.clear();
    g_io_stream_close(G_IO_STREAM(connection_.get()), nullptr, nullptr);
}

std::optional<std::pair<pid_t, uid_t>> CoreConnection::peer() const {
    GError* error = nullptr;
    GCredentials* credentials =
        g_socket_get_credentials(g_socket_connection_get_socket(connection_.get()), &error);
    if (credentials == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    pid_t pid = g_credentials_get_unix_pid(credentials, nullptr);
    uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
    g_object_unref(credentials);
    return std::make_pair(pid, uid);
}

}  // namespace vostrel
