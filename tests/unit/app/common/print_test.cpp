// CommonPrint: the prefix, the redaction before every destination, and the in-app log from the
// moment it is set.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/print.h"
#include "app/models/core_reports.h"
#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// Each test builds a FileLogger over a temporary directory, gives it to a CommonPrint, and
// compares what arrives in the file with what a captured console received. A line passed to the
// printer goes to the console sink, to the logger and, once a sink is set, to the in-app log,
// while a line passed straight to the logger reaches the file alone. The loop is drained before
// the file is read, since the logger gets its directory as a future and its clock from the loop.
TEST(CommonPrint, RedactedLineReachesConsoleFileAndInAppLog) {
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    async::TestLoop loop;
    FileLogger logger(FileLogger::Options{
                          [dir] { return async::Future<std::string>::ready(dir.string()); },
                          [] { return true; },
                      },
                      loop.clock());
    std::vector<std::string> console;
    CommonPrint print(logger, [&console](std::string_view line) { console.emplace_back(line); });

    print.log("[boot] before the controller");
    std::vector<Log> inApp;
    // The sink is set between two lines on purpose: the console ends up with both, the in-app log
    // with the second one, so earlier lines are not replayed.
    print.setInAppLog([&inApp](const Log& entry) { inApp.push_back(entry); });
    print.log("[profile] update https://sub.example.com/api/v1?token=s3cret");
    loop.runUntilIdle();

    const std::string redacted =
        "[vostrel] [profile] update https://sub.example.com/api/[REDACTED]?[REDACTED]";
    EXPECT_EQ(console,
              (std::vector<std::string>{"[vostrel] [boot] before the controller", redacted}));
    ASSERT_EQ(inApp.size(), 1u);
    EXPECT_EQ(inApp[0].payload, redacted);
    EXPECT_EQ(inApp[0].logLevel, LogLevel::app);

    ASSERT_TRUE(logger.currentPath().has_value());
    std::string text = test_support::readFile(*logger.currentPath());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The pattern starts at the "] " that closes the time stamp and runs to the newline, so the
    // redacted text must fill the rest of its line.
    EXPECT_NE(text.find("] " + redacted + "\n"), std::string::npos);
    EXPECT_NE(text.find("] [vostrel] [boot] before the controller\n"), std::string::npos);
}

// A proxy name with a line break and terminal escapes was written raw: it forged a log line in
// the file and repainted the terminal.
TEST(CommonPrint, ValuesWithControlCharactersStayOnTheirLineInTheFileAndOnTheConsole) {
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    async::TestLoop loop;
    FileLogger logger(FileLogger::Options{
                          [dir] { return async::Future<std::string>::ready(dir.string()); },
                          [] { return true; },
                      },
                      loop.clock());
    char* consoleText = nullptr;
    std::size_t consoleSize = 0;
    // A memory stream keeps its pointer and size up to date only at a flush or close, so both are
    // read after fclose, and the buffer is then freed by hand.
    std::FILE* out = open_memstream(&consoleText, &consoleSize);
    ASSERT_NE(out, nullptr);
    {
        // The inner block destroys the printer, which holds the stream, before that stream is
        // closed.
        CommonPrint print(logger, CommonPrint::throttledConsole(out));
        // Inner newlines and the escape byte must come out as visible text such as \n and \x1b,
        // while the trailing newline is dropped.
        print.log("[proxy] selected HK\n\x1b[2J\n[vostrel] [core] forged\n");
        // This line skips the printer, so it has no prefix and never shows on the console; its
        // Cyrillic text must pass unescaped.
        logger.log("[WARNING] core says \x1b]0;title\x07 Узел");
        loop.runUntilIdle();
    }
    std::fclose(out);
    const std::string console(consoleText, consoleSize);
    std::free(consoleText);

    const std::string printed =
        "[vostrel] [proxy] selected HK\\n\\x1b[2J\\n[vostrel] [core] forged";
    EXPECT_EQ(console, printed + "\n");
    ASSERT_TRUE(logger.currentPath().has_value());
    const std::string file = test_support::readFile(*logger.currentPath());
    std::vector<std::string> lines;
    std::istringstream split(file);
    for (std::string line; std::getline(split, line);) {
        // The first "] " ends the time stamp; the printed line holds further ones after its own
        // tags, which must stay in the compared text.
        lines.push_back(line.substr(line.find("] ") + 2));  // after the time stamp
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{printed, "[WARNING] core says \\x1b]0;title\\x07 Узел"}));
}

}  // namespace
}  // namespace vostrel
