#include "platform/common/secure_random.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/common/text.h"

namespace vostrel {

void fillSecureRandom(std::span<unsigned char> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("secure random source failed");
    }
}

std::string secureRandomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    fillSecureRandom(buffer);
    return lowerHex(buffer);
}

}  // namespace vostrel
