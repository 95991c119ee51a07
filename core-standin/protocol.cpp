#include "core-standin/protocol.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace vostrel::standin {

Reply Reply::success(const Request& request, Json data) {
    return Reply{Json(request.method), request.id, 0, std::move(data), std::nullopt};
}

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
            if (deepest > limit) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Takes member `key` out of `object` (null when absent).
Json take(Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : std::move(*it);
}

}  // namespace

JsonText parseJsonText(std::string_view text, Json& out) {
    if (nestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) {
        return JsonText::TooDeep;
    }
    out = Json::parse(text.begin(), text.end(), nullptr, false);
    return out.is_discarded() ? JsonText::NotJson : JsonText::Ok;
}

std::string describe(JsonText outcome) {
    return outcome == JsonText::TooDeep ? fmt::format("nests deeper than {} levels", kMaxJsonDepth)
                                        : std::string("is not JSON");
}

std::variant<Request, Reply> readRequestLine(std::string_view line) {
    Json value;
    if (JsonText parsed = parseJsonText(line, value); parsed != JsonText::Ok) {
        return Reply{Json(nullptr), Json(nullptr), -1,
                     Json(fmt::format("request line {}", describe(parsed))), std::nullopt};
    }
    if (!value.is_object()) {
        return Reply{Json(nullptr), Json(nullptr), -1, Json("request line is not a JSON object"),
                     std::nullopt};
    }
    Json method = take(value, "method");
    Json id = take(value, "id");
    Json echoedId = id.is_string() || id.is_null() ? id : Json(nullptr);
    if (!method.is_string()) {
        return Reply{method.is_null() ? Json(nullptr) : method, echoedId, -1,
                     Json("request has no \"method\" text"), std::nullopt};
    }
    if (!id.is_string()) {
        return Reply{method, echoedId, -1, Json("request has no \"id\" text"), std::nullopt};
    }
    std::string name = method.get<std::string>();
    return Request{std::move(name), std::move(id), take(value, "data")};
}

std::string encodeReply(const Reply& reply) {
    auto dump = [](const Json& value) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string line = "{\"method\":" + dump(reply.method) + ",\"data\":";
    line += reply.rawData ? *reply.rawData : dump(reply.data);
    line += ",\"id\":" + dump(reply.id) + ",\"code\":" + std::to_string(reply.code) + "}";
    return line;
}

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

std::vector<std::string> splitForWrite(std::string_view line, bool utf8, bool crlf) {
    std::string whole(line);
    whole += crlf ? "\r\n" : "\n";
    std::vector<std::size_t> cuts;
    if (utf8) {
        std::size_t cut = line.size() / 2;
        for (std::size_t i = 0; i < line.size(); ++i) {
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
    pieces.push_back(whole.substr(from));
    return pieces;
}

std::string isoTimeUtc(std::chrono::system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       ms.count() % 1000);
}

}  // namespace vostrel::standin
