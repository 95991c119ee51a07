/*
 * Decides which proxy name a group shows, reads the core's usage figures and stamps log lines with
 * the current time. Both name rules share one test for a Smart group that chooses by itself:
 * getCurrentSelectedName answers it with a localised word and delegates the rest to
 * resolveSelectedName. No state is kept between calls.
 */
#include "app/models/core_reports.h"

#include "app/models/record_impl.h"

namespace vostrel {

namespace {

// A Smart group whose current proxy is this text lets the core choose.
constexpr std::string_view kSmartSelect = "Smart - Select";

bool selectsAutomatically(const Group& group) {
    return group.type == GroupType::Smart && group.now && *group.now == kSmartSelect;
}

std::int64_t usageFigure(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return 0;
    }
    return readValue<std::int64_t>(*it);
}

}  // namespace

std::string logTimeNow() {
    return DateTime::now().toString();
}

Log Log::app(std::string text) {
    return Log{.logLevel = LogLevel::app, .payload = std::move(text), .dateTime = logTimeNow()};
}

std::optional<SubscriptionInfo> subscriptionInfoFormCore(const Json* map) {
    // Only a null pointer means no usage; a JSON null behind a valid pointer goes on to the type
    // error.
    if (map == nullptr) {
        return std::nullopt;
    }
    if (!map->is_object()) {
        value_detail::throwTypeError("Map", *map);
    }
    SubscriptionInfo info;
    info.upload = usageFigure(*map, "Upload");
    info.download = usageFigure(*map, "Download");
    info.total = usageFigure(*map, "Total");
    info.expire = usageFigure(*map, "Expire");
    return info;
}

// With now "A" and selectedName "B", a computed group gives "A" and any other gives "B"; each
// falls back to the other name when its own is empty.
std::string GroupExt::resolveSelectedName(const Group& group, std::string_view selectedName) {
    const std::string now = group.now.value_or(std::string());
    if (isComputedSelected(group.type)) {
        if (selectsAutomatically(group)) {
            return {};
        }
        return now.empty() ? std::string(selectedName) : now;
    }
    return selectedName.empty() ? now : std::string(selectedName);
}

std::string GroupExt::getCurrentSelectedName(const Group& group, std::string_view selectedName,
                                             const GroupTexts& texts) {
    // Tested first because resolveSelectedName has no access to the localised texts.
    if (selectsAutomatically(group)) {
        return texts.smartAuto();
    }
    return resolveSelectedName(group, selectedName);
}

// Returns a copy, so the result stays valid after the list is replaced.
std::optional<Group> GroupsExt::getGroup(const List<Group>& groups, std::string_view groupName) {
    for (const auto& group : groups) {
        if (group.name == groupName) {
            return group;
        }
    }
    return std::nullopt;
}

VOSTREL_DEFINE_RECORD(Proxy)
VOSTREL_DEFINE_RECORD(Group)
VOSTREL_DEFINE_RECORD(Delay)
VOSTREL_DEFINE_RECORD(Log)
VOSTREL_DEFINE_RECORD(Metadata)
VOSTREL_DEFINE_RECORD(Connection)
VOSTREL_DEFINE_RECORD(ExternalProvider)

}  // namespace vostrel
