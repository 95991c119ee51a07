/*
 * Encodes the configuration to text once, at construction; copies of a snapshot share that string,
 * and each config() call parses it into a fresh map.
 */
#include "app/models/setup_snapshot.h"

#include <nlohmann/json.hpp>

#include "app/models/value_json.h"

namespace vostrel {

SetupSnapshot::SetupSnapshot(const Map<std::string, AnyValue>& config)
    : text_(std::make_shared<const std::string>(toJsonText(config))) {}

Map<std::string, AnyValue> SetupSnapshot::config() const {
    return readValue<Map<std::string, AnyValue>>(Json::parse(*text_));
}

}  // namespace vostrel
