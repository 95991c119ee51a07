#pragma once
// The metadata a subscription's response headers give its profile: the headers kept in the
// profile's providerHeaders and the update interval. Pure functions over outside input.
//
// Safe from any thread.

#include <optional>
#include <string>

#include "app/models/collections.h"
#include "app/models/date_time.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

// The headers a download keeps in the profile's providerHeaders: the six named headers with a
// non-empty first value, then every "pumvale-" header under its lower-cased name with its first
// value, without the five whose values are kept elsewhere.
Map<std::string, std::string> keptSubscriptionHeaders(const http::HttpHeaders& headers);

// Whole hours of a "profile-update-interval" value (blanks and a sign allowed, decimal or 0x
// hexadecimal) as a duration; none unless it is an integer of at least 1 (and at most 2^40). An
// interval longer than the duration holds is held at the longest whole number of hours it does.
std::optional<Duration> subscriptionUpdateInterval(const std::optional<std::string>& value);

}  // namespace vostrel
