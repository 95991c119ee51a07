#pragma once
// The I/O the core's actions need, behind one interface so that the action handler decides and
// the program does: the real implementation (runtime_effects.h) measures TCP connects, runs the
// relay listeners, downloads over HTTP and reads the process's memory; tests of the handler give
// their own.
//
// Main thread only. The object outlives the action handler that uses it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core-standin/http_url.h"
#include "platform/async/future.h"

namespace vostrel::standin {

struct TrafficTotals {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

class Effects {
  public:
    virtual ~Effects() = default;

    // Milliseconds a TCP connection to host:port took to open, or -1 when it failed or took
    // longer than `timeoutMs`. Never fails.
    virtual async::Future<int> measureConnect(std::string host, std::uint16_t port,
                                              int timeoutMs) = 0;

    // Binds the relay's listeners on 127.0.0.1 (a port of 0 is not bound), replacing listeners
    // bound before. Throws std::runtime_error naming the port that could not be bound; then none
    // is left bound.
    virtual void startListeners(std::uint16_t mixedPort, std::uint16_t socksPort) = 0;
    virtual void stopListeners() = 0;
    virtual bool listening() const = 0;

    // Bytes relayed since the process started: up is client to destination.
    virtual TrafficTotals trafficTotals() const = 0;
    // Closes every relayed connection; gives how many were open.
    virtual std::size_t closeConnections() = 0;

    // Resident memory of the process in bytes.
    virtual std::int64_t residentBytes() const = 0;
    // Gives freed heap memory back to the system.
    virtual void releaseMemory() = 0;

    // Downloads `url` into `destination` (written under a temporary name, then renamed; a
    // replaced file keeps its mode, and temporary files of failed or earlier downloads are
    // removed). Fails with std::runtime_error carrying the reason.
    virtual async::Future<void> download(HttpUrl url, std::string destination) = 0;

    // Ends the process abnormally.
    [[noreturn]] virtual void crash() = 0;
};

}  // namespace vostrel::standin
