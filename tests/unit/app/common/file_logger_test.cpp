// FileLogger on the virtual clock in a temporary directory: the gate before the UI binding,
// roll-over at 10 MiB, retention, writing across midnight, dispose and write failures.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;

// Logs lines through a FileLogger, runs the test loop and compares the resulting files with the
// exact expected text. Most writing happens when the loop runs, so tests call runUntilIdle()
// before reading a file. The clock stands still unless a test advances it, which makes the stamps
// predictable. The start time is built from local calendar fields, so the expected names and
// stamps do not depend on the machine's time zone. The logger gets its directory and the binding
// flag through callbacks, so a test can open the gate under a live logger.
async::WallTime localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields{};
    // tm counts years from 1900 and months from zero: 2025, 1, 31 is stored as 125, 0, 31.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out daylight saving time; the zero from the initializer
    // would claim standard time and could shift a summer date by an hour.
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

class FileLoggerTest : public ::testing::Test {
  protected:
    // The extra 42 ms appear in the stamps as .042, which also checks the zero padding of the
    // milliseconds.
    explicit FileLoggerTest(async::WallTime start = localTime(2025, 1, 31, 9, 5, 7) + 42ms)
        : loop_(start), logs_(temp_.path() / "logs") {}

    // Both callbacks capture the fixture, so the logger must not outlive it; the tests keep theirs
    // as locals.
    FileLogger makeLogger() {
        return FileLogger(FileLogger::Options{
                              [this] { return async::Future<std::string>::ready(logs_.string()); },
                              [this] { return bindingReady_; },
                          },
                          loop_.clock());
    }
    // Lists whatever is in the directory, not just logs. A missing directory gives an empty list,
    // where directory_iterator would throw, and sorting is needed because directory order is
    // unspecified.
    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        if (fs::exists(logs_)) {
            for (const auto& entry : fs::directory_iterator(logs_)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay above logs_, whose path is built from it: members are initialised in order of
    // declaration.
    TempDir temp_;
    async::TestLoop loop_;
    fs::path logs_;
    bool bindingReady_ = true;
};

TEST_F(FileLoggerTest, LinesWaitForTheBindingAndAreStampedWhenWritten) {
    bindingReady_ = false;
    FileLogger logger = makeLogger();
    logger.log("[boot] first");
    logger.log("[boot] second");
    loop_.runUntilIdle();
    EXPECT_FALSE(fs::exists(logs_));

    // 09:05:07.042 plus 2 s gives the 09:05:09.042 expected on the two earlier lines as well.
    loop_.advance(2s);
    bindingReady_ = true;
    logger.log("third");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"),
              "[2025-01-31 09:05:09.042] [boot] first\n"
              "[2025-01-31 09:05:09.042] [boot] second\n"
              "[2025-01-31 09:05:09.042] third\n");
}

TEST_F(FileLoggerTest, RedactsWhatItIsGiven) {
    FileLogger logger = makeLogger();
    logger.log("[core] GET https://sub.example.com/s?token=abc");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"),
              "[2025-01-31 09:05:07.042] [core] GET https://sub.example.com/s?[REDACTED]\n");
}

TEST_F(FileLoggerTest, FullFileRollsOverToTheNextNumberAndALaterStartAppendsThere) {
    fs::create_directories(logs_);
    std::ofstream(logs_ / "vostrel_2025-01-31.log").put('x');
    // Ten bytes are left. The line "fits" takes 26 bytes of stamp and space, 4 of text and a
    // newline, 31 in all, so the file ends 21 bytes over the limit. The size therefore counts
    // before a write, and a line is not split between files.
    fs::resize_file(logs_ / "vostrel_2025-01-31.log", FileLogger::kMaxFileBytes - 10);
    {
        FileLogger logger = makeLogger();
        logger.log("fits");  // the first file is still under the limit
        loop_.runUntilIdle();
        logger.log("goes on");
        loop_.runUntilIdle();
        EXPECT_EQ(logger.currentPath(), (logs_ / "vostrel_2025-01-31_1.log").string());
    }
    EXPECT_GE(fs::file_size(logs_ / "vostrel_2025-01-31.log"), FileLogger::kMaxFileBytes);
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31_1.log"), "[2025-01-31 09:05:07.042] goes on\n");

    // A new logger knows nothing of the roll-over and has to find its place from the files: the
    // unnumbered one is full, so it appends to _1 and does not start _2.
    FileLogger later = makeLogger();
    later.log("after restart");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31_1.log"),
              "[2025-01-31 09:05:07.042] goes on\n[2025-01-31 09:05:07.042] after restart\n");
}

TEST_F(FileLoggerTest, RetentionDeletesTheOldestUntilFewerThanEightRemain) {
    fs::create_directories(logs_);
    for (int day = 1; day <= 9; ++day) {
        fs::path file = logs_ / ("vostrel_2024-12-0" + std::to_string(day) + ".log");
        std::ofstream(file) << "old\n";
        // Modification times in the reverse order of the names: day 9 is the oldest.
        struct timeval times[2] = {{1000000 - day * 100, 0}, {1000000 - day * 100, 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    }
    // Not named like a log, so retention leaves it out of its count; it still adds one to the
    // total below.
    std::ofstream(logs_ / "notes.txt") << "kept\n";
    FileLogger logger = makeLogger();
    logger.log("today");
    loop_.runUntilIdle();
    auto files = logFiles();
    EXPECT_EQ(files.size(), 9u);  // 7 old logs, notes.txt and today's file
    // Going by name, days 1 and 2 would be gone. Days 9 and 8 go because their modification times
    // are the lowest, 999100 and 999200 seconds.
    EXPECT_FALSE(fs::exists(logs_ / "vostrel_2024-12-09.log"));
    EXPECT_FALSE(fs::exists(logs_ / "vostrel_2024-12-08.log"));
    EXPECT_TRUE(fs::exists(logs_ / "vostrel_2024-12-07.log"));
    EXPECT_TRUE(fs::exists(logs_ / "vostrel_2025-01-31.log"));
}

class FileLoggerMidnightTest : public FileLoggerTest {
  protected:
    FileLoggerMidnightTest() : FileLoggerTest(localTime(2025, 1, 31, 23, 59, 59) + 900ms) {}
};

TEST_F(FileLoggerMidnightTest, AfterMidnightLinesGoOnIntoTheOpenFile) {
    FileLogger logger = makeLogger();
    logger.log("before");
    loop_.runUntilIdle();
    // 23:59:59.900 plus 200 ms is 00:00:00.100 on 1 February, so the stamp changes day while the
    // open file keeps its name.
    loop_.advance(200ms);
    logger.log("after");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"),
              "[2025-01-31 23:59:59.900] before\n[2025-02-01 00:00:00.100] after\n");
    EXPECT_FALSE(fs::exists(logs_ / "vostrel_2025-02-01.log"));

    // Disposal closes the file; the next line chooses a file again, now today's.
    auto disposed = logger.dispose();
    loop_.runUntilIdle();
    ASSERT_TRUE(disposed.hasValue());
    logger.log("next day");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-02-01.log"), "[2025-02-01 00:00:00.100] next day\n");
}

TEST_F(FileLoggerTest, DisposeDropsQueuedLinesAndTheLoggerStaysUsable) {
    bindingReady_ = false;
    FileLogger logger = makeLogger();
    logger.log("queued");
    auto disposed = logger.dispose();
    loop_.runUntilIdle();
    EXPECT_TRUE(disposed.hasValue());
    bindingReady_ = true;
    logger.flushPendingLogs();  // nothing left to write
    loop_.runUntilIdle();
    // Even with the binding ready, flushing an empty queue creates neither directory nor file.
    EXPECT_FALSE(fs::exists(logs_));
    logger.log("fresh");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"), "[2025-01-31 09:05:07.042] fresh\n");
}

TEST_F(FileLoggerTest, FlushPendingLogsWritesLinesQueuedBeforeTheBinding) {
    bindingReady_ = false;
    FileLogger logger = makeLogger();
    logger.log("early");
    loop_.runUntilIdle();
    bindingReady_ = true;
    // No log() call follows the change of the flag, so the flush has to start the writing.
    logger.flushPendingLogs();
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"), "[2025-01-31 09:05:07.042] early\n");
}

// A full disk loses the lines queued at that moment, and writing resumes once space is back.
TEST_F(FileLoggerTest, WriteFailureLosesOnlyThePendingLines) {
    fs::create_directories(logs_);
    // Linux's /dev/full can be opened but fails writes with ENOSPC. The link has the name the
    // logger will choose, so the line is sent there; removing the link later frees the name for a
    // regular file.
    fs::create_symlink("/dev/full", logs_ / "vostrel_2025-01-31.log");
    FileLogger logger = makeLogger();
    logger.log("lost");
    loop_.runUntilIdle();
    fs::remove(logs_ / "vostrel_2025-01-31.log");
    logger.log("written");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"), "[2025-01-31 09:05:07.042] written\n");
}

TEST_F(FileLoggerTest, LogDirectoryThatDisappearsIsMadeAgain) {
    FileLogger logger = makeLogger();
    logger.log("one");
    loop_.runUntilIdle();
    // On Linux a descriptor still open goes on accepting writes after its file is unlinked, and
    // the text would vanish without an error. The logger has to notice the missing path instead.
    fs::remove_all(logs_);
    logger.log("two");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"), "[2025-01-31 09:05:07.042] two\n");
}

TEST_F(FileLoggerTest, SerializedTaskSeesEveryQueuedLineWritten) {
    FileLogger logger = makeLogger();
    logger.log("a");
    logger.log("b");
    std::string seen;
    // The task takes its place behind the lines already queued. It holds seen by reference, so the
    // loop must run it before the test ends.
    auto task = logger.serialize([this, &seen] {
        seen = readFile(logs_ / "vostrel_2025-01-31.log");
        return async::Future<void>::ready();
    });
    loop_.runUntilIdle();
    EXPECT_TRUE(task.hasValue());
    EXPECT_EQ(seen, "[2025-01-31 09:05:07.042] a\n[2025-01-31 09:05:07.042] b\n");
}

// A long burst used to be held whole until it ended (memory and fresh pages for every line).
TEST_F(FileLoggerTest, ALongBurstIsWrittenWhileItGoesOnInOrderAndOnce) {
    const auto line = [](int i) {
        return "[burst] line " + std::to_string(i) + std::string(80, '.');
    };
    // A line in the file is 26 bytes of stamp, 13 of prefix, one to four digits, 80 dots and a
    // newline. The 3000 lines make 370890 bytes, so more than 185445 must be on disk at the check
    // for half.
    constexpr int kLines = 3000;  // about 300 KB
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        expected += "[2025-01-31 09:05:07.042] " + line(i) + "\n";
    }
    const auto file = logs_ / "vostrel_2025-01-31.log";

    FileLogger logger = makeLogger();
    // The loop does not run in between, so what reaches the file during the burst is written
    // inside log() itself.
    for (int i = 0; i < kLines; ++i) {
        logger.log(line(i));
    }
    // Most of it is in the file before the burst is over; the rest follows with the drain.
    EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0u, expected.size() / 2);
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(file), expected);

    // Before the binding exists, or behind a task on the chain, the lines wait as before.
    fs::remove_all(logs_);
    bindingReady_ = false;
    FileLogger gated = makeLogger();
    for (int i = 0; i < kLines; ++i) {
        gated.log(line(i));
    }
    EXPECT_FALSE(fs::exists(logs_));
    bindingReady_ = true;
    std::string seen;
    auto task = gated.serialize([&] {
        seen = readFile(file);
        return async::Future<void>::ready();
    });
    for (int i = 0; i < kLines; ++i) {
        gated.log(line(i));
    }
    EXPECT_FALSE(fs::exists(logs_));
    loop_.runUntilIdle();
    EXPECT_TRUE(task.hasValue());
    // The task was requested before the second batch yet sees both, because lines queued by the
    // time it runs are written first. The same content afterwards shows that nothing was written
    // twice.
    EXPECT_EQ(seen, expected + expected);
    EXPECT_EQ(readFile(file), expected + expected);
}

TEST_F(FileLoggerTest, UnwritableDirectoryLosesLinesWithoutFailing) {
    fs::create_directories(temp_.path());
    // A regular file under this name makes creating the directory fail even for root, whom
    // permission bits would not stop.
    std::ofstream(logs_) << "a file where the directory should be\n";
    FileLogger logger = makeLogger();
    logger.log("nowhere to go");
    loop_.runUntilIdle();
    EXPECT_FALSE(logger.currentPath().has_value());
    fs::remove(logs_);
    logger.log("somewhere");
    loop_.runUntilIdle();
    EXPECT_EQ(readFile(logs_ / "vostrel_2025-01-31.log"), "[2025-01-31 09:05:07.042] somewhere\n");
}

}  // namespace
}  // namespace vostrel
