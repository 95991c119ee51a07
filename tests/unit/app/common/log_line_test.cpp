// The shape of a written log line: control characters of outside values cannot break it into
// forged lines or reach a terminal as escape sequences, and printable text passes unchanged.

#include <gtest/gtest.h>

#include <string>

#include "app/common/log_line.h"

namespace vostrel {
namespace {

TEST(LogLineTest, ControlCharactersAreEscapedAndPrintableTextStays) {
    struct Row {
        const char* name;
        std::string line;
        std::string written;
    };
    const Row rows[] = {
        {"plain ASCII", "[core] proxy HK-01 ok", "[core] proxy HK-01 ok"},
        {"printable UTF-8 and a backslash", "Узел 🇭🇰 C:\\n", "Узел 🇭🇰 C:\\n"},
        {"a break inside forges no line", "name a\n[2025-01-31 09:05:07.042] [vostrel] forged",
         "name a\\n[2025-01-31 09:05:07.042] [vostrel] forged"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escape, NUL, DEL", std::string("x\x1b[2Jy\0z\x7f", 9), "x\\x1b[2Jy\\x00z\\x7f"},
        {"C1 control and line separators",
         "a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9",
         "a\\u0085b\\u2028c\\u2029"},
        {"bytes that are not UTF-8",
         "a\xff"
         "b\xc3"
         "c\xed\xa0\x80",
         "a\\xffb\\xc3c\\xed\\xa0\\x80"},
        {"a cut sequence at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"the caller's own terminator is dropped", "done\r\n", "done"},
        {"only breaks", "\n\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = "[stamp] ";
        appendLogLine(out, row.line);
        EXPECT_EQ(out, "[stamp] " + row.written);
    }
}

}  // namespace
}  // namespace vostrel
