// A subscription's response headers ("name: value" lines): what the download keeps of them in
// the profile (kept headers, interval, userinfo, title from the content disposition, mirrors,
// sub id, fallback link, beacon keys and links).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/subscription_beacon.h"
#include "app/common/subscription_resilience.h"
#include "app/common/utils.h"
#include "app/models/profile.h"
#include "app/services/subscription_headers.h"
#include "platform/services/http/http_client.h"
#include "tests/support/fuzz_input.h"

// Splits the input into header lines, then passes the collected values to the parsers. Nothing
// here catches exceptions, so one that escapes a parser ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    std::string_view text = fuzz::textOf(data, size);
    http::HttpHeaders headers;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline, and npos + 1 would wrap to 0 and loop forever, so the
        // whole rest is dropped instead. For "a: 1\nb", end is 4 and 5 characters go; then "b" is
        // taken whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // Only the first colon splits, so a link's own colons stay in the value. With the colon
        // last, colon + 1 equals the size, which substr accepts, giving an empty value.
        std::string_view value = line.substr(colon + 1);
        // Only leading spaces go; a tab or a trailing carriage return stays and reaches the
        // parsers.
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    Map<std::string, std::string> kept = keptSubscriptionHeaders(headers);
    // The interval is looked up among the kept headers, while the reads from the fallback link
    // onwards use the full set.
    if (const std::string* interval = kept.find("profile-update-interval")) {
        (void)subscriptionUpdateInterval(*interval);
    }
    (void)withoutSecretHeaders(kept);
    if (std::optional<std::string> fallback = headers.first("fallback-url")) {
        (void)isAllowedSubscriptionUri(UriReference::parse(*fallback));
    }
    (void)parseSubscriptionMirrors(headers.first("pumvale-sub-mirrors"));
    (void)parseSubscriptionSubId(headers.first("pumvale-sub-id"));
    (void)Utils().getFileNameForDisposition(headers.first("content-disposition"));
    (void)SubscriptionInfoExt::formHString(headers.first("subscription-userinfo"));
    (void)parseSubscriptionBeaconKeys(headers.first("pumvale-sub-beacon-key"));
    (void)parseSubscriptionBeaconUrls(headers.first("pumvale-sub-beacon"));
    return 0;
}
