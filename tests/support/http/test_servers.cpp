/*
 * Runs HTTP peers inside the test process and makes the certificate for the TLS one. TestServer
 * and RawServer hand `this` to libsoup and GIO callbacks, so they answer only while the main
 * context turns, whereas StreamingServer works with plain sockets on its own thread. The three
 * constructors bind port 0 and read back the port the kernel picked, which url() then puts into
 * the address. A TestServer request is recorded first, then looked up in the routes, then answered
 * or left hanging. Replies and connections meant to stay open are kept alive by an extra reference
 * that the destructor drops.
 */
#include "tests/support/http/test_servers.h"

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vostrel::testing {

namespace {

// The pointer leads into the BIO's own buffer, which has no terminating NUL, so the text is copied
// by its size and must be taken before BIO_free.
std::string pemOf(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Builds the certificate with OpenSSL and passes it to GIO as PEM text. The caller owns the
// returned reference.
GTlsCertificate* makeCertificate(bool expired) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    const long day = 24 * 60 * 60;
    // Offsets are in seconds from now: an expired certificate runs from 10 days ago to 1 day ago,
    // a valid one from 1 day ago to 10 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -10 * day : -day);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -day : 10 * day);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject and the key signs itself, which makes it self-signed. Signing comes
    // last because the signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());

    // Certificate and private key go into the same buffer, the key unencrypted, because
    // g_tls_certificate_new_from_pem reads both from one text. A server certificate without its
    // key could not complete a handshake.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::string pem = pemOf(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);

    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (certificate == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("test certificate: " + text);
    }
    return certificate;
}

TestServer::TestServer(const std::string& address, GTlsCertificate* certificate)
    : address_(address), scheme_(certificate != nullptr ? "https" : "http") {
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    // The null path makes this the handler for every path, so requests without a route reach
    // handle() too and can be recorded.
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
    GSocketAddress* socketAddress = g_inet_socket_address_new(inet, 0);
    GError* error = nullptr;
    const auto options =
        certificate != nullptr ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
    if (!soup_server_listen(server_, socketAddress, options, &error)) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("test server: " + text);
    }
    g_object_unref(socketAddress);
    g_object_unref(inet);
    GSList* uris = soup_server_get_uris(server_);
    // One address was listened on, so the first URI carries the port that replaced the 0 above.
    port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
}

TestServer::~TestServer() {
    for (SoupServerMessage* message : held_) {
        g_object_unref(message);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string TestServer::url(const std::string& path, const std::string& host) const {
    std::string name = host.empty() ? address_ : host;
    if (name.find(':') != std::string::npos) {
        name = "[" + name + "]";
    }
    return scheme_ + "://" + name + ":" + std::to_string(port_) + path;
}

void TestServer::serve(const std::string& path, Reply reply) {
    // The lambda keeps its own copy of the reply and returns a fresh one per request. Serving a
    // path again replaces its earlier route.
    routes_[path] = [reply](const std::map<std::string, std::string>&) { return reply; };
}

void TestServer::serve(const std::string& path,
                       std::function<Reply(const std::map<std::string, std::string>&)> handler) {
    routes_[path] = std::move(handler);
}

std::vector<std::map<std::string, std::string>> TestServer::requests(
    const std::string& path) const {
    auto found = seen_.find(path);
    // A path never requested gives an empty list, so requestCount() is 0 for it. The result is a
    // copy that later requests do not change.
    return found == seen_.end() ? std::vector<std::map<std::string, std::string>>{} : found->second;
}

void TestServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        void* data) {
    auto* self = static_cast<TestServer*>(data);
    std::map<std::string, std::string> head;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        // Names are lowered so that tests can look them up whatever case the client sent. When a
        // header is repeated, the last value wins.
        gchar* lower = g_ascii_strdown(name, -1);
        head[lower] = value;
        g_free(lower);
    }
    // A header name cannot contain a colon, so ":method" and ":body" cannot clash with a real
    // header.
    head[":method"] = soup_server_message_get_method(message);
    SoupMessageBody* sent = soup_server_message_get_request_body(message);
    GBytes* bytes = soup_message_body_flatten(sent);
    gsize size = 0;
    const auto* sentData = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    head[":body"] = std::string(sentData != nullptr ? sentData : "", size);
    g_bytes_unref(bytes);
    // Recording happens before the route lookup, so requests answered with 404 or left hanging are
    // counted as well.
    self->seen_[path].push_back(head);
    self->log_.push_back(path);

    auto route = self->routes_.find(path);
    if (route == self->routes_.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    Reply reply = route->second(head);
    if (reply.hang) {
        // Without the pause libsoup would send a response once this handler returns. The extra
        // reference keeps the message alive until the destructor.
        soup_server_message_pause(message);
        self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    for (const auto& [key, text] : reply.headers) {
        soup_message_headers_append(out, key.c_str(), text.c_str());
    }
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // Chunked encoding has to be chosen explicitly here, otherwise the response would be framed by
    // a content-length.
    if (reply.chunked || reply.hangAfterFirstChunk) {
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
    }
    // The bytes are copied because `reply` is a local that is gone before libsoup writes them.
    soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
    if (reply.hangAfterFirstChunk) {
        // The head and the first chunk go out; the end of the body never does.
        self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    // Completing the body lets libsoup send the final empty chunk; the hanging branch returns
    // before this, so its client keeps waiting.
    if (reply.chunked) {
        soup_message_body_complete(body);
    }
}

RawServer::RawServer(std::string bytes, bool keepOpen)
    : service_(g_socket_service_new()), bytes_(std::move(bytes)), keepOpen_(keepOpen) {
    GInetAddress* inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(inet, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("raw server: " + text);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(inet);
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
}

RawServer::~RawServer() {
    // The handler goes first, so that no late "incoming" signal can call back into an object being
    // destroyed.
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    for (GSocketConnection* connection : open_) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    g_object_unref(service_);
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Writes the fixed bytes as soon as a client connects, without reading its request. Write errors
// are ignored, and returning TRUE ends the signal's emission.
int RawServer::incoming(GSocketService*, GSocketConnection* connection, GObject*, void* data) {
    auto* self = static_cast<RawServer*>(data);
    ++self->connections_;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, self->bytes_.data(), self->bytes_.size(), nullptr, nullptr,
                              nullptr);
    if (self->keepOpen_) {
        // The service drops its own reference after the signal, so this one is what keeps the
        // connection open until the destructor closes it.
        self->open_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
    } else {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    return TRUE;
}

StreamingServer::StreamingServer(std::string head, std::string unit, std::size_t bytesPerSecond,
                                 std::size_t maxUnits)
    : head_(std::move(head)),
      unit_(std::move(unit)),
      bytesPerSecond_(bytesPerSecond),
      maxUnits_(maxUnits) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname overwrites `address` with the bound one, which is how the port chosen for 0
    // becomes known.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("streaming server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the fields it reads are set. The socket already listens, so a
    // client may connect before run() first accepts.
    thread_ = std::thread([this] { run(); });
}

StreamingServer::~StreamingServer() {
    // The flag must be set before the join, since run() ends only on it, and the listener is
    // closed afterwards because run() still polls it.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string StreamingServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Serves one client at a time: head, paced units, then a wait for the client to leave. Further
// clients stay in the listen backlog meanwhile.
void StreamingServer::run() {
    using Clock = std::chrono::steady_clock;
    // Short waits, so the destructor is never held up for long.
    constexpr int kPollMs = 20;
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0) {
            continue;
        }
        int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            continue;
        }
        // Sends `bytes` piece by piece and returns true only when all went out; a failed send or a
        // stop in the middle gives false, which ends the stream.
        auto send = [&](const std::string& bytes, bool units) {
            std::size_t done = 0;
            while (done < bytes.size() && !stop_) {
                pollfd out{peer, POLLOUT, 0};
                if (::poll(&out, 1, kPollMs) <= 0) {
                    continue;
                }
                // MSG_NOSIGNAL turns a write to a closed connection into an error return;
                // otherwise SIGPIPE would by default end the whole test process.
                ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(n);
                // Only unit bytes are counted, not the head, and partial sends count at once.
                // unitsSent() rounds down: 2500 bytes of 1000-byte units are 2.
                if (units) {
                    unitBytes_ += static_cast<std::size_t>(n);
                }
            }
            return done == bytes.size();
        };
        // Batches of units at a time keep a fast rate cheap; a slow rate sends unit by unit.
        std::string batch;
        // Aims at about 100 batches a second: 1,000,000 bytes per second with 1000-byte units
        // gives 10 units, while 50,000 gives 0, raised to 1. `unit_` must not be empty, as its
        // size is a divisor.
        const std::size_t perBatch =
            bytesPerSecond_ == 0 ? 4096
                                 : std::max<std::size_t>(1, bytesPerSecond_ / 100 / unit_.size());
        for (std::size_t i = 0; i < perBatch; ++i) {
            batch += unit_;
        }
        const auto start = Clock::now();
        std::size_t units = 0;
        bool open = send(head_, false);
        while (open && !stop_ && units < maxUnits_) {
            // The last batch is cut to what remains: with 10 per batch and a maximum of 25, the
            // sends are 10, 10 and 5 units.
            const std::size_t count = std::min(perBatch, maxUnits_ - units);
            open = send(count == perBatch ? batch : batch.substr(0, count * unit_.size()), true);
            units += count;
            if (bytesPerSecond_ != 0) {
                // Pace by the total so far, so the rate holds over the whole stream.
                const auto due = start + std::chrono::microseconds(units * unit_.size() *
                                                                   1'000'000 / bytesPerSecond_);
                // After 30 units of 1000 bytes at 1,000,000 bytes per second, the due time is 30
                // ms after `start`. A time already past returns at once, so a delayed stream
                // catches up.
                std::this_thread::sleep_until(due);
            }
        }
        // Hold the connection open until the client closes it or the server stops.
        while (open && !stop_) {
            // Whatever the client sent, its request included, is first read here and discarded. A
            // recv result of 0 means it closed its side, a negative one an error.
            pollfd in{peer, POLLIN, 0};
            if (::poll(&in, 1, kPollMs) > 0) {
                char scratch[4096];
                if (::recv(peer, scratch, sizeof scratch, 0) <= 0) {
                    break;
                }
            }
        }
        ::close(peer);
    }
}

}  // namespace vostrel::testing
