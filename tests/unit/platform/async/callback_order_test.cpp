// The order of loop callbacks and the waiters they release, on the virtual clock and on the real
// GLib loop with real I/O.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/line_stream.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"

namespace vostrel::async {
namespace {

using namespace std::chrono_literals;

// Two events that the loop delivers in one iteration (or one virtual instant).
struct TwoEvents {
    Future<void> first;
    Future<void> second;
};

TwoEvents twoTimers(Duration due) {
    return {delay(due), delay(due)};
}

// A pipe with one line already written, read through a LineReader.
class ReadyLine {
  public:
    ReadyLine() {
        int fds[2];
        GError* error = nullptr;
        if (!g_unix_open_pipe(fds, FD_CLOEXEC, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        EXPECT_EQ(::write(fds[1], "line\n", 5), 5);
        ::close(fds[1]);
        GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
        reader_ = std::make_unique<LineReader>(stream);
        g_object_unref(stream);
    }
    LineReader& reader() { return *reader_; }

  private:
    std::unique_ptr<LineReader> reader_;
};

Future<void> lineArrives(std::shared_ptr<ReadyLine> pipe) {
    std::optional<std::string> line = co_await pipe->reader().readLine();
    (void)line;
}

TwoEvents twoReads() {
    return {lineArrives(std::make_shared<ReadyLine>()), lineArrives(std::make_shared<ReadyLine>())};
}

// The first event's waiter answers a request; the request's own waiter must run before the second
// event is handled.
Future<void> answer(Future<void> event, Completer<void> request, std::vector<std::string>* log) {
    co_await event;
    log->push_back("first");
    request.complete();
}

Future<void> note(Future<void> event, std::string text, std::vector<std::string>* log) {
    co_await event;
    log->push_back(text);
}

TEST(CallbackOrder, WaitersReleasedByOneCallbackRunBeforeTheNextCallback) {
    // Symptom guarded against: two callbacks of one loop iteration ran back to back, so the waiter
    // released by the first ran only after the second (a reply handled after the event it
    // carried).
    struct Row {
        const char* name;
        bool virtualClock;
        std::function<TwoEvents()> start;
    };
    const Row rows[] = {
        {"two timers due at the same virtual instant", true, [] { return twoTimers(10ms); }},
        {"two timers due at once on the GLib loop", false, [] { return twoTimers(0ms); }},
        {"two reads ready at once on the GLib loop", false, twoReads},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<TestLoop> loop;
        if (row.virtualClock) {
            loop.emplace();
        }
        std::vector<std::string> log;
        Completer<void> request;
        TwoEvents events = row.start();
        Future<void> a = answer(events.first, request, &log);
        Future<void> waiter = note(request.future(), "waiter", &log);
        Future<void> b = note(events.second, "second", &log);
        if (loop) {
            loop->advance(10ms);
        } else {
            runUntil([&log] { return log.size() == 3; });
        }
        EXPECT_EQ(log, (std::vector<std::string>{"first", "waiter", "second"}));
    }
}

}  // namespace
}  // namespace vostrel::async
