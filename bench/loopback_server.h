#pragma once
// A loopback HTTP listener for the benchmarks: a thread of the benchmark process accepts
// connections on 127.0.0.1, reads each request's head and hands the socket to the serve
// function (one thread per connection), which writes the reply and closes the socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace vostrel::bench {

class LoopbackServer {
  public:
    // serve(client, head): the request head up to its blank line; serve closes client.
    using Serve = std::function<void(int client, const std::string& head)>;

    explicit LoopbackServer(Serve serve)
        : serve_(std::move(serve)), fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Sends all of data unless the peer goes away first; false when it did.
    static bool sendAll(int client, const char* data, std::size_t size) {
        std::size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    void run() {
        for (;;) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::thread([this, client] { readHead(client); }).detach();
        }
    }
    void readHead(int client) const {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        serve_(client, head);
    }

    Serve serve_;
    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vostrel::bench
