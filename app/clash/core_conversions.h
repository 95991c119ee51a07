#pragma once
// Pure conversions of core replies into the facade's results. No I/O; each throws a clear error
// for data it cannot read.
//
// Reentrant; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/models/collections.h"
#include "app/ports/start_listener_outcome.h"

namespace vostrel {

struct Group;
struct Delay;
struct ExternalProvider;
class Traffic;

// The proxy groups of a getProxies reply: "GLOBAL" first, then the groups in the order of its
// "all"; members that name no entry are dropped. An empty list when the reply has no usable
// "GLOBAL".
List<Group> proxiesGroupsFromReply(const nlohmann::ordered_json& proxies);
// Throws StartListenerProtocolException naming the first failing check.
StartListenerOutcome startListenerOutcomeFromReply(std::string_view payload);
// "" gives a default sample.
Traffic trafficFromReply(std::string_view text);
Delay delayFromReply(std::string_view text);
// "" gives 0; anything but a decimal integer throws.
std::int64_t memoryFromReply(std::string_view text);
List<ExternalProvider> externalProvidersFromReply(std::string_view text);
std::optional<ExternalProvider> externalProviderFromReply(std::string_view text);

}  // namespace vostrel
