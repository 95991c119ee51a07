#pragma once
// The client's state while it runs, never persisted or sent: AppState, the one runtime state the
// global state holds and the runtime providers mirror; Traffic and TrafficValue, one traffic
// sample and one byte count with their display forms; IpInfo, the public exit address.
//
// AppState is a record (equality, hash, text form, copies; no JSON). Its three bounded lists
// (`requests`, `logs`, `traffics`) are FixedLists held by pointer and compared by identity: a
// state whose log list gained a line still equals the one before, since both hold the same list;
// a notifier that must signal a change publishes a new FixedList (FixedList::copyWith). Copying
// an AppState shares every field, the lists included.
//
// Traffic, TrafficValue and IpInfo are plain classes with the equality, hash and text forms of
// their own described below. IpInfo has no value equality: two are equal only when they are the
// same object.
//
// Created and read on the UI thread. Records are immutable, except the contents of the shared
// FixedLists, which newer states may change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/models/core_reports.h"
#include "app/models/fixed_list.h"
#include "app/models/record.h"

namespace vostrel {

// The desktop's brightness.
enum class Brightness { light, dark };
template <>
struct EnumTraits<Brightness> {
    static constexpr std::string_view name = "Brightness";
    static constexpr std::array entries{
        EnumEntry{Brightness::light, "light"},
        EnumEntry{Brightness::dark, "dark"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(Brightness);

// Width and height of the window's view.
struct ViewSize {
    double width = 0.0;
    double height = 0.0;

    VOSTREL_RECORD(ViewSize)
    static constexpr auto fields() {
        return std::tuple{
            field("width", &ViewSize::width),
            field("height", &ViewSize::height),
        };
    }
};

// An installed application for per-application routing; the desktop client never makes one.
struct Package {
    std::string packageName{};

    VOSTREL_RECORD(Package)
    static constexpr auto fields() {
        return std::tuple{field("packageName", &Package::packageName).required()};
    }
};

// The display pair of a byte count: the number in its unit.
struct TrafficValueShow {
    double value = 0.0;
    TrafficUnit unit = TrafficUnit::B;

    VOSTREL_RECORD(TrafficValueShow)
    static constexpr auto fields() {
        return std::tuple{
            field("value", &TrafficValueShow::value),
            field("unit", &TrafficValueShow::unit),
        };
    }
};

// One byte count. Each unit limit belongs to the lower unit: 1024 bytes show as "1024 B",
// 1025 as "1 KB", 2^20 as "1024 KB".
class TrafficValue {
  public:
    explicit TrafficValue(std::int64_t value = 0) : value_(value) {}

    std::int64_t value() const { return value_; }

    TrafficValueShow trafficValueShow() const;
    // The number rounded to two decimals without trailing zeros ("1.5", "1024").
    std::string showValue() const;
    // "B", "KB", "MB", "GB" or "TB".
    std::string showUnit() const;
    // Number, blank, unit: "1.5 KB".
    std::string show() const;
    // Number and unit without a blank: "1.5KB".
    std::string toString() const;

    std::size_t hashCode() const;
    friend bool operator==(const TrafficValue& a, const TrafficValue& b) {
        return a.value_ == b.value_;
    }

  private:
    std::int64_t value_;
};

// One traffic sample: the bytes sent and received, stamped with the milliseconds since the epoch
// at which it was made. Samples with equal counts made at different milliseconds differ.
class Traffic {
  public:
    // A sample made now.
    explicit Traffic(std::int64_t up = 0, std::int64_t down = 0);
    // A sample with a known time stamp.
    static Traffic withId(std::int64_t id, std::int64_t up, std::int64_t down);

    // A core traffic object {"up": n, "down": n}; an absent or null count is 0. Throws
    // ModelError (type) for anything but an object, or a count that is not a whole number.
    static Traffic fromMap(const Json& map);

    std::int64_t id() const { return id_; }
    const TrafficValue& up() const { return up_; }
    const TrafficValue& down() const { return down_; }

    // Bytes sent and received together.
    std::int64_t speed() const { return up_.value() + down_.value(); }

    // "1.5KB↑ 2MB↓".
    std::string toString() const;
    std::size_t hashCode() const;
    friend bool operator==(const Traffic& a, const Traffic& b) {
        return a.id_ == b.id_ && a.up_ == b.up_ && a.down_ == b.down_;
    }

  private:
    Traffic(std::int64_t id, TrafficValue up, TrafficValue down) : id_(id), up_(up), down_(down) {}

    std::int64_t id_;
    TrafficValue up_;
    TrafficValue down_;
};

// The public exit address as a lookup service reported it. Equal only to itself.
class IpInfo {
  public:
    IpInfo(std::string ip, std::string countryCode)
        : ip_(std::move(ip)), countryCode_(std::move(countryCode)) {}

    // A reply with the texts "ip" and "country_code". Anything else throws ModelError (format)
    // "invalid json".
    static IpInfo fromCountryCodeJson(const Json& json);
    // A reply with the texts "ip" and "country". Anything else throws as above.
    static IpInfo fromCountryJson(const Json& json);

    const std::string& ip() const { return ip_; }
    const std::string& countryCode() const { return countryCode_; }

    // "IpInfo{ip: 1.2.3.4, countryCode: DE}".
    std::string toString() const;

    friend bool operator==(const IpInfo& a, const IpInfo& b) { return &a == &b; }

  private:
    std::string ip_;
    std::string countryCode_;
};

template <>
struct ValueKind<TrafficValue> {
    static bool equals(const TrafficValue& a, const TrafficValue& b) { return a == b; }
    static std::size_t hash(const TrafficValue& v) { return v.hashCode(); }
    static void text(std::string& out, const TrafficValue& v) { out += v.toString(); }
    static std::string name() { return "TrafficValue"; }
};

template <>
struct ValueKind<Traffic> {
    static bool equals(const Traffic& a, const Traffic& b) { return a == b; }
    static std::size_t hash(const Traffic& v) { return v.hashCode(); }
    static void text(std::string& out, const Traffic& v) { out += v.toString(); }
    static std::string name() { return "Traffic"; }
};

// A FixedList field compares by identity (the list object, not its items) but shows its items.
template <class T>
struct ValueKind<std::shared_ptr<FixedList<T>>> {
    using Ptr = std::shared_ptr<FixedList<T>>;
    static bool equals(const Ptr& a, const Ptr& b) { return a == b; }
    static std::size_t hash(const Ptr& v) {
        return std::hash<const void*>{}(static_cast<const void*>(v.get()));
    }
    static void text(std::string& out, const Ptr& v) {
        if (!v) {
            out += "null";
            return;
        }
        ValueKind<List<T>>::text(out, List<T>(v->list()));
    }
    static std::string name() { return "FixedList<" + ValueKind<T>::name() + ">"; }
};

// Capacities of the runtime state's bounded lists.
inline constexpr std::size_t kMaxRequests = 150;
inline constexpr std::size_t kMaxLogs = 150;
inline constexpr std::size_t kMaxTraffics = 30;

struct AppState {
    // The application controller has finished its start-up work.
    bool isInit = false;
    // The window's back action is blocked.
    bool backBlock = false;
    PageLabel pageLabel = PageLabel::dashboard;
    // Always empty on the desktop.
    List<Package> packages{};
    // Raised to make the proxy lists sort again.
    std::int64_t sortNum = 0;
    ViewSize viewSize{};
    // Test address, then proxy name, then the delay of the last test (Delay::value).
    Map<std::string, Map<std::string, std::optional<std::int64_t>>> delayMap{};
    List<Group> groups{};
    // Raised to ask for a new check of the exit address.
    std::int64_t checkIpNum = 0;
    std::optional<Brightness> brightness{};
    // Milliseconds since the connection's recorded start; none while disconnected.
    std::optional<std::int64_t> runTime{};
    List<ExternalProvider> providers{};
    std::optional<std::string> localIp{};
    std::shared_ptr<FixedList<Connection>> requests =
        std::make_shared<FixedList<Connection>>(kMaxRequests);
    // The operating system's version number; 0 on the desktop.
    std::int64_t version = 0;
    std::shared_ptr<FixedList<Log>> logs = std::make_shared<FixedList<Log>>(kMaxLogs);
    std::shared_ptr<FixedList<Traffic>> traffics =
        std::make_shared<FixedList<Traffic>>(kMaxTraffics);
    // Totals since the core started counting.
    Traffic totalTraffic{};
    // Always empty: nothing in the client sets it.
    std::string proxiesQuery{};
    // The TUN device is really in use for the current connection.
    bool realTunEnable = false;
    // The administrator question for TUN was refused in this run: TUN stays off, no gate asks
    // again until the user turns TUN on, and the TUN switches show it off. The stored setting
    // stays as the user left it.
    bool tunDeclined = false;

    VOSTREL_VALUE_RECORD(AppState)
    static constexpr auto fields() {
        return std::tuple{
            field("isInit", &AppState::isInit),
            field("backBlock", &AppState::backBlock),
            field("pageLabel", &AppState::pageLabel),
            field("packages", &AppState::packages),
            field("sortNum", &AppState::sortNum),
            field("viewSize", &AppState::viewSize),
            field("delayMap", &AppState::delayMap),
            field("groups", &AppState::groups),
            field("checkIpNum", &AppState::checkIpNum),
            field("brightness", &AppState::brightness),
            field("runTime", &AppState::runTime),
            field("providers", &AppState::providers),
            field("localIp", &AppState::localIp),
            field("requests", &AppState::requests),
            field("version", &AppState::version),
            field("logs", &AppState::logs),
            field("traffics", &AppState::traffics),
            field("totalTraffic", &AppState::totalTraffic),
            field("proxiesQuery", &AppState::proxiesQuery),
            field("realTunEnable", &AppState::realTunEnable),
            field("tunDeclined", &AppState::tunDeclined),
        };
    }
};

}  // namespace vostrel
