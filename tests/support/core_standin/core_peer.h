#pragma once
// The client's side of the core protocol for tests of the stand-in core: binds a Unix-domain
// socket, starts the real VostrelCore from the bundle with the socket path and a run token (and
// SAFE_PATHS and a fault scenario in its environment), accepts its connect-back and exchanges
// lines with it. Plus a loopback HTTP server to relay to and download from.
//
// Blocking I/O with poll(); every wait has a guard (a bound on a hang, not a measurement). One
// test thread uses a peer; the HTTP server answers on its own thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/line_stream.h"

namespace vostrel::standin::testing {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

inline constexpr auto kGuard = std::chrono::seconds(15);

class CorePeer {
  public:
    static constexpr const char* kRunToken = "00112233445566778899aabbccddeeff";

    // Binds the socket and starts the core. `scenario` goes to VOSTREL_CORE_SCENARIO.
    explicit CorePeer(const std::string& scenario = "");
    CorePeer(const CorePeer&) = delete;
    CorePeer& operator=(const CorePeer&) = delete;
    // Kills the core if it still runs and removes the socket and the home directory.
    ~CorePeer();

    pid_t pid() const noexcept { return pid_; }
    // The directory given as SAFE_PATHS.
    const std::filesystem::path& home() const noexcept { return home_; }
    std::string socketPath() const { return socketPath_; }

    // Waits for the connect-back; false when none came within `guard`.
    bool accept(std::chrono::milliseconds guard = kGuard);
    // Accepts and reads the hello; fails the test when either does not come.
    Json connectAndGreet();

    // The next line (LF, CRLF or CR ends it; strict UTF-8 as the client reads it); nullopt when
    // the connection ended or nothing came within `guard`.
    std::optional<std::string> readLine(std::chrono::milliseconds guard = kGuard);
    // What one read() returns once data is there (bypassing the line framing); empty when the
    // connection ended or nothing came within `guard`.
    std::string readChunk(std::chrono::milliseconds guard = kGuard);
    // True when the core closed the connection within `guard` (pending lines are discarded).
    bool waitForEnd(std::chrono::milliseconds guard = kGuard);

    void sendRaw(const std::string& bytes);
    // Sends one request line; gives its id.
    std::string send(const std::string& method, const Json& data = nullptr);
    // The reply to `id`; events read meanwhile are kept in events(). A null Json when the
    // connection ended or the guard ran out first.
    Json waitReply(const std::string& id, std::chrono::milliseconds guard = kGuard);
    // The next reply, whatever its id (events read meanwhile are kept).
    Json nextReply(std::chrono::milliseconds guard = kGuard);
    Json request(const std::string& method, const Json& data = nullptr);
    // The data of the reply, which must have code 0.
    Json call(const std::string& method, const Json& data = nullptr);
    // Waits until an event of `type` arrived (kept in events()); null when none came.
    Json waitEvent(const std::string& type, std::chrono::milliseconds guard = kGuard);
    const std::vector<Json>& events() const noexcept { return events_; }

    // Closes the client's end of the connection.
    void closeConnection();
    // Closes only the client's sending side; replies can still be read.
    void closeSending();
    // The core's resident memory in bytes (0 once it is gone).
    std::int64_t residentBytes() const;
    // Seconds of CPU the core has used so far.
    double cpuSeconds() const;
    void signal(int signal);
    // The wait status once the core exited within `guard`.
    std::optional<int> waitExit(std::chrono::milliseconds guard = kGuard);
    // What the core wrote to its standard error so far.
    std::string output() const;

  private:
    std::filesystem::path dir_;
    std::filesystem::path home_;
    std::string socketPath_;
    int listenFd_ = -1;
    int fd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int nextId_ = 1;
    std::string pendingBytes_;
    async::LineSplitter splitter_;
    std::deque<std::string> lines_;
    std::vector<Json> events_;
};

// A loopback HTTP/1.1 server that answers GET requests from a table of paths.
class LoopbackHttpServer {
  public:
    struct Response {
        int status = 200;
        std::string body;
        bool chunked = false;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string url(const std::string& path) const;
    void serve(const std::string& path, Response response);
    // The request heads received so far, in order.
    std::vector<std::string> requests() const;

  private:
    void run();
    void answer(int fd);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> requests_;
};

// Opens a TCP connection to 127.0.0.1:port; -1 when refused.
int connectLoopback(std::uint16_t port);
// Writes all of `bytes` to `fd`.
void writeAll(int fd, const std::string& bytes);
// Reads until `fd` ends (or `guard` runs out).
std::string readToEnd(int fd, std::chrono::milliseconds guard = kGuard);
// Reads exactly `count` bytes; fewer when the stream ends or `guard` runs out.
std::string readExactly(int fd, std::size_t count, std::chrono::milliseconds guard = kGuard);

}  // namespace vostrel::standin::testing
