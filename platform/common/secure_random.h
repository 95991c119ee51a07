#pragma once
// Random bytes from the system's cryptographically secure source (the kernel's getrandom), for
// tokens, secrets and names an outsider must not guess. Ordinary ids use an ordinary generator.
//
// Safe from any thread. Both functions throw std::runtime_error("secure random source failed")
// when the source cannot deliver.

#include <cstddef>
#include <span>
#include <string>

namespace vostrel {

// Fills `bytes` with secure random bytes.
void fillSecureRandom(std::span<unsigned char> bytes);

// `bytes` secure random bytes as lower-case hexadecimal digits (twice as many characters).
std::string secureRandomHex(std::size_t bytes);

}  // namespace vostrel
