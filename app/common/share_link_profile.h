#pragma once
// Share-link subscriptions: a body of "vless://" and "trojan://" lines turned into a core
// configuration in YAML (the nodes, a selection group, a fastest-node group and one catch-all
// rule), and the check whether a body looks like a proxy configuration at all.
//
// Pure functions apart from the log lines they hand to `log`; safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// Receives the conversion's log lines (the caller's logging entry point).
using ShareLinkLog = std::function<void(const std::string& line)>;

// The configuration text for a share-link body; none when no line gives a usable node. Lines that
// do not parse are left out; unsupported schemes and nodes with unusable REALITY keys are counted
// in one log line each.
std::optional<std::string> convertShareLinkSubscriptionToMihomo(std::string_view body,
                                                                const ShareLinkLog& log = {});

// Why a body is no proxy configuration ("empty body", "not a proxy config", "no proxies or
// proxy-providers"); none when it is one, or when it is not YAML at all (left to the core's own
// check). Aliases are never expanded and nesting is bounded, so a hostile body costs little.
std::optional<std::string> subscriptionBodyRejectReason(std::string_view text);

// A text as a YAML scalar that reads back as the very same string under YAML 1.2: bare when it
// can be, else single-quoted, else double-quoted with escapes (line breaks and other control
// characters).
std::string yamlScalar(std::string_view text);

}  // namespace vostrel
