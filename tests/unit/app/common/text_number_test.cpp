// StringExtension, decodeMaybeBase64, NumExt (also under a Russian locale), the layout constants
// and the byte converter.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/common/constant.h"
#include "app/common/converter.h"
#include "app/common/num_ext.h"
#include "app/common/string_ext.h"
#include "app/models/app_state.h"

namespace vostrel {
namespace {

TEST(StringExtension, ToMd5IsTheFirst32HexDigitsOfSha256) {
    EXPECT_EQ(StringExtension::toMd5(""), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(StringExtension::toMd5("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

TEST(Digests, MatchTheStandardTestVectors) {
    struct Case {
        std::string input;
        std::string md5, sha1, sha256;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Embedded NUL bytes are part of the input, not its end.
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b",
         "4a3dec2d1f8245280855c42db0ee4239f917fdb8",
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(md5Hex(c.input), c.md5);
        EXPECT_EQ(sha1Hex(c.input), c.sha1);
        EXPECT_EQ(sha256Hex(c.input), c.sha256);
        const auto raw = sha256Digest(c.input);
        EXPECT_EQ(lowerHex(std::span<const unsigned char>(raw.data(), raw.size())), c.sha256);
    }
}

TEST(StringExtension, IsUrlNeedsALowerCaseSchemeAndSlashes) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"http://a", true},  {"https://a.b/c", true}, {"ftp://x", true},    {"HTTP://a", false},
        {"https:/a", false}, {"file:///etc", false},  {" http://a", false}, {"", false},
    };
    for (const auto& [text, url] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StringExtension::isUrl(text), url);
    }
}

TEST(DecodeMaybeBase64, DecodesWhatDecodesAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"base64:aGVsbG8gd29ybGQ=", "hello world"},
        {"base64:aGVsbG8gd29ybGQ", "hello world"},  // padding added
        {"aGVsbG8gd29ybGQ=", "hello world"},        // no prefix needed
        {"base64:0L_RgNC40LLQtdGC",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // URL-safe
        {"base64:0L/RgNC40LLQtdGC",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // standard
        {"hello world", "hello world"},                        // a blank is not base64
        {"base64:not base64", "base64:not base64"},            // prefix kept on failure
        {"base64:/w==", "base64:/w=="},                        // decodes to invalid UTF-8
        {"abcde", "abcde"},                                    // impossible length
        {"QQ===", "QQ==="},                                    // too much padding
        {"", ""},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(input);
        EXPECT_EQ(decodeMaybeBase64(input), expected);
    }
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
    EXPECT_TRUE(isValidUtf8("plain \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_TRUE(isValidUtf8(std::string("nul\0inside", 10)));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
    EXPECT_FALSE(isValidUtf8("cut \xE2\x82"));
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));
}

// Long ASCII runs are skipped a word at a time: a bad or good sequence at any offset of a long
// text, near a word's edges and the text's end, is still seen.
TEST(IsValidUtf8, FindsSequencesAtAnyOffsetOfALongText) {
    for (std::size_t at = 0; at <= 40; ++at) {
        SCOPED_TRACE(at);
        // Forty letters with the sequence at `at`.
        const auto within = [at](const char* sequence) {
            return std::string(at, 'a').append(sequence).append(40 - at, 'a');
        };
        EXPECT_TRUE(isValidUtf8(within("\xE2\x82\xAC")));
        EXPECT_FALSE(isValidUtf8(within("\xC0\xAF")));
        EXPECT_FALSE(isValidUtf8(within("\x80")));
        EXPECT_FALSE(isValidUtf8(std::string(at, 'a').append("\xE2\x82")));  // cut at the end
    }
}

TEST(NumExt, FixedKeepsAtMostTwoDigits) {
    const std::vector<std::pair<double, std::string>> rows = {
        {1.5, "1.5"}, {2, "2"},         {0.004, "0"}, {-0.001, "-0"},
        {1.005, "1"}, {12.34, "12.34"}, {100, "100"}, {-3.1, "-3.1"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(value);
        EXPECT_EQ(NumExt::fixed(value), text);
    }
}

// Sets the process locale for the scope of a test and puts "C" back after it.
class ProcessLocale {
  public:
    explicit ProcessLocale(const char* name) : set_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ProcessLocale() { std::setlocale(LC_ALL, "C"); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    bool set() const { return set_; }

  private:
    bool set_;
};

TEST(NumExt, FixedWritesOneWayWhateverTheProcessLocale) {
    // "1024,00 MB" under a Russian locale against "1024 MB" in English: the figure was written
    // by printf, which takes the decimal comma of LC_NUMERIC.
    const ProcessLocale russian("ru_RU.UTF-8");
    if (!russian.set()) {
        GTEST_SKIP() << "the locale ru_RU.UTF-8 is not generated (scripts/install-deps makes it)";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale must write a comma";
    const std::vector<std::pair<double, std::string>> rows = {
        {1024, "1024"}, {1.5, "1.5"}, {12.34, "12.34"}, {0.004, "0"}, {1234567.891, "1234567.89"},
        {-3.1, "-3.1"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NumExt::fixed(value), text);
    }
    EXPECT_EQ(TrafficValue(1024LL * 1024 * 1024).show(), "1024 MB");
    EXPECT_EQ(TrafficValue(1536).toString(), "1.5KB");
}

class TextScaleGuard {
  public:
    explicit TextScaleGuard(double scale) : previous_(currentTextScale()) {
        setCurrentTextScale(scale);
    }
    ~TextScaleGuard() { setCurrentTextScale(previous_); }

  private:
    double previous_;
};

TEST(NumExt, ApFollowsTheTextScaleAtHalfRate) {
    EXPECT_DOUBLE_EQ(NumExt::ap(16), 16);
    TextScaleGuard large(1.4);
    EXPECT_DOUBLE_EQ(NumExt::ap(16), 16 * 1.2);
    setCurrentTextScale(0.8);
    EXPECT_DOUBLE_EQ(NumExt::ap(10), 9);
}

TEST(Constants, WidgetHeightSpansRowsWithGaps) {
    TextScaleGuard scale(1.0);
    EXPECT_DOUBLE_EQ(getWidgetHeight(1), 84);
    EXPECT_DOUBLE_EQ(getWidgetHeight(2), 184);
    EXPECT_DOUBLE_EQ(getWidgetHeight(0), 0);
    setCurrentTextScale(1.4);
    EXPECT_DOUBLE_EQ(getWidgetHeight(2), 184 * 1.2);
}

TEST(Constants, BaseInfoEdgeInsetsAreFixedAtFirstUse) {
    TextScaleGuard scale(1.2);
    const EdgeInsets first = baseInfoEdgeInsets();
    EXPECT_EQ(first, EdgeInsets::all(16 * 1.1));
    setCurrentTextScale(1.4);
    EXPECT_EQ(baseInfoEdgeInsets(), first);
}

class CollectingSink final : public ChunkSink<std::vector<int>> {
  public:
    void add(std::vector<int> chunk) override { chunks.push_back(std::move(chunk)); }
    void close() override { closed = true; }
    std::vector<std::vector<int>> chunks;
    bool closed = false;
};

TEST(Uint8ListToListIntConverter, CopiesEachChunkAndPassesTheCloseOn) {
    auto output = std::make_shared<CollectingSink>();
    auto input = uint8ListToListIntConverter().startChunkedConversion(output);
    std::vector<std::uint8_t> buffer = {0, 127, 255};
    input->add(buffer);
    buffer[0] = 9;  // the reader reuses its buffer; what was passed on must not change
    input->add(std::span<const std::uint8_t>(buffer.data(), 1));
    EXPECT_FALSE(output->closed);
    input->close();
    EXPECT_TRUE(output->closed);
    EXPECT_EQ(output->chunks, (std::vector<std::vector<int>>{{0, 127, 255}, {9}}));
}

}  // namespace
}  // namespace vostrel
