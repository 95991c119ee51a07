// CommonPrint: the prefix, the redaction before every destination, and the in-app log from the
// moment it is set.

#include <glib.h>
#include <gtest/gtest.h>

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

TEST(CommonPrint, RedactedLineReachesConsoleFileAndInAppLog) {
    test_support::TempDir temp;
    const fs::path& dir = temp.path();
    async::TestLoop loop;
    FileLogger logger(FileLogger::Options{
        [dir] { return async::Future<std::string>::ready(dir.string()); },
        [] { return true; },
    });
    std::vector<std::string> console;
    CommonPrint print(logger, [&console](std::string_view line) { console.emplace_back(line); });

    print.log("[boot] before the controller");
    std::vector<Log> inApp;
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
    EXPECT_NE(text.find("] " + redacted + "\n"), std::string::npos);
    EXPECT_NE(text.find("] [vostrel] [boot] before the controller\n"), std::string::npos);
}

}  // namespace
}  // namespace vostrel
