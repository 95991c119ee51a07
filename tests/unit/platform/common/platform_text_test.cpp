// The shared text helpers and the secure random source of platform/common.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/secure_random.h"
#include "platform/common/text.h"

namespace vostrel {
namespace {

TEST(PlatformText, TrimAsciiDropsAsciiWhitespaceAtBothEndsOnly) {
    struct Row {
        const char* name;
        std::string_view text;
        std::string_view trimmed;
    };
    // The no-break space is the two bytes C2 A0 in UTF-8. Both lie above 0x7F, so neither may be
    // taken for a blank, and cutting just one of them would leave broken text.
    const Row rows[] = {
        {"empty", "", ""},
        {"only blanks", " \t\n\r\v\f", ""},
        {"both ends", "  a b \t", "a b"},
        {"inner blanks kept", "a \n b", "a \n b"},
        {"no-break space is not ASCII", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        {"nothing to trim", "abc", "abc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trimAscii(row.text), row.trimmed);
    }
}

TEST(PlatformText, EqualsIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
    struct Row {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // The bracket row catches folding by bit alone: "[" is 0x5B and "{" is 0x7B, the same 0x20
    // apart as "A" and "a". Folding needs a check that the byte is a letter.
    const Row rows[] = {
        {"both empty", "", "", true},
        {"cases differ", "Url-Test", "url-TEST", true},
        {"lengths differ", "select", "selects", false},
        {"a letter differs", "fallback", "fallbacc", false},
        {"digits and signs compare as they are", "a-1_B", "A-1_b", true},
        {"the bracket after Z is not a letter", "[", "{", false},
        {"bytes beyond ASCII are not folded", "ÃtÃ©", "Ã©tÃ©", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(equalsIgnoringAsciiCase(row.a, row.b), row.equal);
        // Asked both ways round, since folding only one of the arguments would pass in one
        // direction and fail in the other.
        EXPECT_EQ(equalsIgnoringAsciiCase(row.b, row.a), row.equal);
    }
}

TEST(PlatformText, ParseShortDecimalTakesASignAndAtMostEighteenCharacters) {
    struct Row {
        const char* name;
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    // The limit is on length, not on value. Eighteen nines stay below the 64-bit maximum of about
    // 9.22e18, so no accepted text can overflow. 1000000000000000000 would fit as well but has
    // nineteen digits and is refused. A sign uses up one of the eighteen characters, which leaves
    // seventeen digits.
    const Row rows[] = {
        {"plain", "42", 42},
        {"blanks around", " \t42\r\n", 42},
        {"plus sign", "+7", 7},
        {"minus sign", "-7", -7},
        {"eighteen digits", "999999999999999999", 999999999999999999},
        {"eighteen with a sign", "-99999999999999999", -99999999999999999},
        {"nineteen digits", "1000000000000000000", std::nullopt},
        {"empty", "", std::nullopt},
        {"only blanks", "   ", std::nullopt},
        {"a sign alone", "-", std::nullopt},
        {"two signs", "+-1", std::nullopt},
        {"a letter after", "42a", std::nullopt},
        {"inner blank", "4 2", std::nullopt},
        {"a fraction", "4.0", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The optionals are compared whole, so a refused text must give nullopt; a 0 in its place
        // would fail.
        EXPECT_EQ(parseShortDecimal(row.text), row.value);
    }
}

TEST(PlatformText, HexDigitsComeTwoAByteInOrder) {
    // The length is given because the text starts with a NUL byte: without it the string would end
    // there and be empty. The bytes 00 and 0f also show that leading zeros are kept.
    const std::string bytes("\x00\x0f\xa0\xff", 4);
    EXPECT_EQ(lowerHex(bytes), "000fa0ff");
    const unsigned char raw[] = {0x12, 0xab};
    EXPECT_EQ(lowerHex(std::span<const unsigned char>(raw)), "12ab");
    EXPECT_EQ(lowerHex(std::string_view()), "");

    // Starting from "x" shows that both functions add to the string and do not replace it.
    std::string out = "x";
    appendHex(out, 0xC3);
    appendUpperHex(out, 0xC3);
    EXPECT_EQ(out, "xc3C3");
}

TEST(PlatformText, PercentEncodeKeepsLettersDigitsAndTheKeptSet) {
    struct Row {
        const char* name;
        std::string_view text;
        std::string_view kept;
        std::string_view encoded;
    };
    // Only letters and digits pass by themselves: "-" becomes %2D unless the kept set names it.
    // The percent sign must be encoded too, or "100%25" could not be told from an encoded "100%".
    // The NUL row gives its length so that the view does not end at the zero byte.
    const Row rows[] = {
        {"letters and digits", "Az09", "", "Az09"},
        {"space and reserved", "a b/c?d", "", "a%20b%2Fc%3Fd"},
        {"kept set", "a-b_c.d~e", "-_.~", "a-b_c.d~e"},
        {"kept set only as given", "a-b_c", "_", "a%2Db_c"},
        {"UTF-8 bytes one by one", "\xC3\xA9", "", "%C3%A9"},
        {"percent itself", "100%", "", "100%25"},
        {"NUL byte", std::string_view("a\0b", 3), "", "a%00b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(percentEncode(row.text, row.kept), row.encoded);
    }
}

TEST(PlatformText, SecureRandomHexHasTwoLowerCaseDigitsPerByteAndDiffersEachTime) {
    const std::string first = secureRandomHex(16);
    const std::string second = secureRandomHex(16);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Two draws of 16 random bytes agree with a chance of 1 in 2^128, so equal texts mean that the
    // source repeats itself.
    EXPECT_NE(first, second);
    EXPECT_EQ(secureRandomHex(0), "");
}

}  // namespace
}  // namespace vostrel
