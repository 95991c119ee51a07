#pragma once
// Decoding of the core's lines: the JSON of a line, bounded so that a hostile peer cannot make
// the parser exhaust the stack, and one reply line as the reply record. A call whose answer
// mostly repeats (the proxy groups, asked for every 20 s) may name the digest of the data it
// already holds: a reply carrying that very data is then read without parsing the data.
//
// Safe from any thread.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/core_protocol.h"
#include "app/models/json_fwd.h"

namespace vostrel {

// The SHA-256 and the length of the raw text of a reply's data: equal digests mean byte for byte
// the same data.
struct PayloadDigest {
    std::array<unsigned char, 32> sha256{};
    std::size_t length = 0;
    friend bool operator==(const PayloadDigest&, const PayloadDigest&) = default;
};

PayloadDigest digestOf(std::string_view text);

// The calls that take the digest of their reply's data, by call id, with the digest of the data
// each already holds (none: nothing yet).
using KnownPayloads = std::map<std::string, std::optional<PayloadDigest>, std::less<>>;

// One reply line read for the calls of a KnownPayloads.
struct DigestedReply {
    // The reply; its data stays null when `dataUnchanged`.
    ActionResult reply;
    // The digest of the raw text of the data, for a reply to one of the calls; none for any other
    // line and for a reply without data.
    std::optional<PayloadDigest> dataDigest;
    // A successful reply whose data is the one its call already holds; that data was not parsed.
    bool dataUnchanged = false;
};

// Parses `text` as JSON; deeper nesting than the common limit (or a NUL byte) throws
// Json::parse_error like any other malformed text.
Json parseCoreJson(std::string_view text);

// One reply line (blanks around it ignored); throws when it is no JSON object or no reply.
ActionResult parseCoreReplyLine(std::string_view line);

// As above; a reply to a call of `known` also carries the digest of its data, and its data is
// not parsed when the digest is the one the call holds. Any line is accepted or refused as
// parseCoreReplyLine does, and gives the same reply but for the unparsed data.
DigestedReply parseCoreReplyLine(std::string_view line, const KnownPayloads& known);

}  // namespace vostrel
