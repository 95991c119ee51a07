#include "core-standin/yaml_reader.h"

#include <libfyaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vostrel::standin {

YamlError::YamlError(const std::string& message, int line, int column)
    : std::runtime_error(
          line > 0 ? fmt::format("YAML error at line {}, column {}: {}", line, column, message)
                   : fmt::format("YAML error: {}", message)),
      line_(line),
      column_(column) {}

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The most nodes a document may stand for once its aliases are expanded. Every node takes at
// least two bytes of text, so a document without aliases always stays within the bound.
constexpr std::uint64_t kMaxNodesBase = 100'000;
constexpr std::uint64_t kMaxNodesPerByte = 4;

// The first error libfyaml reports; its diagnostics arrive as formatted chunks of text
// ("<input>:3:1: error: message", then the source line and a caret), of which only the first
// error line matters.
struct Diagnostics {
    bool seen = false;
    std::string message;
    int line = 0;
    int column = 0;

    static void collect(fy_diag* /*diag*/, void* user, const char* buf, size_t len) {
        auto* self = static_cast<Diagnostics*>(user);
        if (self->seen) {
            return;
        }
        std::string_view chunk(buf, len);
        constexpr std::string_view marker = ": error: ";
        auto at = chunk.find(marker);
        if (at == std::string_view::npos) {
            return;
        }
        self->seen = true;
        std::string_view text = chunk.substr(at + marker.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        self->message = std::string(text);
        // "<input>:<line>:<column>" precedes the marker.
        std::string_view where = chunk.substr(0, at);
        auto lastColon = where.rfind(':');
        if (lastColon == std::string_view::npos) {
            return;
        }
        auto prevColon = where.rfind(':', lastColon - 1);
        if (prevColon == std::string_view::npos) {
            return;
        }
        int line = 0;
        int column = 0;
        auto lineText = where.substr(prevColon + 1, lastColon - prevColon - 1);
        auto columnText = where.substr(lastColon + 1);
        if (std::from_chars(lineText.data(), lineText.data() + lineText.size(), line).ec ==
                std::errc() &&
            std::from_chars(columnText.data(), columnText.data() + columnText.size(), column).ec ==
                std::errc()) {
            self->line = line;
            self->column = column;
        }
    }
};

bool isDigits(std::string_view s, int base) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        bool ok = base == 8    ? (c >= '0' && c <= '7')
                  : base == 10 ? (c >= '0' && c <= '9')
                               : std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Integer forms of the core schema: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
std::optional<Json> asInteger(std::string_view s) {
    int base = 10;
    bool negative = false;
    std::string_view digits = s;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
        base = s[1] == 'o' ? 8 : 16;
        digits = s.substr(2);
    } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        digits = s.substr(1);
    }
    if (!isDigits(digits, base)) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range) {
        // Too large for 64 bits: kept as a float, as a JSON reader would.
        double value = std::strtod(std::string(s).c_str(), nullptr);
        return Json(value);
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (!negative) {
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Json(static_cast<std::int64_t>(magnitude));
        }
        return Json(magnitude);
    }
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Json(static_cast<std::int64_t>(0 - magnitude));
    }
    return Json(-static_cast<double>(magnitude));
}

// Float forms of the core schema: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?,
// [-+]?\.(inf|Inf|INF) and \.nan|\.NaN|\.NAN.
std::optional<Json> asFloat(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        return Json(negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        return Json(std::numeric_limits<double>::quiet_NaN());
    }
    std::size_t i = 0;
    std::size_t intDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            ++i;
            ++fracDigits;
        }
        if (intDigits == 0 && fracDigits == 0) {
            return std::nullopt;
        }
    } else if (intDigits == 0) {
        return std::nullopt;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '-' || body[i] == '+')) {
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != body.size()) {
        return std::nullopt;
    }
    return Json(std::strtod(std::string(s).c_str(), nullptr));
}

std::string_view scalarText(fy_node* node) {
    size_t len = 0;
    const char* text = fy_node_get_scalar(node, &len);
    return text ? std::string_view(text, len) : std::string_view();
}

YamlScalar fromJsonNumber(std::string_view text, const Json& value) {
    YamlScalar out;
    out.text = text;
    if (value.is_number_integer()) {
        out.kind = YamlScalar::Kind::Integer;
        out.integer = value.get<std::int64_t>();
    } else if (value.is_number_unsigned()) {
        out.kind = YamlScalar::Kind::Unsigned;
        out.unsignedInteger = value.get<std::uint64_t>();
    } else {
        out.kind = YamlScalar::Kind::Float;
        out.real = value.get<double>();
    }
    return out;
}

YamlScalar resolvePlain(std::string_view s) {
    YamlScalar out;
    out.text = s;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        out.kind = YamlScalar::Kind::Null;
        return out;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        out.kind = YamlScalar::Kind::Boolean;
        out.boolean = s[0] == 't' || s[0] == 'T';
        return out;
    }
    char first = s[0];
    if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
        if (auto integer = asInteger(s)) {
            return fromJsonNumber(s, *integer);
        }
        if (auto real = asFloat(s)) {
            return fromJsonNumber(s, *real);
        }
    }
    out.kind = YamlScalar::Kind::Text;
    return out;
}

struct DiagDeleter {
    void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};

bool hasAnchors(fy_document* doc) {
    void* iter = nullptr;
    return fy_document_anchor_iterate(doc, &iter) != nullptr;
}

// The nodes `root` stands for once every alias (and merge key) is replaced by a copy of what it
// names, counted without copying anything; throws YamlError as soon as the count passes `limit`.
// A few hundred bytes of nested aliases can stand for billions of nodes.
void checkAliasExpansion(fy_node* root, std::uint64_t limit) {
    // Anchors are visited in document order, so an alias sees the anchor it refers to.
    std::unordered_map<std::string, std::uint64_t> anchored;
    auto refuse = [limit] {
        return YamlError(fmt::format("aliases expand the document beyond {} nodes", limit), 0, 0);
    };
    auto finish = [&](fy_node* node, std::uint64_t size) {
        if (fy_anchor* anchor = fy_node_get_anchor(node)) {
            size_t len = 0;
            const char* name = fy_anchor_get_text(anchor, &len);
            anchored[std::string(name != nullptr ? name : "", len)] = size;
        }
        return size;
    };
    auto leafSize = [&](fy_node* node) -> std::uint64_t {
        if (fy_node_get_style(node) == FYNS_ALIAS) {
            auto it = anchored.find(std::string(scalarText(node)));
            return it == anchored.end() ? 1 : it->second;
        }
        return finish(node, 1);
    };
    struct Frame {
        fy_node* node;
        void* iter = nullptr;
        // The value of the mapping pair whose key was just taken.
        fy_node* value = nullptr;
        std::uint64_t size = 1;
    };
    if (root == nullptr) {
        return;
    }
    if (fy_node_get_type(root) == FYNT_SCALAR) {
        return;
    }
    std::vector<Frame> stack{Frame{root}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        fy_node* child = nullptr;
        if (top.value != nullptr) {
            child = std::exchange(top.value, nullptr);
        } else if (fy_node_get_type(top.node) == FYNT_SEQUENCE) {
            child = fy_node_sequence_iterate(top.node, &top.iter);
        } else if (fy_node_pair* pair = fy_node_mapping_iterate(top.node, &top.iter)) {
            child = fy_node_pair_key(pair);
            top.value = fy_node_pair_value(pair);
            if (child == nullptr) {
                child = std::exchange(top.value, nullptr);
            }
        }
        std::uint64_t size = 0;
        if (child == nullptr) {
            size = finish(top.node, top.size);
            stack.pop_back();
            if (stack.empty()) {
                return;
            }
        } else if (fy_node_get_type(child) == FYNT_SCALAR) {
            size = leafSize(child);
        } else {
            stack.push_back(Frame{child});
            continue;
        }
        Frame& parent = stack.back();
        parent.size += size;
        if (parent.size > limit) {
            throw refuse();
        }
    }
}

}  // namespace

void YamlDocument::Deleter::operator()(fy_document* doc) const noexcept {
    fy_document_destroy(doc);
}

YamlDocument::YamlDocument(std::string_view text) {
    Diagnostics diagnostics;
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    diagCfg.fp = nullptr;
    diagCfg.output_fn = &Diagnostics::collect;
    diagCfg.user = &diagnostics;
    diagCfg.colorize = false;
    diagCfg.show_position = true;
    std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
    if (!diag) {
        throw YamlError("the YAML parser could not be set up", 0, 0);
    }

    // Resolving walks the whole tree again; most subscriptions use no anchors, so it is done only
    // for documents that have anchors or merge keys.
    fy_parse_cfg cfg{};
    // Mappings are only ever walked in order here, never looked up by key, so the parser builds
    // no lookup tables: less memory to fault in and give back for every large document.
    cfg.flags =
        static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_ACCELERATORS);
    cfg.diag = diag.get();
    doc_.reset(fy_document_build_from_string(&cfg, text.data(), text.size()));
    if (!doc_) {
        if (diagnostics.seen) {
            throw YamlError(diagnostics.message, diagnostics.line, diagnostics.column);
        }
        // libfyaml gives no document and no error for input without any content.
        return;
    }
    if (!diagnostics.seen &&
        (hasAnchors(doc_.get()) || text.find("<<") != std::string_view::npos)) {
        // Before anything is copied: a document may grow with its aliases, but only in proportion
        // to its own size.
        checkAliasExpansion(fy_document_root(doc_.get()),
                            kMaxNodesBase + kMaxNodesPerByte * text.size());
        if (fy_document_resolve(doc_.get()) != 0 && !diagnostics.seen) {
            throw YamlError("anchors, aliases or merge keys could not be resolved", 0, 0);
        }
    }
    if (diagnostics.seen) {
        throw YamlError(diagnostics.message, diagnostics.line, diagnostics.column);
    }
}

fy_node* YamlDocument::root() const noexcept {
    return doc_ ? fy_document_root(doc_.get()) : nullptr;
}

// Where a scalar node starts (1-based; 0 when unknown).
std::pair<int, int> positionOf(fy_node* node) {
    fy_token* token = fy_node_get_scalar_token(node);
    const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
    return mark != nullptr ? std::make_pair(mark->line + 1, mark->column + 1)
                           : std::make_pair(0, 0);
}

YamlScalar readScalar(fy_node* node) {
    std::string_view text = scalarText(node);
    if (fy_node_get_style(node) == FYNS_ALIAS) {
        auto [line, column] = positionOf(node);
        throw YamlError(fmt::format("alias *{} refers to no anchor", text), line, column);
    }
    size_t tagLen = 0;
    const char* tagText = fy_node_get_tag(node, &tagLen);
    if (tagText != nullptr && tagLen > 0) {
        std::string_view tag(tagText, tagLen);
        YamlScalar resolved = resolvePlain(text);
        if (tag.substr(0, kTagPrefix.size()) == kTagPrefix) {
            std::string_view kind = tag.substr(kTagPrefix.size());
            auto mismatch = [&](const char* what) {
                auto [line, column] = positionOf(node);
                return YamlError(fmt::format("\"{}\" is not a valid {}", text, what), line, column);
            };
            using Kind = YamlScalar::Kind;
            if (kind == "int") {
                if (resolved.kind != Kind::Integer && resolved.kind != Kind::Unsigned) {
                    throw mismatch("integer");
                }
                return resolved;
            }
            if (kind == "float") {
                if (resolved.kind == Kind::Integer) {
                    resolved.real = static_cast<double>(resolved.integer);
                } else if (resolved.kind == Kind::Unsigned) {
                    resolved.real = static_cast<double>(resolved.unsignedInteger);
                } else if (resolved.kind != Kind::Float) {
                    throw mismatch("float");
                }
                resolved.kind = Kind::Float;
                return resolved;
            }
            if (kind == "bool") {
                if (resolved.kind != Kind::Boolean) {
                    throw mismatch("boolean");
                }
                return resolved;
            }
            if (kind == "null") {
                if (resolved.kind != Kind::Null) {
                    throw mismatch("null");
                }
                return resolved;
            }
        }
        // "!", "!!str" and application tags: the scalar's text as it stands.
        YamlScalar out;
        out.kind = YamlScalar::Kind::Text;
        out.text = text;
        return out;
    }
    if (fy_node_get_style(node) != FYNS_PLAIN) {
        YamlScalar out;
        out.kind = YamlScalar::Kind::Text;
        out.text = text;
        return out;
    }
    return resolvePlain(text);
}

Json toJson(fy_node* node) {
    if (node == nullptr) {
        return Json(nullptr);
    }
    switch (fy_node_get_type(node)) {
        case FYNT_SCALAR: {
            YamlScalar scalar = readScalar(node);
            switch (scalar.kind) {
                case YamlScalar::Kind::Null:
                    return Json(nullptr);
                case YamlScalar::Kind::Boolean:
                    return Json(scalar.boolean);
                case YamlScalar::Kind::Integer:
                    return Json(scalar.integer);
                case YamlScalar::Kind::Unsigned:
                    return Json(scalar.unsignedInteger);
                case YamlScalar::Kind::Float:
                    return Json(scalar.real);
                case YamlScalar::Kind::Text:
                    return Json(std::string(scalar.text));
            }
            return Json(nullptr);
        }
        case FYNT_SEQUENCE: {
            Json list = Json::array();
            list.get_ref<Json::array_t&>().reserve(
                static_cast<std::size_t>(fy_node_sequence_item_count(node)));
            void* iter = nullptr;
            while (fy_node* item = fy_node_sequence_iterate(node, &iter)) {
                list.push_back(toJson(item));
            }
            return list;
        }
        case FYNT_MAPPING: {
            Json map = Json::object();
            auto& members = map.get_ref<Json::object_t&>();
            // The order-keeping object looks keys up linearly; a set keeps large mappings (a
            // long "hosts" section) linear overall.
            std::unordered_set<std::string> seen;
            const auto count = static_cast<std::size_t>(fy_node_mapping_item_count(node));
            const bool useSet = count > 16;
            members.reserve(count);
            void* iter = nullptr;
            while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
                fy_node* key = fy_node_pair_key(pair);
                if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR) {
                    throw YamlError("a mapping key is not a scalar", 0, 0);
                }
                std::string name(readScalar(key).text);
                // Keys that resolve to the same text (for example 1 and "1") would collide in
                // JSON; the document is ambiguous then.
                bool duplicate =
                    useSet ? !seen.insert(name).second
                           : std::any_of(members.begin(), members.end(),
                                         [&](const auto& member) { return member.first == name; });
                if (duplicate) {
                    throw YamlError(fmt::format("duplicate key \"{}\"", name), 0, 0);
                }
                Json value = toJson(fy_node_pair_value(pair));
                members.Container::emplace_back(std::move(name), std::move(value));
            }
            return map;
        }
    }
    return Json(nullptr);
}

Json parseYaml(std::string_view text) {
    YamlDocument doc(text);
    return toJson(doc.root());
}

}  // namespace vostrel::standin
