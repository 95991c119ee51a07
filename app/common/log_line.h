#pragma once
// The shape of one line as the client's log writers put it out (the log files and the console).
// Values in a line come from outside (proxy and group names, headers, core output, error texts),
// so a line break or an escape sequence in one of them could forge further lines or repaint a
// terminal. The writers pass every line through here, at their edge, and end it with their own
// line break.
//
// Pure; safe from any thread.

#include <string>
#include <string_view>

namespace vostrel {

// Appends `line` to `out` without line breaks and control characters: line breaks at the end (a
// caller's own terminator) are dropped; elsewhere "\n", "\r" and "\t" become those two-character
// escapes, every other C0 control, DEL, a C1 control (U+0080 to U+009F), U+2028 and U+2029
// become "\xHH" or "\uHHHH", and a byte that is not part of well-formed UTF-8 becomes "\xHH".
// Printable UTF-8 (and a backslash) stays as it is.
void appendLogLine(std::string& out, std::string_view line);

}  // namespace vostrel
