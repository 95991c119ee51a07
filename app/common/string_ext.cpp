/*
 * Hashes, checks, converts and decodes text with free functions that share no state. The hex
 * digests go through digestHex and the raw SHA-256 one directly through digestInto, the single
 * place that talks to GLib's checksum object. The decoders build on each other: percentDecodeUtf8
 * and decodeMaybeBase64 pass their decoded bytes to isValidUtf8 and give up when it refuses them.
 * They report bad input through their return value, while a digest that cannot be set up throws.
 */
#include "app/common/string_ext.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/common/text.h"

namespace vostrel {

namespace {

// GLib's checksums rather than OpenSSL's: these digests run at start-up (cache names, profile
// identities, the core's replies), and the first OpenSSL digest initialises its provider tables,
// which keeps about 2 MB of the crypto library resident for the rest of the run.
// Writes the digest into `out` (at most its size) and answers the digest's length.
std::size_t digestInto(std::string_view bytes, GChecksumType kind, const char* name,
                       std::span<guint8> out) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(kind),
                                                                    &g_checksum_free);
    if (!checksum) {
        throw std::runtime_error(std::string(name) + " digest failed");
    }
    // g_checksum_update takes a signed length: feed very large inputs in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data() + at),
                          static_cast<gssize>(length));
    }
    // The length goes in as the room in `out` and comes back as the bytes written. GLib refuses a
    // buffer shorter than the digest, so `out` needs at least 16 bytes for MD5, 20 for SHA-1 and
    // 32 for SHA-256.
    gsize length = out.size();
    g_checksum_get_digest(checksum.get(), out.data(), &length);
    return length;
}

std::string digestHex(std::string_view bytes, GChecksumType kind, const char* name) {
    // Large enough for the longest GLib digest (SHA-512, 64 bytes). Only the part that was written
    // is turned into hex, so the unused zeros never show up in the text.
    std::array<guint8, 64> digest{};
    const std::size_t length = digestInto(bytes, kind, name, digest);
    return lowerHex(std::span<const unsigned char>(digest.data(), length));
}

}  // namespace

std::array<unsigned char, 32> sha256Digest(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    digestInto(bytes, G_CHECKSUM_SHA256, "SHA-256", digest);
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    return digestHex(bytes, G_CHECKSUM_SHA256, "SHA-256");
}

std::string md5Hex(std::string_view bytes) {
    return digestHex(bytes, G_CHECKSUM_MD5, "MD5");
}

std::string sha1Hex(std::string_view bytes) {
    return digestHex(bytes, G_CHECKSUM_SHA1, "SHA-1");
}

// Malformed input never fails here: a byte that starts no complete sequence becomes one U+FFFD and
// decoding resumes at the next byte. A text cut off after E2 82 therefore gives two U+FFFD.
std::u16string utf16Units(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // Length 0 marks bytes that cannot lead a sequence: continuation bytes, C0 and C1
        // (overlong forms) and F5 upwards.
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

namespace StringExtension {

// Despite the name, this is the first 32 hex digits of the SHA-256, as long as an MD5 but a
// different value from md5Hex. Any stored value made with it depends on that choice.
std::string toMd5(std::string_view text) {
    return sha256Hex(text).substr(0, 32);
}

bool isUrl(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://") ||
           text.starts_with("ftp://");
}

}  // namespace StringExtension

bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        unsigned char b = data[i];
        if (b < 0x80) {
            ++i;
            // Runs of ASCII, most of any text, eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t word;
                // Copied rather than read through a cast pointer, since data + i may not be
                // aligned for a 64-bit read. The mask tests the top bit of all eight bytes, so
                // byte order does not matter.
                std::memcpy(&word, data + i, sizeof word);
                if ((word & 0x8080808080808080ULL) != 0) {
                    break;
                }
                i += 8;
            }
            continue;
        }
        unsigned need = 0;
        // The range allowed for the first continuation byte. Some leads narrow it: E0 and F0 to
        // refuse overlong forms, ED to refuse surrogates (ED A0 80), F4 to refuse code points
        // above U+10FFFF. Later continuation bytes get the full range back.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b == 0xE0) {
            need = 2;
            lower = 0xA0;
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
            need = 2;
        } else if (b == 0xED) {
            need = 2;
            upper = 0x9F;
        } else if (b == 0xF0) {
            need = 3;
            lower = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            need = 3;
        } else if (b == 0xF4) {
            need = 3;
            upper = 0x8F;
        } else {
            return false;
        }
        // i + need is the index of the sequence's last byte, so it must stay below n.
        if (i + need >= n) {
            return false;
        }
        for (unsigned k = 1; k <= need; ++k) {
            unsigned char c = data[i + k];
            if (c < lower || c > upper) {
                return false;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        i += need + 1;
    }
    return true;
}

// Independent of the locale; bytes outside A-Z, including those of UTF-8 sequences, stay as they
// are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Accepts the standard and the URL-safe alphabet, even mixed in one text. White space has no
// value, so a line break makes decodeBase64 fail.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+' || c == '-') {
        return 62;
    }
    if (c == '/' || c == '_') {
        return 63;
    }
    return -1;
}

}  // namespace

std::optional<std::string> percentDecodeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' without two hex digits after it, as in "%4", fails the whole text. A '+' is not
        // turned into a space.
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the finished text, because one character may be spread over several escapes, as
    // in "%E2%82%AC".
    if (!isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    std::size_t remainder = text.size() % 4;
    // One leftover character carries only 6 bits, too few for a byte.
    if (remainder == 1) {
        return std::nullopt;
    }
    std::size_t needed = remainder == 0 ? 0 : 4 - remainder;
    // Padding may be missing or short, but not more than the length calls for: "QQ", "QQ=" and
    // "QQ==" all decode to "A".
    if (padding > needed) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = base64Value(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Old bits shift out at the top harmlessly, as at most 12 pending bits are ever needed.
        // For "QQ", 16 and 16 make 1040; shifted right by 4 that is 65, "A", and the 4 bits left
        // over are dropped.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The prefix is optional, so plain text that happens to decode to valid UTF-8 is decoded too:
// "QUJD" gives "ABC". When decoding fails, the original text comes back with its prefix still on.
std::string decodeMaybeBase64(std::string_view text) {
    std::string_view body = text;
    if (body.starts_with("base64:")) {
        body.remove_prefix(7);
    }
    auto decoded = decodeBase64(body);
    if (!decoded || !isValidUtf8(*decoded)) {
        return std::string(text);
    }
    return *decoded;
}

}  // namespace vostrel
