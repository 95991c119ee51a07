#pragma once
// Reads YAML documents for the stand-in core. YAML 1.2 with the core schema decides what a plain
// scalar is (null, booleans, integers in decimal, octal "0o" and hexadecimal "0x" form, floats);
// quoted scalars and scalars tagged "!" or "!!str" stay texts. Anchors, aliases and merge keys
// ("<<") are resolved. Mapping keys must be scalars.
//
// Two ways in: parseYaml gives the document as JSON values (the form the rest of the core works
// with); YamlDocument is the document itself, for readers that only look at part of a large
// document and want to skip building JSON for all of it (the validation of a subscription).
//
// A document is read from libfyaml's event stream into a compact tree of its own: scalar texts in
// one buffer, children as ranges of one index array, an alias as a second reference to the node
// it names (never a copy). The bounds that keep hostile text from costing more than its size are
// checked while it is read: nesting depth, and the number of nodes the aliases stand for.
//
// Pure functions of their input, safe to call from any thread; a YamlDocument belongs to one
// thread at a time.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vostrel::standin {

using Json = nlohmann::ordered_json;

// A document that is not YAML, or YAML this reader cannot turn into JSON. line and column are
// 1-based and 0 when the position is unknown.
class YamlError : public std::runtime_error {
  public:
    YamlError(const std::string& message, int line, int column);
    int line() const noexcept { return line_; }
    int column() const noexcept { return column_; }

  private:
    int line_;
    int column_;
};

// Parses `text` (UTF-8). An empty document gives JSON null. Throws YamlError.
Json parseYaml(std::string_view text);

// What a scalar node is under the core schema.
struct YamlScalar {
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, Text } kind = Kind::Null;
    // The scalar's text as written (valid while its document lives).
    std::string_view text;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
};

// One parsed document, aliases and merge keys resolved.
class YamlDocument {
  public:
    using NodeId = std::uint32_t;
    static constexpr NodeId kNoNode = 0xFFFFFFFF;
    enum class Type : std::uint8_t { Scalar, Sequence, Mapping };

    // Throws YamlError. `text` must outlive the document: scalars that stand in it as they read
    // are not copied.
    explicit YamlDocument(std::string_view text);

    // kNoNode for an empty document.
    NodeId root() const noexcept { return root_; }
    Type type(NodeId node) const noexcept { return nodes_[node].type; }
    // A scalar's text as written.
    std::string_view text(NodeId node) const noexcept { return textOf(nodes_[node]); }
    // What a scalar node is. Throws YamlError for a tag the text does not fit ("!!int seven").
    YamlScalar scalar(NodeId node) const;
    // A sequence's items, or a mapping's keys and values in turn (merged pairs included).
    std::span<const NodeId> children(NodeId node) const noexcept;

  private:
    class Builder;
    // How a scalar's tag bears on what it is: kinds of the core schema, or a text as written.
    enum class Tag : std::uint8_t { None, Text, Integer, Float, Boolean, Null };
    struct Node {
        Type type = Type::Scalar;
        Tag tag = Tag::None;
        bool plain = false;
        // Whether a scalar's text is in the source rather than in texts_.
        bool inSource = false;
        // A scalar's text in the source or texts_, a container's children in children_.
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
        // Where the node starts, 1-based.
        std::uint32_t line = 0;
        std::uint32_t column = 0;
    };
    std::string_view textOf(const Node& node) const noexcept {
        return (node.inSource ? source_ : std::string_view(texts_)).substr(node.begin, node.count);
    }

    std::string_view source_;
    std::vector<Node> nodes_;
    std::vector<NodeId> children_;
    std::string texts_;
    NodeId root_ = kNoNode;
};

// The JSON value of a node and everything below it. Throws YamlError.
Json toJson(const YamlDocument& document, YamlDocument::NodeId node);

}  // namespace vostrel::standin
