/*
 * Turns a proxy configuration into a checked CoreConfig, or refuses it with a ConfigError naming
 * the entry at fault. JSON and YAML input pass through two small node views into the same
 * templated readers, so both forms obey one set of rules. Settings and providers are read first,
 * then proxies, groups and rules, because groups and rules refer to names gathered earlier.
 * Reading stops at the first fault, so a caller gets a whole configuration or none. Provider files
 * take a shorter path that reuses the proxy reader or counts rules. The name checks hold views
 * into the configuration's own strings, which must not move meanwhile.
 */
#include "core-standin/config_model.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/common/enum_table.h"
#include "platform/common/text.h"

namespace vostrel {

// The group types as the core reports them (literals, so a name's data is terminated).
template <>
struct EnumTraits<standin::GroupKind> {
    static constexpr std::string_view name = "GroupKind";
    static constexpr std::array entries{
        EnumEntry{standin::GroupKind::Selector, "Selector"},
        EnumEntry{standin::GroupKind::URLTest, "URLTest"},
        EnumEntry{standin::GroupKind::Fallback, "Fallback"},
        EnumEntry{standin::GroupKind::LoadBalance, "LoadBalance"},
        EnumEntry{standin::GroupKind::Relay, "Relay"},
        EnumEntry{standin::GroupKind::Smart, "Smart"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(standin::GroupKind);

}  // namespace vostrel

namespace vostrel::standin {

namespace {

// Ties the spelling of a proxy type in a configuration to the spelling used in reports. When
// needsServer is false, readProxyFrom returns before looking at "server" and "port", so these keep
// their defaults.
struct ProtocolName {
    std::string_view config;
    std::string_view report;
    bool needsServer;
};

constexpr ProtocolName kProtocols[] = {
    {"ss", "Shadowsocks", true},    {"ssr", "ShadowsocksR", true},
    {"socks5", "Socks5", true},     {"http", "Http", true},
    {"vmess", "Vmess", true},       {"vless", "Vless", true},
    {"snell", "Snell", true},       {"trojan", "Trojan", true},
    {"hysteria", "Hysteria", true}, {"hysteria2", "Hysteria2", true},
    {"tuic", "Tuic", true},         {"wireguard", "WireGuard", true},
    {"ssh", "Ssh", true},           {"mieru", "Mieru", true},
    {"anytls", "AnyTLS", true},     {"direct", "Direct", false},
    {"dns", "Dns", false},
};

// Exact, case-sensitive search: "ss" is found, "SS" is not. The result points into the static
// table and so stays valid; null means the type is unknown, which readProxyFrom turns into a
// refusal and reportName into a fallback.
const ProtocolName* findProtocol(std::string_view type) {
    for (const auto& p : kProtocols) {
        if (p.config == type) {
            return &p;
        }
    }
    return nullptr;
}

// Maps the configuration's spelling of a group type to its kind; the spelling for reports lives
// apart, in the enum table above. A new kind needs an entry in both.
struct GroupTypeName {
    std::string_view config;
    GroupKind kind;
};

constexpr GroupTypeName kGroupTypes[] = {
    {"select", GroupKind::Selector},   {"url-test", GroupKind::URLTest},
    {"fallback", GroupKind::Fallback}, {"load-balance", GroupKind::LoadBalance},
    {"relay", GroupKind::Relay},       {"smart", GroupKind::Smart},
};

// Rule types a core understands; a rule of any other type makes the configuration unusable.
constexpr std::string_view kRuleTypes[] = {
    "DOMAIN",
    "DOMAIN-SUFFIX",
    "DOMAIN-KEYWORD",
    "DOMAIN-REGEX",
    "DOMAIN-WILDCARD",
    "GEOSITE",
    "GEOIP",
    "SRC-GEOIP",
    "IP-ASN",
    "SRC-IP-ASN",
    "IP-CIDR",
    "IP-CIDR6",
    "SRC-IP-CIDR",
    "IP-SUFFIX",
    "SRC-IP-SUFFIX",
    "SRC-PORT",
    "DST-PORT",
    "IN-PORT",
    "IN-USER",
    "IN-NAME",
    "IN-TYPE",
    "PROCESS-NAME",
    "PROCESS-PATH",
    "PROCESS-NAME-REGEX",
    "PROCESS-PATH-REGEX",
    "PROCESS-NAME-WILDCARD",
    "PROCESS-PATH-WILDCARD",
    "UID",
    "NETWORK",
    "DSCP",
    "RULE-SET",
    "SUB-RULE",
    "AND",
    "OR",
    "NOT",
    "MATCH",
};

// Expects the type already in upper case, since the table is compared byte for byte; checkRule
// converts it first.
bool isRuleType(std::string_view type) {
    return std::find(std::begin(kRuleTypes), std::end(kRuleTypes), type) != std::end(kRuleTypes);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// ---- two views of one document ---------------------------------------------------------------
//
// The configuration is read either from JSON (what the client sends, and provider files) or
// straight from the parsed YAML document (validateConfig of a whole subscription, which builds no
// JSON for the thousands of entries it only checks). Both views offer the same few questions; the
// readers below are written once against them.

class JsonNode {
  public:
    // Keeps a pointer and copies nothing, so the Json must outlive the node, the nodes derived
    // from it and the views text() returns. The typed getters expect the matching is...() test to
    // have passed.
    explicit JsonNode(const Json& value) : value_(&value) {}
    bool isNull() const { return value_->is_null(); }
    bool isMap() const { return value_->is_object(); }
    bool isList() const { return value_->is_array(); }
    bool isText() const { return value_->is_string(); }
    bool isBool() const { return value_->is_boolean(); }
    bool isInteger() const { return value_->is_number_integer() || value_->is_number_unsigned(); }
    std::string_view text() const { return value_->get_ref<const std::string&>(); }
    bool boolean() const { return value_->get<bool>(); }
    // The integer, or nullopt when it does not fit 64 signed bits.
    std::optional<std::int64_t> integer() const {
        // An unsigned value above the signed maximum would wrap in the conversion:
        // 18446744073709551615 would come out as -1. Such a number still counts as an integer for
        // isInteger(), so callers must handle nullopt.
        if (value_->is_number_unsigned() &&
            value_->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value_->get<std::int64_t>();
    }
    // Member `key` of a mapping; nullopt when absent or null.
    std::optional<JsonNode> get(std::string_view key) const {
        auto it = value_->find(key);
        // Treating null like an absent key lets the readers apply defaults to "key: null" without
        // a test of their own. YamlNode::get does the same, which keeps both inputs in agreement.
        if (it == value_->end() || it->is_null()) {
            return std::nullopt;
        }
        return JsonNode(*it);
    }
    std::size_t size() const { return value_->size(); }
    template <class F>
    void forEachElement(F&& f) const {
        for (const auto& element : *value_) {
            f(JsonNode(element));
        }
    }
    template <class F>
    void forEachMember(F&& f) const {
        for (auto it = value_->begin(); it != value_->end(); ++it) {
            f(std::string_view(it.key()), JsonNode(it.value()));
        }
    }
    // A scalar as a message shows it: 70000, "seven", true.
    std::string describe() const { return value_->dump(); }
    Json toJson() const { return *value_; }

  private:
    const Json* value_;
};

// The YAML counterpart of JsonNode, with the same member functions so that the templates accept
// either. It holds a document pointer and a node id, and decodes a scalar once on construction so
// that the type tests need not decode it again. The document must outlive the node. The id may be
// kNoNode, which behaves as null with no children.
class YamlNode {
  public:
    using Id = YamlDocument::NodeId;
    YamlNode(const YamlDocument& document, Id node) : document_(&document), node_(node) {
        // The kNoNode test has to come first, because type() passes the id straight to the
        // document.
        if (node_ != YamlDocument::kNoNode && type() == Type::Scalar) {
            scalar_ = document.scalar(node_);
        }
    }
    bool isNull() const {
        return node_ == YamlDocument::kNoNode || (isScalar() && kind() == Kind::Null);
    }
    bool isMap() const { return node_ != YamlDocument::kNoNode && type() == Type::Mapping; }
    bool isList() const { return node_ != YamlDocument::kNoNode && type() == Type::Sequence; }
    bool isText() const { return isScalar() && kind() == Kind::Text; }
    bool isBool() const { return isScalar() && kind() == Kind::Boolean; }
    bool isInteger() const {
        return isScalar() && (kind() == Kind::Integer || kind() == Kind::Unsigned);
    }
    std::string_view text() const { return scalar_.text; }
    bool boolean() const { return scalar_.boolean; }
    std::optional<std::int64_t> integer() const {
        // The Unsigned kind yields nullopt, as JsonNode does for a number beyond 64 signed bits.
        // isInteger() is true for this kind too, so the test cannot be left to the caller.
        if (kind() == Kind::Unsigned) {
            return std::nullopt;
        }
        return scalar_.integer;
    }
    std::optional<YamlNode> get(std::string_view key) const {
        std::span<const Id> pairs = children();
        // A mapping's children alternate key and value, so the members {a: 1, b: 2} sit at
        // positions 0-1 and 2-3. The bound i + 1 keeps the value access in range. The first
        // matching key decides: if its value is null the search ends there with nullopt.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (document_->text(pairs[i]) == key) {
                YamlNode value(*document_, pairs[i + 1]);
                if (value.isNull()) {
                    return std::nullopt;
                }
                return value;
            }
        }
        return std::nullopt;
    }
    // A mapping has two children per member, so the halving makes size() count members, as it does
    // for a JSON object.
    std::size_t size() const { return isMap() ? children().size() / 2 : children().size(); }
    template <class F>
    void forEachElement(F&& f) const {
        for (Id item : children()) {
            f(YamlNode(*document_, item));
        }
    }
    template <class F>
    void forEachMember(F&& f) const {
        std::span<const Id> pairs = children();
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            f(document_->text(pairs[i]), YamlNode(*document_, pairs[i + 1]));
        }
    }
    std::string describe() const {
        if (isText()) {
            // Going through Json adds the quotes and escapes, so a text looks the same in a
            // message whichever input it came from: "seven" rather than seven.
            return Json(std::string(scalar_.text)).dump();
        }
        return std::string(scalar_.text);
    }
    // The qualified name is needed because this member hides the free function toJson inside the
    // class.
    Json toJson() const { return standin::toJson(*document_, node_); }

  private:
    using Kind = YamlScalar::Kind;
    using Type = YamlDocument::Type;
    Type type() const { return document_->type(node_); }
    bool isScalar() const { return node_ != YamlDocument::kNoNode && type() == Type::Scalar; }
    Kind kind() const { return scalar_.kind; }
    std::span<const Id> children() const {
        return node_ == YamlDocument::kNoNode ? std::span<const Id>() : document_->children(node_);
    }

    const YamlDocument* document_;
    Id node_;
    YamlScalar scalar_;
};

// Names the kind of a value for error messages. Whatever matches no test is called a number, which
// covers fractions as well as integers, so a new kind of node would need its own test before the
// last line.
template <class Node>
const char* kindOf(const Node& v) {
    if (v.isNull()) {
        return "null";
    }
    if (v.isBool()) {
        return "a boolean";
    }
    if (v.isText()) {
        return "a text";
    }
    if (v.isList()) {
        return "a list";
    }
    if (v.isMap()) {
        return "a mapping";
    }
    return "a number";
}

// Lists and mappings are named by kind only, so that a message never carries a whole nested
// section; a scalar is shown by its value, such as 70000.
template <class Node>
std::string describeValue(const Node& v) {
    return v.isMap() || v.isList() ? std::string(kindOf(v)) : v.describe();
}

// Error texts name an entry; they are built only when an entry is refused.
template <class Where>
[[noreturn]] void refuse(const Where& where, const std::string& what) {
    // The two parts are joined without a separator, so `what` must bring its own, as in ":
    // \"port\" is missing" or " must be a mapping". Together they read: proxy 2 ("home"): "port"
    // is missing.
    throw ConfigError(fmt::format("{}{}", where(), what));
}

// Returns the text of a key that must exist; null counts as missing, while an empty text passes
// and is left to the caller. The view must not point into the local node, which is gone on return.
// With JSON it points at the string inside the value being read, so it lasts as long as that value
// does.
template <class Node, class Where>
std::string_view requireText(const Node& object, std::string_view key, const Where& where) {
    auto v = object.get(key);
    if (!v) {
        refuse(where, fmt::format(": \"{}\" is missing", key));
    }
    if (!v->isText()) {
        refuse(where, fmt::format(": \"{}\" must be a text, not {}", key, kindOf(*v)));
    }
    return v->text();
}

// An absent key, a null and an empty text all give an empty view, so callers cannot tell them
// apart and treat empty as not set. A value of another type is refused rather than converted.
template <class Node, class Where>
std::string_view optionalText(const Node& object, std::string_view key, const Where& where) {
    auto v = object.get(key);
    if (!v) {
        return {};
    }
    if (!v->isText()) {
        refuse(where, fmt::format(": \"{}\" must be a text, not {}", key, kindOf(*v)));
    }
    return v->text();
}

// Absent or null means false. Only a real boolean is accepted: the text "true" or the number 1 is
// refused.
template <class Node, class Where>
bool optionalBool(const Node& object, std::string_view key, const Where& where) {
    auto v = object.get(key);
    if (!v) {
        return false;
    }
    if (!v->isBool()) {
        refuse(where, fmt::format(": \"{}\" must be true or false, not {}", key, kindOf(*v)));
    }
    return v->boolean();
}

// Copies the texts into owned strings, so the result does not depend on the document. Absent or
// null gives an empty list, and one item of another type refuses the whole entry.
template <class Node, class Where>
std::vector<std::string> optionalTextList(const Node& object, std::string_view key,
                                          const Where& where) {
    std::vector<std::string> out;
    auto v = object.get(key);
    if (!v) {
        return out;
    }
    if (!v->isList()) {
        refuse(where, fmt::format(": \"{}\" must be a list, not {}", key, kindOf(*v)));
    }
    out.reserve(v->size());
    v->forEachElement([&](const Node& item) {
        if (!item.isText()) {
            // Accepted items are appended one by one, so out.size() + 1 is the position of the
            // item at hand counted from 1: with two items stored, the message says item 3.
            refuse(where, fmt::format(": \"{}\" item {} must be a text, not {}", key,
                                      out.size() + 1, kindOf(item)));
        }
        out.emplace_back(item.text());
    });
    return out;
}

// A port as a core accepts it: a whole number from `min` to 65535, or such a number as text.
template <class Node>
std::optional<std::uint16_t> readPort(const Node& v, int min) {
    // -1 lies below both minimums in use, 0 and 1, so an integer too large for 64 signed bits
    // falls out at the range check like any other bad number.
    std::int64_t n = -1;
    if (v.isInteger()) {
        n = v.integer().value_or(-1);
    } else if (v.isText()) {
        std::string_view s = v.text();
        // At most five digits keeps std::stoll from overflowing or throwing. "8080" and "00080"
        // pass, "+80", "-1" and " 80" do not, and "70000" passes here but is refused by the range
        // check below.
        if (s.empty() || s.size() > 5 ||
            !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
        n = std::stoll(std::string(s));
    } else {
        return std::nullopt;
    }
    if (n < min || n > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

// Gives 0 for an absent port, the same as for an explicit 0, so the two cannot be told apart
// later. The minimum of 0 is what sets listeners apart from proxies, whose port starts at 1.
template <class Node>
std::uint16_t listenerPort(const Node& root, std::string_view key) {
    auto v = root.get(key);
    if (!v) {
        return 0;
    }
    auto port = readPort(*v, 0);
    if (!port) {
        throw ConfigError(fmt::format("\"{}\" must be a port number from 0 to 65535, not {}", key,
                                      describeValue(*v)));
    }
    return *port;
}

// Returns a closure that names the entry when called, such as proxy 3 ("home"), or just proxy 3
// when there is no usable name. The name is looked up only then, so good entries cost no
// formatting. Index and node are captured by value because the closure outlives this call; the
// node is only a light handle.
template <class Node>
auto proxyWhere(std::size_t index, const Node& entry) {
    return [index, entry] {
        if (entry.isMap()) {
            if (auto name = entry.get("name"); name && name->isText()) {
                return fmt::format("proxy {} (\"{}\")", index + 1, name->text());
            }
        }
        return fmt::format("proxy {}", index + 1);
    };
}

// Checks one proxy entry and keeps only name, type, server and port; other keys are not looked at.
// The `where` callable supplies the start of the error text, which lets the main configuration,
// provider files and readProxy share this code.
template <class Node, class Where>
ProxyDef readProxyFrom(const Node& entry, const Where& where) {
    if (!entry.isMap()) {
        refuse(where, fmt::format(" must be a mapping, not {}", kindOf(entry)));
    }
    ProxyDef proxy;
    proxy.name = requireText(entry, "name", where);
    if (proxy.name.empty()) {
        refuse(where, ": \"name\" is empty");
    }
    proxy.type = requireText(entry, "type", where);
    const ProtocolName* protocol = findProtocol(proxy.type);
    if (protocol == nullptr) {
        refuse(where, fmt::format(": unsupported proxy type \"{}\"", proxy.type));
    }
    // Types such as "direct" have no remote end, so an entry with just a name and a type is
    // complete.
    if (!protocol->needsServer) {
        return proxy;
    }
    proxy.server = requireText(entry, "server", where);
    // Trimming serves the test alone, so that a server made of blanks is refused; the stored text
    // stays as written.
    if (trimAscii(proxy.server).empty()) {
        refuse(where, ": \"server\" is empty");
    }
    auto port = entry.get("port");
    if (!port) {
        refuse(where, ": \"port\" is missing");
    }
    auto value = readPort(*port, 1);
    if (!value) {
        refuse(where, fmt::format(": \"port\" must be a port number from 1 to 65535, not {}",
                                  describeValue(*port)));
    }
    proxy.port = *value;
    return proxy;
}

// Reads a mapping of provider name to settings, for proxy and rule providers alike; `kind` selects
// the wording of messages and is stored in each entry. Each vehicle type demands its own source:
// "http" a url, "file" a path, while "inline" may carry its payload or leave it out. An absent
// section gives an empty list.
template <class Node>
std::vector<ProviderDef> readProviders(const Node& root, std::string_view key, ProviderKind kind) {
    std::vector<ProviderDef> out;
    auto section = root.get(key);
    if (!section) {
        return out;
    }
    if (!section->isMap()) {
        throw ConfigError(fmt::format("\"{}\" must be a mapping, not {}", key, kindOf(*section)));
    }
    const char* noun = kind == ProviderKind::Proxy ? "proxy provider" : "rule provider";
    section->forEachMember([&](std::string_view name, const Node& entry) {
        std::string label = fmt::format("{} \"{}\"", noun, name);
        // Captures the label by reference, which is sound because both live until this callback
        // returns and `where` is not kept beyond it.
        auto where = [&label] { return label; };
        if (!entry.isMap()) {
            refuse(where, fmt::format(" must be a mapping, not {}", kindOf(entry)));
        }
        ProviderDef p;
        p.name = std::string(name);
        p.kind = kind;
        std::string type(requireText(entry, "type", where));
        p.url = optionalText(entry, "url", where);
        p.path = optionalText(entry, "path", where);
        // With no format given, the default from ProviderDef stays in place.
        if (std::string format(optionalText(entry, "format", where)); !format.empty()) {
            if (format != "yaml" && format != "text" && format != "mrs") {
                refuse(where, fmt::format(": unsupported format \"{}\"", format));
            }
            p.format = format;
        }
        if (type == "http") {
            p.vehicle = "HTTP";
            if (p.url.empty()) {
                refuse(where, ": \"url\" is missing");
            }
        } else if (type == "file") {
            p.vehicle = "File";
            if (p.path.empty()) {
                refuse(where, ": \"path\" is missing");
            }
        } else if (type == "inline") {
            p.vehicle = "Inline";
            auto payload = entry.get("payload");
            if (payload && !payload->isList()) {
                refuse(where,
                       fmt::format(": \"payload\" must be a list, not {}", kindOf(*payload)));
            }
            // The payload is copied out as Json, so it no longer depends on the document it came
            // from. Absent or null becomes an empty array, so an inline provider always holds a
            // list.
            p.payload = payload ? payload->toJson() : Json::array();
        } else {
            refuse(where, fmt::format(": unsupported type \"{}\"", type));
        }
        out.push_back(std::move(p));
    });
    return out;
}

// Index of the character after the parenthesised payload of a logic rule that starts at `from`.
std::optional<std::size_t> endOfParens(std::string_view text, std::size_t from) {
    if (from >= text.size() || text[from] != '(') {
        return std::nullopt;
    }
    // Counts open parentheses until the first one is closed again. For "((A,b),(C,d)),X" the depth
    // runs 1, 2, 1, 2, 1, 0, reaching 0 at index 12, so 13 is returned, the position of the comma
    // before the target. Text that never balances gives nullopt.
    int depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return std::nullopt;
}

// Names a rule may send traffic to: views into the configuration's own names.
class Targets {
  public:
    // Stores references only, so the configuration and the name set must outlive it;
    // readConfigFrom keeps both as locals while the rules are checked.
    Targets(const CoreConfig& config, const std::unordered_set<std::string_view>& names)
        : config_(config), names_(names) {}
    bool contains(std::string_view name) const {
        return isBuiltinProxy(name) || names_.count(name) != 0;
    }
    const CoreConfig& config() const { return config_; }

  private:
    const CoreConfig& config_;
    const std::unordered_set<std::string_view>& names_;
};

// Splits a rule into type, payload and target and throws unless the target exists. It needs the
// rule providers, proxies and groups to be in place already. The rule itself stays as written:
// trimming and upper-casing act on local copies, so "domain-suffix" is accepted without being
// rewritten.
void checkRule(const std::string& rule, std::size_t index, const Targets& targets) {
    auto where = [&] { return fmt::format("rule {} (\"{}\")", index + 1, rule); };
    std::string_view text = trimAscii(rule);
    if (text.empty()) {
        throw ConfigError(fmt::format("rule {} is empty", index + 1));
    }
    auto comma = text.find(',');
    // Without a comma, find gives npos and substr takes the whole text. An unknown type is
    // therefore reported first, and only a known one is told that it names no target.
    std::string type(trimAscii(text.substr(0, comma)));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!isRuleType(type)) {
        throw ConfigError(fmt::format("{}: unsupported rule type \"{}\"", where(), type));
    }
    if (comma == std::string_view::npos) {
        throw ConfigError(fmt::format("{}: the rule names no target", where()));
    }
    std::string_view rest = text.substr(comma + 1);
    std::string_view payload;
    std::string_view afterPayload;
    // MATCH has no payload, so in "MATCH,DIRECT" the first field after the type is already the
    // target.
    if (type == "MATCH") {
        afterPayload = rest;
    } else if (type == "AND" || type == "OR" || type == "NOT") {
        auto trimmed = rest.find_first_not_of(' ');
        auto end = trimmed == std::string_view::npos ? std::nullopt : endOfParens(rest, trimmed);
        if (!end) {
            throw ConfigError(
                fmt::format("{}: the logic rule's conditions are not in parentheses", where()));
        }
        payload = rest.substr(trimmed, *end - trimmed);
        // The search starts behind the closing parenthesis because the conditions contain commas
        // themselves; the first comma of `rest` would cut the payload in half.
        auto next = rest.find(',', *end);
        if (next == std::string_view::npos) {
            throw ConfigError(fmt::format("{}: the rule names no target", where()));
        }
        afterPayload = rest.substr(next + 1);
    } else {
        auto next = rest.find(',');
        if (next == std::string_view::npos) {
            throw ConfigError(fmt::format("{}: the rule names no target", where()));
        }
        payload = trimAscii(rest.substr(0, next));
        afterPayload = rest.substr(next + 1);
    }
    std::string_view target = trimAscii(afterPayload.substr(0, afterPayload.find(',')));
    if (target.empty()) {
        throw ConfigError(fmt::format("{}: the rule names no target", where()));
    }
    if (type == "RULE-SET" && targets.config().findRuleProvider(payload) == nullptr) {
        throw ConfigError(
            fmt::format("{}: rule provider \"{}\" is not defined", where(), std::string(payload)));
    }
    // A sub-rule's target is the name of a sub-rule set, not a proxy.
    if (type != "SUB-RULE" && !targets.contains(target)) {
        throw ConfigError(fmt::format("{}: target \"{}\" is not a proxy or proxy group", where(),
                                      std::string(target)));
    }
}

// A group that reaches itself through its members would never resolve to a proxy.
void checkGroupCycles(const CoreConfig& config) {
    std::unordered_map<std::string_view, std::size_t> byName;
    for (std::size_t i = 0; i < config.groups.size(); ++i) {
        byName.emplace(config.groups[i].name, i);
    }
    // Active marks a group on the current path, Done one whose members have all been followed.
    // Meeting an Active group is a loop; meeting a Done one is fine, so two groups may share a
    // member group without being refused.
    enum class Mark : unsigned char { Unvisited, Active, Done };
    std::vector<Mark> marks(config.groups.size(), Mark::Unvisited);
    // Iterative depth-first search, so a long chain of groups cannot overflow the stack.
    for (std::size_t start = 0; start < config.groups.size(); ++start) {
        if (marks[start] != Mark::Unvisited) {
            continue;
        }
        // Each stack entry is a group index and the position of its next member, which does the
        // work of a recursive call's local state. With A holding B and B holding A, A and then B
        // become Active; B's member A is found Active, and the error names group B and member A.
        std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
        marks[start] = Mark::Active;
        while (!stack.empty()) {
            auto& [index, next] = stack.back();
            const GroupDef& group = config.groups[index];
            if (next == group.proxies.size()) {
                marks[index] = Mark::Done;
                stack.pop_back();
                continue;
            }
            // The position advances before the member is followed, so the group resumes at its
            // next member once that one is popped.
            const std::string& memberName = group.proxies[next++];
            auto found = byName.find(memberName);
            // Plain proxies and built-in names are not in the map; they have no members, so the
            // path ends there.
            if (found == byName.end()) {
                continue;
            }
            Mark& mark = marks[found->second];
            if (mark == Mark::Active) {
                throw ConfigError(fmt::format(
                    "proxy group \"{}\": member \"{}\" leads back to the group itself (a loop)",
                    group.name, memberName));
            }
            if (mark == Mark::Unvisited) {
                mark = Mark::Active;
                // This must stay the last use of `index` and `next` in the round: they refer into
                // the stack's storage, which emplace_back may reallocate.
                stack.emplace_back(found->second, 0);
            }
        }
    }
}

// Builds the configuration section by section in an order the checks depend on. An empty document
// is valid and gives the defaults, whereas any other value that is not a mapping is refused.
template <class Node>
CoreConfig readConfigFrom(const Node& root) {
    CoreConfig config;
    if (root.isNull()) {
        return config;
    }
    if (!root.isMap()) {
        throw ConfigError(fmt::format("the configuration must be a mapping, not {}", kindOf(root)));
    }
    auto top = [] { return std::string("the configuration"); };

    config.mixedPort = listenerPort(root, "mixed-port");
    config.socksPort = listenerPort(root, "socks-port");
    if (auto mode = root.get("mode")) {
        // A mode that is not a text becomes an empty string and so fails the comparison below like
        // any unknown word. Case is ignored and the lower-case form is stored: "Rule" is kept as
        // "rule".
        std::string m = mode->isText() ? lower(mode->text()) : std::string();
        if (m != "rule" && m != "global" && m != "direct") {
            throw ConfigError(fmt::format("\"mode\" must be rule, global or direct, not {}",
                                          describeValue(*mode)));
        }
        config.mode = m;
    }
    if (auto level = root.get("log-level")) {
        std::string l = level->isText() ? lower(level->text()) : std::string();
        if (l != "debug" && l != "info" && l != "warning" && l != "error" && l != "silent") {
            throw ConfigError(
                fmt::format("\"log-level\" must be debug, info, warning, error or silent, not {}",
                            describeValue(*level)));
        }
        config.logLevel = l;
    }
    config.allowLan = optionalBool(root, "allow-lan", top);
    if (auto tun = root.get("tun")) {
        if (!tun->isMap()) {
            throw ConfigError(fmt::format("\"tun\" must be a mapping, not {}", kindOf(*tun)));
        }
        config.tunEnabled = optionalBool(*tun, "enable", [] { return std::string("\"tun\""); });
    }
    if (auto geox = root.get("geox-url")) {
        if (!geox->isMap()) {
            throw ConfigError(fmt::format("\"geox-url\" must be a mapping, not {}", kindOf(*geox)));
        }
        geox->forEachMember([&](std::string_view key, const Node& value) {
            if (!value.isText()) {
                throw ConfigError(
                    fmt::format("\"geox-url\": \"{}\" must be a text, not {}", key, kindOf(value)));
            }
            config.geoxUrl.emplace_back(std::string(key), std::string(value.text()));
        });
    }

    // Providers come before groups and rules, because a group's "use" and a RULE-SET rule are
    // looked up in these two lists.
    config.proxyProviders = readProviders(root, "proxy-providers", ProviderKind::Proxy);
    config.ruleProviders = readProviders(root, "rule-providers", ProviderKind::Rule);

    // Every name once; the views point into `config`, whose vectors are sized before they fill,
    // so the names never move.
    std::unordered_set<std::string_view> names;
    if (auto proxies = root.get("proxies")) {
        if (!proxies->isList()) {
            throw ConfigError(fmt::format("\"proxies\" must be a list, not {}", kindOf(*proxies)));
        }
        // The reserve is needed for correctness, not just speed: a short std::string keeps its
        // characters inside the object, so a reallocation would leave the views in `names`
        // dangling.
        config.proxies.reserve(proxies->size());
        names.reserve(proxies->size() * 2 + 16);
        std::size_t index = 0;
        proxies->forEachElement([&](const Node& entry) {
            auto where = proxyWhere(index++, entry);
            ProxyDef proxy = readProxyFrom(entry, where);
            config.proxies.push_back(std::move(proxy));
            // The view has to be taken from the element in the vector, not from the local `proxy`,
            // whose text was moved away and which ends with this callback.
            const std::string& name = config.proxies.back().name;
            if (isBuiltinProxy(name) || !names.insert(name).second) {
                refuse(where, fmt::format(": the name \"{}\" is already taken", name));
            }
        });
    }

    if (auto groups = root.get("proxy-groups")) {
        if (!groups->isList()) {
            throw ConfigError(
                fmt::format("\"proxy-groups\" must be a list, not {}", kindOf(*groups)));
        }
        // As with the proxies, the vector must not grow past this size once names of groups are in
        // the set.
        config.groups.reserve(groups->size());
        std::size_t index = 0;
        groups->forEachElement([&](const Node& entry) {
            std::size_t number = ++index;
            // Until the name is known an entry can only be identified by its position, counted
            // from 1; after that, messages use the name.
            auto numbered = [number] { return fmt::format("proxy group {}", number); };
            if (!entry.isMap()) {
                refuse(numbered, fmt::format(" must be a mapping, not {}", kindOf(entry)));
            }
            GroupDef group;
            group.name = requireText(entry, "name", numbered);
            if (group.name.empty()) {
                refuse(numbered, ": \"name\" is empty");
            }
            // The label is a string of its own, so messages stay correct after `group` has been
            // moved into the vector.
            std::string label = fmt::format("proxy group \"{}\"", group.name);
            auto where = [&label] { return label; };
            std::string type(requireText(entry, "type", where));
            auto kind = std::find_if(std::begin(kGroupTypes), std::end(kGroupTypes),
                                     [&](const GroupTypeName& t) { return t.config == type; });
            if (kind == std::end(kGroupTypes)) {
                refuse(where, fmt::format(": unsupported group type \"{}\"", type));
            }
            group.kind = kind->kind;
            group.proxies = optionalTextList(entry, "proxies", where);
            group.use = optionalTextList(entry, "use", where);
            bool includeAll = optionalBool(entry, "include-all", where);
            group.includeAllProxies =
                includeAll || optionalBool(entry, "include-all-proxies", where);
            group.includeAllProviders =
                includeAll || optionalBool(entry, "include-all-providers", where);
            group.testUrl = optionalText(entry, "url", where);
            group.hidden = optionalBool(entry, "hidden", where);
            group.icon = optionalText(entry, "icon", where);
            if (group.proxies.empty() && group.use.empty() && !group.includeAllProxies &&
                !group.includeAllProviders) {
                refuse(where, ": \"proxies\" or \"use\" is missing");
            }
            for (const auto& provider : group.use) {
                if (config.findProxyProvider(provider) == nullptr) {
                    refuse(where, fmt::format(": proxy provider \"{}\" is not defined", provider));
                }
            }
            config.groups.push_back(std::move(group));
            const std::string& name = config.groups.back().name;
            // Groups share one set with the proxies, so a group cannot take a proxy's name either;
            // a name must mean one thing as a rule target or group member. "GLOBAL" is refused for
            // groups in addition to the built-in names.
            if (isBuiltinProxy(name) || name == "GLOBAL" || !names.insert(name).second) {
                refuse(where, ": the name is already taken");
            }
        });
        // Members are checked once every group name is known: a group may name a later one.
        for (const auto& group : config.groups) {
            for (const auto& name : group.proxies) {
                if (!isBuiltinProxy(name) && names.count(name) == 0) {
                    throw ConfigError(fmt::format(
                        "proxy group \"{}\": member \"{}\" is not a proxy or proxy group",
                        group.name, name));
                }
            }
        }
        // Runs after the member check and relies on unique group names, since its map from name to
        // index keeps one entry per name.
        checkGroupCycles(config);
    }

    // "rule" takes precedence and "rules" is read only when it is absent or null. An empty "rule"
    // list counts as present, so "rules" is then ignored.
    auto rules = root.get("rule");
    if (!rules) {
        rules = root.get("rules");
    }
    if (rules) {
        if (!rules->isList()) {
            throw ConfigError(fmt::format("the rules must be a list, not {}", kindOf(*rules)));
        }
        config.rules.reserve(rules->size());
        rules->forEachElement([&](const Node& rule) {
            if (!rule.isText()) {
                throw ConfigError(fmt::format("rule {} must be a text, not {}",
                                              config.rules.size() + 1, kindOf(rule)));
            }
            config.rules.emplace_back(rule.text());
        });
        // `names` now holds all proxies and groups, so a rule may target either.
        Targets targets(config, names);
        for (std::size_t i = 0; i < config.rules.size(); ++i) {
            checkRule(config.rules[i], i, targets);
        }
    }
    return config;
}

// Reads the proxies of one provider file. Unlike a main configuration, an empty document is
// refused here, and "proxies" must be present, though the list may be empty. Names are not
// compared with each other or with the main configuration.
template <class Node>
std::vector<ProxyDef> providerProxiesFrom(const Node& document, const std::string& provider) {
    std::string label = fmt::format("proxy provider \"{}\"", provider);
    if (!document.isMap()) {
        throw ConfigError(
            fmt::format("{}: the file must be a mapping, not {}", label, kindOf(document)));
    }
    auto proxies = document.get("proxies");
    if (!proxies) {
        throw ConfigError(fmt::format("{}: the file has no \"proxies\"", label));
    }
    if (!proxies->isList()) {
        throw ConfigError(
            fmt::format("{}: \"proxies\" must be a list, not {}", label, kindOf(*proxies)));
    }
    std::vector<ProxyDef> out;
    out.reserve(proxies->size());
    proxies->forEachElement([&](const Node& entry) {
        // out.size() is the number of entries already read and thus the zero-based index of this
        // one. The provider's label is put in front, giving: proxy provider "p": proxy 3 ("home"):
        // "port" is missing.
        auto inner = proxyWhere(out.size(), entry);
        out.push_back(readProxyFrom(entry, [&] { return label + ": " + inner(); }));
    });
    return out;
}

}  // namespace

const char* reportName(GroupKind kind) noexcept {
    // data() drops the length, so callers rely on the terminating null. It is there because the
    // table's names and the second argument are string literals, which also live for the whole
    // program.
    return enumName(kind, "Selector").data();
}

// Falls back to the configured type when the table does not know it, so a ProxyDef that did not
// come through readProxyFrom still gets a name.
std::string reportName(const ProxyDef& proxy) {
    if (const ProtocolName* p = findProtocol(proxy.type)) {
        return std::string(p->report);
    }
    return proxy.type;
}

bool isBuiltinProxy(std::string_view name) noexcept {
    return std::find(std::begin(kBuiltinProxies), std::end(kBuiltinProxies), name) !=
           std::end(kBuiltinProxies);
}

// Linear search giving the first match or null. The pointer refers into `groups` and is invalid
// once that vector grows or the configuration goes away; the two provider lookups below work the
// same way.
const GroupDef* CoreConfig::findGroup(std::string_view name) const noexcept {
    for (const auto& g : groups) {
        if (g.name == name) {
            return &g;
        }
    }
    return nullptr;
}

const ProviderDef* CoreConfig::findProxyProvider(std::string_view name) const noexcept {
    for (const auto& p : proxyProviders) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const ProviderDef* CoreConfig::findRuleProvider(std::string_view name) const noexcept {
    for (const auto& p : ruleProviders) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// Reads a single entry with the same checks as a list item; `where` is used as the start of the
// error text and is only needed during the call.
ProxyDef readProxy(const Json& entry, const std::string& where) {
    return readProxyFrom(JsonNode(entry), [&where] { return where; });
}

CoreConfig readCoreConfig(const Json& root) {
    return readConfigFrom(JsonNode(root));
}

// Checks YAML text and returns the error message, or an empty string when the configuration is
// accepted. The document is built outside the try block, so an exception from its constructor
// reaches the caller instead of becoming the returned text.
std::string checkConfigText(std::string_view text) {
    YamlDocument document(text);
    try {
        (void)readConfigFrom(YamlNode(document, document.root()));
    } catch (const ConfigError& e) {
        return e.what();
    }
    return {};
}

// Renames the top-level "rules" to "rule", the key readConfigFrom looks at first. Null becomes an
// empty object, and a document without "rules" comes back unchanged. Taking the document by value
// allows its members to be moved rather than copied.
Json profileConfigMap(Json document) {
    if (document.is_null()) {
        return Json::object();
    }
    if (!document.is_object()) {
        throw ConfigError(
            fmt::format("the configuration must be a mapping, not {}", kindOf(JsonNode(document))));
    }
    auto rules = document.find("rules");
    if (rules == document.end()) {
        return document;
    }
    // Rebuilt rather than renamed in place so "rule" keeps the position "rules" had.
    Json out = Json::object();
    for (auto& [key, value] : document.items()) {
        if (key == "rules") {
            // "rules" wins when both keys exist: its value is stored under "rule", and the branch
            // below leaves out the old "rule". {"rule": [x], "rules": [y]} becomes {"rule": [y]}.
            out["rule"] = std::move(value);
        } else if (key != "rule") {
            out[key] = std::move(value);
        }
    }
    return out;
}

std::vector<ProxyDef> readProviderProxies(const Json& document, const std::string& provider) {
    return providerProxiesFrom(JsonNode(document), provider);
}

// Counts the entries of a rule provider's "payload" without looking at them, so the number says
// nothing about their validity. A missing or null payload counts as 0, while a document that is
// not a mapping or a payload that is not a list throws ConfigError.
std::size_t countProviderRules(const Json& document, const std::string& provider) {
    std::string where = fmt::format("rule provider \"{}\"", provider);
    if (!document.is_object()) {
        throw ConfigError(fmt::format("{}: the file must be a mapping, not {}", where,
                                      kindOf(JsonNode(document))));
    }
    auto payload = document.find("payload");
    if (payload == document.end() || payload->is_null()) {
        return 0;
    }
    if (!payload->is_array()) {
        throw ConfigError(fmt::format("{}: \"payload\" must be a list, not {}", where,
                                      kindOf(JsonNode(*payload))));
    }
    return payload->size();
}

}  // namespace vostrel::standin
