#pragma once
// Line framing for byte streams: strict UTF-8, and LF, CRLF or a lone CR ends a line.
//
// LineSplitter is the pure framing step (no GIO): bytes go in as chunks of any size, completed
// lines come out without their terminator. A line is handed out as soon as its terminator is
// seen; after a CR the splitter remembers that an LF opening the next chunk belongs to the same
// terminator, so CRLF split across chunks yields one line, not an extra empty one. Work is linear
// in the input, whatever the line length. A last line without terminator is a line at
// finish(). Invalid UTF-8, a stream that ends inside a UTF-8 sequence and (optionally) a line
// longer than a limit are LineErrors; the splitter stays failed after one.
//
// LineReader reads a pollable GInputStream over a file descriptor (a socket, a pipe) without
// blocking on the default main context and hands out one line per readLine(). It watches the
// stream only while lines are awaited, so a line nobody asks for yet stays in the stream.
//
// Threading: main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"

typedef struct _GInputStream GInputStream;

namespace vostrel::async {

enum class LineErrorKind {
    // A byte sequence that is not UTF-8 (bad lead byte, missing continuation, overlong form,
    // surrogate or code point above U+10FFFF).
    InvalidUtf8,
    // The stream ended in the middle of a UTF-8 sequence.
    TruncatedUtf8,
    // A line grew past the configured maximum length.
    LineTooLong,
    // Reading the underlying stream failed; nativeCode() is the GIOErrorEnum code.
    Io,
};

const char* toString(LineErrorKind kind) noexcept;

class LineError : public std::runtime_error {
  public:
    LineError(LineErrorKind kind, std::uint64_t offset, const std::string& message,
              int nativeCode = 0)
        : std::runtime_error(message), kind_(kind), offset_(offset), nativeCode_(nativeCode) {}
    LineErrorKind kind() const noexcept { return kind_; }
    // Byte offset in the stream at which the fault was detected.
    std::uint64_t offset() const noexcept { return offset_; }
    int nativeCode() const noexcept { return nativeCode_; }

  private:
    LineErrorKind kind_;
    std::uint64_t offset_;
    int nativeCode_;
};

struct LineSplitterOptions {
    // Longest accepted line in bytes, terminator excluded; none means unlimited.
    std::optional<std::size_t> maxLineLength;
};

class LineSplitter {
  public:
    explicit LineSplitter(LineSplitterOptions options = {});

    // Consumes `chunk` and appends every line it completes to `lines`. Throws LineError.
    void feed(std::string_view chunk, std::vector<std::string>& lines);
    // End of input: the unterminated last line, if any. Throws LineError(TruncatedUtf8) when the
    // input ended inside a UTF-8 sequence. The splitter is spent afterwards.
    std::optional<std::string> finish();

    // Bytes consumed so far.
    std::uint64_t offset() const noexcept { return offset_; }

  private:
    [[noreturn]] void fail(LineErrorKind kind, const std::string& message);
    void checkLength(std::size_t extra);

    LineSplitterOptions options_;
    std::string line_;
    std::uint64_t offset_ = 0;
    // UTF-8 decoder state: continuation bytes still expected, and the allowed range of the next.
    unsigned pending_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
    bool afterCr_ = false;
    bool finished_ = false;
    std::optional<LineError> failure_;
};

struct LineReaderOptions {
    std::optional<std::size_t> maxLineLength;
    // Bytes asked for per read.
    std::size_t chunkSize = 64 * 1024;
};

class LineReader {
  public:
    // Takes its own reference on `stream`. Reading starts with the first readLine(). Throws
    // std::invalid_argument when `stream` cannot be polled or has no file descriptor.
    explicit LineReader(GInputStream* stream, LineReaderOptions options = {});
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // Stops watching the stream; readLine() futures still pending are abandoned.
    ~LineReader();

    // The next line, or nullopt at the end of the stream. Fails with LineError; after an error or
    // the end every further call gives the same outcome. Calls may overlap; they are answered in
    // order.
    Future<std::optional<std::string>> readLine();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vostrel::async
