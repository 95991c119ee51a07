#pragma once
// Reads YAML documents for the stand-in core. YAML 1.2 with the core schema decides what a plain
// scalar is (null, booleans, integers in decimal, octal "0o" and hexadecimal "0x" form, floats);
// quoted scalars and scalars tagged "!" or "!!str" stay texts. Anchors, aliases and merge keys
// ("<<") are resolved. Mapping keys must be scalars.
//
// Two ways in: parseYaml gives the document as JSON values (the form the rest of the core works
// with); YamlDocument keeps libfyaml's own tree for readers that only look at part of a large
// document and want to skip building JSON for all of it (the validation of a subscription).
//
// Pure functions of their input, safe to call from any thread; a YamlDocument belongs to one
// thread at a time.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct fy_document;
struct fy_node;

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

// One parsed document in libfyaml's form, aliases and merge keys resolved.
class YamlDocument {
  public:
    // Throws YamlError. `text` need not outlive the document.
    explicit YamlDocument(std::string_view text);
    // Null for an empty document.
    fy_node* root() const noexcept;

  private:
    struct Deleter {
        void operator()(fy_document* doc) const noexcept;
    };
    std::unique_ptr<fy_document, Deleter> doc_;
};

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

// Classifies a scalar node. Throws YamlError for a tag the text does not fit ("!!int seven")
// and for an alias that refers to no anchor.
YamlScalar readScalar(fy_node* node);

// The JSON value of a node and everything below it. Throws YamlError.
Json toJson(fy_node* node);

}  // namespace vostrel::standin
