// A reply of the account service: its body decoded, read as tokens and as a subscription, and
// as the error of a failed status with a retry-after value (the first line of the input).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/account/account_api.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    namespace api = account_api_detail;
    const std::vector<std::string_view> parts = fuzz::pieces(fuzz::textOf(data, size));
    const std::string_view body = parts.size() > 1 ? parts[1] : parts[0];
    const Json answer = api::decode(body);
    try {
        (void)api::readTokens(answer);
    } catch (const AccountApiException&) {
    }
    try {
        (void)api::readSubscription(answer);
    } catch (const AccountApiException&) {
    }
    const std::optional<std::string> retryAfter =
        parts.size() > 1 ? std::optional<std::string>(parts[0]) : std::nullopt;
    for (int status : {400, 401, 403, 404, 409, 429, 500, 503}) {
        const AccountApiException error = api::fromResponse(status, answer, retryAfter);
        (void)error.what();
    }
    return 0;
}
