// A deep link handed to the client by the desktop: the subscription link it installs, if any.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/link_manager.h"
#include "app/common/subscription_resilience.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    std::string why;
    if (std::optional<std::string> url = installConfigUrl(fuzz::textOf(data, size), &why)) {
        (void)normalizeProfileUrl(*url);
    }
    return 0;
}
