#pragma once
// A loopback subscription provider for the download tests: an in-process SoupServer on
// 127.0.0.1 that answers each path from a table, the way real providers do (YAML with metadata
// headers, share-link bodies, redirects, error statuses, bodies that stall or never end), and
// records every request with its headers.
//
// Threading: main thread; it serves while the test drives the loop.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GHashTable GHashTable;

namespace vostrel::test_support {

struct ProviderReply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Sends the head and `body`, then nothing more (the connection stays open).
    bool stall = false;
    // Sends the head and then chunks of `body` without end.
    bool endless = false;
};

class SubscriptionServer {
  public:
    SubscriptionServer();
    ~SubscriptionServer();
    SubscriptionServer(const SubscriptionServer&) = delete;
    SubscriptionServer& operator=(const SubscriptionServer&) = delete;

    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    void serve(const std::string& path, ProviderReply reply);
    // Request headers (lower-case names) of every request to `path`, in order.
    const std::vector<std::map<std::string, std::string>>& requests(const std::string& path);
    // Every path asked, in order.
    const std::vector<std::string>& log() const { return log_; }

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       void* data);
    static void wroteChunk(SoupServerMessage* message, void* data);

    SoupServer* server_ = nullptr;
    std::uint16_t port_ = 0;
    std::map<std::string, ProviderReply> routes_;
    std::map<std::string, std::vector<std::map<std::string, std::string>>> seen_;
    std::vector<std::string> log_;
    std::vector<SoupServerMessage*> held_;
    std::string endlessChunk_;
};

}  // namespace vostrel::test_support
