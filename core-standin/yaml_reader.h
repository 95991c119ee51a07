#pragma once
// Reads one YAML document into JSON values, the form every other part of the stand-in core works
// with. YAML 1.2 with the core schema decides what a plain scalar is (null, booleans, integers in
// decimal, octal "0o" and hexadecimal "0x" form, floats); quoted scalars and scalars tagged "!" or
// "!!str" stay texts. Anchors, aliases and merge keys ("<<") are resolved. Mapping keys must be
// scalars; they become JSON member names in document order.
//
// Pure function of its input, safe to call from any thread.

#include <stdexcept>
#include <string>
#include <string_view>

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

}  // namespace vostrel::standin
