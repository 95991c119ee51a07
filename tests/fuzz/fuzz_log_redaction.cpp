// Log text with links in it: the redaction every log line passes. Redacting again must change
// nothing, or a line written twice would differ from one written once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/log_redaction.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vostrel;
    const std::string once = redactUrls(fuzz::textOf(data, size));
    if (redactUrls(once) != once) {
        fuzz::broken("redaction is not idempotent");
    }
    return 0;
}
