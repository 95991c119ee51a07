/*
 * Cuts a byte stream into UTF-8 checked lines and matches them with queued reads. A read request
 * joins a queue of waiters, and a source on the main context polls the descriptor only while a
 * waiter cannot be answered. Each wakeup does one nonblocking read, passes the chunk through the
 * splitter, then pairs finished lines with waiters in order. Failure and end of input are sticky
 * states, given out only after the lines completed before them. The shared state may briefly
 * outlive its reader, because a running source callback holds a reference to it.
 */
#include "platform/async/line_stream.h"

#include <gio/gfiledescriptorbased.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <utility>

#include "platform/async/microtask.h"
#include "platform/common/enum_table.h"

namespace vostrel {

template <>
struct EnumTraits<async::LineErrorKind> {
    static constexpr std::string_view name = "LineErrorKind";
    static constexpr std::array entries{
        EnumEntry{async::LineErrorKind::InvalidUtf8, "invalid-utf8"},
        EnumEntry{async::LineErrorKind::TruncatedUtf8, "truncated-utf8"},
        EnumEntry{async::LineErrorKind::LineTooLong, "line-too-long"},
        EnumEntry{async::LineErrorKind::Io, "io"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(async::LineErrorKind);

}  // namespace vostrel

namespace vostrel::async {

// The names are literals, so the view's data is terminated.
const char* toString(LineErrorKind kind) noexcept {
    return enumName(kind, "unknown").data();
}

LineSplitter::LineSplitter(LineSplitterOptions options) : options_(options) {}

// Callers move offset_ to the faulty byte first, because the error records it here. The stored
// error makes later feed() and finish() calls throw the same one, and the partial line's memory is
// released.
void LineSplitter::fail(LineErrorKind kind, const std::string& message) {
    failure_.emplace(kind, offset_, message);
    line_.clear();
    line_.shrink_to_fit();
    throw *failure_;
}

// Lines completed before a fault are already in `lines` when this throws, so the caller can still
// use them. Decoder state, partial line and afterCr_ carry over between calls, so a chunk may end
// anywhere.
void LineSplitter::feed(std::string_view chunk, std::vector<std::string>& lines) {
    if (failure_) {
        throw *failure_;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t size = chunk.size();
    const std::size_t limit = options_.maxLineLength.value_or(static_cast<std::size_t>(-1));
    std::size_t start = 0;  // first byte of the current line's part inside this chunk
    std::size_t i = 0;
    // Copies a whole run of bytes at once, at a terminator or at the end of the chunk, rather than
    // byte by byte.
    auto flushInto = [&](std::size_t end) { line_.append(chunk.data() + start, end - start); };

    while (i < size) {
        const unsigned char b = data[i];
        if (pending_ == 0) {
            if (b < 0x80) {
                if (b == '\n' || b == '\r') {
                    if (b == '\n' && afterCr_) {
                        // The LF of a CRLF whose CR ended the previous line (maybe in the
                        // previous chunk).
                        afterCr_ = false;
                        ++i;
                        start = i;
                        continue;
                    }
                    flushInto(i);
                    lines.push_back(std::move(line_));
                    line_.clear();
                    // Only an LF directly after a CR is swallowed: "a\r\nb" completes one line,
                    // while "a\n\n" completes "a" and an empty line.
                    afterCr_ = (b == '\r');
                    ++i;
                    start = i;
                    continue;
                }
                afterCr_ = false;
            } else {
                afterCr_ = false;
                // C0 and C1 are left out because they could only start overlong forms; they end in
                // the error branch, like stray continuation bytes and F5 to FF.
                if (b >= 0xC2 && b <= 0xDF) {
                    pending_ = 1;
                } else if (b == 0xE0) {
                    pending_ = 2;
                    // E0 followed by less than A0 would encode a value below U+0800, which fits in
                    // two bytes.
                    lower_ = 0xA0;
                } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
                    pending_ = 2;
                } else if (b == 0xED) {
                    pending_ = 2;
                    upper_ = 0x9F;  // no UTF-16 surrogates
                } else if (b == 0xF0) {
                    pending_ = 3;
                    // F0 followed by less than 90 would encode a value below U+10000, which fits
                    // in three bytes.
                    lower_ = 0x90;
                } else if (b >= 0xF1 && b <= 0xF3) {
                    pending_ = 3;
                } else if (b == 0xF4) {
                    pending_ = 3;
                    upper_ = 0x8F;  // nothing above U+10FFFF
                } else {
                    offset_ += i;
                    fail(LineErrorKind::InvalidUtf8, "invalid UTF-8 lead byte");
                }
            }
        } else {
            // A CR or LF inside an unfinished sequence also fails here, being below 0x80, so a
            // terminator never cuts a character.
            if (b < lower_ || b > upper_) {
                offset_ += i;
                fail(LineErrorKind::InvalidUtf8, "invalid UTF-8 continuation byte");
            }
            --pending_;
            // The narrowed range holds only for the byte right after the lead. In F0 90 80 80 the
            // third byte is accepted because the lower bound is back at 80.
            lower_ = 0x80;
            upper_ = 0xBF;
        }
        // Adds the part kept from earlier chunks, the part in this chunk and the current byte.
        // With a limit of 5, "hello" reaches 0 + 4 + 1 = 5 and passes; a sixth byte gives 6 and
        // fails. Terminators never get here.
        if (line_.size() + (i - start) + 1 > limit) {
            offset_ += i;
            fail(LineErrorKind::LineTooLong,
                 "line longer than " + std::to_string(limit) + " bytes");
        }
        ++i;
    }
    flushInto(size);
    // Moves on only once the whole chunk is accepted, so until then offset_ + i is the stream
    // position of byte i.
    offset_ += size;
}

std::optional<std::string> LineSplitter::finish() {
    if (failure_) {
        throw *failure_;
    }
    if (finished_) {
        return std::nullopt;
    }
    finished_ = true;
    if (pending_ != 0) {
        fail(LineErrorKind::TruncatedUtf8, "input ended inside a UTF-8 sequence");
    }
    // Input that ended with a terminator leaves nothing here, so no extra empty line appears.
    if (line_.empty()) {
        return std::nullopt;
    }
    std::string last = std::move(line_);
    line_.clear();
    return last;
}

// Held by shared pointer so that onReadable can keep it alive when a waiter destroys the reader
// during the callback.
struct LineReader::Impl : std::enable_shared_from_this<Impl> {
    GPollableInputStream* stream;
    int fd;
    // Watches the stream's descriptor while lines are awaited; null otherwise. One source serves
    // every read of a busy stream, so a line costs a poll and a read, no source or task of its
    // own.
    GSource* source = nullptr;
    LineSplitter splitter;
    std::vector<char> buffer;
    std::deque<std::string> lines;
    std::deque<Completer<std::optional<std::string>>> waiting;
    std::exception_ptr failure;
    bool eof = false;

    // A chunk size of 0 becomes 1, since a zero-byte read returns 0 and would be taken for the end
    // of the stream.
    Impl(GInputStream* s, const LineReaderOptions& options)
        : stream(G_POLLABLE_INPUT_STREAM(g_object_ref(s))),
          fd(g_file_descriptor_based_get_fd(G_FILE_DESCRIPTOR_BASED(s))),
          splitter(LineSplitterOptions{options.maxLineLength}),
          buffer(options.chunkSize == 0 ? 1 : options.chunkSize) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        stopWatching();
        g_object_unref(stream);
    }

    // The order of the tests matters: buffered lines go out before a failure, and a failure before
    // the end, since a truncated last sequence sets both. On return either no one waits or the
    // source is attached.
    void pump() {
        while (!waiting.empty()) {
            if (!lines.empty()) {
                auto completer = std::move(waiting.front());
                waiting.pop_front();
                std::optional<std::string> line(std::move(lines.front()));
                lines.pop_front();
                completer.complete(std::move(line));
            } else if (failure) {
                auto completer = std::move(waiting.front());
                waiting.pop_front();
                completer.completeError(failure);
            } else if (eof) {
                auto completer = std::move(waiting.front());
                waiting.pop_front();
                completer.complete(std::nullopt);
            } else {
                break;
            }
        }
        if (!waiting.empty() && source == nullptr) {
            source = g_unix_fd_source_new(fd, G_IO_IN);
            GUnixFDSourceFunc callback = &Impl::onReadable;
            // The source gets a bare pointer to this object, so it must be destroyed before the
            // object is.
            g_source_set_callback(
                source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), this,
                nullptr);
            // GLib takes a source that may not recurse out of the poll set while its callback
            // runs and puts it back afterwards, waking the loop both times. A nested dispatch of
            // this one is harmless: a chunk is fully taken in before any waiter runs.
            g_source_set_can_recurse(source, TRUE);
            g_source_attach(source, nullptr);
        }
    }

    // Drops both the context's hold and our own reference. Clearing the pointer makes a repeated
    // call harmless, as when the reader's destructor and then ~Impl call it.
    void stopWatching() {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
            source = nullptr;
        }
    }

    // A loop callback: the waiters of the lines it completes run before the loop goes on. The
    // source stays while they ask for more.
    static gboolean onReadable(gint, GIOCondition, gpointer data) {
        std::shared_ptr<Impl> self = static_cast<Impl*>(data)->shared_from_this();
        GSource* current = self->source;
        runLoopCallback([&self] { self->readChunk(); });
        if (self->source != current) {
            return G_SOURCE_REMOVE;  // replaced or dropped while the waiters ran
        }
        // Returning G_SOURCE_REMOVE makes GLib destroy the source, so only our reference is
        // dropped here. A later readLine() attaches a new one if it has to wait.
        if (self->waiting.empty() || self->eof || self->failure) {
            g_source_unref(self->source);
            self->source = nullptr;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    void readChunk() {
        GError* error = nullptr;
        gssize n = g_pollable_input_stream_read_nonblocking(stream, buffer.data(), buffer.size(),
                                                            nullptr, &error);
        if (error != nullptr) {
            // A wakeup without data changes nothing; the source stays and the next one tries
            // again.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                failure = std::make_exception_ptr(
                    LineError(LineErrorKind::Io, splitter.offset(),
                              std::string("read failed: ") + error->message, error->code));
            }
            g_error_free(error);
        } else if (n == 0) {
            eof = true;
            try {
                if (auto last = splitter.finish()) {
                    lines.push_back(std::move(*last));
                }
            } catch (...) {
                failure = std::current_exception();
            }
        } else {
            // Declared outside the try so that lines finished before a fault survive it: "a\n"
            // followed by a bad byte yields "a" first, then the error.
            std::vector<std::string> fresh;
            try {
                splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), fresh);
            } catch (...) {
                failure = std::current_exception();
            }
            for (auto& line : fresh) {
                lines.push_back(std::move(line));
            }
        }
        pump();
    }
};

LineReader::LineReader(GInputStream* stream, LineReaderOptions options) {
    // The type checks are false for null, so a null stream throws as well.
    if (!G_IS_POLLABLE_INPUT_STREAM(stream) || !G_IS_FILE_DESCRIPTOR_BASED(stream) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
        throw std::invalid_argument("LineReader needs a pollable stream over a file descriptor");
    }
    impl_ = std::make_shared<Impl>(stream, options);
}

LineReader::~LineReader() {
    impl_->stopWatching();
    // Dropping the completers abandons the futures still waiting for a line.
    auto waiting = std::move(impl_->waiting);
    // The shared state can outlive the reader during a callback, and an empty queue gives pump()
    // no reason to watch again.
    impl_->waiting.clear();
}

Future<std::optional<std::string>> LineReader::readLine() {
    Completer<std::optional<std::string>> completer;
    auto future = completer.future();
    impl_->waiting.push_back(std::move(completer));
    // Answers at once from a buffered line, a failure or the end; otherwise starts watching.
    impl_->pump();
    return future;
}

}  // namespace vostrel::async
