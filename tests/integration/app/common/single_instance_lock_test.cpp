// SingleInstanceLock against real second processes (lock_probe) sharing one home directory.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/file_logger.h"
#include "app/common/print.h"
#include "app/common/single_instance_lock.h"
#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// Starts a separate probe program and reads the word it prints, held or refused, to learn whether
// the lock of a home directory was free. runProbe waits until the probe has ended, while Holder
// keeps one alive so that the lock stays taken during a test. The tests set these against a lock
// object in this process: its acquire() future is run to completion on the test loop before the
// value is read, and its log lines are caught by the print callback.
std::string probePath() {
    const char* path = std::getenv("LOCK_PROBE");
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty string, which SetUp reports as a failure.
    return path != nullptr ? path : "";
}

// Runs the probe to its end and returns what it printed.
std::string runProbe(const std::string& home) {
    gchar* out = nullptr;
    gint status = 0;
    std::string program = probePath();
    // The pointers borrow from program and home, so both strings must outlive the spawn; the null
    // entry ends the list.
    std::vector<const char*> argv = {program.c_str(), home.c_str(), nullptr};
    EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT,
                             nullptr, nullptr, &out, nullptr, &status, nullptr));
    // out stays null when the spawn failed. The text is copied because g_free then takes the
    // buffer away.
    std::string text = out != nullptr ? out : "";
    g_free(out);
    // True only for a normal exit with code 0, so a probe that prints "refused" has to exit with 0
    // as well.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    return text;
}

// A probe that holds the lock until its standard input is closed.
class Holder {
  public:
    // Returns only after the probe has written its answer or closed its output, so the lock is
    // already taken when the test goes on after reading "held".
    explicit Holder(const std::string& home) {
        std::string program = probePath();
        std::vector<const char*> argv = {program.c_str(), home.c_str(), "hold", nullptr};
        GError* error = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the waitpid in
        // release() could not wait for it.
        EXPECT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                                             G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                             &stdin_, &stdout_, nullptr, &error));
        char buffer[16] = {};
        ssize_t got = ::read(stdout_, buffer, sizeof buffer - 1);
        // An end of file (0) or a read error (-1) gives an empty line, which then fails the test's
        // comparison with "held\n".
        firstLine_ = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
    }
    // Ends the probe also when a failed ASSERT leaves the test early.
    ~Holder() { release(); }
    const std::string& firstLine() const { return firstLine_; }
    void release() {
        // A zero pid marks a probe that has been released, so the destructor after an explicit
        // release() neither closes the descriptors again nor waits twice.
        if (pid_ == 0) {
            return;
        }
        ::close(stdin_);
        ::close(stdout_);
        // The wait has to follow the closing of stdin, since the probe holds on until that pipe
        // ends. Once it returns the process is gone and its lock with it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }

  private:
    GPid pid_ = 0;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string firstLine_;
};

class SingleInstanceLockTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so nothing tries to spawn an empty
    // path.
    void SetUp() override { ASSERT_FALSE(probePath().empty()) << "LOCK_PROBE names the probe"; }
    test_support::TempDir temp_;
    std::string home_ = temp_.path().string();
};

TEST_F(SingleInstanceLockTest, SecondProcessIsRefusedWhileTheFirstHoldsTheLock) {
    Holder first(home_);
    ASSERT_EQ(first.firstLine(), "held\n");
    EXPECT_EQ(runProbe(home_), "refused\n");

    // This process too, as another one, and it asks only once.
    AppPath paths(async::Future<std::string>::ready(home_),
                  async::Future<std::string>::ready(std::string()), "/proc/self/exe");
    FileLogger files(
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock());
    std::vector<std::string> lines;
    CommonPrint print(files, [&lines](std::string_view line) { lines.emplace_back(line); });
    SingleInstanceLock lock(paths, print);
    auto once = lock.acquire();
    async::runUntilCompleted(once);
    EXPECT_FALSE(once.value());
    EXPECT_TRUE(lines.empty()) << "a lock held elsewhere is not worth a log line";

    // From here the lock is free, so the second false comes from the result this object kept and
    // not from another holder.
    first.release();
    auto again = lock.acquire();
    async::runUntilCompleted(again);
    EXPECT_FALSE(again.value()) << "the first result stands";
}

TEST_F(SingleInstanceLockTest, ReleasedLockLetsAnotherProcessInWhileThisOneStillRuns) {
    AppPath paths(async::Future<std::string>::ready(home_),
                  async::Future<std::string>::ready(std::string()), "/proc/self/exe");
    FileLogger files(
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock());
    CommonPrint print(files, [](std::string_view) {});
    SingleInstanceLock lock(paths, print);
    auto held = lock.acquire();
    async::runUntilCompleted(held);
    ASSERT_TRUE(held.value());
    EXPECT_EQ(runProbe(home_), "refused\n");

    lock.release();
    EXPECT_EQ(runProbe(home_), "held\n");
    // The probe above has already ended and nobody holds the lock, so this refusal comes from the
    // object's own released state.
    auto after = lock.acquire();
    async::runUntilCompleted(after);
    EXPECT_FALSE(after.value()) << "a released lock is not held again";
}

TEST_F(SingleInstanceLockTest, LeftoverLockFileDoesNotBlockANewStart) {
    std::ofstream(fs::path(home_) / "vostrel.lock") << "left by a process that has ended";
    {
        // The inner scope ends the probe before the file size is checked and the next probe
        // starts.
        Holder first(home_);
        EXPECT_EQ(first.firstLine(), "held\n");
    }
    // Zero bytes show that taking the lock emptied the old text; the mere presence of the file
    // means nothing.
    EXPECT_EQ(fs::file_size(fs::path(home_) / "vostrel.lock"), 0u);
    EXPECT_EQ(runProbe(home_), "held\n");
}

TEST_F(SingleInstanceLockTest, FailureForAnotherReasonIsLoggedWithIt) {
    // A directory cannot be opened for writing, which gives an error other than "already locked"
    // and the system's text "Is a directory".
    fs::create_directory(fs::path(home_) / "vostrel.lock");
    AppPath paths(async::Future<std::string>::ready(home_),
                  async::Future<std::string>::ready(std::string()), "/proc/self/exe");
    FileLogger files(
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock());
    std::vector<std::string> lines;
    CommonPrint print(files, [&lines](std::string_view line) { lines.emplace_back(line); });
    SingleInstanceLock lock(paths, print);
    auto result = lock.acquire();
    async::runUntilCompleted(result);
    EXPECT_FALSE(result.value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[vostrel] [boot] single-instance lock unavailable: cannot open "),
              std::string::npos);
    EXPECT_NE(lines[0].find("Is a directory"), std::string::npos);
}

TEST_F(SingleInstanceLockTest, LockPathThatIsNotARegularFileIsRefusedWithTheReasonLogged) {
    // A FIFO at the lock path hung start-up for ever; a link there truncated what it points at.
    const fs::path lockPath = fs::path(home_) / "vostrel.lock";
    const fs::path target = temp_.path() / "precious.txt";
    // Set by one row only and kept open across acquire(): with a reader present a FIFO opens for
    // writing without trouble, so just a check of the file type can refuse it.
    int fifoReader = -1;
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"link to a file",
         [&] {
             std::ofstream(target) << "keep me";
             fs::create_symlink(target, lockPath);
         },
         "it is a symbolic link"},
        {"link to nowhere", [&] { fs::create_symlink(temp_.path() / "missing", lockPath); },
         "it is a symbolic link"},
        {"FIFO with a reader",
         [&] {
             // An ASSERT inside a lambda leaves only the lambda; the row's later checks still run.
             ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0);
             // O_NONBLOCK lets the read end open at once although no writer exists yet.
             fifoReader = ::open(lockPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(fifoReader, 0);
         },
         "it is not a regular file"},
        {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Removes a link itself and not its target, and does nothing when the path is absent, as
        // on the first row.
        fs::remove(lockPath);
        row.plant();
        AppPath paths(async::Future<std::string>::ready(home_),
                      async::Future<std::string>::ready(std::string()), "/proc/self/exe");
        FileLogger files(
            FileLogger::Options{
                [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
                [] { return false; }},
            async::currentClock());
        std::vector<std::string> lines;
        CommonPrint print(files, [&lines](std::string_view line) { lines.emplace_back(line); });
        SingleInstanceLock lock(paths, print);
        auto result = lock.acquire();
        async::runUntilCompleted(result);
        EXPECT_FALSE(result.value());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[vostrel] [boot] single-instance lock unavailable: "),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        if (fifoReader >= 0) {
            ::close(fifoReader);
            // Reset so that the next row does not close the same descriptor number again.
            fifoReader = -1;
        }
    }
    // Read after the last row: the text written by the first row must have survived the attempt to
    // lock through the link.
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me");
}

}  // namespace
}  // namespace vostrel
