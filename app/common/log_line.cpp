/*
 * Escapes a line in one pass over its bytes. appendLogLine lets a run of printable bytes grow and
 * copies it in one piece when something to escape, or the end, closes it. Bytes from 0x80 up go to
 * utf8Sequence, whose result selects between keeping the character, a code point escape and a byte
 * escape.
 */
#include "app/common/log_line.h"

#include <cstdint>

namespace vostrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

void appendCodePointEscape(std::string& out, std::uint32_t code) {
    out += "\\u";
    // Four digits hold code points up to U+FFFF; the caller passes none above U+2029.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(code >> shift) & 0xF];
    }
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or 0.
std::size_t utf8Sequence(std::string_view text, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty text. When the result is 0, `code` may hold a partial value.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes from 0xF5 up only values past
    // U+10FFFF, so none of them is a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below the minimum 0x800, and
    // ED A0 80 to 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

void appendLogLine(std::string& out, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::size_t plainFrom = 0;
    std::size_t at = 0;
    // Copies the bytes from plainFrom up to `at` but moves neither, so after each escape plainFrom
    // must be set past the escaped bytes, or they would be copied raw too.
    const auto flushPlain = [&] { out.append(line.substr(plainFrom, at - plainFrom)); };
    while (at < line.size()) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++at;
            continue;
        }
        if (byte >= 0x80) {
            std::uint32_t code = 0;
            const std::size_t length = utf8Sequence(line.substr(at), code);
            const bool printable =
                length != 0 && !(code >= 0x80 && code <= 0x9F) && code != 0x2028 && code != 0x2029;
            if (printable) {
                at += length;
                continue;
            }
            flushPlain();
            if (length != 0) {
                appendCodePointEscape(out, code);
                at += length;
            } else {
                appendByteEscape(out, byte);
                // Skips just the bad byte, so a good character after it survives: C3 41 becomes
                // "\xc3A".
                ++at;
            }
            plainFrom = at;
            continue;
        }
        flushPlain();
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                appendByteEscape(out, byte);
                break;
        }
        ++at;
        plainFrom = at;
    }
    flushPlain();
}

}  // namespace vostrel
