// LineSplitter: framing and UTF-8 checking, fed in every possible way of cutting the input.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/line_stream.h"

namespace vostrel::async {
namespace {

// Checks that what a LineSplitter gives depends on the bytes and not on how they are cut into
// pieces. The function split feeds one input piece by piece and folds lines, error kind and offset
// into an Outcome; allCuttings supplies the cut positions and rows the inputs with their expected
// results. Finished lines are appended to the caller's vector by feed, and finish, called after
// the last piece, returns a line left without a terminator. Either call can throw a LineError,
// after which the splitter stays failed.
struct Outcome {
    std::vector<std::string> lines;
    std::optional<LineErrorKind> error;
    std::uint64_t errorOffset = 0;
};

// Feeds `input` cut at the given positions, then ends it.
Outcome split(const std::string& input, const std::vector<std::size_t>& cuts,
              LineSplitterOptions options = {}) {
    LineSplitter splitter(options);
    Outcome out;
    try {
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            // Cuts must be in ascending order and at most the input size, since cut - from is
            // unsigned and substr throws past the end. Two equal cuts are allowed and feed an
            // empty piece.
            splitter.feed(std::string_view(input).substr(from, cut - from), out.lines);
            from = cut;
        }
        splitter.feed(std::string_view(input).substr(from), out.lines);
        // Only a line without a terminator comes back here: "x\nlast" gives "last", while
        // "a\rbc\r" leaves nothing. An unfinished UTF-8 sequence makes this call throw instead.
        if (auto last = splitter.finish()) {
            out.lines.push_back(*last);
        }
    } catch (const LineError& e) {
        // Lines finished before the error are already in out.lines, even when they came from the
        // same feed that threw.
        out.error = e.kind();
        out.errorOffset = e.offset();
    }
    return out;
}

// Every way of cutting the input in one or two places, and byte by byte.
std::vector<std::vector<std::size_t>> allCuttings(std::size_t size) {
    std::vector<std::vector<std::size_t>> cuttings = {{}};
    for (std::size_t a = 0; a <= size; ++a) {
        cuttings.push_back({a});
        // Starting b at a includes {a, a}, which puts an empty piece in the middle; the bounds 0
        // and size do the same at either end. The number of cuttings grows with the square of the
        // size: size 2 gives 1 uncut, 3 single, 6 double and 1 bytewise, 11 in all. Inputs should
        // therefore stay short.
        for (std::size_t b = a; b <= size; ++b) {
            cuttings.push_back({a, b});
        }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < size; ++i) {
        everyByte.push_back(i);
    }
    cuttings.push_back(everyByte);
    return cuttings;
}

std::string describe(const std::vector<std::size_t>& cuts) {
    std::string text = "cuts:";
    for (auto c : cuts) {
        text += ' ';
        text += std::to_string(c);
    }
    return text;
}

struct CutRow {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    std::optional<LineErrorKind> error = std::nullopt;
    std::optional<std::size_t> maxLineLength = std::nullopt;
};

const std::vector<CutRow>& rows() {
    // Rows with an error list only the lines finished before it. In "a\r\r\nb" the first CR ends
    // "a", the second joins the LF to end an empty line, and "b" comes from finish. An LF inside a
    // sequence is a bad continuation byte, not a line end, so that row delivers nothing. The limit
    // leaves out the terminator: "12345\r\n" passes with 5, and "123456" fails even as an
    // unterminated last line.
    static const std::vector<CutRow> table = {
        {"LF", "a\nbc\n", {"a", "bc"}},
        {"CRLF", "a\r\nbc\r\n", {"a", "bc"}},
        {"lone CR", "a\rbc\r", {"a", "bc"}},
        {"mixed terminators", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"CR then CRLF is an empty line", "a\r\r\nb", {"a", "", "b"}},
        {"LF CR is two terminators", "a\n\rb", {"a", "", "b"}},
        {"LF LF is an empty line", "a\n\nb", {"a", "", "b"}},
        {"last line without terminator", "x\nlast", {"x", "last"}},
        {"nothing", "", {}},
        {"only a terminator", "\r\n", {""}},
        {"multi-byte text",
         "caf\xC3\xA9 \xE2\x82\xAC\r\n\xF0\x9D\x84\x9E!",
         {"caf\xC3\xA9 \xE2\x82\xAC", "\xF0\x9D\x84\x9E!"}},
        {"highest code point", "\xF4\x8F\xBF\xBF\n", {"\xF4\x8F\xBF\xBF"}},
        {"bad lead byte", "ok\n\xFF\n", {"ok"}, LineErrorKind::InvalidUtf8},
        {"lone continuation byte", "\x80", {}, LineErrorKind::InvalidUtf8},
        {"missing continuation", "a\xC3(\n", {}, LineErrorKind::InvalidUtf8},
        {"terminator inside a sequence", "a\xE2\x82\nb\n", {}, LineErrorKind::InvalidUtf8},
        {"overlong two bytes", "\xC0\xAF", {}, LineErrorKind::InvalidUtf8},
        {"overlong three bytes", "\xE0\x80\xAF", {}, LineErrorKind::InvalidUtf8},
        {"surrogate", "\xED\xA0\x80", {}, LineErrorKind::InvalidUtf8},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {}, LineErrorKind::InvalidUtf8},
        {"ends inside a sequence", "ok\n\xE2\x82", {"ok"}, LineErrorKind::TruncatedUtf8},
        {"line at the limit", "12345\r\n", {"12345"}, std::nullopt, 5},
        {"line over the limit", "ok\n123456\n", {"ok"}, LineErrorKind::LineTooLong, 5},
        {"last line over the limit", "123456", {}, LineErrorKind::LineTooLong, 5},
    };
    return table;
}

TEST(LineSplitter, GivesTheSameLinesHoweverTheInputIsCut) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        for (const auto& cuts : allCuttings(row.input.size())) {
            SCOPED_TRACE(describe(cuts));
            Outcome out = split(row.input, cuts, LineSplitterOptions{row.maxLineLength});
            EXPECT_EQ(out.error, row.error);
            EXPECT_EQ(out.lines, row.lines);
            if (testing::Test::HasFailure()) {
                return;  // the first failing cut says enough
            }
        }
    }
}

TEST(LineSplitter, ErrorNamesTheOffsetOfTheBadByte) {
    // The offset counts from the start of the whole input: "ok\n" fills 0 to 2, "ab" 3 and 4, so
    // FF is at 5, although the cut at 4 makes it index 1 of its piece. The literal is broken after
    // \xFF because the hex escape would otherwise take in the "cd".
    Outcome out = split(
        "ok\nab\xFF"
        "cd\n",
        {4});
    ASSERT_EQ(out.error, LineErrorKind::InvalidUtf8);
    EXPECT_EQ(out.errorOffset, 5u);
}

TEST(LineSplitter, StaysFailedAfterAnError) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    EXPECT_THROW(splitter.feed("\xFF", lines), LineError);
    // This input is valid by itself; it throws only because the splitter has already failed, and
    // "fine" must not reach lines.
    EXPECT_THROW(splitter.feed("fine\n", lines), LineError);
    EXPECT_THROW((void)splitter.finish(), LineError);
    EXPECT_TRUE(lines.empty());
}

TEST(LineSplitter, MultiMegabyteLineInSmallChunks) {
    // Guards against re-scanning the line collected so far on every chunk, which turns a long line
    // fed in small pieces into quadratic work (this test would then run for minutes).
    std::string big;
    big.reserve(4u << 20);
    const std::string pattern =
        "abc\xE2\x82\xAC"
        "defg";  // 10 bytes with a 3-byte sequence
    while (big.size() < (4u << 20)) {
        big += pattern;
    }
    std::string input = big + "\r\nnext";
    LineSplitter splitter;
    std::vector<std::string> lines;
    // Pieces of 7 bytes against a pattern of 10 shift the cut each time, so it falls at every
    // position of the pattern, also inside the 3-byte sequence.
    for (std::size_t at = 0; at < input.size(); at += 7) {
        splitter.feed(std::string_view(input).substr(at, 7), lines);
    }
    auto last = splitter.finish();
    ASSERT_EQ(lines.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over 4 MiB.
    EXPECT_TRUE(lines[0] == big) << "the long line differs";
    EXPECT_EQ(last, std::optional<std::string>("next"));
}

TEST(LineErrorKind, EveryKindHasItsName) {
    // The last entry is a value outside the named kinds, for which toString must still return a
    // name.
    const std::pair<LineErrorKind, std::string> names[] = {
        {LineErrorKind::InvalidUtf8, "invalid-utf8"},
        {LineErrorKind::TruncatedUtf8, "truncated-utf8"},
        {LineErrorKind::LineTooLong, "line-too-long"},
        {LineErrorKind::Io, "io"},
        {static_cast<LineErrorKind>(99), "unknown"},
    };
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(toString(kind), name);
    }
}

}  // namespace
}  // namespace vostrel::async
