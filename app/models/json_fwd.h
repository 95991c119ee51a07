#pragma once
// The JSON document type by name only, for headers: records and values declare their readers and
// writers with it, and only the files that build or read documents include json.h.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace vostrel {

// nlohmann's ordered_json keeps keys in insertion order, so written objects list keys in field
// order. Its own == is order-sensitive and treats NaN as unequal to itself; records never use it
// (see jsonEquals in any_value.h).
using Json = nlohmann::ordered_json;

// "null", "boolean", "number", "string", "array" or "object" (for error messages).
std::string_view jsonKindName(const Json& value);

// Compact text, no blank or line break between tokens; invalid UTF-8 in texts is replaced rather
// than thrown on, so a foreign text can always be written.
std::string dumpJson(const Json& value);

}  // namespace vostrel
