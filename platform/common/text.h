#pragma once
// The small text helpers every layer shares: trimming, hexadecimal digits and percent-encoding.
// One definition each, so the product, the stand-in core and the tests agree byte for byte.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vostrel {

// The text without the ASCII whitespace (blank, tab, line feed, carriage return, vertical tab,
// form feed) at either end.
std::string_view trimAscii(std::string_view text);

// A short whole number as headers and build numbers write it: ASCII whitespace around an optional
// sign and decimal digits, at most 18 characters between the blanks (so it always fits); none for
// anything else.
std::optional<std::int64_t> parseShortDecimal(std::string_view text);

// True when the two texts are equal with ASCII letters compared without regard to case (other
// bytes compare as they are).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Appends the two hexadecimal digits of `byte`: lower case ("0a"), or upper case ("0A") where a
// format asks for capitals.
void appendHex(std::string& out, unsigned char byte);
void appendUpperHex(std::string& out, unsigned char byte);

// Appends `utf8` as a JSON string, quotes included, byte for byte as nlohmann::json's dump()
// writes it without ASCII escaping: '"', '\\' and the control characters escaped (\b \f \n \r \t,
// others as \u00xx), every other byte as it is. The caller makes sure the text is valid UTF-8;
// the library replaces invalid sequences instead. Long texts (a JSON document kept as one string,
// full of quotes) are written in two passes: count the escapes, then fill the grown buffer.
void appendJsonQuoted(std::string& out, std::string_view utf8);

// The bytes as lower-case hexadecimal digits, two a byte, in order.
std::string lowerHex(std::span<const unsigned char> bytes);
std::string lowerHex(std::string_view bytes);

// Letters and digits of ASCII and the characters of `kept` stay as they are; every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, std::string_view kept);

// A label fit to store and show: the text without C0 and C1 control characters (NUL, escape,
// line feed, DEL included) and without the bidirectional formatting characters (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) that would reorder what follows them. Bytes that
// are not UTF-8 go too. Everything else stays as it is, blanks included.
std::string displayableLabel(std::string_view utf8);

}  // namespace vostrel
