#pragma once
// Loopback peers for the HTTP client tests, all on the test's own GLib main context:
// - TestServer: an in-process SoupServer answering from a table of paths (fixed replies,
//   chunked bodies, replies that hang before or in the middle of the body), over plain HTTP or
//   TLS with a certificate made at test time;
// - RawServer: a socket that answers every connection with fixed bytes and optionally keeps it
//   open without another byte, for replies a correct server would never send (lying lengths,
//   resets, binary header values, hangs);
// - makeCertificate: a self-signed certificate and key for "localhost" (OpenSSL), valid now or
//   expired.
//
// Threading: main thread; the servers run when the test drives the loop (runUntil).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GObject GObject;
typedef struct _GHashTable GHashTable;

namespace vostrel::testing {

struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Without a content-length (chunked).
    bool chunked = false;
    // Sends nothing at all (the request stays unanswered).
    bool hang = false;
    // Sends the head and `body` chunked, then nothing more.
    bool hangAfterFirstChunk = false;
};

// A GTlsCertificate (full reference) with its key, self-signed for CN "localhost"; `expired`
// makes one whose validity ended a day ago.
GTlsCertificate* makeCertificate(bool expired = false);

class TestServer {
  public:
    // `address` is a loopback address; `certificate` (borrowed) makes it an HTTPS server.
    explicit TestServer(const std::string& address = "127.0.0.1",
                        GTlsCertificate* certificate = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:<port><path>" (or https, or the given host instead of the address).
    std::string url(const std::string& path, const std::string& host = "") const;
    void serve(const std::string& path, Reply reply);
    // A handler that builds the reply from the request's headers.
    void serve(const std::string& path,
               std::function<Reply(const std::map<std::string, std::string>&)> handler);
    // Request heads seen so far, per path: header name (lower case) -> value; ":method" and
    // ":body" hold the method and the request body.
    std::vector<std::map<std::string, std::string>> requests(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const { return requests(path).size(); }
    // Every path requested, in order.
    const std::vector<std::string>& log() const noexcept { return log_; }

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       void* data);

    SoupServer* server_ = nullptr;
    std::string address_;
    std::string scheme_;
    std::uint16_t port_ = 0;
    std::map<std::string, std::function<Reply(const std::map<std::string, std::string>&)>> routes_;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> seen_;
    std::vector<std::string> log_;
    std::vector<SoupServerMessage*> held_;
};

class RawServer {
  public:
    // Answers each connection with `bytes`; closes it afterwards unless `keepOpen`.
    RawServer(std::string bytes, bool keepOpen);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string url(const std::string& path) const;
    int connections() const noexcept { return connections_; }

  private:
    static int incoming(GSocketService*, GSocketConnection* connection, GObject*, void* data);

    GSocketService* service_ = nullptr;
    std::string bytes_;
    bool keepOpen_;
    std::uint16_t port_ = 0;
    int connections_ = 0;
    std::vector<GSocketConnection*> open_;
};

// A peer on a thread of its own, so it keeps sending while the test's loop is busy or stuck: it
// accepts one connection at a time, sends `head`, then repeats `unit` at `bytesPerSecond` (0: as
// fast as the socket takes it) until the client goes away or `maxUnits` are sent.
class StreamingServer {
  public:
    StreamingServer(std::string head, std::string unit, std::size_t bytesPerSecond,
                    std::size_t maxUnits = std::size_t(-1));
    ~StreamingServer();
    StreamingServer(const StreamingServer&) = delete;
    StreamingServer& operator=(const StreamingServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    std::string url(const std::string& path) const;
    // Whole units written so far (all connections).
    std::size_t unitsSent() const noexcept { return unitBytes_.load() / unit_.size(); }

  private:
    void run();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string head_;
    std::string unit_;
    std::size_t bytesPerSecond_;
    std::size_t maxUnits_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> unitBytes_{0};
    std::thread thread_;
};

}  // namespace vostrel::testing
