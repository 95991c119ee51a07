#include "core-standin/relay.h"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "core-standin/http_message.h"
#include "core-standin/http_url.h"
#include "core-standin/protocol.h"
#include "core-standin/socks5.h"
#include "platform/async/timer.h"

namespace vostrel::standin {

namespace {

constexpr std::size_t kMaxHandshake = 64 * 1024;
constexpr std::size_t kPumpChunk = 32 * 1024;
constexpr auto kConnectTimeout = std::chrono::seconds(10);

GSocket* socketOf(const GRef<GSocketConnection>& connection) {
    return connection ? g_socket_connection_get_socket(connection.get()) : nullptr;
}

GInputStream* inputOf(const GRef<GSocketConnection>& connection) {
    return g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
}

GOutputStream* outputOf(const GRef<GSocketConnection>& connection) {
    return g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
}

// "address" and "port" of a connection's remote end.
std::pair<std::string, std::string> remoteEnd(const GRef<GSocketConnection>& connection) {
    if (!connection) {
        return {};
    }
    GRef<GSocketAddress> address(g_socket_connection_get_remote_address(connection.get(), nullptr));
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address.get())) {
        return {};
    }
    auto* inet = G_INET_SOCKET_ADDRESS(address.get());
    gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
    std::pair<std::string, std::string> out{text,
                                            std::to_string(g_inet_socket_address_get_port(inet))};
    g_free(text);
    return out;
}

bool isIpLiteral(const std::string& host) {
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        return false;
    }
    g_object_unref(address);
    return true;
}

const char* kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

struct Relay::Session {
    std::uint64_t key = 0;
    std::string id;
    GRef<GSocketConnection> client;
    GRef<GSocketConnection> upstream;
    GRef<GCancellable> cancel{g_cancellable_new()};
    GRef<GCancellable> connectCancel{g_cancellable_new()};
    // Bytes received from the client and not consumed by the handshake yet.
    std::string inbox;
    // Bytes to send upstream as soon as it is connected.
    std::string firstUp;
    std::string host;
    std::uint16_t port = 0;
    std::string failure;
    bool connectFailedByTimeout = false;
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    bool closed = false;

    void close() {
        if (closed) {
            return;
        }
        closed = true;
        g_cancellable_cancel(connectCancel.get());
        g_cancellable_cancel(cancel.get());
        // Shutting down (not closing) lets the pending GIO calls end on their own while the
        // peers see the end of the stream at once.
        for (GSocket* socket : {socketOf(client), socketOf(upstream)}) {
            if (socket != nullptr && !g_socket_is_closed(socket)) {
                g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            }
        }
    }
};

struct Relay::Incoming {
    Relay* relay;
    bool socksOnly;
};

Relay::Relay(CoreLog& log) : log_(log) {}

Relay::~Relay() {
    stop();
    closeAll();
}

void Relay::start(std::uint16_t mixedPort, std::uint16_t socksPort) {
    stop();
    std::vector<GRef<GSocketService>> services;
    std::vector<std::unique_ptr<Incoming>> incoming;
    auto bind = [&](std::uint16_t port, bool socksOnly, const char* what) {
        if (port == 0) {
            return;
        }
        GRef<GSocketService> service(g_socket_service_new());
        GRef<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        GRef<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), port));
        GError* error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                           nullptr, &error)) {
            GioError failure = GioError::from(error);
            for (auto& s : services) {
                g_socket_listener_close(G_SOCKET_LISTENER(s.get()));
            }
            throw std::runtime_error(
                fmt::format("{} 127.0.0.1:{}: {}", what, port, failure.what()));
        }
        incoming.push_back(std::make_unique<Incoming>(Incoming{this, socksOnly}));
        g_signal_connect(service.get(), "incoming", G_CALLBACK(&Relay::onIncoming),
                         incoming.back().get());
        services.push_back(std::move(service));
    };
    bind(mixedPort, false, "mixed-port");
    bind(socksPort, true, "socks-port");
    for (auto& service : services) {
        g_socket_service_start(service.get());
    }
    services_ = std::move(services);
    incoming_ = std::move(incoming);
}

void Relay::stop() {
    for (auto& service : services_) {
        g_socket_service_stop(service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        for (auto& in : incoming_) {
            g_signal_handlers_disconnect_by_data(service.get(), in.get());
        }
    }
    services_.clear();
    incoming_.clear();
}

std::size_t Relay::closeAll() {
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [key, session] : sessions) {
        session->close();
    }
    return sessions.size();
}

gboolean Relay::onIncoming(GSocketService* /*service*/, GSocketConnection* connection,
                           GObject* /*source*/, gpointer data) {
    auto* incoming = static_cast<Incoming*>(data);
    incoming->relay->accept(connection, incoming->socksOnly);
    return TRUE;
}

void Relay::accept(GSocketConnection* connection, bool socksOnly) {
    auto session = std::make_shared<Session>();
    session->key = nextSession_++;
    session->client = GRef<GSocketConnection>::share(connection);
    gchar* uuid = g_uuid_string_random();
    session->id = uuid;
    g_free(uuid);
    sessions_.emplace(session->key, session);
    async::spawn(serve(session, socksOnly));
}

async::Future<bool> Relay::fill(std::shared_ptr<Session> s, std::size_t need) {
    char buffer[4096];
    while (s->inbox.size() < need) {
        if (s->inbox.size() > kMaxHandshake) {
            co_return false;
        }
        auto reading = readSome(inputOf(s->client), buffer, sizeof buffer, s->cancel.get());
        std::size_t n = co_await reading;
        if (n == 0) {
            co_return false;
        }
        s->inbox.append(buffer, n);
    }
    co_return true;
}

async::Future<bool> Relay::fillHead(std::shared_ptr<Session> s) {
    while (headLength(s->inbox) == 0) {
        auto more = fill(s, s->inbox.size() + 1);
        bool ok = co_await more;
        if (!ok) {
            co_return false;
        }
    }
    co_return true;
}

async::Future<bool> Relay::answer(std::shared_ptr<Session> s, std::string bytes) {
    auto writing = writeAll(outputOf(s->client), std::move(bytes), s->cancel.get());
    co_await writing;
    co_return true;
}

async::Future<bool> Relay::openUpstream(std::shared_ptr<Session> s) {
    GCancellable* cancel = s->connectCancel.get();
    std::shared_ptr<Session> watched = s;
    async::Timer deadline = async::Timer::oneShot(kConnectTimeout, [watched] {
        watched->connectFailedByTimeout = true;
        g_cancellable_cancel(watched->connectCancel.get());
    });
    try {
        auto connecting = connectTcp(s->host, s->port, false, cancel);
        GRef<GSocketConnection> upstream = co_await connecting;
        s->upstream = std::move(upstream);
    } catch (const std::exception& e) {
        s->failure = s->connectFailedByTimeout ? std::string("connect timed out") : e.what();
    }
    deadline.cancel();
    if (!s->upstream || s->closed) {
        log_.warning(fmt::format("[TCP] dial to {}:{} failed: {}", s->host, s->port,
                                 s->closed ? std::string("connection closed") : s->failure));
        co_return false;
    }
    co_return true;
}

async::Future<void> Relay::serve(std::shared_ptr<Session> s, bool socksOnly) {
    try {
        auto first = fill(s, 1);
        bool have = co_await first;
        bool socks = have && static_cast<unsigned char>(s->inbox[0]) == socks5::kVersion;
        bool ready = false;
        if (!have || (socksOnly && !socks)) {
            ready = false;
        } else if (socks) {
            // Greeting, then the CONNECT request.
            socks5::Greeting greeting;
            for (;;) {
                greeting = socks5::parseGreeting(s->inbox);
                if (greeting.state != socks5::Parse::Incomplete) {
                    break;
                }
                auto more = fill(s, s->inbox.size() + 1);
                bool got = co_await more;
                if (!got) {
                    break;
                }
            }
            if (greeting.state == socks5::Parse::Complete) {
                s->inbox.erase(0, greeting.length);
                auto replied = answer(s, socks5::greetingReply(greeting.offersNoAuth));
                co_await replied;
            }
            socks5::ConnectRequest request;
            if (greeting.state == socks5::Parse::Complete && greeting.offersNoAuth) {
                for (;;) {
                    request = socks5::parseRequest(s->inbox);
                    if (request.state != socks5::Parse::Incomplete) {
                        break;
                    }
                    auto more = fill(s, s->inbox.size() + 1);
                    bool got = co_await more;
                    if (!got) {
                        break;
                    }
                }
            }
            if (request.state == socks5::Parse::Complete) {
                s->inbox.erase(0, request.length);
                if (request.unsupportedAddress) {
                    auto replied =
                        answer(s, socks5::requestReply(socks5::ReplyCode::AddressTypeNotSupported));
                    co_await replied;
                } else if (request.command != 0x01) {
                    auto replied =
                        answer(s, socks5::requestReply(socks5::ReplyCode::CommandNotSupported));
                    co_await replied;
                } else {
                    s->host = request.host;
                    s->port = request.port;
                    s->firstUp = std::move(s->inbox);
                    s->inbox.clear();
                    auto opening = openUpstream(s);
                    ready = co_await opening;
                    auto code =
                        ready ? socks5::ReplyCode::Succeeded
                              : (s->connectFailedByTimeout ? socks5::ReplyCode::HostUnreachable
                                                           : socks5::ReplyCode::ConnectionRefused);
                    if (!s->closed) {
                        auto replied = answer(s, socks5::requestReply(code));
                        co_await replied;
                    }
                }
            }
        } else {
            auto head = fillHead(s);
            bool complete = co_await head;
            std::optional<RequestHead> request;
            std::size_t length = headLength(s->inbox);
            if (complete) {
                request = parseRequestHead(std::string_view(s->inbox).substr(0, length));
            }
            std::optional<HttpUrl> url;
            std::optional<std::pair<std::string, std::uint16_t>> authority;
            if (request && request->method == "CONNECT") {
                authority = parseAuthority(request->target);
            } else if (request) {
                url = parseHttpUrl(request->target);
                if (url && url->tls) {
                    url.reset();
                }
            }
            if (complete && !authority && !url) {
                auto replied = answer(s, kBadRequest);
                co_await replied;
            } else if (authority || url) {
                s->host = authority ? authority->first : url->host;
                s->port = authority ? authority->second : url->port;
                std::string rest = s->inbox.substr(length);
                s->inbox.clear();
                s->firstUp =
                    url ? forwardedRequestHead(*request, url->target, url->authority) + rest
                        : std::move(rest);
                auto opening = openUpstream(s);
                ready = co_await opening;
                // An absolute-form request is answered by the destination itself.
                if (!s->closed && (!ready || authority)) {
                    auto replied =
                        answer(s, ready ? std::string("HTTP/1.1 200 Connection established\r\n\r\n")
                                        : std::string(kBadGateway));
                    co_await replied;
                }
            }
        }

        if (ready && !s->closed) {
            announce(*s);
            if (!s->firstUp.empty()) {
                std::size_t n = s->firstUp.size();
                auto writing =
                    writeAll(outputOf(s->upstream), std::move(s->firstUp), s->cancel.get());
                co_await writing;
                s->up += n;
                totals_.up += n;
            }
            auto upward = pump(s, true);
            auto downward = pump(s, false);
            co_await upward;
            co_await downward;
        }
    } catch (const std::exception& e) {
        if (!s->closed) {
            log_.debug(fmt::format("[TCP] connection {} ended: {}", s->id, e.what()));
        }
    }
    s->close();
    sessions_.erase(s->key);
}

async::Future<void> Relay::pump(std::shared_ptr<Session> s, bool upward) {
    const GRef<GSocketConnection>& from = upward ? s->client : s->upstream;
    const GRef<GSocketConnection>& to = upward ? s->upstream : s->client;
    std::vector<char> buffer(kPumpChunk);
    try {
        for (;;) {
            auto reading = readSome(inputOf(from), buffer.data(), buffer.size(), s->cancel.get());
            std::size_t n = co_await reading;
            if (n == 0) {
                // Pass the end of the stream on; the other direction may still be moving.
                if (GSocket* socket = socketOf(to); socket != nullptr && !s->closed) {
                    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
                }
                co_return;
            }
            auto writing = writeAll(outputOf(to), std::string(buffer.data(), n), s->cancel.get());
            co_await writing;
            if (upward) {
                s->up += n;
                totals_.up += n;
            } else {
                s->down += n;
                totals_.down += n;
            }
        }
    } catch (const std::exception&) {
        // A failed read or write in either direction ends the whole connection.
        s->close();
    }
}

void Relay::announce(const Session& s) {
    auto [sourceIp, sourcePort] = remoteEnd(s.client);
    auto [destinationIp, destinationPort] = remoteEnd(s.upstream);
    Json metadata = Json::object();
    metadata["uid"] = 0;
    metadata["network"] = "tcp";
    metadata["sourceIP"] = sourceIp;
    metadata["sourcePort"] = sourcePort;
    metadata["destinationIP"] = destinationIp;
    metadata["destinationPort"] = std::to_string(s.port);
    metadata["host"] = isIpLiteral(s.host) ? std::string() : s.host;
    metadata["process"] = "";
    metadata["remoteDestination"] = destinationIp;
    Json connection = Json::object();
    connection["id"] = s.id;
    connection["upload"] = 0;
    connection["download"] = 0;
    connection["start"] = isoTimeUtc(std::chrono::system_clock::now());
    connection["metadata"] = std::move(metadata);
    connection["chains"] = Json::array({"DIRECT"});
    connection["rule"] = "Match";
    connection["rulePayload"] = "";
    log_.info(
        fmt::format("[TCP] {}:{} --> {}:{} using DIRECT", sourceIp, sourcePort, s.host, s.port));
    log_.event("request", std::move(connection));
}

}  // namespace vostrel::standin
