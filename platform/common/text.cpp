/*
 * Trims, parses, compares and encodes text one byte at a time against fixed ASCII ranges, so no
 * result depends on the locale. The hex writers share two digit tables, and the byte-string forms,
 * percent-encoding and JSON escapes draw on them. JSON quoting sizes the output first and then
 * writes through a raw pointer, so its size estimate and its writer must agree on what is escaped.
 * The label filter decodes UTF-8 by hand and copies whole valid sequences only.
 */
#include "platform/common/text.h"

namespace vostrel {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Fixed comparisons stand in for std::isspace, whose answer follows the C locale and which is
// undefined for negative char values.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The result is a view into the caller's buffer, so it lives only as long as that buffer. Text of
// nothing but blanks is emptied by the first loop.
std::string_view trimAscii(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::int64_t> parseShortDecimal(std::string_view text) {
    text = trimAscii(text);
    // Eighteen digits reach at most 999999999999999999, well below the int64 maximum of about
    // 9.22e18, so neither the loop nor the negation can overflow. A sign and leading zeros count
    // towards the 18.
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    const bool negative = text.front() == '-';
    const std::size_t digitsFrom = negative || text.front() == '+' ? 1 : 0;
    // A lone "+" or "-" has no digits and is refused instead of reading as 0.
    if (digitsFrom == text.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        const char c = text[i];
        // Inner blanks and second signs end here too: "1 2" and "--5" give nothing.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Folding never changes a length, so unequal sizes settle the answer, and b[i] stays in range
    // below.
    if (a.size() != b.size()) {
        return false;
    }
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

void appendHex(std::string& out, unsigned char byte) {
    // The high half comes first: 0x3A gives '3' and then 'a'. The unsigned type keeps the shift
    // from yielding a negative index.
    out.push_back(kLowerDigits[byte >> 4]);
    out.push_back(kLowerDigits[byte & 0x0F]);
}

void appendUpperHex(std::string& out, unsigned char byte) {
    out.push_back(kUpperDigits[byte >> 4]);
    out.push_back(kUpperDigits[byte & 0x0F]);
}

std::string lowerHex(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        appendHex(out, byte);
    }
    return out;
}

std::string lowerHex(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (char c : bytes) {
        appendHex(out, static_cast<unsigned char>(c));
    }
    return out;
}

std::string percentEncode(std::string_view text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A '%' that is not in `kept` is encoded as well, as "%25". With "/" kept, "a/é" in UTF-8
        // becomes "a/%C3%A9", one escape for each byte.
        if (isAsciiAlphanumeric(c) || kept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            appendUpperHex(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

namespace {

// Writes `utf8` escaped from `p` on; returns the end. There must be room for it.
char* writeJsonEscaped(char* p, std::string_view utf8) {
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        // The test needs the unsigned value: as signed chars, the bytes of multi-byte UTF-8
        // characters would fall below 0x20 and be escaped.
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = byte;
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"':
            case '\\':
                *p++ = byte;
                break;
            case '\b':
                *p++ = 'b';
                break;
            case '\f':
                *p++ = 'f';
                break;
            case '\n':
                *p++ = 'n';
                break;
            case '\r':
                *p++ = 'r';
                break;
            case '\t':
                *p++ = 't';
                break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kLowerDigits[c >> 4];
                *p++ = kLowerDigits[c & 0xF];
                break;
        }
    }
    return p;
}

}  // namespace

void appendJsonQuoted(std::string& out, std::string_view utf8) {
    const std::size_t at = out.size();
    std::size_t room = utf8.size() * 6;  // every byte as \u00xx at worst
    if (utf8.size() >= 256) {
        // A long text: count the escapes first rather than clear six times its size.
        room = utf8.size();
        for (const char byte : utf8) {
            const auto c = static_cast<unsigned char>(byte);
            if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
                c == '\t') {
                room += 1;
            } else if (c < 0x20) {
                room += 5;
            }
        }
    }
    if (utf8.size() >= 256 && out.capacity() < at + room + 2) {
        // Room for what usually follows a long text in one document (the rest of a line), so
        // that it does not move the whole buffer again.
        out.reserve(at + room + 2 + 256);
    }
    // `utf8` must not point into `out`, because growing may move the buffer. For the same reason
    // the write pointer is taken only afterwards.
    out.resize(at + room + 2);
    char* p = out.data() + at;
    *p++ = '"';
    p = writeJsonEscaped(p, utf8);
    *p++ = '"';
    // Cuts off the unused room: ten plain bytes appended to an empty string grow it to 62 and
    // leave 12.
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string displayableLabel(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t code = 0;
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 match no branch and keep length
        // 0, which marks them invalid. The mask keeps the lead byte's payload bits: E2 82 AC
        // starts at 0x2, then becomes 0x82 and finally 0x20AC.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        }
        // The length is checked before any following byte is read, so a sequence cut off at the
        // end of the text is refused without reading beyond it.
        bool valid = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                      (length == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
            valid = false;
        }
        if (!valid) {
            // Only one byte is dropped before decoding resumes, so a broken lead does not swallow
            // the good character after it: E2 41 still yields "A".
            ++i;
            continue;
        }
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F ||
                          (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
        if (!control && !bidi) {
            out.append(utf8.substr(i, length));
        }
        i += length;
    }
    return out;
}

}  // namespace vostrel
