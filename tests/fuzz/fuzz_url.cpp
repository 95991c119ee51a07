// Subscription links as the user or a provider gives them: normal form (which must be stable),
// the accepted-link rule of the add dialog, and the candidate list built from a primary link,
// mirrors and fallback.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/subscription_resilience.h"
#include "app/controller/controller_profile_rules.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    const std::vector<std::string_view> parts = fuzz::pieces(fuzz::textOf(data, size));
    const std::string normal = normalizeProfileUrl(parts[0]);
    if (normalizeProfileUrl(normal) != normal) {
        fuzz::broken("the normal form of a link is not stable");
    }
    if (std::optional<UriReference> link = acceptedSubscriptionLink(parts[0])) {
        (void)link->toString();
    }
    (void)isAllowedSubscriptionUri(UriReference::parse(parts[0]));
    std::vector<std::string> mirrors;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        mirrors.emplace_back(parts[i]);
    }
    const std::optional<std::string> fallback =
        parts.size() > 1 ? std::optional<std::string>(parts.back()) : std::nullopt;
    const std::vector<std::string> candidates =
        subscriptionCandidates(parts[0], mirrors, fallback,
                               mirrors.empty() ? std::nullopt : std::optional(mirrors.front()));
    if (candidates.size() > kMaxSubscriptionCandidates) {
        fuzz::broken("more candidates than the limit");
    }
    return 0;
}
