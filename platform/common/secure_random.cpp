#include "platform/common/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/common/text.h"

namespace vostrel {

// The kernel's generator: flags 0 waits until it is seeded and never gives weaker bytes. Reading
// it directly keeps a crypto library's start-up (its providers, its own generator) off the path
// of every program that only needs a token.
void fillSecureRandom(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("secure random source failed");
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::string secureRandomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    fillSecureRandom(buffer);
    return lowerHex(buffer);
}

}  // namespace vostrel
