/*
 * Accepts TCP connections on one or two loopback ports, reads a SOCKS5 or HTTP proxy request from
 * each, dials the destination it names and moves the bytes both ways. Listeners sit on the GLib
 * main loop and hand each accepted socket to the coroutine serve(), which does the handshake, the
 * dial, the reply, the announcement and the pumping in that order. Once the handshake bytes are
 * sent on, a Pump takes over both descriptors with two blocking threads. A Session is shared by
 * the map of open sessions and its coroutine; the map's size decides whether listeners go on
 * accepting, so a session that ends also wakes them.
 */
#include "core-standin/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core-standin/http_message.h"
#include "core-standin/http_url.h"
#include "core-standin/protocol.h"
#include "core-standin/socks5.h"
#include "platform/async/timer.h"

namespace vostrel::standin {

namespace {

// 65536 bytes. The limit is checked before a read, so the inbox may pass it by up to one read
// buffer; serve() uses an inbox above the limit to tell an oversized head from a client that hung
// up.
constexpr std::size_t kMaxHandshake = 64 * 1024;
// Covers the dial alone: the handshake deadline is already cancelled when the dial starts.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Each direction of a connection moves through a pipe of this size (when the system grants it).
constexpr int kPipeBytes = 1 << 20;
// Accepts per wake-up of a listener, so one busy port cannot starve the loop.
constexpr int kAcceptsPerWake = 64;
// Each failed accept in a row doubles the wait: 50, 100, 200, 400, 800, then 1000 ms from there
// on. A successful accept starts the series again.
constexpr int kFirstBackoffMs = 50;
constexpr int kLastBackoffMs = 1000;

// The longest queue of connections the system allows a listener.
int maximumBacklog() {
    // An unreadable file, a text that is no number, or a value of 0 or less falls back to the
    // compile-time SOMAXCONN.
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int value = 0;
    return in >> value && value > 0 ? value : SOMAXCONN;
}

// A destination a dial may go to: no NUL, blank or control character (a resolver would cut the
// name at a NUL and dial another host than the one asked for).
bool isDialableHost(std::string_view host) {
    return !host.empty() && host.size() <= 255 &&
           std::none_of(host.begin(), host.end(), [](char c) {
               // A plain char may be signed: the UTF-8 byte 0xC3 would then compare as -61 and be
               // refused as a control character. As unsigned it is 195 and passes.
               auto byte = static_cast<unsigned char>(c);
               return byte <= 0x20 || byte == 0x7f;
           });
}

// Gives a borrowed pointer, or null for a connection that is not set, so that close() can ask for
// an upstream that was never dialled. inputOf() and outputOf() have no such check and need a
// connection.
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
    // This reference keeps the address alive while the borrowed inet pointers below are in use. A
    // socket whose peer is already gone may have no remote address, which gives two empty texts.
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

// A direction's byte counts: the connection's and the relay's total.
using Counters = std::array<std::atomic<std::uint64_t>*, 2>;

// This reply and the two below announce an empty body and a close, which holds because serve()
// closes the session once the reply is written.
const char* kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char* kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

}  // namespace

// Moves the bytes of an established connection both ways on two threads, one per direction, each
// blocking in splice(2) from its source socket into a pipe and from the pipe into its destination
// socket. A blocking thread moves a stream with fewer wake-ups than a poll loop, and a busy
// connection no longer holds up the main loop. A failed transfer in either direction ends the
// whole connection; the end of one direction's stream is passed on while the other may still be
// moving. Destroying the pump shuts both sockets down, which wakes and ends both threads, and
// waits for them.
class Relay::Pump {
  public:
    // Borrows both descriptors: the sockets must stay open until the pump is destroyed. The
    // threads start last, when both pipes exist and both sockets are blocking.
    Pump(int client, int upstream, Counters up, Counters down)
        : up_{client, upstream, up}, down_{upstream, client, down} {
        try {
            for (Direction* d : {&up_, &down_}) {
                if (::pipe2(d->pipe, O_CLOEXEC) != 0) {
                    throw std::runtime_error(fmt::format("no pipe: {}", std::strerror(errno)));
                }
                ::fcntl(d->pipe[1], F_SETPIPE_SZ, kPipeBytes);
                // The size is read back because the system may refuse the one asked for. A
                // capacity that matches the pipe lets one splice fill it.
                int size = ::fcntl(d->pipe[1], F_GETPIPE_SZ);
                d->capacity = size > 0 ? static_cast<std::size_t>(size) : 65536;
            }
            // GIO keeps its sockets non-blocking, and on such a socket splice would fail with
            // EAGAIN, which run() takes for a failed transfer.
            for (int fd : {client, upstream}) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            }
            upThread_ = std::jthread(&Pump::run, this, std::ref(up_), std::weak_ptr(self_));
            downThread_ = std::jthread(&Pump::run, this, std::ref(down_), std::weak_ptr(self_));
        } catch (...) {
            // A destructor does not run for an object whose constructor threw, so a thread already
            // started and pipes already open are ended here. Pipes not made yet are still -1 and
            // threads not started are empty; stop() passes over both.
            stop();
            throw;
        }
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;
    ~Pump() {
        stop();
        // Whoever awaits finished() is released even when the pump goes before both threads have
        // reported. This comes after stop(), so the threads are gone by the time the future
        // completes.
        finish();
    }

    async::Future<void> finished() const { return done_.future(); }

  private:
    // pipe[0] is the read end and pipe[1] the write end. The pipe belongs to the pump, while from
    // and to are borrowed sockets.
    struct Direction {
        int from = -1;
        int to = -1;
        Counters counters;
        int pipe[2] = {-1, -1};
        std::size_t capacity = 0;
    };

    // Moves one direction until its source ends (passed on as the end of the destination's
    // stream) or a transfer fails (which ends both directions).
    void run(Direction& d, std::weak_ptr<Pump*> self) {
        bool failed = false;
        for (bool more = true; more && !failed;) {
            ssize_t n = ::splice(d.from, nullptr, d.pipe[1], nullptr, d.capacity, SPLICE_F_MOVE);
            // Zero is the end of the stream. An interrupted call (EINTR) sets neither flag, so the
            // loop simply reads again.
            more = n != 0;
            failed = n < 0 && errno != EINTR;
            // The pipe is emptied before the next read, since a socket may take only part of it.
            // With 100000 bytes held and 60000 sent, the next splice asks for the remaining 40000.
            // Only bytes the destination socket took are counted.
            for (std::size_t held = n > 0 ? static_cast<std::size_t>(n) : 0; held > 0 && !failed;) {
                ssize_t sent = ::splice(d.pipe[0], nullptr, d.to, nullptr, held, SPLICE_F_MOVE);
                failed = sent < 0 && errno != EINTR;
                if (sent > 0) {
                    held -= static_cast<std::size_t>(sent);
                    for (auto* counter : d.counters) {
                        counter->fetch_add(static_cast<std::uint64_t>(sent),
                                           std::memory_order_relaxed);
                    }
                }
            }
        }
        // A clean end closes just the sending side of the destination, so a client that has
        // finished its upload can still receive the rest of its download.
        if (failed) {
            shutdownBoth();
        } else {
            ::shutdown(d.to, SHUT_WR);
        }
        // The main loop hears of it, unless the pump is gone by then.
        g_idle_add_full(G_PRIORITY_DEFAULT, &Pump::onDirectionEnded,
                        new std::weak_ptr<Pump*>(std::move(self)),
                        [](gpointer data) { delete static_cast<std::weak_ptr<Pump*>*>(data); });
    }

    static gboolean onDirectionEnded(gpointer data) {
        // Runs on the main loop, the thread that also destroys the pump, so a successful lock
        // means the pump is still there. The weak pointer itself is freed by the source's destroy
        // callback, whether the lock succeeded or not.
        if (auto pump = static_cast<std::weak_ptr<Pump*>*>(data)->lock()) {
            if (++(*pump)->endedDirections_ == 2) {
                (*pump)->finish();
            }
        }
        return G_SOURCE_REMOVE;
    }

    void shutdownBoth() const {
        ::shutdown(up_.from, SHUT_RDWR);
        ::shutdown(down_.from, SHUT_RDWR);
    }

    // Ends both threads, waits for them, and closes the pipes.
    void stop() {
        // The shutdown has to come first: assigning an empty jthread joins the old one, and a
        // thread blocked in splice ends only when its socket does. The pipes are closed after both
        // joins, because until then a thread may still be using them.
        shutdownBoth();
        upThread_ = {};
        downThread_ = {};
        for (Direction* d : {&up_, &down_}) {
            for (int& fd : d->pipe) {
                if (fd >= 0) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }

    // Reached from the second thread's report and from the destructor; the check keeps the future
    // from being completed twice.
    void finish() {
        if (!done_.isCompleted()) {
            done_.complete();
        }
    }

    Direction up_;
    Direction down_;
    // Lets a thread's report reach the pump only while it exists (main thread only).
    std::shared_ptr<Pump*> self_ = std::make_shared<Pump*>(this);
    // Changed on the main loop only, by the reports, so it needs no atomic.
    int endedDirections_ = 0;
    async::Completer<void> done_;
    // Declared after the state the threads work on, so that this state is built before them and
    // destroyed after them.
    std::jthread upThread_;
    std::jthread downThread_;
};

// The state of one client connection from accept to end. The map of sessions and the serve()
// coroutine both hold it, so taking it out of the map does not free it under a running handshake.
struct Relay::Session {
    std::uint64_t key = 0;
    std::string id;
    GRef<GSocketConnection> client;
    GRef<GSocketConnection> upstream;
    GRef<GCancellable> cancel{g_cancellable_new()};
    // Separate from cancel, so that a dial timeout stops the dial alone and the failure reply can
    // still be written to the client.
    GRef<GCancellable> connectCancel{g_cancellable_new()};
    // Bytes received from the client and not consumed by the handshake yet.
    std::string inbox;
    // Bytes to send upstream as soon as it is connected.
    std::string firstUp;
    std::string host;
    std::uint16_t port = 0;
    std::string failure;
    bool connectFailedByTimeout = false;
    // Atomic because the pump's threads add to the counts while the main loop may use them.
    std::atomic<std::uint64_t> up{0};
    std::atomic<std::uint64_t> down{0};
    bool closed = false;
    async::Timer handshakeDeadline;
    // Declared last and so destroyed first: its threads are joined while the sockets and counters
    // above still exist.
    std::unique_ptr<Pump> pump;

    // May be called by the handshake deadline, by closeAll() and at the end of serve(); the calls
    // after the first do nothing. The pump goes first, which joins its threads and completes the
    // future serve() may be waiting on.
    void close() {
        if (closed) {
            return;
        }
        closed = true;
        handshakeDeadline.cancel();
        pump.reset();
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

// Registered with the main loop by its raw address, so it must not move; the relay holds it
// through a unique_ptr. At most one of watch and retry is set, and both are 0 while the listener
// waits for a free session slot.
struct Relay::Listener {
    Relay* relay = nullptr;
    int fd = -1;
    std::uint16_t port = 0;
    bool socksOnly = false;
    // The watch while accepting; the timer while waiting after a failed accept.
    guint watch = 0;
    guint retry = 0;
    int backoffMs = 0;

    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        // The sources go before the descriptor, so the loop does not poll a closed or reused
        // number.
        if (watch != 0) {
            g_source_remove(watch);
        }
        if (retry != 0) {
            g_source_remove(retry);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

Relay::Relay(CoreLog& log, RelayLimits limits) : log_(log), limits_(limits) {}

Relay::~Relay() {
    stop();
    closeAll();
}

void Relay::start(std::uint16_t mixedPort, std::uint16_t socksPort) {
    // Frees the ports held so far, so that a start on the same ports can bind them again.
    stop();
    std::vector<std::unique_ptr<Listener>> listeners;
    // Binds one port on loopback, with 0 meaning that the port is not wanted. A failure throws
    // with the system's reason, and the listeners collected so far close with the local vector, so
    // the relay is left with no ports rather than half of them.
    auto bind = [&](std::uint16_t port, bool socksOnly, const char* what) {
        if (port == 0) {
            return;
        }
        auto listener = std::make_unique<Listener>();
        listener->relay = this;
        listener->port = port;
        listener->socksOnly = socksOnly;
        listener->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener->fd < 0 ||
            ::setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(listener->fd, maximumBacklog()) != 0) {
            throw std::runtime_error(
                fmt::format("{} 127.0.0.1:{}: {}", what, port, std::strerror(errno)));
        }
        listeners.push_back(std::move(listener));
    };
    bind(mixedPort, false, "mixed-port");
    bind(socksPort, true, "socks-port");
    listeners_ = std::move(listeners);
    // Watching starts once both ports are bound. A client that connects before that waits in the
    // kernel's queue.
    for (auto& listener : listeners_) {
        watch(*listener);
    }
}

// Ends the accepting only; open sessions go on until closeAll() or their own end.
void Relay::stop() {
    listeners_.clear();
}

std::size_t Relay::closeAll() {
    // The map is emptied before any session is closed, because closing can wake a serve() whose
    // ended() erases from sessions_. That erase then finds nothing and cannot disturb this walk.
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [key, session] : sessions) {
        session->close();
    }
    return sessions.size();
}

void Relay::watch(Listener& listener) {
    // Safe to call at any time: a listener that is already watched, waits for its retry timer or
    // meets a full relay is left as it is. ended() calls again when a slot is free.
    if (listener.watch == 0 && listener.retry == 0 && sessions_.size() < limits_.maxConnections) {
        listener.watch = g_unix_fd_add(listener.fd, G_IO_IN, &Relay::onAcceptable, &listener);
    }
}

gboolean Relay::onAcceptable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    const guint self = listener->watch;
    listener->relay->acceptFrom(*listener);
    // acceptFrom() sets watch to 0 when it pauses the port, and returning REMOVE then drops this
    // source. Comparing ids rather than testing for 0 also drops it if another watch has taken its
    // place.
    return listener->watch == self ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean Relay::onRetry(gpointer data) {
    auto* listener = static_cast<Listener*>(data);
    // The timer source ends with this call, so its id is cleared first; watch() would otherwise
    // take the listener for one still waiting.
    listener->retry = 0;
    listener->relay->watch(*listener);
    return G_SOURCE_REMOVE;
}

void Relay::acceptFrom(Listener& listener) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        if (sessions_.size() >= limits_.maxConnections) {
            // Further connections wait in the kernel's queue until one ends.
            if (listener.backoffMs == 0) {
                log_.warning(fmt::format("[TCP] {} connections open, port {} waits for one to end",
                                         sessions_.size(), listener.port));
            }
            // Makes onAcceptable() remove the source. The port stays readable while connections
            // are queued, so a watch left in place would wake the loop over and over.
            listener.watch = 0;
            return;
        }
        int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            listener.backoffMs = 0;
            accept(fd, listener.socksOnly);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        }
        // The call was interrupted, or the client left before it was accepted. Neither is a fault
        // of the port, so the next connection is tried at once.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        // Out of descriptors or memory: the connection stays queued and the port stays readable,
        // so trying again at once would spin. Wait, longer each time, and say so once.
        if (listener.backoffMs == 0) {
            log_.warning(fmt::format("[TCP] accepting on port {} failed: {}; retrying",
                                     listener.port, std::strerror(errno)));
        }
        listener.backoffMs = std::clamp(listener.backoffMs * 2, kFirstBackoffMs, kLastBackoffMs);
        listener.watch = 0;
        listener.retry =
            g_timeout_add(static_cast<guint>(listener.backoffMs), &Relay::onRetry, &listener);
        return;
    }
}

void Relay::accept(int fd, bool socksOnly) {
    GError* error = nullptr;
    // On success the GSocket owns the descriptor. On failure the ownership stays here, hence the
    // close below.
    GRef<GSocket> socket(g_socket_new_from_fd(fd, &error));
    if (!socket) {
        ::close(fd);
        log_.warning(fmt::format("[TCP] connection dropped: {}", GioError::from(error).what()));
        return;
    }
    auto session = std::make_shared<Session>();
    session->key = nextSession_++;
    session->client =
        GRef<GSocketConnection>(g_socket_connection_factory_create_connection(socket.get()));
    gchar* uuid = g_uuid_string_random();
    session->id = uuid;
    g_free(uuid);
    // Entered before serve() starts, so the limit check of the next accept counts this session and
    // ended() has an entry to remove.
    sessions_.emplace(session->key, session);
    async::spawn(serve(session, socksOnly));
}

void Relay::ended(const Session& session) {
    // The slot is freed before the listeners are asked, since watch() compares the map's size with
    // the limit. This drops the map's reference, so the caller must hold its own.
    sessions_.erase(session.key);
    for (auto& listener : listeners_) {
        watch(*listener);
    }
}

// Reads until the inbox holds at least `need` bytes; a read may bring more, and all of it is kept.
// Gives false when the client's stream ends or the inbox has passed the handshake limit.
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
        // One byte more than there is now means "whatever comes next". The whole inbox is then
        // searched again, so a head end split between two reads is found.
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
        // Set before the cancel, so that the handler below can tell a timeout from a dial that
        // failed by itself or was cancelled by close().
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
    // The session may have been closed while the dial was under way, so a connected upstream alone
    // is not enough to go on.
    if (!s->upstream || s->closed) {
        log_.warning(fmt::format("[TCP] dial to {}:{} failed: {}", s->host, s->port,
                                 s->closed ? std::string("connection closed") : s->failure));
        co_return false;
    }
    co_return true;
}

// Each branch below fills host, port and firstUp, dials and answers in its own protocol; `ready`
// then says whether there is something to pump. Refusals, early ends and exceptions derived from
// std::exception all lead to the close() and ended() at the bottom.
async::Future<void> Relay::serve(std::shared_ptr<Session> s, bool socksOnly) {
    // A peer that connects and never finishes its request is not kept waiting for.
    std::weak_ptr<Session> watched = s;
    // The session owns this timer, so a strong reference in the callback would keep the session
    // alive through itself.
    s->handshakeDeadline = async::Timer::oneShot(limits_.handshakeTimeout, [watched] {
        if (auto session = watched.lock()) {
            session->close();
        }
    });
    try {
        auto first = fill(s, 1);
        bool have = co_await first;
        // One byte is enough to choose: SOCKS5 opens with its version byte, an HTTP request with
        // the first letter of its method.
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
                // Just the greeting is removed: a client may send its CONNECT request in the same
                // packet, and those bytes are parsed next.
                s->inbox.erase(0, greeting.length);
                auto replied = answer(s, socks5::greetingReply(greeting.offersNoAuth));
                co_await replied;
            }
            socks5::ConnectRequest request;
            // Without an offer of "no authentication" the client has been sent the refusal and no
            // request is read. The code below relies on a fresh request not being in the state
            // Complete.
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
                // The client has done its part. The dial has its own time limit, and an
                // established connection must not be cut by this one.
                s->handshakeDeadline.cancel();
                if (request.unsupportedAddress) {
                    auto replied =
                        answer(s, socks5::requestReply(socks5::ReplyCode::AddressTypeNotSupported));
                    co_await replied;
                } else if (request.command != 0x01) {
                    auto replied =
                        answer(s, socks5::requestReply(socks5::ReplyCode::CommandNotSupported));
                    co_await replied;
                } else if (!isDialableHost(request.host)) {
                    log_.warning(fmt::format("[TCP] refused destination \"{}\"", request.host));
                    auto replied =
                        answer(s, socks5::requestReply(socks5::ReplyCode::GeneralFailure));
                    co_await replied;
                } else {
                    s->host = request.host;
                    s->port = request.port;
                    // Bytes sent early, behind the request, belong to the destination and go out
                    // first once it is connected. The clear() gives the moved-from inbox a known
                    // state.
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
            s->handshakeDeadline.cancel();
            std::optional<RequestHead> request;
            // Zero when the head is incomplete; it is used only where the head was found complete.
            std::size_t length = headLength(s->inbox);
            if (complete) {
                request = parseRequestHead(std::string_view(s->inbox).substr(0, length));
            }
            std::optional<HttpUrl> url;
            std::optional<std::pair<std::string, std::uint16_t>> authority;
            if (request && request->method == "CONNECT") {
                authority = parseAuthority(request->target);
                if (authority && !isDialableHost(authority->first)) {
                    log_.warning(fmt::format("[TCP] refused destination \"{}\"", authority->first));
                    authority.reset();
                }
            } else if (request) {
                url = parseHttpUrl(request->target);
                // An absolute https URL would need the relay itself to speak TLS to the
                // destination. It is dropped here and so answered with 400; clients reach such
                // hosts through CONNECT.
                if (url && url->tls) {
                    url.reset();
                }
            }
            // A client that hung up halfway through a smaller head matches none of these branches
            // and gets no reply.
            if (!complete && s->inbox.size() > kMaxHandshake) {
                auto replied = answer(s, kHeadTooLarge);
                co_await replied;
            } else if (complete && !authority && !url) {
                auto replied = answer(s, kBadRequest);
                co_await replied;
            } else if (authority || url) {
                s->host = authority ? authority->first : url->host;
                s->port = authority ? authority->second : url->port;
                std::string rest = s->inbox.substr(length);
                s->inbox.clear();
                // A plain request is sent on with a rewritten head followed by any body bytes
                // already read. After CONNECT the head was meant for the relay, so only the bytes
                // behind it go on.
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
            // Announced before any byte is moved, so the zero upload and download in the event are
            // true.
            announce(*s);
            if (!s->firstUp.empty()) {
                // Taken before the text is moved away. It counts what is sent upstream, including
                // a rewritten head, while the relay's own replies to the client are not counted as
                // download.
                std::size_t n = s->firstUp.size();
                auto writing =
                    writeAll(outputOf(s->upstream), std::move(s->firstUp), s->cancel.get());
                co_await writing;
                s->up += n;
                totals_.up += n;
            }
            // Starts only after the first bytes are written: the pump writes straight to the
            // descriptor, and later client data could otherwise overtake them.
            auto pumping = pumpBoth(s);
            co_await pumping;
        }
    } catch (const std::exception& e) {
        if (!s->closed) {
            log_.debug(fmt::format("[TCP] connection {} ended: {}", s->id, e.what()));
        }
    }
    // Closing comes before ended(), so the pump's threads are joined and the sockets shut down
    // before the slot is given to another connection.
    s->close();
    ended(*s);
}

async::Future<void> Relay::pumpBoth(std::shared_ptr<Session> s) {
    int client = g_socket_get_fd(socketOf(s->client));
    int upstream = g_socket_get_fd(socketOf(s->upstream));
    // Larger send buffers let each splice hand the kernel more at once: fewer wake-ups and less
    // CPU per megabyte.
    for (int fd : {client, upstream}) {
        // 4 MiB. The system may grant less, and the result is not checked because the transfer
        // works with any size.
        int bytes = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    // The descriptors still belong to the GSockets of the session; the pump borrows them. Each
    // direction adds to the session's count and to the relay's total.
    s->pump = std::make_unique<Pump>(client, upstream, Counters{&s->up, &totals_.up},
                                     Counters{&s->down, &totals_.down});
    auto finished = s->pump->finished();
    co_await finished;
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
    // The port that was asked for, as text like the source port.
    metadata["destinationPort"] = std::to_string(s.port);
    // Left empty for a destination given as an address, so "host" holds names only; the address is
    // in "destinationIP".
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
