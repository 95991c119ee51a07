#pragma once
// The line protocol of the core as the stand-in speaks it: the hello, request lines read from the
// client, reply lines and pushed events written back, and the cutting of a line into pieces for
// the split-write fault scenarios.
//
// Every line is one JSON object in UTF-8. A request is {"method", "data", "id"}; a reply
// {"method", "data", "id", "code"} with the request's method and id and code 0 or -1; an event is
// a reply whose method is "message" and whose data is {"type", "data"}.
//
// Values and pure functions; safe on any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core-standin/scenario.h"
#include "core-standin/yaml_reader.h"

namespace vostrel::standin {

// The deepest nesting of arrays and objects accepted in any JSON text the core parses: far below
// what the stack holds, since JSON values are copied and compared recursively.
inline constexpr std::size_t kMaxJsonDepth = 512;

enum class JsonText { Ok, NotJson, TooDeep };

// Parses `text` into `out` when it is JSON nested at most kMaxJsonDepth levels deep. The depth is
// checked before anything is built, so no deep tree ever exists.
JsonText parseJsonText(std::string_view text, Json& out);
// How a refused text is described after its name: "is not JSON", "nests deeper than 512 levels".
std::string describe(JsonText outcome);

struct Request {
    // The action name.
    std::string method;
    // The request's id as sent (a text; null when absent).
    Json id;
    // The request's data as sent (the client sends a text or null).
    Json data;
};

struct Reply {
    // Echoes the request's method (whatever JSON value it was).
    Json method;
    Json id;
    // 0 for success, -1 for an error.
    int code = 0;
    Json data;
    // When set, the serialized JSON written as "data" instead of `data` (large reports are built
    // and serialized without the cost of an order-keeping JSON tree).
    std::optional<std::string> rawData;

    static Reply success(const Request& request, Json data);
    static Reply error(const Request& request, std::string message);
};

// Reads a request line of the shape the client sends, an object whose members are all texts or
// null, straight into a Request: one pass over the line, each text unescaped once, no JSON tree
// (a validateConfig line carries megabytes of configuration in its "data" text). Gives nullopt for
// any other line (including every malformed one), which readRequestLine then reads in full, and
// leaves `line` as it was then. A data text is decoded in place: the request's data takes the
// line's buffer.
std::optional<Request> readFlatRequest(std::string& line);

// Reads one request line (terminator already removed). A line that is not a request object with
// a text method and a text id gives the -1 reply to send instead, echoing what could be read of
// its method and id. Whether the method names an action is the action handler's to say.
std::variant<Request, Reply> readRequestLine(std::string line);

// One reply line, without terminator. Texts that are not valid UTF-8 are written with U+FFFD in
// place of the bad bytes.
std::string encodeReply(const Reply& reply);

// One event line, without terminator: {"method": "message", "data": {"type", "data"}, ...}.
std::string encodeEvent(std::string_view type, Json data);

struct HelloIdentity {
    std::string runToken;
    std::int64_t pid = 0;
    std::int64_t creationTime100ns = 0;
};

// The hello line for `kind` (without terminator). Kinds None and AfterData give the same line as
// Ok; the caller decides whether and when it is written.
std::string helloLine(HelloKind kind, const HelloIdentity& identity);

// Cuts `line` (without terminator) into the pieces written one by one for the split scenarios.
// The pieces joined give the line plus its terminator: "\r\n" with `crlf` (the last cut then falls
// between CR and LF), "\n" otherwise. With `utf8` one cut falls right after the lead byte of the
// first multi-byte UTF-8 sequence, or in the middle of the line when it has none.
std::vector<std::string> splitForWrite(std::string_view line, bool utf8, bool crlf);

// An instant as ISO-8601 UTC text with milliseconds ("2024-05-01T12:30:00.250Z").
std::string isoTimeUtc(std::chrono::system_clock::time_point time);

}  // namespace vostrel::standin
