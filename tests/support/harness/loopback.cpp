#include "tests/support/harness/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace vostrel::harness {

namespace {

// Binds a loopback TCP socket to `port` (0: the kernel picks one) and returns the port bound, or
// 0 when it is taken. The socket is closed again.
std::uint16_t bindAndRelease(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("no loopback socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// The first port of the kernel's ephemeral range, from which outgoing connections take theirs.
int firstEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    return low;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    // Drawn below the ephemeral range: a port from it (what binding port 0 gives) may be taken by
    // any outgoing connection on the machine before the caller's server binds it, which failed
    // parallel tests with "address already in use".
    constexpr int kFirst = 10000;
    const int last = firstEphemeralPort() - 1;
    if (last - kFirst >= 1000) {
        std::mt19937 draw(std::random_device{}());
        std::uniform_int_distribution<int> pick(kFirst, last);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (const std::uint16_t port = bindAndRelease(static_cast<std::uint16_t>(pick(draw)))) {
                return port;
            }
        }
    }
    if (const std::uint16_t port = bindAndRelease(0)) {
        return port;
    }
    throw std::runtime_error(std::string("no free loopback port: ") + std::strerror(errno));
}

bool acceptsLoopbackConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

}  // namespace vostrel::harness
