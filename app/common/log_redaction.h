#pragma once
// Removes credentials from any text before it is logged, shown or written for the user to share.
// Every URL of any scheme (also with JSON-escaped slashes) keeps its scheme, host, a non-default
// port and at most one harmless path segment; its user part (up to the last "@" before the host),
// the rest of its path, its query and its fragment become "[REDACTED]" markers. A URL that does
// not parse, a vmess link and one whose host is encoded text become "[URL_REDACTED]".
// Authorization, cookie, API-key and password values are blanked: header lines (also in JSON
// form and folded onto further lines) and "password=" fields.
//
// Pure and idempotent (redacting a redacted text changes nothing); safe from any thread.

#include <string>
#include <string_view>

namespace vostrel {

std::string redactUrls(std::string_view text);

}  // namespace vostrel
