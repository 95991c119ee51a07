#pragma once
// Helpers on texts: the cache-name digest, the URL test, strict UTF-8 checking, and the base64
// and percent-escape decoders. Trimming, hexadecimal digits and percent-encoding are the shared
// ones of platform/common/text.h, included here for the code that reaches them through this
// header.
//
// Pure functions; safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/text.h"

namespace vostrel {

namespace StringExtension {
// The first 32 lower-case hexadecimal digits of the SHA-256 digest of the text's bytes. The name
// is kept from the cache file names it produces; the digest is SHA-256.
std::string toMd5(std::string_view text);
// Starts with "http://", "https://" or "ftp://", letter case exact.
bool isUrl(std::string_view text);
}  // namespace StringExtension

// The SHA-256 digest of the text's bytes.
std::array<unsigned char, 32> sha256Digest(std::string_view bytes);
// Lower-case hexadecimal digests of the text's bytes.
std::string sha256Hex(std::string_view bytes);
std::string md5Hex(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);

// UTF-8 as UTF-16 code units; a malformed byte becomes one U+FFFD.
std::u16string utf16Units(std::string_view text);

// Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or cut sequences.
bool isValidUtf8(std::string_view bytes);

// The text with ASCII capitals in lower case; every other byte as it is.
std::string asciiLower(std::string_view text);

// Base64 in the standard or URL-safe alphabet; missing "=" padding is added, too much padding or
// any other character gives none.
std::optional<std::string> decodeBase64(std::string_view text);

// Percent-escapes resolved; none for a "%" without two hexadecimal digits or a result that is not
// strict UTF-8.
std::optional<std::string> percentDecodeUtf8(std::string_view text);

// Removes a leading "base64:", decodes the rest as base64 (standard or URL-safe alphabet, missing
// "=" padding added) and then as strict UTF-8. On any failure the text comes back as passed in,
// prefix included. A plain word that happens to be valid base64 of valid UTF-8 is decoded too.
std::string decodeMaybeBase64(std::string_view text);

}  // namespace vostrel
