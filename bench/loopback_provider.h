#pragma once
// A loopback subscription provider for the benchmarks: a thread of the benchmark process that
// answers GET /sub with one body from memory (with the usual metadata headers) and /small with a
// one-proxy profile, and the provider-sized body the import benchmarks send.

#include <cstdio>
#include <string>
#include <utility>

#include "bench/loopback_server.h"

namespace vostrel::bench {

// A provider-sized subscription in the block style providers send: 10,000 vless proxies over
// websocket with TLS, a select group holding every proxy, an automatic group, and a few thousand
// rules ending in a catch-all.
inline std::string largeSubscription(int count) {
    std::string text = "mixed-port: 7890\nmode: rule\nlog-level: info\nproxies:\n";
    auto name = [](int i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "Node %05d", i);
        return std::string(buffer);
    };
    for (int i = 0; i < count; ++i) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "  - name: \"%s\"\n    type: vless\n    server: s%d.example.net\n"
                      "    port: %d\n    uuid: 1b2c3d4e-0000-4000-8000-%012d\n"
                      "    network: ws\n    tls: true\n    ws-opts:\n      path: /p%d\n"
                      "      headers:\n        Host: cdn%d.example.net\n",
                      name(i).c_str(), i, 10000 + i % 50000, i, i, i % 97);
        text += line;
    }
    text += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n      - Auto\n";
    for (int i = 0; i < count; ++i) {
        text += "      - \"" + name(i) + "\"\n";
    }
    text +=
        "  - name: Auto\n    type: url-test\n    url: https://check.example.net/generate_204\n"
        "    interval: 300\n    proxies:\n";
    for (int i = 0; i < count; i += 7) {
        text += "      - \"" + name(i) + "\"\n";
    }
    text += "rules:\n";
    for (int i = 0; i < 3000; ++i) {
        text += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".example,Proxy\n";
    }
    text += "  - MATCH,Proxy\n";
    return text;
}

// GET /sub answers the body with a length and the usual metadata headers; /small a tiny one.
class Provider {
  public:
    explicit Provider(std::string body)
        : body_(std::move(body)),
          server_([this](int client, const std::string& head) { serve(client, head); }) {}
    std::string url(const char* path) const { return server_.url(path); }

  private:
    void serve(int client, const std::string& head) const {
        static const std::string small =
            "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, "
            "password: p}\n";
        const std::string& body = head.find("GET /small") == 0 ? small : body_;
        std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) +
                            "\r\nprofile-update-interval: 12\r\nsubscription-userinfo: upload=1; "
                            "download=2; total=3; expire=4\r\n\r\n";
        if (LoopbackServer::sendAll(client, reply.data(), reply.size())) {
            LoopbackServer::sendAll(client, body.data(), body.size());
        }
        ::close(client);
    }

    std::string body_;
    LoopbackServer server_;  // last: its thread serves from body_
};

}  // namespace vostrel::bench
