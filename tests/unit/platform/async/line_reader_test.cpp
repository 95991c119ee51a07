// LineReader over real pipes and sockets with the GLib loop, writes split where framing is hard.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/line_stream.h"
#include "platform/async/test_loop.h"

namespace vostrel::async {
namespace {

// Runs a LineReader over real descriptors and compares what it delivers with the expected lines
// and error kind. Bytes go in through a Pipe or a socketpair; the coroutine readAll awaits
// readLine again and again and folds the results into one Collected value, while the test turns
// the loop until that future completes. Unless an error stops it, readAll ends only once the write
// end is closed, so the tests close it before waiting. The reader works on a stream that the test
// owns, and it is destroyed before that stream is released.
struct Collected {
    std::vector<std::string> lines;
    std::optional<LineErrorKind> error;
};

// Reads every line until the end or the first error.
Future<Collected> readAll(LineReader* reader) {
    Collected out;
    for (;;) {
        try {
            std::optional<std::string> line = co_await reader->readLine();
            // An empty optional is the end of the stream. An empty line arrives as an optional
            // holding "", so it is collected and does not end the loop.
            if (!line) {
                break;
            }
            out.lines.push_back(std::move(*line));
        } catch (const LineError& e) {
            // The exception becomes a value here, so the lines read before it are kept: a row can
            // expect both {"good"} and InvalidUtf8.
            out.error = e.kind();
            break;
        }
    }
    co_return out;
}

// A pipe whose read end is a GUnixInputStream; bytes are written from the test, one chunk at a
// time, and each chunk is fully taken by the reader before the next is written.
class Pipe {
  public:
    Pipe() {
        GError* error = nullptr;
        if (!g_unix_open_pipe(fds_, FD_CLOEXEC, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        // TRUE hands the read descriptor to the stream, which closes it when it is finalized. That
        // is why the destructor closes only the write end itself.
        stream_ = g_unix_input_stream_new(fds_[0], TRUE);
    }
    ~Pipe() {
        closeWriter();
        g_object_unref(stream_);
    }
    GInputStream* stream() const { return stream_; }

    // Writes `chunk` and runs the loop until the reader has taken it (or `stopped()` says the
    // reader will take no more).
    void writeChunk(
        const std::string& chunk, const std::function<bool()>& stopped = [] { return false; }) {
        // A failed ASSERT returns from writeChunk only; the test that called it goes on.
        ASSERT_EQ(::write(fds_[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        const int readFd = fds_[0];
        runUntil([readFd, &stopped] {
            int queued = 0;
            // FIONREAD gives the number of bytes still unread in the pipe. Waiting for zero keeps
            // two chunks from being joined in one read, which would undo the split under test.
            ioctl(readFd, FIONREAD, &queued);
            // After an error nothing drains the pipe, so the count would stay above zero and the
            // wait would not end. The "never\n" chunk is such a case: the result is already
            // complete when it is written.
            return queued == 0 || stopped();
        });
        // An empty pipe shows only that the bytes were read. These further turns let the work made
        // ready by that read run before the next chunk.
        runUntilIdle();
    }
    void closeWriter() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            // With -1 here a second call does nothing. The destructor calls this again after tests
            // that closed the end themselves, and by then the old number could belong to another
            // open file.
            fds_[1] = -1;
        }
    }

  private:
    int fds_[2] = {-1, -1};
    GInputStream* stream_ = nullptr;
};

struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::optional<LineErrorKind> error = std::nullopt;
    std::optional<std::size_t> maxLineLength = std::nullopt;
};

TEST(LineReader, SplitWritesOverAPipe) {
    // Each row lists the chunks as they are written and the lines they must give. For "a\r", "\n",
    // "\rb\n" the first CR ends "a", the LF belongs to that CR and adds nothing, the next CR ends
    // an empty line, and "b" follows. In the row with limit 8, "short" has 5 bytes and passes,
    // while the next line has 21 and fails.
    const std::vector<Row> rows = {
        {"CR at the end of a chunk, LF opening the next", {"one\r", "\ntwo\n"}, {"one", "two"}},
        {"CR at chunk end followed by another line", {"a\r", "b\r\n"}, {"a", "b"}},
        {"CRLF split, then a lone CR", {"a\r", "\n", "\rb\n"}, {"a", "", "b"}},
        {"two-byte sequence split", {"h\xC3", "\xA9llo\n"}, {"h\xC3\xA9llo"}},
        {"four-byte sequence over three chunks",
         {"\xF0", "\x9D\x84", "\x9E\n"},
         {"\xF0\x9D\x84\x9E"}},
        {"missing final newline", {"x\n", "last"}, {"x", "last"}},
        {"invalid UTF-8 after good lines",
         {"good\n",
          "b\xFF"
          "d\n",
          "never\n"},
         {"good"},
         LineErrorKind::InvalidUtf8},
        {"line over the limit",
         {"short\n", "this line is too long\n"},
         {"short"},
         LineErrorKind::LineTooLong,
         8},
        {"stream ends inside a sequence",
         {"ok\n", "\xE2\x82"},
         {"ok"},
         LineErrorKind::TruncatedUtf8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pipe pipe;
        LineReader reader(pipe.stream(), LineReaderOptions{row.maxLineLength});
        Future<Collected> result = readAll(&reader);
        for (const auto& chunk : row.chunks) {
            pipe.writeChunk(chunk, [&result] { return result.isCompleted(); });
        }
        // Some rows are settled only by the end of the stream: "last" is delivered without a
        // newline, and the open sequence E2 82 turns into TruncatedUtf8.
        pipe.closeWriter();
        runUntilCompleted(result);
        EXPECT_EQ(result.value().lines, row.lines);
        EXPECT_EQ(result.value().error, row.error);
    }
}

TEST(LineReader, LineEndedByCrIsDeliveredWithoutWaitingForMoreData) {
    // Guards against holding a CR-terminated line back until the next chunk shows whether an LF
    // follows: a peer that sends "ping\r" and waits for the answer would wait for ever.
    Pipe pipe;
    LineReader reader(pipe.stream());
    Future<std::optional<std::string>> first = reader.readLine();
    pipe.writeChunk("ping\r");
    runUntilCompleted(first);
    EXPECT_EQ(first.value(), std::optional<std::string>("ping"));
    Future<std::optional<std::string>> second = reader.readLine();
    // The LF opening this chunk is the second half of a CRLF whose CR already ended "ping". It
    // must not count as an empty line, so the second read gives "pong" and not "".
    pipe.writeChunk("\npong\n");
    runUntilCompleted(second);
    EXPECT_EQ(second.value(), std::optional<std::string>("pong"));
}

TEST(LineReader, EndAndErrorAreRepeatedToLaterCalls) {
    Pipe pipe;
    LineReader reader(pipe.stream());
    Future<Collected> all = readAll(&reader);
    pipe.writeChunk("only\n");
    pipe.closeWriter();
    runUntilCompleted(all);
    // readAll has already consumed the end, so this call must complete with an empty optional too
    // and not stay pending on a closed pipe.
    Future<std::optional<std::string>> again = reader.readLine();
    runUntilCompleted(again);
    EXPECT_EQ(again.value(), std::nullopt);
}

TEST(LineReader, OverlappingCallsAreAnsweredInOrder) {
    Pipe pipe;
    LineReader reader(pipe.stream());
    Future<std::optional<std::string>> a = reader.readLine();
    Future<std::optional<std::string>> b = reader.readLine();
    Future<std::optional<std::string>> c = reader.readLine();
    // All three reads are pending before any byte arrives. The two lines answer a and b, and the
    // close answers c; since c is last in order, waiting for it covers the other two.
    pipe.writeChunk("1\n2\n");
    pipe.closeWriter();
    runUntilCompleted(c);
    EXPECT_EQ(a.value(), std::optional<std::string>("1"));
    EXPECT_EQ(b.value(), std::optional<std::string>("2"));
    EXPECT_EQ(c.value(), std::nullopt);
}

TEST(LineReader, DestroyingTheReaderAbandonsAPendingRead) {
    Pipe pipe;
    Future<std::optional<std::string>> pending;
    {
        LineReader reader(pipe.stream());
        // The future is declared outside the scope, so it outlives the reader. Nothing is written,
        // hence it is still unanswered when the reader is destroyed, and it must then fail with
        // Abandoned.
        pending = reader.readLine();
        runUntilIdle();
    }
    runUntilIdle();
    EXPECT_TRUE(isAsyncError(pending.error(), AsyncErrorKind::Abandoned));
}

TEST(LineReader, MultiMegabyteLineOverASocket) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string big(8u << 20, 'x');
    // Letters placed among the x's make bytes delivered in the wrong place differ from the
    // original, which a run of one repeated character would hide.
    for (std::size_t i = 0; i < big.size(); i += 4099) {
        big[i] = static_cast<char>('a' + i % 26);
    }
    // The writer blocks whenever the socket buffer is full, so it runs on its own thread.
    std::thread writer([fd = fds[1], payload = big + "\r\ntail"] {
        std::size_t done = 0;
        while (done < payload.size()) {
            std::size_t piece = std::min<std::size_t>(100003, payload.size() - done);
            ssize_t n = ::write(fd, payload.data() + done, piece);
            if (n <= 0) {
                break;
            }
            // A write may take fewer bytes than offered, so the position moves on by what was
            // really written.
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
    {
        LineReader reader(stream);
        Future<Collected> result = readAll(&reader);
        runUntilCompleted(result);
        // The join has to follow the reading: the writer blocks on a full socket until the loop
        // drains it, so joining first would deadlock. It also has to precede the assertions,
        // because a failed ASSERT returns, and destroying a thread that is still joinable
        // terminates the program.
        writer.join();
        ASSERT_EQ(result.value().error, std::nullopt);
        ASSERT_EQ(result.value().lines.size(), 2u);
        const std::string& got = result.value().lines[0];
        ASSERT_EQ(got.size(), big.size());
        // The sizes were asserted equal above, so the comparison cannot run past the end of big.
        // Only the offset is reported, not two strings of 8 MiB.
        auto mismatch = std::mismatch(got.begin(), got.end(), big.begin());
        EXPECT_TRUE(mismatch.first == got.end())
            << "first differing byte at " << (mismatch.first - got.begin());
        EXPECT_EQ(result.value().lines[1], "tail");
    }
    g_object_unref(stream);
}

TEST(LineReader, AStreamWithoutADescriptorToWatchIsRefused) {
    GInputStream* memory = g_memory_input_stream_new_from_data("a\n", 2, nullptr);
    // The refusal comes from the constructor, before any line is asked for. The test still holds
    // its own reference to the stream and releases it below.
    EXPECT_THROW(LineReader reader(memory), std::invalid_argument);
    g_object_unref(memory);
}

}  // namespace
}  // namespace vostrel::async
