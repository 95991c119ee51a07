#include "platform/common/text.h"

namespace vostrel {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string_view trimAscii(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

void appendHex(std::string& out, unsigned char byte) {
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
        if (isAsciiAlphanumeric(c) || kept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            appendUpperHex(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

}  // namespace vostrel
