#include "app/clash/core_reply.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/common/string_ext.h"
#include "app/models/core_protocol.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

// One member of a JSON object: its name and the raw text of its value.
struct RawMember {
    std::string name;
    std::string_view value;
};

// Reads the members of the object that is the whole of `text` without building their values:
// the raw text of each value is found by skipping it (strings with their escapes, nested
// brackets, literals and numbers), so finding a reply's id and data costs one pass over the line
// and no memory. The values are not checked; none when the text is no object.
class MemberScanner {
  public:
    explicit MemberScanner(std::string_view text) : text_(text) {}

    std::optional<std::vector<RawMember>> members() {
        std::vector<RawMember> found;
        skipBlanks();
        if (!take('{')) {
            return std::nullopt;
        }
        skipBlanks();
        if (take('}')) {
            return atEnd() ? std::optional(std::move(found)) : std::nullopt;
        }
        for (;;) {
            skipBlanks();
            const std::size_t nameStart = at_;
            if (!skipString()) {
                return std::nullopt;
            }
            std::optional<std::string> name = memberName(text_.substr(nameStart, at_ - nameStart));
            skipBlanks();
            if (!name || !take(':')) {
                return std::nullopt;
            }
            skipBlanks();
            const std::size_t valueStart = at_;
            if (!skipValue()) {
                return std::nullopt;
            }
            found.push_back({std::move(*name), text_.substr(valueStart, at_ - valueStart)});
            skipBlanks();
            if (take('}')) {
                return atEnd() ? std::optional(std::move(found)) : std::nullopt;
            }
            if (!take(',')) {
                return std::nullopt;
            }
        }
    }

  private:
    static std::optional<std::string> memberName(std::string_view quoted) {
        if (quoted.find('\\') == std::string_view::npos) {
            return std::string(quoted.substr(1, quoted.size() - 2));
        }
        try {
            return Json::parse(quoted).get<std::string>();
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }

    bool atEnd() {
        skipBlanks();
        return at_ == text_.size();
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    // A string from its opening quote to past its closing one.
    bool skipString() {
        if (!take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;  // the parser refuses a raw control character in a string
            }
            if (c == '\\') {
                ++at_;
            }
        }
        return false;
    }
    bool skipValue() {
        if (at_ >= text_.size()) {
            return false;
        }
        const char first = text_[at_];
        if (first == '"') {
            return skipString();
        }
        if (first == '{' || first == '[') {
            int depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (!skipString()) {
                        return false;
                    }
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ' &&
               text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r') {
            ++at_;
        }
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The last member called `name` (the parser, too, keeps the last of repeated names).
const RawMember* findMember(const std::vector<RawMember>& members, std::string_view name) {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->name == name) {
            return &*it;
        }
    }
    return nullptr;
}

// The line parsed whole, without a digest.
DigestedReply parsedWhole(std::string_view line) {
    return DigestedReply{parseCoreReplyLine(line), std::nullopt, false};
}

}  // namespace

PayloadDigest digestOf(std::string_view text) {
    return PayloadDigest{sha256Digest(text), text.size()};
}

Json parseCoreJson(std::string_view text) {
    if (!jsonWithinLimits(text)) {
        throw Json::parse_error::create(101, 0, "nested too deep or holds a NUL byte", nullptr);
    }
    return Json::parse(text);
}

ActionResult parseCoreReplyLine(std::string_view line) {
    Json json = parseCoreJson(trimAscii(line));
    if (!json.is_object()) {
        throw std::runtime_error("reply is not an object");
    }
    // The data is the bulk of a reply (a whole proxy list): it moves into the record instead of
    // being copied from the parsed line.
    Json data;
    auto found = json.find("data");
    const bool hasData = found != json.end();
    if (hasData) {
        data = std::move(*found);
        *found = nullptr;
    }
    ActionResult reply = ActionResult::fromJson(json);
    if (hasData) {
        reply.data = AnyValue(std::move(data));
    }
    return reply;
}

DigestedReply parseCoreReplyLine(std::string_view line, const KnownPayloads& known) {
    if (known.empty()) {
        return parsedWhole(line);
    }
    const std::string_view text = trimAscii(line);
    std::optional<std::vector<RawMember>> members = MemberScanner(text).members();
    const RawMember* id = members ? findMember(*members, "id") : nullptr;
    const RawMember* data = members ? findMember(*members, "data") : nullptr;
    if (id == nullptr || data == nullptr || id->value.empty() || id->value.front() != '"') {
        return parsedWhole(line);
    }
    auto call = known.find(parseCoreJson(id->value).get<std::string>());
    if (call == known.end()) {
        return parsedWhole(line);
    }
    const PayloadDigest digest = digestOf(data->value);
    if (call->second == digest && jsonWithinLimits(text)) {
        // The data is the very text the call has read before; every other member is parsed as
        // the whole line would be.
        Json head = Json::object();
        for (const RawMember& member : *members) {
            head[member.name] = member.name == "data" ? Json() : Json::parse(member.value);
        }
        ActionResult reply = ActionResult::fromJson(head);
        if (reply.code == ResultType::success) {
            return DigestedReply{std::move(reply), digest, true};
        }
    }
    return DigestedReply{parseCoreReplyLine(line), digest, false};
}

}  // namespace vostrel
