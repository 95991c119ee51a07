#include "app/clash/core_reply.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "app/models/core_protocol.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/text.h"

namespace vostrel {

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

}  // namespace vostrel
