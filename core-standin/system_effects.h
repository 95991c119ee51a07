#pragma once
// The real I/O behind the stand-in core's actions: TCP connect timing, the relay, HTTP(S)
// downloads of geodata files, the process's memory and an abnormal exit.
//
// Main thread only; lives for the whole process.

#include "core-standin/core_log.h"
#include "core-standin/effects.h"
#include "core-standin/relay.h"

namespace vostrel::standin {

struct DownloadLimits {
    // Largest body accepted.
    std::uint64_t maxBytes = 512ull * 1024 * 1024;
    int maxRedirects = 5;
    // For the whole download, redirects included.
    int timeoutMs = 55'000;
};

class SystemEffects final : public Effects {
  public:
    explicit SystemEffects(CoreLog& log, DownloadLimits limits = {});

    async::Future<int> measureConnect(std::string host, std::uint16_t port, int timeoutMs) override;
    void startListeners(std::uint16_t mixedPort, std::uint16_t socksPort) override;
    void stopListeners() override;
    bool listening() const override;
    TrafficTotals trafficTotals() const override;
    std::size_t closeConnections() override;
    std::int64_t residentBytes() const override;
    void releaseMemory() override;
    async::Future<void> download(HttpUrl url, std::string destination) override;
    [[noreturn]] void crash() override;

    Relay& relay() noexcept { return relay_; }

  private:
    Relay relay_;
    DownloadLimits limits_;
};

// Removes the temporary files of downloads still running (at exit, when their coroutines never
// finish).
void removeUnfinishedDownloads();

// Resident memory of this process in bytes, from /proc/self/statm (0 when unreadable).
std::int64_t processResidentBytes();

}  // namespace vostrel::standin
