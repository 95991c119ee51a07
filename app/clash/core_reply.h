#pragma once
// Decoding of the core's lines: the JSON of a line, bounded so that a hostile peer cannot make
// the parser exhaust the stack, and one reply line as the reply record.
//
// Safe from any thread.

#include <string_view>

#include "app/models/json_fwd.h"

namespace vostrel {

struct ActionResult;

// Parses `text` as JSON; deeper nesting than the common limit (or a NUL byte) throws
// Json::parse_error like any other malformed text.
Json parseCoreJson(std::string_view text);

// One reply line (blanks around it ignored); throws when it is no JSON object or no reply.
ActionResult parseCoreReplyLine(std::string_view line);

}  // namespace vostrel
