#pragma once
// Helpers on texts: the cache-name digest, the URL test, strict UTF-8 checking and the
// base64-tolerant decoder.
//
// Pure functions; safe from any thread.

#include <string>
#include <string_view>

namespace vostrel {

namespace StringExtension {
// The first 32 lower-case hexadecimal digits of the SHA-256 digest of the text's bytes. The name
// is kept from the cache file names it produces; the digest is SHA-256.
std::string toMd5(std::string_view text);
// Starts with "http://", "https://" or "ftp://", letter case exact.
bool isUrl(std::string_view text);
}  // namespace StringExtension

// Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or cut sequences.
bool isValidUtf8(std::string_view bytes);

// Removes a leading "base64:", decodes the rest as base64 (standard or URL-safe alphabet, missing
// "=" padding added) and then as strict UTF-8. On any failure the text comes back as passed in,
// prefix included. A plain word that happens to be valid base64 of valid UTF-8 is decoded too.
std::string decodeMaybeBase64(std::string_view text);

}  // namespace vostrel
