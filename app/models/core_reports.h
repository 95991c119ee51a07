#pragma once
// What the core reports about its state: proxy groups with their members (Group, Proxy), the
// result of one delay test (Delay), one log line (Log), one live connection with its metadata
// (Connection, Metadata) and one proxy or rule provider (ExternalProvider); and the rules that
// decide which proxy a group shows as selected (GroupExt, GroupsExt).
//
// Read from the data of core replies and events and kept in the runtime state; never persisted.
// The departures from the common record rules are the field readers of Log::dateTime (never
// taken from the JSON: the time the line was read) and ExternalProvider::subscriptionInfo (read
// from the core's capitalised usage keys, written with the lower-case keys of SubscriptionInfo).
//
// Immutable values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/models/profile.h"
#include "app/models/record.h"

namespace vostrel {

// One member of a group.
struct Proxy {
    std::string name{};
    // The core's name of the proxy's kind.
    std::string type{};
    std::optional<std::string> now{};
    std::optional<std::string> serverDescription{};

    VOSTREL_RECORD(Proxy)
    static constexpr auto fields() {
        return std::tuple{
            field("name", &Proxy::name).required(),
            field("type", &Proxy::type).required(),
            field("now", &Proxy::now),
            field("serverDescription", &Proxy::serverDescription),
        };
    }
};

// One proxy group. `type` reads from the value names only ("Selector", not "select").
struct Group {
    GroupType type{};
    List<Proxy> all{};
    // The proxy the core currently uses in this group.
    std::optional<std::string> now{};
    std::string fixed{};
    std::optional<bool> hidden{};
    // The group's own test address for delay tests.
    std::optional<std::string> testUrl{};
    std::string icon{};
    std::string name{};

    VOSTREL_RECORD(Group)
    static constexpr auto fields() {
        return std::tuple{
            field("type", &Group::type).required(),
            field("all", &Group::all),
            field("now", &Group::now),
            field("fixed", &Group::fixed),
            field("hidden", &Group::hidden),
            field("testUrl", &Group::testUrl),
            field("icon", &Group::icon),
            field("name", &Group::name).required(),
        };
    }
};

// The result of one delay test. `value` is in milliseconds: negative when the test failed or
// timed out, 0 while a test runs, none when there is no result.
struct Delay {
    std::string name{};
    std::string url{};
    std::optional<std::int64_t> value{};

    VOSTREL_RECORD(Delay)
    static constexpr auto fields() {
        return std::tuple{
            field("name", &Delay::name).required(),
            field("url", &Delay::url).required(),
            field("value", &Delay::value),
        };
    }
};

// The local time at which a log line is read or made, in the date-time text form
// ("2024-05-01 12:30:00.250", three more digits when the microseconds are not zero).
std::string logTimeNow();

// One log line, the core's or the client's own (level `app`).
struct Log {
    LogLevel logLevel = LogLevel::app;
    std::string payload{};
    // Local time of receipt; the reader ignores the JSON and takes the time of reading.
    std::string dateTime{};

    VOSTREL_RECORD(Log)
    static constexpr auto fields() {
        return std::tuple{
            field("logLevel", &Log::logLevel).key("LogLevel"),
            field("payload", &Log::payload).key("Payload"),
            field("dateTime", &Log::dateTime).readWith(&readDateTime),
        };
    }

    // A line of the client's own, stamped now.
    static Log app(std::string text);

  private:
    static std::string readDateTime(const Json*) { return logTimeNow(); }
};

// Where a connection comes from and goes to. The ports are texts.
struct Metadata {
    std::int64_t uid = 0;
    std::string network{};
    std::string sourceIP{};
    std::string sourcePort{};
    std::string destinationIP{};
    std::string destinationPort{};
    std::string host{};
    std::string process{};
    std::string remoteDestination{};

    VOSTREL_RECORD(Metadata)
    static constexpr auto fields() {
        return std::tuple{
            field("uid", &Metadata::uid).required(),
            field("network", &Metadata::network).required(),
            field("sourceIP", &Metadata::sourceIP).required(),
            field("sourcePort", &Metadata::sourcePort).required(),
            field("destinationIP", &Metadata::destinationIP).required(),
            field("destinationPort", &Metadata::destinationPort).required(),
            field("host", &Metadata::host).required(),
            field("process", &Metadata::process).required(),
            field("remoteDestination", &Metadata::remoteDestination).required(),
        };
    }
};

// One live connection. `upload` and `download` keep the JSON number as read (10 and 10.0 are
// equal).
struct Connection {
    std::string id{};
    std::optional<Number> upload{};
    std::optional<Number> download{};
    DateTime start{};
    Metadata metadata{};
    List<std::string> chains{};

    VOSTREL_RECORD(Connection)
    static constexpr auto fields() {
        return std::tuple{
            field("id", &Connection::id).required(),
            field("upload", &Connection::upload),
            field("download", &Connection::download),
            field("start", &Connection::start).required(),
            field("metadata", &Connection::metadata).required(),
            field("chains", &Connection::chains).required(),
        };
    }
};

// The core's usage object of a provider ("Upload", "Download", "Total", "Expire") as a
// SubscriptionInfo: none for no object; each figure a number cut toward zero, 0 when absent or
// null. Throws ModelError for a value of another JSON kind.
std::optional<SubscriptionInfo> subscriptionInfoFormCore(const Json* map);

// One proxy or rule provider of the core.
struct ExternalProvider {
    std::string name{};
    std::string type{};
    std::optional<std::string> path{};
    std::int64_t count = 0;
    std::optional<SubscriptionInfo> subscriptionInfo{};
    bool isUpdating = false;
    std::string vehicleType{};
    DateTime updateAt{};

    VOSTREL_RECORD(ExternalProvider)
    static constexpr auto fields() {
        return std::tuple{
            field("name", &ExternalProvider::name).required(),
            field("type", &ExternalProvider::type).required(),
            field("path", &ExternalProvider::path),
            field("count", &ExternalProvider::count).required(),
            field("subscriptionInfo", &ExternalProvider::subscriptionInfo)
                .key("subscription-info")
                .readWith(&subscriptionInfoFormCore),
            field("isUpdating", &ExternalProvider::isUpdating),
            field("vehicleType", &ExternalProvider::vehicleType).key("vehicle-type").required(),
            field("updateAt", &ExternalProvider::updateAt).key("update-at").required(),
        };
    }
};

// The localised texts the group rules show. The localisation subsystem supplies the current
// language's; this base gives the English ones.
class GroupTexts {
  public:
    virtual ~GroupTexts() = default;
    // The word for a proxy the core selects automatically.
    virtual std::string smartAuto() const { return "Auto"; }
};

struct GroupExt {
    // The proxy to show and act on as the group's selection, given the name the user selected
    // for it ("" when none is stored).
    static std::string resolveSelectedName(const Group& group, std::string_view selectedName);
    // As resolveSelectedName, except that a Smart group selecting automatically shows the
    // localised word for that.
    static std::string getCurrentSelectedName(const Group& group, std::string_view selectedName,
                                              const GroupTexts& texts);
};

struct GroupsExt {
    // The first group of that name, or none.
    static std::optional<Group> getGroup(const List<Group>& groups, std::string_view groupName);
};

}  // namespace vostrel
