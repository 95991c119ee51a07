// Support bundle over a temporary logs directory on the virtual clock: which files are read and in
// what order, the byte budgets, lenient reading of broken UTF-8, redaction, and the logger's chain.

#include "app/common/support_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::TempDir;

// std::tm counts years from 1900 and months from 0, so 2025, 3, 4 is stored as 125, 2, 4. The -1
// lets mktime work out whether daylight saving applies; a fixed 0 or 1 could shift the hour. Noon
// keeps the local date well away from midnight.
async::WallTime localNoon(int year, int month, int day) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = 12;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        // On the last piece `end` is npos, so the length is huge and substr cuts it to what is
        // left. Text that ends in a line feed therefore gives a final empty string.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

// Lines of exactly `width` bytes (plus the line feed) tagged with their number.
std::vector<std::string> numberedLines(const std::string& tag, int count, std::size_t width) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line = tag + std::to_string(i) + " ";
        // resize pads a short line but cuts a long one, so `width` must exceed the tag and number
        // or lines lose their identity.
        line.resize(width, 'x');
        lines.push_back(line);
    }
    return lines;
}

// The loop's clock is set to noon on 2025-03-04, and that date decides which file names count as
// today's.
class SupportBundleTest : public ::testing::Test {
  protected:
    SupportBundleTest() : loop_(localNoon(2025, 3, 4)), logs_(temp_.path() / "logs") {
        fs::create_directories(logs_);
    }

    void writeLog(const std::string& name, const std::string& content) {
        // Binary mode keeps the "\r" and "\r\n" endings as given. The temporary stream closes at
        // the end of the statement, so the content is on disk before a bundle reads it.
        std::ofstream(logs_ / name, std::ios::binary) << content;
    }
    void writeLog(const std::string& name, const std::vector<std::string>& lines) {
        std::string content;
        for (const auto& line : lines) {
            content += line + "\n";
        }
        writeLog(name, content);
    }
    std::string build(const std::vector<std::string>& inApp = {},
                      const std::optional<std::string>& phase = "ready") {
        return SupportBundleBuilder(logs_.string()).build("2.0.0+31", inApp, phase);
    }
    // The lines between the two section markers, and after the second.
    static std::pair<std::vector<std::string>, std::vector<std::string>> tails(
        const std::string& bundle) {
        auto lines = splitLines(bundle);
        auto file = std::find(lines.begin(), lines.end(), "---- file tail ----");
        auto inApp = std::find(lines.begin(), lines.end(), "---- in-app tail ----");
        EXPECT_NE(file, lines.end());
        EXPECT_NE(inApp, lines.end());
        return {{file + 1, inApp}, {inApp + 1, lines.end()}};
    }
    static std::size_t cost(const std::vector<std::string>& lines) {
        // The builder's own count is used, so the budget checks measure lines the same way as the
        // code that trims them.
        return SupportBundleBuilder::_lineContributionBytes(lines);
    }

    // temp_ must stay declared before logs_, whose initialiser calls temp_.path(): members are
    // built in declaration order.
    TempDir temp_;
    async::TestLoop loop_;
    fs::path logs_;
};

// The files are written out of order, and index 10 must come after 2, which sorting the names as
// text would get wrong.
TEST_F(SupportBundleTest, ReadsOnlyTodaysFilesInIndexOrder) {
    writeLog("vostrel_2025-03-04_2.log", std::string("c\n"));
    writeLog("vostrel_2025-03-04.log", std::string("a1\r\na2\n"));
    // A lone "\r" ends a line just as "\n" and "\r\n" do, so this gives "b" and "b2".
    writeLog("vostrel_2025-03-04_1.log", std::string("b\rb2"));
    writeLog("vostrel_2025-03-04_10.log", std::string("d\n"));
    writeLog("vostrel_2025-03-03.log", std::string("yesterday\n"));
    writeLog("vostrel_2025-03-04_x.log", std::string("stray\n"));
    writeLog("vostrel_2025-03-04_.log", std::string("stray2\n"));
    // A directory whose name fits the pattern must be passed over, not read as a log.
    fs::create_directories(logs_ / "vostrel_2025-03-04_3.log");

    std::string bundle = build({"in-app one"});
    EXPECT_EQ(splitLines(bundle)[0],
              "vostrel diagnostics / 2025-03-04T12:00:00.000 / 2.0.0+31 / linux / phase: ready");
    auto [file, inApp] = tails(bundle);
    EXPECT_EQ(file, (std::vector<std::string>{"a1", "a2", "b", "b2", "c", "d"}));
    EXPECT_EQ(inApp, (std::vector<std::string>{"in-app one"}));
    EXPECT_FALSE(bundle.ends_with("\n"));
}

TEST_F(SupportBundleTest, TailsKeepTheNewestLinesWithinTheirBudgets) {
    // 99 bytes + line feed per line: 81 in-app lines fit 8192, 245 file lines fit 24576.
    writeLog("vostrel_2025-03-04.log", numberedLines("file", 1000, 99));
    // With 100 bytes per line, 81 in-app lines cost 8100 and one more would make 8200, over 8192.
    // Likewise 245 file lines cost 24500 and one more would make 24600, over 24576. The oldest
    // in-app line kept is 500 - 81 = 419.
    std::string bundle = build(numberedLines("app", 500, 99));
    auto [file, inApp] = tails(bundle);
    ASSERT_EQ(inApp.size(), 81u);
    EXPECT_TRUE(inApp.front().starts_with("app419 "));
    EXPECT_TRUE(inApp.back().starts_with("app499 "));
    ASSERT_EQ(file.size(), 245u);
    EXPECT_TRUE(file.back().starts_with("file999 "));
    EXPECT_LE(cost(inApp), SupportBundleBuilder::kInAppBudget);
    EXPECT_LE(cost(file), SupportBundleBuilder::kFileBudget);
    EXPECT_LE(bundle.size(), SupportBundleBuilder::kTotalBudget);

    // Few in-app lines leave more of the whole budget free, but the file tail stays capped.
    auto [fileAlone, none] = tails(build({}));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(fileAlone.size(), 245u);
}

// The tail is filled from the newest line back and stops at the first that does not fit. The older
// short lines would fit by themselves but are not taken, and the long line is not cut.
TEST_F(SupportBundleTest, ANewestLineOverTheBudgetEmptiesItsTail) {
    writeLog("vostrel_2025-03-04.log", std::vector<std::string>{"short", std::string(30000, 'y')});
    auto [file, inApp] = tails(build({"old short", std::string(9000, 'z')}));
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(inApp.empty());
}

TEST_F(SupportBundleTest, PhaseLabelAndMissingDirectory) {
    // The fixture made the directory, so it is removed again here: a bundle must still be built,
    // with an empty file section and the in-app lines intact.
    fs::remove_all(logs_);
    for (const std::optional<std::string>& phase :
         {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
        std::string bundle = build({"x"}, phase);
        EXPECT_TRUE(splitLines(bundle)[0].ends_with(" / phase: unknown")) << bundle;
        auto [file, inApp] = tails(bundle);
        EXPECT_TRUE(file.empty());
        EXPECT_EQ(inApp.size(), 1u);
    }
    EXPECT_EQ(SupportBundleBuilder::_phaseLabel(" core-start \n"), "core-start");
}

// The secrets sit in different places: a query after broken bytes, a plain query, a bearer header
// and an in-app line. Both sections must be redacted, and bad bytes must not stop the redaction of
// what follows them.
TEST_F(SupportBundleTest, SecretsAndBrokenUtf8NeverReachTheBundle) {
    std::string broken = "bad \xff\xfe bytes https://sub.example.com/api/x?token=secret1\n";
    writeLog("vostrel_2025-03-04.log",
             "fetch https://h.example/p/q?key=secret2\nAuthorization: Bearer secret3\n" + broken);
    std::string bundle = build({"open https://a.example/x/y?token=secret4"});
    for (const char* secret : {"secret1", "secret2", "secret3", "secret4"}) {
        EXPECT_EQ(bundle.find(secret), std::string::npos) << secret << "\n" << bundle;
    }
    // EF BF BD is U+FFFD, the replacement character, so a broken line is repaired and kept instead
    // of being dropped.
    EXPECT_NE(bundle.find("bad \xEF\xBF\xBD"), std::string::npos) << bundle;
    EXPECT_NE(bundle.find("https://h.example"), std::string::npos);
}

TEST_F(SupportBundleTest, LoggerWritesQueuedLinesBeforeTheBundleReadsThem) {
    FileLogger logger(FileLogger::Options{
                          [this] { return async::Future<std::string>::ready(logs_.string()); },
                          [] { return true; },
                      },
                      loop_.clock());
    logger.log("queued before the request");
    // The loop is not run between log() and this request, so the line is found only if the bundle
    // waits for writes already queued.
    auto bundle = logger.buildSupportBundle("1.0+1", {"in-app"}, std::nullopt);
    async::runUntilCompleted(bundle);
    auto [file, inApp] = tails(bundle.value());
    ASSERT_EQ(file.size(), 1u);
    // The logger may put text of its own before the message, so just the end of the line is
    // compared.
    EXPECT_TRUE(file[0].ends_with("queued before the request")) << file[0];
    EXPECT_EQ(inApp, (std::vector<std::string>{"in-app"}));
}

}  // namespace
}  // namespace vostrel
