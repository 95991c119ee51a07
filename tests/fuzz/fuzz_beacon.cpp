// A signed beacon document and the keys it is checked against: the first piece is the keys
// header value, the second the document; the document's mirror templates are then expanded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/subscription_beacon.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    const std::vector<std::string_view> parts = fuzz::pieces(fuzz::textOf(data, size));
    const std::vector<std::string> keys =
        parseSubscriptionBeaconKeys(std::string(parts.size() > 1 ? parts[0] : ""));
    const std::string_view document = parts.size() > 1 ? parts[1] : parts[0];
    (void)decodeBeaconBase64(document);
    try {
        // Expiry is judged against a fixed second, so a run does not depend on the day.
        BeaconPayload payload = verifyBeaconDocument(document, keys, 0, 1'800'000'000);
        (void)beaconSubscriptionUrls(payload.mirrors, parts.size() > 2 ? parts[2] : "id");
    } catch (const BeaconRejected& rejected) {
        (void)beaconRejectReasonText(rejected.reason());
    }
    return 0;
}
