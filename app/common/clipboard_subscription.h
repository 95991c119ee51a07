#pragma once
// Recognises a subscription URL in text from the clipboard or a deep link: an http or https URL
// with a host, or a "clash", "pumvale" or "vostrel" install-config link whose "url" parameter
// holds one (wrapped any number of times).
//
// A pure function; safe from any thread.

#include <optional>
#include <string>

namespace vostrel {

// The trimmed subscription URL in `text`, or none.
std::optional<std::string> extractSubscriptionUrl(const std::optional<std::string>& text);

}  // namespace vostrel
