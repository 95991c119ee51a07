#pragma once
// Loopback helpers that the tests and the benchmarks share (the one part of the test support the
// benchmarks may include, see tests/support/harness/CMakeLists.txt).

#include <cstdint>

namespace vostrel::harness {

// A loopback TCP port nobody has bound at the time of asking, released at once for a server or
// core the caller starts next; drawn at random below the kernel's ephemeral range, so that no
// outgoing connection takes it meanwhile. Throws std::runtime_error when no socket can be bound.
std::uint16_t freeLoopbackPort();

// Whether a TCP connection to `port` on loopback is accepted now (a listener is bound there).
bool acceptsLoopbackConnections(std::uint16_t port);

}  // namespace vostrel::harness
