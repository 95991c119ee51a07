/*
 * Reads request lines into Request values and writes replies, events and the hello line as single
 * lines of JSON. A request line goes first through readFlatRequest, a single pass that accepts
 * only an object whose values are texts or null; whatever it declines goes unchanged to the
 * general JSON parser, which also produces the error replies. The encoders add no line terminator;
 * splitForWrite does, and cuts the line into pieces to be written one by one. The functions share
 * no state, but the readers consume the line they are given when they succeed.
 */
#include "core-standin/protocol.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include <fmt/format.h>

namespace vostrel::standin {

// Copies method and id out of the request, so it has to be called before the request is moved on
// to a handler.
Reply Reply::success(const Request& request, Json data) {
    return Reply{Json(request.method), request.id, 0, std::move(data), std::nullopt};
}

// The code -1 marks the failure, and the message travels in the data member.
Reply Reply::error(const Request& request, std::string message) {
    return Reply{Json(request.method), request.id, -1, Json(std::move(message)), std::nullopt};
}

namespace {

// The deepest nesting of arrays and objects in `text`, counting no further than `limit + 1`.
// Brackets inside strings do not count. For text that is not JSON the figure covers the part
// before the first error, which is all a parser builds.
std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stopping here bounds the work on hostile nesting and makes the result limit + 1 at
            // most.
            if (deepest > limit) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned; without the guard above, a stray closing bracket would wrap
            // it round to a huge value.
            --depth;
        }
    }
    return deepest;
}

// Takes member `key` out of `object` (null when absent).
Json take(Json& object, const char* key) {
    // The member stays in the object with its value moved out, so each key can be taken only once.
    // Absent and explicitly null members look alike to the caller.
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : std::move(*it);
}

// Where FlatReader puts a decoded text besides a string: nowhere (the text is only checked), or
// over the line itself behind the reader (a decoded text is never longer than its JSON form).
struct CheckOnly {
    void clear() {}
    void append(std::string_view) {}
    void push_back(char) {}
};
// `end` is the next byte to write. It has to start no later than the reader's cursor, and clear()
// leaves it alone because the output begins wherever the caller set it.
struct OverTheLine {
    char* end;
    void clear() {}
    void append(std::string_view part) {
        // Source and destination lie in the same line and may overlap, which memcpy does not
        // allow.
        std::memmove(end, part.data(), part.size());
        end += part.size();
    }
    void push_back(char c) { *end++ = c; }
};

// Reads the JSON text of a flat request line: a cursor over the line that gives up (returns
// false) on anything beyond texts and null.
class FlatReader {
  public:
    // A start other than 0 lets a second reader decode a value whose position() an earlier one
    // recorded.
    explicit FlatReader(std::string_view line, std::size_t at = 0) : line_(line), at_(at) {}

    std::size_t position() {
        skipBlanks();
        return at_;
    }

    bool atEnd() {
        skipBlanks();
        return at_ == line_.size();
    }
    bool take(char c) {
        skipBlanks();
        if (at_ < line_.size() && line_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool takeNull() {
        skipBlanks();
        // Only the four letters are compared; for "nullx" the caller then fails to find a comma or
        // closing brace at the x.
        if (line_.substr(at_, 4) == "null") {
            at_ += 4;
            return true;
        }
        return false;
    }
    // A JSON text, unescaped into `out`.
    template <class Out>
    bool text(Out& out) {
        // On failure `out` may hold part of the text and the cursor stays where reading stopped,
        // so callers give up on the whole line.
        if (!take('"')) {
            return false;
        }
        out.clear();
        for (;;) {
            // Runs of plain ASCII are copied as they stand.
            std::size_t run = at_;
            while (run < line_.size()) {
                auto byte = static_cast<unsigned char>(line_[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) {
                    break;
                }
                ++run;
            }
            out.append(line_.substr(at_, run - at_));
            at_ = run;
            if (at_ >= line_.size()) {
                return false;
            }
            auto byte = static_cast<unsigned char>(line_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            // JSON allows control characters in a text only in escaped form.
            if (byte < 0x20) {
                return false;
            }
            // Both helpers start with the cursor on the byte just examined and leave it behind
            // what they consumed, so the loop always advances.
            if (byte >= 0x80 ? !utf8Sequence(out) : !escape(out)) {
                return false;
            }
        }
    }

  private:
    void skipBlanks() {
        while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' ||
                                      line_[at_] == '\n' || line_[at_] == '\r')) {
            ++at_;
        }
    }

    // One well-formed UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF).
    template <class Out>
    bool utf8Sequence(Out& out) {
        auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(line_[i]); };
        const unsigned lead = byteAt(at_);
        std::size_t length = 0;
        // Bounds for the second byte only; later bytes are 80 to BF. The leads E0 and F0 raise the
        // lower bound to shut out overlong forms, ED lowers the upper one to shut out surrogates,
        // and F4 does so to stop at U+10FFFF.
        unsigned low = 0x80;
        unsigned high = 0xBF;
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the refusal,
        // as do lone continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (line_.size() - at_ < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            unsigned byte = byteAt(at_ + i);
            if (byte < (i == 1 ? low : 0x80u) || byte > (i == 1 ? high : 0xBFu)) {
                return false;
            }
        }
        out.append(line_.substr(at_, length));
        at_ += length;
        return true;
    }

    // Reads exactly four hex digits and moves the cursor only on success; 16 stands for "not a
    // digit". For "00e9" the value runs 0, 0, 14, 233.
    bool hex4(unsigned& value) {
        if (line_.size() - at_ < 4) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            char c = line_[at_ + i];
            unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16u;
            if (digit == 16) {
                return false;
            }
            value = value * 16 + digit;
        }
        at_ += 4;
        return true;
    }

    template <class Out>
    bool escape(Out& out) {
        // The cursor is on the backslash, and the character after it must exist before it is read.
        if (line_.size() - at_ < 2) {
            return false;
        }
        char kind = line_[at_ + 1];
        at_ += 2;
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                out.push_back(kind);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                return codePoint(out);
            default:
                return false;
        }
    }

    // \uXXXX, a surrogate pair written as two of them.
    template <class Out>
    bool codePoint(Out& out) {
        unsigned code = 0;
        // A trailing surrogate is valid only after a leading one, so one that comes first is
        // refused.
        if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned trail = 0;
            if (line_.substr(at_, 2) != "\\u") {
                return false;
            }
            at_ += 2;
            if (!hex4(trail) || trail < 0xDC00 || trail > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (trail - 0xDC00);
        }
        auto put = [&](unsigned byte) { out.push_back(static_cast<char>(byte)); };
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            // Six low bits go into each continuation byte and the rest into the lead: U+00E9
            // becomes C3 A9.
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
        return true;
    }

    std::string_view line_;
    std::size_t at_;
};

}  // namespace

// An empty result does not mean the line is malformed, only that it is not of the flat shape.
// `line` is still unchanged then, so the caller can hand it to the full parser; on success with a
// data text its buffer is moved into the request.
std::optional<Request> readFlatRequest(std::string& line) {
    FlatReader reader(line);
    if (!reader.take('{')) {
        return std::nullopt;
    }
    std::optional<std::string> method;
    std::optional<std::string> id;
    // Where the data text starts; it is only checked here, and decoded once the whole line is.
    std::optional<std::size_t> dataAt;
    bool dataSeen = false;
    std::string key;
    std::string value;
    bool first = true;
    while (!reader.take('}')) {
        // A trailing comma fails here too, since a key has to follow it.
        if ((!first && !reader.take(',')) || !reader.text(key) || !reader.take(':')) {
            return std::nullopt;
        }
        first = false;
        // Taken before the value is read, so it points at the opening quote that the second reader
        // expects.
        const std::size_t valueAt = reader.position();
        bool isNull = reader.takeNull();
        if (!isNull && key == "data") {
            CheckOnly checked;
            if (!reader.text(checked)) {
                return std::nullopt;
            }
        } else if (!isNull && !reader.text(value)) {
            // Numbers, booleans, arrays and nested objects end up here. Texts under unknown keys
            // are read and then ignored.
            return std::nullopt;
        }
        // A repeated member is left to the full reader, which decides which one counts.
        auto keep = [&](std::optional<std::string>& slot, bool seen) {
            if (seen) {
                return false;
            }
            if (!isNull) {
                slot = std::move(value);
            }
            return true;
        };
        bool kept = true;
        if (key == "method") {
            // A null method or id is declined as well, because the full reader words the error
            // reply for it.
            kept = !isNull && keep(method, method.has_value());
        } else if (key == "id") {
            kept = !isNull && keep(id, id.has_value());
        } else if (key == "data") {
            // The flag is set for null too, so a second data member is noticed even when the first
            // one carried nothing.
            kept = !std::exchange(dataSeen, true);
            if (!isNull) {
                dataAt = valueAt;
            }
        }
        if (!kept) {
            return std::nullopt;
        }
    }
    // This also declines an empty object and lines with anything but blanks after the closing
    // brace.
    if (!reader.atEnd() || !method || !id) {
        return std::nullopt;
    }
    Json data(nullptr);
    if (dataAt) {
        // Checked above, so this cannot fail. The megabytes a data text may carry are decoded
        // over memory already in use instead of into a new buffer, which is slow to fault in.
        FlatReader again(line, *dataAt);
        // Decoding writes from the first byte of the line while reading from the data text further
        // on. Method and id already live in strings of their own, so overwriting the front of the
        // line loses nothing.
        OverTheLine out{line.data()};
        (void)again.text(out);
        // Cuts off what is left of the JSON text behind the decoded data; this has to precede the
        // move.
        line.resize(static_cast<std::size_t>(out.end - line.data()));
        data = Json(std::move(line));
    }
    return Request{std::move(*method), Json(std::move(*id)), std::move(data)};
}

JsonText parseJsonText(std::string_view text, Json& out) {
    // Checked before parsing, so an overly deep text is refused without building any of it.
    if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
        return JsonText::TooDeep;
    }
    // The reader takes a NUL for the end of the text and would answer a line with bytes after it.
    if (text.find('\0') != std::string_view::npos) {
        return JsonText::NotJson;
    }
    // With exceptions turned off, a syntax error yields a discarded value, which `out` then holds;
    // the two earlier returns leave `out` untouched.
    out = Json::parse(text.begin(), text.end(), nullptr, false);
    return out.is_discarded() ? JsonText::NotJson : JsonText::Ok;
}

std::string describe(JsonText outcome) {
    return outcome == JsonText::TooDeep ? fmt::format("nests deeper than {} levels", kMaxJsonDepth)
                                        : std::string("is not JSON");
}

std::variant<Request, Reply> readRequestLine(std::string line) {
    if (auto request = readFlatRequest(line)) {
        return std::move(*request);
    }
    Json value;
    if (JsonText parsed = parseJsonText(line, value); parsed != JsonText::Ok) {
        // Nothing in the line can be relied on, so the reply names neither a method nor an id.
        return Reply{Json(nullptr), Json(nullptr), -1,
                     Json(fmt::format("request line {}", describe(parsed))), std::nullopt};
    }
    if (!value.is_object()) {
        return Reply{Json(nullptr), Json(nullptr), -1, Json("request line is not a JSON object"),
                     std::nullopt};
    }
    Json method = take(value, "method");
    Json id = take(value, "id");
    // Copied rather than moved, as the id itself goes into the request further down. An id of
    // another type is answered with null instead of being echoed.
    Json echoedId = id.is_string() || id.is_null() ? id : Json(nullptr);
    if (!method.is_string()) {
        return Reply{method.is_null() ? Json(nullptr) : method, echoedId, -1,
                     Json("request has no \"method\" text"), std::nullopt};
    }
    if (!id.is_string()) {
        return Reply{method, echoedId, -1, Json("request has no \"id\" text"), std::nullopt};
    }
    std::string name = method.get<std::string>();
    // A request without data gets null here, the same as one that says null.
    return Request{std::move(name), std::move(id), take(value, "data")};
}

// The outer object is put together by hand so that rawData, when present, is inserted as it stands
// instead of being parsed and dumped again. It therefore has to be one valid JSON value without
// line breaks.
std::string encodeReply(const Reply& reply) {
    auto dump = [](const Json& value) {
        // Indent -1 keeps the value on one line, and `replace` turns invalid UTF-8 into U+FFFD
        // where the default handler would throw.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string line = "{\"method\":" + dump(reply.method) + ",\"data\":";
    line += reply.rawData ? *reply.rawData : dump(reply.data);
    line += ",\"id\":" + dump(reply.id) + ",\"code\":" + std::to_string(reply.code) + "}";
    return line;
}

// Wraps type and data as the data of a "message" line; the null id shows that it answers no
// request.
std::string encodeEvent(std::string_view type, Json data) {
    Json event = Json::object();
    event["type"] = std::string(type);
    event["data"] = std::move(data);
    Json line = Json::object();
    line["method"] = "message";
    line["data"] = std::move(event);
    line["id"] = nullptr;
    line["code"] = 0;
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// NotJson replaces the whole line, while Protocol2, WrongToken and WrongPid each alter one member
// and leave the others correct, so a client's check of that member is exercised alone.
std::string helloLine(HelloKind kind, const HelloIdentity& identity) {
    if (kind == HelloKind::NotJson) {
        return "hello from the stand-in core";
    }
    Json hello = Json::object();
    hello["type"] = "pumvale-core-hello";
    hello["protocol"] = kind == HelloKind::Protocol2 ? 2 : 1;
    // A token of the same form that cannot be the one given: every digit turned to the next.
    std::string token = identity.runToken;
    if (kind == HelloKind::WrongToken) {
        for (char& c : token) {
            // The token "09af" becomes "1ab0": 9 steps to a and f wraps to 0, so each digit
            // differs and stays lowercase hexadecimal.
            c = c == 'f' ? '0' : (c == '9' ? 'a' : static_cast<char>(c + 1));
        }
        if (token.empty()) {
            token = "00000000000000000000000000000000";
        }
    }
    hello["runToken"] = token;
    hello["corePid"] = kind == HelloKind::WrongPid ? identity.pid + 1 : identity.pid;
    hello["coreCreationTime100ns"] = identity.creationTime100ns;
    return hello.dump();
}

// Joined together, the pieces are the line plus its terminator. With both flags, "aé" (61 C3 A9)
// is cut at 2 and 4, giving 61 C3, then A9 0D, then 0A.
std::vector<std::string> splitForWrite(std::string_view line, bool utf8, bool crlf) {
    std::string whole(line);
    whole += crlf ? "\r\n" : "\n";
    std::vector<std::size_t> cuts;
    if (utf8) {
        // Used when the line holds no multi-byte character; a line shorter than two bytes then
        // gives 0 and is not cut here.
        std::size_t cut = line.size() / 2;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Both top bits set marks the lead byte of a multi-byte character, so cutting right
            // after it separates it from its continuation bytes.
            if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0xC0) {
                cut = i + 1;
                break;
            }
        }
        if (cut > 0) {
            cuts.push_back(cut);
        }
    }
    if (crlf) {
        // Falls between the carriage return and the newline.
        cuts.push_back(line.size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (cut > from && cut < whole.size()) {
            pieces.push_back(whole.substr(from, cut - from));
            from = cut;
        }
    }
    // No cut reaches the end of the text, so the last piece holds at least the newline.
    pieces.push_back(whole.substr(from));
    return pieces;
}

std::string isoTimeUtc(std::chrono::system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm utc{};
    // Fills the local struct, unlike gmtime, whose shared result another thread could overwrite.
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; 1500 ms after the epoch
    // gives 1970-01-01T00:00:01.500Z.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       ms.count() % 1000);
}

}  // namespace vostrel::standin
