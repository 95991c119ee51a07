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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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
    // Request heads seen so far, per path: header name (lower case) -> value.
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

}  // namespace vostrel::testing
