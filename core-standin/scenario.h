#pragma once
// Fault scenarios of the stand-in core, chosen through the environment variable
// VOSTREL_CORE_SCENARIO so that tests can drive the client's recovery paths against a real
// process. Empty or unset means a well-behaved core.
//
// Grammar: rules separated by ";", each "key=value" (blanks around keys and values are ignored;
// a text value runs to the next ";", so it cannot hold one):
//
//   connect=never                  never connect back (the process stays until it is stopped)
//   connect-delay=<ms>             connect back only after <ms> milliseconds
//   hello=<kind>                   the hello line: ok (default), wrong-token, wrong-pid,
//                                  protocol-2, not-json, none (connect, write nothing),
//                                  after-data (a line of other data first, then the hello)
//   delay-reply=<action>:<ms>      answer <action> only after <ms> milliseconds
//   drop-reply=<action>            never answer <action>
//   fail=<action>:<text>           answer <action> with code -1 and <text> as data
//   reply-data=<action>:<text>     answer <action> with code 0 and <text> as data, whatever the
//                                  action would have answered (a reply the client must refuse)
//   event-reply=<action>           answer <action> with an event line carrying the request's id:
//                                  {"method": "message", "id", "data": {"type": "loaded",
//                                  "data": <action>}}
//   bad-line=<action>:<kind>       after answering <action>, write a line that is malformed
//                                  (kind "malformed": not JSON) or empty (kind "empty")
//   exit=<point>:<code>            exit with <code> at <point>: the phase "start" (before
//                                  connecting back), "connected" (before the hello), "hello"
//                                  (right after it), or an action name (when it arrives,
//                                  before it is answered)
//   sigterm=ignore                 ignore the termination signal
//   tun-error=<text>               startListener answers {"ok": false, "tunError": <text>}
//   split=<mode>[,<mode>]          write every line in pieces with a pause between them:
//                                  utf8 (the cut falls inside the first multi-byte UTF-8
//                                  sequence, else in the middle), crlf (lines end with CR LF and
//                                  the cut falls between CR and LF)
//   split-pause=<ms>               the pause between the pieces of a split line (default 30)
//
// Rules may repeat for different actions; a later rule for the same action replaces an earlier
// one. A <action> is an action name as sent on the wire ("getProxies").
//
// Values only; parseScenario is a pure function.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vostrel::standin {

enum class HelloKind { Ok, WrongToken, WrongPid, Protocol2, NotJson, None, AfterData };
enum class BadLineKind { Malformed, Empty };

struct Scenario {
    bool neverConnect = false;
    int connectDelayMs = 0;
    HelloKind hello = HelloKind::Ok;
    std::map<std::string, int> delayReplyMs;
    std::map<std::string, bool> dropReply;
    std::map<std::string, std::string> failReply;
    std::map<std::string, std::string> replyData;
    std::map<std::string, bool> eventReply;
    std::map<std::string, BadLineKind> badLineAfter;
    // Point ("start", "connected", "hello" or an action name) to exit code.
    std::map<std::string, int> exitAt;
    bool ignoreSigterm = false;
    std::optional<std::string> tunError;
    bool splitUtf8 = false;
    bool splitCrlf = false;
    int splitPauseMs = 30;

    bool splitsLines() const noexcept { return splitUtf8 || splitCrlf; }
    std::optional<int> exitCodeAt(const std::string& point) const;
};

class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws ScenarioError naming the rule that cannot be read.
Scenario parseScenario(std::string_view text);

}  // namespace vostrel::standin
