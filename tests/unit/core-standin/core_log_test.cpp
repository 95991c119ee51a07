#include "core-standin/core_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostrel::standin {
namespace {

TEST(CoreLog, ControlCharactersFromPeersAreEscapedInTheTextLog) {
    // A SOCKS5 domain or a method name with control characters reached the client's log raw.
    std::vector<std::string> lines;
    CoreLog log([&](std::string_view line) { lines.emplace_back(line); }, nullptr);
    log.info(std::string("dial to evil\0host\r\x1b[2Jfake line\x7f \"quoted\"\nnext", 46));
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_NE(line.find(R"(msg="dial to evil\x00host\x0d\x1b[2Jfake line\x7f \"quoted\" next")"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended once";
}

}  // namespace
}  // namespace vostrel::standin
