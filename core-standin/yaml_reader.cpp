/*
 * Reads one YAML document into a compact node tree and converts that tree to JSON. The document's
 * constructor checks the encoding, sets up libfyaml and hands its events one by one to the
 * builder, which fills the node, child and text arrays and resolves anchors and merge keys as
 * containers close. Scalars are stored as text with their style and tag; their type is worked out
 * when a caller asks for the value, so a bad tagged value fails at that point and not while the
 * tree is built. The JSON conversion walks the finished tree recursively and expands aliases,
 * which is why the builder limits both depth and expanded size beforehand. Failures surface as one
 * exception type that carries a position where one is known.
 */
#include "core-standin/yaml_reader.h"

#include <glib.h>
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
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core-standin/large_buffer.h"

namespace vostrel::standin {

YamlError::YamlError(const std::string& message, int line, int column)
    : std::runtime_error(
          line > 0 ? fmt::format("YAML error at line {}, column {}: {}", line, column, message)
                   : fmt::format("YAML error: {}", message)),
      line_(line),
      column_(column) {}

namespace {

// What the "!!" shorthand stands for: "!!int" arrives from the parser as this prefix followed by
// "int". tagOf strips it.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The most nodes a document may stand for once its aliases are expanded. Every node takes at
// least two bytes of text, so a document without aliases always stays within the bound.
constexpr std::uint64_t kMaxNodesBase = 100'000;
// The limit grows with the text: 1,000 bytes allow 100,000 + 4 * 1,000 = 104,000 nodes. Without
// it, a few lines of aliases to lists of aliases could multiply into a JSON value far larger than
// the input.
constexpr std::uint64_t kMaxNodesPerByte = 4;
// The deepest nesting of sequences and mappings, aliases followed: JSON values are built and
// destroyed recursively, and a line of "- " nests a level every two bytes.
constexpr std::uint32_t kMaxYamlDepth = 512;

// The first error libfyaml reports; its diagnostics arrive as formatted chunks of text
// ("<input>:3:1: error: message", then the source line and a caret), of which only the first
// error line matters.
struct Diagnostics {
    // Set once an error line has been found; later chunks are then ignored, so follow-on errors
    // cannot replace the first.
    bool seen = false;
    std::string message;
    // Both stay 0 unless the whole position could be read, and YamlError then omits it.
    int line = 0;
    int column = 0;

    // Called by libfyaml, possibly several times for one error. `buf` is taken by its length, and
    // what is needed is copied out of it.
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
        // Set before the position is parsed, so the message is kept even when the position turns
        // out to be unreadable.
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
            // Stored together once both numbers have parsed, so a line never appears with a column
            // that was not read.
            self->line = line;
            self->column = column;
        }
    }
};

// An empty string is refused, so a lone "-" or "+" does not count as a number once its sign is cut
// off. A base other than 8 or 10 is checked as hexadecimal.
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
    // The prefix is looked for at the very start, so a sign and a prefix do not combine: "0x1F" is
    // 31, but "-0x1F" takes the decimal branch, fails on the "x" and ends up as text. A leading
    // zero alone changes nothing: "010" is 10.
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
    // One more than the signed maximum is allowed, because the signed range reaches one further
    // below zero. Subtracting in unsigned arithmetic wraps and the cast brings the sign back: 5
    // becomes 2^64 - 5 and then -5. Negating a signed value instead would overflow for
    // -9223372036854775808.
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Json(static_cast<std::int64_t>(0 - magnitude));
    }
    // Below the signed minimum no integer type is left, so -9223372036854775809 becomes a double
    // and loses precision.
    return Json(-static_cast<double>(magnitude));
}

// Float forms of the core schema: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?,
// [-+]?\.(inf|Inf|INF) and \.nan|\.NaN|\.NAN.
std::optional<Json> asFloat(std::string_view s) {
    // The scan below works on the text without its sign; the final conversion takes `s`, sign
    // included.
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
    // Compared with `s` and not `body`, since NaN takes no sign: "-.nan" falls through, has no
    // digits after its dot and is refused.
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
        // Digits are needed on at least one side of the dot: "5." and ".5" pass, "." does not.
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
        // An exponent mark must be followed by digits: "1e3" is 1000, but "1e" and "1e+" are no
        // numbers.
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    // Anything left over means this is no number: "1.2.3" stops at its second dot and "2024-01-01"
    // at its first dash, so both stay text.
    if (i != body.size()) {
        return std::nullopt;
    }
    // The shape has to be checked first, because strtod would also take "1.5abc" as 1.5 and accept
    // words such as "inf". The copy gives it the terminating zero that a view lacks.
    return Json(std::strtod(std::string(s).c_str(), nullptr));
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

// Applies the core schema's spellings exactly, so "yes", "no", "on" and "tRUE" are text. An empty
// string is null, which is how "key:" without a value gets its meaning.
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
    // Numbers, infinities and NaN begin with one of these characters, so other text skips both
    // number parsers.
    char first = s[0];
    if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
        // Integers go first, since asFloat accepts plain digits too and would turn "12" into a
        // float.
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

struct ParserDeleter {
    void operator()(fy_parser* parser) const { fy_parser_destroy(parser); }
};

// An event and the parser it goes back to.
class HeldEvent {
  public:
    HeldEvent(fy_parser* parser, fy_event* event) : parser_(parser), event_(event) {}
    HeldEvent(const HeldEvent&) = delete;
    HeldEvent& operator=(const HeldEvent&) = delete;
    // Runs at the end of each turn of the parse loop and also when the builder throws. Text that
    // belongs to the event's tokens must have been copied by then.
    ~HeldEvent() { fy_parser_event_free(parser_, event_); }

  private:
    fy_parser* parser_;
    fy_event* event_;
};

// A missing token reads as empty text. The view must not be kept longer than the token.
std::string_view tokenText(fy_token* token) {
    size_t len = 0;
    const char* text = token != nullptr ? fy_token_get_text(token, &len) : nullptr;
    return text != nullptr ? std::string_view(text, len) : std::string_view();
}

// A scalar's text straight from the source when it is written on one line without escapes (the
// parser would build a copy of most of them); nullopt for the others.
std::optional<std::string_view> textInSource(fy_token* token, std::string_view source) {
    const fy_mark* start = token != nullptr ? fy_token_start_mark(token) : nullptr;
    const fy_mark* end = token != nullptr ? fy_token_end_mark(token) : nullptr;
    // Text over several lines is folded by the parser, so its value differs from the source bytes.
    // The offsets are checked before the slice is taken from them.
    if (start == nullptr || end == nullptr || start->line != end->line ||
        start->input_pos > end->input_pos || end->input_pos > source.size()) {
        return std::nullopt;
    }
    std::string_view text = source.substr(start->input_pos, end->input_pos - start->input_pos);
    switch (fy_token_scalar_style(token)) {
        case FYSS_PLAIN:
            return text;
        // A quote inside single-quoted text is written twice ('it''s'), so the source bytes are
        // not the value and the parser's version is needed. In double quotes the same goes for a
        // backslash, which begins an escape.
        case FYSS_SINGLE_QUOTED:
            return text.find('\'') == std::string_view::npos ? std::optional(text) : std::nullopt;
        case FYSS_DOUBLE_QUOTED:
            return text.find('\\') == std::string_view::npos ? std::optional(text) : std::nullopt;
        // Block scalars (| and >) have their indentation removed, so they are taken from the
        // parser as well.
        default:
            return std::nullopt;
    }
}

// Marks count from 0 and messages from 1. Without a mark the result is (0, 0), which YamlError
// takes as no position.
std::pair<int, int> positionOf(const fy_mark* mark) {
    return mark != nullptr ? std::make_pair(mark->line + 1, mark->column + 1)
                           : std::make_pair(0, 0);
}

}  // namespace

// Turns the events of one document into its tree. Containers still open wait on a stack; the
// children of all of them gather in one pending array and move to the document when their
// container closes. Every complete node's measure (the nodes it stands for with its aliases
// expanded, and its height) is kept, so an alias or a merge adds what it stands for without
// walking it.
class YamlDocument::Builder {
  public:
    // The limit is held below kSaturated, so a node count that stopped at kSaturated still exceeds
    // it. The cap takes effect for texts of about 1 GiB and more.
    Builder(YamlDocument& document, std::size_t expectedNodes, std::uint64_t maxNodes)
        : document_(document), maxNodes_(std::min<std::uint64_t>(maxNodes, kSaturated - 1)) {
        reserveLarge(measures_, expectedNodes);
    }

    // Takes one event; true once the document is complete.
    bool take(fy_event& event) {
        switch (event.type) {
            case FYET_SCALAR:
                // The default measure is one node of height 0. With no container open, the scalar
                // is the root and the document ends here.
                add(scalar(event), Measure{}, event.scalar.anchor);
                return complete();
            case FYET_ALIAS:
                alias(event);
                return complete();
            case FYET_SEQUENCE_START:
                open(Type::Sequence, event, event.sequence_start.anchor);
                return false;
            case FYET_MAPPING_START:
                open(Type::Mapping, event, event.mapping_start.anchor);
                return false;
            case FYET_SEQUENCE_END:
            case FYET_MAPPING_END:
                close();
                return complete();
            case FYET_DOCUMENT_END:
            case FYET_STREAM_END:
                // A document with content is already complete at its root's last event. These
                // events therefore matter for a stream that holds nothing, such as one with
                // comments alone: no root is set, and toJson gives null.
                return true;
            default:
                return false;
        }
    }

  private:
    // A scalar has height 0, a container one more than its highest child. Kept for every node,
    // so it is small: counts past the bound (which stays below kSaturated) stop at kSaturated.
    struct Measure {
        std::uint32_t nodes = 1;
        std::uint32_t height = 0;
    };
    static constexpr std::uint32_t kSaturated = std::numeric_limits<std::uint32_t>::max();
    // A container whose end has not come yet. Its children so far are the entries of pending_ from
    // firstPending on, up to where the next inner container's begin. The anchor name is a copy,
    // because the start event is freed long before close() needs it.
    struct Open {
        NodeId node;
        std::size_t firstPending;
        std::string anchor;
        // Noted by add() when a "<<" key comes in, so that close() runs mergePairs just for the
        // mappings that need it.
        bool hasMergeKey = false;
    };

    // The root test is needed because the stack is also empty before the first node.
    bool complete() const { return open_.empty() && document_.root_ != kNoNode; }

    // kNoNode is reserved for "no node", so sizes must stay below it. Text lengths and offsets go
    // through the same check, which keeps the conversion from cutting them short.
    static NodeId checkedIndex(std::size_t size) {
        if (size >= kNoNode) {
            throw YamlError("the document has too many nodes", 0, 0);
        }
        return static_cast<NodeId>(size);
    }

    // Both arrays grow together, so a NodeId indexes either one. The measure is a placeholder
    // until add() sets it.
    NodeId newNode(Node node) {
        NodeId id = checkedIndex(document_.nodes_.size());
        document_.nodes_.push_back(node);
        measures_.emplace_back();
        return id;
    }

    // Records how the scalar was written (text, plain or quoted, tag, position) and leaves its
    // type open; YamlDocument::scalar decides that on request.
    NodeId scalar(fy_event& event) {
        fy_token* value = event.scalar.value;
        Node node;
        node.type = Type::Scalar;
        // An empty value ("key:") may come without a token.
        node.plain = value == nullptr || fy_token_scalar_style(value) == FYSS_PLAIN;
        node.tag = tagOf(tokenText(event.scalar.tag));
        // Most scalars are read from the source; only the others (escapes, folded lines) are
        // kept in texts_.
        const std::optional<std::string_view> inSource = textInSource(value, document_.source_);
        const std::string_view text = inSource ? *inSource : tokenText(value);
        node.inSource = inSource.has_value();
        node.count = checkedIndex(text.size());
        // `begin` is an offset into either the source or texts_, and inSource tells which. An
        // offset stays right when texts_ moves as it grows, where a pointer would not.
        if (node.inSource) {
            node.begin =
                checkedIndex(static_cast<std::size_t>(text.data() - document_.source_.data()));
        } else {
            node.begin = checkedIndex(document_.texts_.size());
            document_.texts_.append(text);
            // Checks the end of the new text as well as its beginning, so begin + count cannot
            // pass the index range.
            checkedIndex(document_.texts_.size());
        }
        std::tie(node.line, node.column) = unsignedPosition(
            value != nullptr ? fy_token_start_mark(value) : fy_event_start_mark(&event));
        return newNode(node);
    }

    // None and Text differ for plain scalars: an untagged 12 is resolved to a number, while "!!str
    // 12" stays the text "12".
    static Tag tagOf(std::string_view tag) {
        if (tag.empty()) {
            return Tag::None;
        }
        if (tag.substr(0, kTagPrefix.size()) == kTagPrefix) {
            std::string_view kind = tag.substr(kTagPrefix.size());
            if (kind == "int") {
                return Tag::Integer;
            }
            if (kind == "float") {
                return Tag::Float;
            }
            if (kind == "bool") {
                return Tag::Boolean;
            }
            if (kind == "null") {
                return Tag::Null;
            }
        }
        // "!", "!!str" and application tags: the scalar's text as it stands.
        return Tag::Text;
    }

    static std::pair<std::uint32_t, std::uint32_t> unsignedPosition(const fy_mark* mark) {
        auto [line, column] = positionOf(mark);
        return {static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)};
    }

    // Adds the anchored node's id a second time and copies nothing, so several parents may share a
    // child. A container's anchor is registered when it closes; "&a [*a]" therefore finds no
    // anchor "a" unless an earlier node had that name. This keeps cycles out of the tree, and
    // toJson relies on that to finish.
    void alias(fy_event& event) {
        std::string_view name = tokenText(event.alias.anchor);
        auto it = anchors_.find(std::string(name));
        if (it == anchors_.end()) {
            auto [line, column] = positionOf(fy_event_start_mark(&event));
            throw YamlError(fmt::format("alias *{} refers to no anchor", name), line, column);
        }
        add(it->second, measures_[it->second], nullptr);
    }

    void open(Type type, fy_event& event, fy_token* anchor) {
        // Stops plain nesting as it opens, before the stack grows further. Depth that comes from
        // aliases does not show here and is caught by the height check in add().
        if (open_.size() >= kMaxYamlDepth) {
            tooDeep();
        }
        Node node;
        node.type = type;
        std::tie(node.line, node.column) = unsignedPosition(fy_event_start_mark(&event));
        // The node gets its id now, ahead of its children; its child range is filled in by
        // close().
        open_.push_back(Open{newNode(node), pending_.size(), std::string(tokenText(anchor))});
    }

    [[noreturn]] static void tooDeep() {
        throw YamlError(fmt::format("the document nests deeper than {} levels", kMaxYamlDepth), 0,
                        0);
    }

    // Finishes the innermost container: checks its keys, applies merges, measures it, moves its
    // children to the document and hands it to its parent. It comes off the stack first, so that
    // add() sees the parent on top.
    void close() {
        Open top = std::move(open_.back());
        open_.pop_back();
        Node& node = document_.nodes_[top.node];
        // A view into pending_, so pending_ must not change before the children have been copied
        // to children_ below. `node` likewise stays valid because no node is created in this
        // method.
        std::span<const NodeId> items(pending_.data() + top.firstPending,
                                      pending_.size() - top.firstPending);
        std::vector<NodeId> merged;
        if (node.type == Type::Mapping) {
            // Done before merging, so just the keys written in this mapping are compared; a merged
            // key that repeats a written one is no error.
            checkDuplicateKeys(items);
            if (top.hasMergeKey) {
                merged = mergePairs(items);
                items = merged;
            }
        }
        // The mapping "a: 1" counts 1 + 1 + 1 = 3 nodes with height 1. A list of ten aliases to it
        // counts 1 + 10 * 3 = 31 with height 2, though it adds just one node to the tree. The sum
        // is 64 bits wide, so it cannot wrap before it is capped.
        std::uint64_t nodes = 1;
        std::uint32_t height = 1;
        for (NodeId child : items) {
            nodes += measures_[child].nodes;
            height = std::max(height, measures_[child].height + 1);
        }
        const Measure measure{
            static_cast<std::uint32_t>(std::min<std::uint64_t>(nodes, kSaturated)), height};
        // Inner containers have closed already and own earlier ranges, so this container's
        // children form one unbroken run.
        node.begin = checkedIndex(document_.children_.size());
        node.count = checkedIndex(items.size());
        document_.children_.insert(document_.children_.end(), items.begin(), items.end());
        checkedIndex(document_.children_.size());
        // Drops this container's children and leaves the parent's, which lie in front of them.
        pending_.resize(top.firstPending);
        const NodeId id = top.node;
        if (!top.anchor.empty()) {
            anchors_[std::move(top.anchor)] = id;
        }
        // No anchor token is passed, since the name saved by open() has just been registered.
        add(id, measure, nullptr);
    }

    // Places a complete node in the open container (or as the root) and checks the bounds.
    void add(NodeId node, Measure measure, fy_token* anchor) {
        measures_[node] = measure;
        if (anchor != nullptr) {
            anchors_[std::string(tokenText(anchor))] = node;
        }
        // A container stands for at least as much as anything in it, so these bounds hold for the
        // whole document once they hold for its root.
        if (measure.height > kMaxYamlDepth) {
            tooDeep();
        }
        if (measure.nodes > maxNodes_) {
            throw YamlError(fmt::format("aliases expand the document beyond {} nodes", maxNodes_),
                            0, 0);
        }
        if (open_.empty()) {
            document_.root_ = node;
            return;
        }
        Open& top = open_.back();
        // Children of a mapping arrive as key, value, key, value, so an even number of them so far
        // means a key is next. This has to be worked out before the node is pushed.
        const bool isKey = document_.nodes_[top.node].type == Type::Mapping &&
                           (pending_.size() - top.firstPending) % 2 == 0;
        pending_.push_back(node);
        if (!isKey) {
            return;
        }
        const Node& key = document_.nodes_[node];
        // JSON member names are text, so a list or mapping cannot be a key. An alias to a scalar
        // can, as it is the scalar's own node that is looked at.
        if (key.type != Type::Scalar) {
            throw YamlError("a mapping key is not a scalar", static_cast<int>(key.line),
                            static_cast<int>(key.column));
        }
        top.hasMergeKey = top.hasMergeKey || isMergeKey(node);
    }

    // Only a plain, untagged << merges; "<<" in quotes is an ordinary key.
    bool isMergeKey(NodeId node) const {
        const Node& key = document_.nodes_[node];
        return key.plain && key.tag == Tag::None && document_.textOf(key) == "<<";
    }

    // Keys that read as the same text (for example 1 and "1") would collide in JSON; the
    // document is ambiguous then.
    void checkDuplicateKeys(std::span<const NodeId> pairs) const {
        const std::size_t count = pairs.size() / 2;
        std::unordered_set<std::string_view> seen;
        for (std::size_t i = 0; i < count; ++i) {
            const Node& key = document_.nodes_[pairs[2 * i]];
            std::string_view text = document_.textOf(key);
            bool duplicate = false;
            // Small mappings compare each key with those before it and need no hashing or
            // allocation; from 17 keys on, the set avoids the quadratic cost.
            if (count > 16) {
                duplicate = !seen.insert(text).second;
            } else {
                for (std::size_t j = 0; j < i && !duplicate; ++j) {
                    duplicate = document_.textOf(document_.nodes_[pairs[2 * j]]) == text;
                }
            }
            // A repeated << is let through, because mergePairs handles several of them in order.
            if (duplicate && !isMergeKey(pairs[2 * i])) {
                throw YamlError(fmt::format("duplicate key \"{}\"", text),
                                static_cast<int>(key.line), static_cast<int>(key.column));
            }
        }
    }

    // The pairs of a mapping with its merge keys replaced by the pairs they name: keys written in
    // the mapping win over merged ones, and of several merged mappings the first named wins.
    std::vector<NodeId> mergePairs(std::span<const NodeId> pairs) const {
        // Written keys are collected in a first pass, so they win even when they come after the
        // merge key: {<<: {a: 1, b: 2}, a: 3} becomes {b: 2, a: 3}.
        std::unordered_set<std::string_view> taken;
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (!isMergeKey(pairs[i])) {
                taken.insert(document_.textOf(document_.nodes_[pairs[i]]));
            }
        }
        std::vector<NodeId> out;
        out.reserve(pairs.size());
        // insert() fails for a name already taken, which lets the earliest source win. A source
        // closed before this mapping did, so its own merge keys are already replaced and chains of
        // merges need no recursion here.
        auto mergeFrom = [&](NodeId source) {
            std::span<const NodeId> members = document_.children(source);
            for (std::size_t j = 0; j + 1 < members.size(); j += 2) {
                if (taken.insert(document_.textOf(document_.nodes_[members[j]])).second) {
                    out.push_back(members[j]);
                    out.push_back(members[j + 1]);
                }
            }
        };
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            if (!isMergeKey(pairs[i])) {
                out.push_back(pairs[i]);
                out.push_back(pairs[i + 1]);
                continue;
            }
            const NodeId value = pairs[i + 1];
            const Node& node = document_.nodes_[value];
            bool mappings = node.type == Type::Mapping;
            if (node.type == Type::Sequence) {
                // An empty list passes the test and merges nothing; one item that is not a mapping
                // refuses the whole list.
                mappings = true;
                for (NodeId item : document_.children(value)) {
                    mappings = mappings && document_.nodes_[item].type == Type::Mapping;
                }
            }
            if (!mappings) {
                const Node& key = document_.nodes_[pairs[i]];
                throw YamlError("a merge key (<<) must name a mapping or a list of mappings",
                                static_cast<int>(key.line), static_cast<int>(key.column));
            }
            if (node.type == Type::Mapping) {
                mergeFrom(value);
            } else {
                for (NodeId item : document_.children(value)) {
                    mergeFrom(item);
                }
            }
        }
        return out;
    }

    YamlDocument& document_;
    const std::uint64_t maxNodes_;
    // Indexed by NodeId, in step with the document's nodes. Needed during building alone, so it is
    // not part of the document.
    std::vector<Measure> measures_;
    std::vector<Open> open_;
    std::vector<NodeId> pending_;
    // The latest node for each anchor name. Reusing a name redirects later aliases, while earlier
    // ones keep the node they found.
    std::unordered_map<std::string, NodeId> anchors_;
};

YamlDocument::YamlDocument(std::string_view text) : source_(text) {
    // YAML is Unicode text, and libfyaml 0.7 loops forever on a malformed sequence inside a
    // directive line: such text is refused before the parser sees it, at its first bad byte.
    const gchar* bad = nullptr;
    if (!g_utf8_validate_len(text.data(), text.size(), &bad)) {
        const std::string_view before = text.substr(0, static_cast<std::size_t>(bad - text.data()));
        const std::size_t lineStart = before.rfind('\n');
        const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
        const int column = static_cast<int>(
            before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1);
        throw YamlError("invalid UTF-8", line, column);
    }
    Diagnostics diagnostics;
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    // With no stream set, messages go to the callback. `diagnostics` is declared ahead of the diag
    // and parser that refer to it, so it is destroyed after them.
    diagCfg.fp = nullptr;
    diagCfg.output_fn = &Diagnostics::collect;
    diagCfg.user = &diagnostics;
    // Colour codes could split the ": error: " marker that collect() searches for, and the
    // position has to be shown for it to be read back.
    diagCfg.colorize = false;
    diagCfg.show_position = true;
    std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagCfg));
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2);
    cfg.diag = diag.get();
    std::unique_ptr<fy_parser, ParserDeleter> parser(diag ? fy_parser_create(&cfg) : nullptr);
    if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
        throw YamlError("the YAML parser could not be set up", 0, 0);
    }
    // Real documents take well over eight bytes a node (more may still come; the buffers then
    // grow).
    const std::size_t expectedNodes = text.size() / 8 + 16;
    reserveLarge(nodes_, expectedNodes);
    reserveLarge(children_, expectedNodes);
    Builder builder(*this, expectedNodes, kMaxNodesBase + kMaxNodesPerByte * text.size());
    // Only the first document of a stream is read.
    while (fy_event* event = fy_parser_parse(parser.get())) {
        // Gives the event back on every way out of this turn, including the break and an exception
        // from take().
        HeldEvent held(parser.get(), event);
        if (builder.take(*event)) {
            break;
        }
    }
    // The parser returns no event both at the end and on failure, so the two are told apart after
    // the loop. The collected message comes first because it can carry a position; the stream
    // error covers failures that reported nothing.
    if (diagnostics.seen) {
        throw YamlError(diagnostics.message, diagnostics.line, diagnostics.column);
    }
    if (fy_parser_get_stream_error(parser.get())) {
        throw YamlError("the document could not be read", 0, 0);
    }
}

std::span<const YamlDocument::NodeId> YamlDocument::children(NodeId node) const noexcept {
    const Node& n = nodes_[node];
    // A scalar's begin and count describe its text, so they must not be used as a range of
    // children_.
    if (n.type == Type::Scalar) {
        return {};
    }
    return std::span<const NodeId>(children_.data() + n.begin, n.count);
}

// The tag comes first, then the style: 12 is an integer, "12" in quotes is text, !!str 12 is text,
// !!int "12" is an integer again, and !!int abc throws with the scalar's position.
YamlScalar YamlDocument::scalar(NodeId id) const {
    const Node& node = nodes_[id];
    std::string_view text = textOf(node);
    YamlScalar out;
    out.kind = YamlScalar::Kind::Text;
    out.text = text;
    if (node.tag == Tag::Text || (node.tag == Tag::None && !node.plain)) {
        return out;
    }
    YamlScalar resolved = resolvePlain(text);
    auto mismatch = [&](const char* what) {
        return YamlError(fmt::format("\"{}\" is not a valid {}", text, what),
                         static_cast<int>(node.line), static_cast<int>(node.column));
    };
    using Kind = YamlScalar::Kind;
    switch (node.tag) {
        case Tag::None:
        case Tag::Text:
            return resolved;
        case Tag::Integer:
            if (resolved.kind != Kind::Integer && resolved.kind != Kind::Unsigned) {
                throw mismatch("integer");
            }
            return resolved;
        case Tag::Float:
            // An integer is a valid float: "!!float 3" becomes 3.0 and is marked as a float, so it
            // does not turn back into an integer in the JSON.
            if (resolved.kind == Kind::Integer) {
                resolved.real = static_cast<double>(resolved.integer);
            } else if (resolved.kind == Kind::Unsigned) {
                resolved.real = static_cast<double>(resolved.unsignedInteger);
            } else if (resolved.kind != Kind::Float) {
                throw mismatch("float");
            }
            resolved.kind = Kind::Float;
            return resolved;
        case Tag::Boolean:
            if (resolved.kind != Kind::Boolean) {
                throw mismatch("boolean");
            }
            return resolved;
        case Tag::Null:
            if (resolved.kind != Kind::Null) {
                throw mismatch("null");
            }
            return resolved;
    }
    return resolved;
}

// Recurses once per level, which the builder's depth limit bounds. A node shared through aliases
// is converted anew at each place it appears, and that is the expansion the node limit was
// computed for.
Json toJson(const YamlDocument& document, YamlDocument::NodeId node) {
    if (node == YamlDocument::kNoNode) {
        return Json(nullptr);
    }
    std::span<const YamlDocument::NodeId> children = document.children(node);
    switch (document.type(node)) {
        case YamlDocument::Type::Scalar: {
            YamlScalar scalar = document.scalar(node);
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
        case YamlDocument::Type::Sequence: {
            Json list = Json::array();
            list.get_ref<Json::array_t&>().reserve(children.size());
            for (YamlDocument::NodeId item : children) {
                list.push_back(toJson(document, item));
            }
            return list;
        }
        case YamlDocument::Type::Mapping: {
            // Keys are scalars and distinct as texts (checked when the document was read), so
            // members are appended without the order-keeping object's linear look-up.
            Json map = Json::object();
            auto& members = map.get_ref<Json::object_t&>();
            members.reserve(children.size() / 2);
            for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
                // The key's text is used as written and not resolved, so the keys 1, true and null
                // become "1", "true" and "null".
                std::string name(document.text(children[i]));
                Json value = toJson(document, children[i + 1]);
                members.Container::emplace_back(std::move(name), std::move(value));
            }
            return map;
        }
    }
    return Json(nullptr);
}

// The document is gone when this returns; the JSON holds its own copies of the strings. Throws
// YamlError when the text cannot be read or a tagged scalar does not fit its tag.
Json parseYaml(std::string_view text) {
    YamlDocument document(text);
    return toJson(document, document.root());
}

}  // namespace vostrel::standin
