#pragma once
// Removes credentials from any text before it is logged, shown or written for the user to share.
// Every URL of the schemes http, https, clash, pumvale and vostrel keeps its scheme, host, a
// non-default port and at most one harmless path segment; its user part, the rest of its path,
// its query and its fragment become "[REDACTED]" markers. A URL that does not parse becomes
// "[URL_REDACTED]". Authorization and cookie header values are blanked up to the end of the line.
//
// Pure and idempotent (redacting a redacted text changes nothing); safe from any thread.

#include <string>
#include <string_view>

namespace vostrel {

std::string redactUrls(std::string_view text);

}  // namespace vostrel
