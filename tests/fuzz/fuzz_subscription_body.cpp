// A downloaded subscription body: the check that it is a proxy configuration, and the
// conversion of a share-link list into one (which must then pass that check).

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/share_link_profile.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    const std::string_view body = fuzz::textOf(data, size);
    (void)subscriptionBodyRejectReason(body);
    std::size_t logged = 0;
    const std::optional<std::string> converted =
        convertShareLinkSubscriptionToMihomo(body, [&logged](const std::string&) { ++logged; });
    if (converted && subscriptionBodyRejectReason(*converted)) {
        fuzz::broken("a converted share-link list is not a proxy configuration");
    }
    return 0;
}
