#include "platform/services/http/soup_http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/async/timer.h"
#include "platform/services/http/body_buffer.h"
#include "platform/services/http/proxy_resolver.h"
#include "platform/services/http/soup_library.h"

namespace vostrel::http {

namespace {

// The most one read asks for: large enough for loopback speed, small against the limits.
constexpr std::size_t kReadChunk = 1024 * 1024;
// The least one read asks for: the library's chunked decoder cannot read fewer bytes than its
// line ending at a time.
constexpr std::size_t kMinRead = 1024;
// Interim (1xx) answers accepted before the real one. A GET never asks for any; a server may
// still send a few (102, 103), but a stream of them would keep the library parsing inside one
// dispatch of the loop for as long as the bytes come.
constexpr int kMaxInformational = 8;

// Strict chunked framing. libsoup 3 decodes a chunked body leniently: a size line it cannot read
// ("zz", "-5", "ffffffffffffffff") ends the body, bytes between chunks are skipped, and a
// connection that closes before the last chunk ends it as well, so a broken or cut-off body
// reads as a whole one. The response's own body stream (the library's SoupBodyInputStream, under
// the wrappers soup_session_send hands out) is switched to ChunkedDecoder, which reads the framing
// itself from the connection's buffered stream below it: broken framing is a protocol error, a
// body cut off before its last chunk a connection error (as one shorter than its length is).

// The longest size or trailer line, and all trailer lines together.
constexpr std::size_t kMaxFramingLine = 4096;
constexpr std::size_t kMaxTrailer = 65536;

GQuark framingErrorDomain() {
    return g_quark_from_static_string("vostrel-http-chunked-framing");
}

class ChunkedDecoder {
  public:
    // What GInputStream's read_fn answers: bytes of the body, 0 at its proper end, -1 with
    // `error` set (G_IO_ERROR_WOULD_BLOCK too, when not `blocking`).
    gssize read(GInputStream* connection, void* buffer, gsize count, bool blocking,
                GCancellable* cancellable, GError** error) {
        while (true) {
            switch (state_) {
                case State::size: {
                    int line = readLine(connection, blocking, cancellable, error);
                    if (line <= 0) {
                        return line < 0 ? -1 : cutOff(error, "before its last chunk");
                    }
                    if (!parseSize(error)) {
                        return -1;
                    }
                    state_ = remaining_ > 0 ? State::data : State::trailer;
                    break;
                }
                case State::data: {
                    gssize got = g_pollable_stream_read(
                        connection, buffer,
                        static_cast<gsize>(std::min<std::uint64_t>(count, remaining_)), blocking,
                        cancellable, error);
                    if (got <= 0) {
                        return got < 0 ? -1 : cutOff(error, "inside a chunk");
                    }
                    remaining_ -= static_cast<std::uint64_t>(got);
                    if (remaining_ == 0) {
                        state_ = State::dataEnd;
                    }
                    return got;
                }
                case State::dataEnd: {
                    int line = readLine(connection, blocking, cancellable, error);
                    if (line <= 0) {
                        return line < 0 ? -1 : cutOff(error, "before its last chunk");
                    }
                    if (!line_.empty()) {
                        return fail(error, "bytes after the data of a chunk");
                    }
                    state_ = State::size;
                    break;
                }
                case State::trailer: {
                    int line = readLine(connection, blocking, cancellable, error);
                    if (line <= 0) {
                        return line < 0 ? -1 : cutOff(error, "in its trailer");
                    }
                    if (line_.empty()) {
                        state_ = State::done;
                        return 0;
                    }
                    trailerBytes_ += line_.size();
                    line_.clear();
                    if (trailerBytes_ > kMaxTrailer) {
                        return fail(error, "trailer too large");
                    }
                    break;
                }
                case State::done:
                    return 0;
                case State::broken:
                    // Nothing more is decoded (the library may try to skip the rest on close):
                    // the connection is not reused.
                    return fail(error, "the body's framing broke earlier");
            }
        }
    }

  private:
    enum class State { size, data, dataEnd, trailer, done, broken };

    // Broken framing: a protocol error.
    gssize fail(GError** error, const char* reason) {
        state_ = State::broken;
        g_set_error_literal(error, framingErrorDomain(), 1, reason);
        return -1;
    }
    // The connection closed early: the library's own error for a body cut short.
    gssize cutOff(GError** error, const char* where) {
        state_ = State::broken;
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT,
                    "Connection terminated unexpectedly (the body ended %s)", where);
        return -1;
    }

    // Reads up to the end of the line into line_ (without its CRLF or LF), a byte at a time, so
    // nothing after the framing is taken from the connection. 1: a whole line; 0: the stream
    // ended first; -1: error. A partial line stays in line_ for the next call.
    int readLine(GInputStream* connection, bool blocking, GCancellable* cancellable,
                 GError** error) {
        if (lineDone_) {
            line_.clear();
            lineDone_ = false;
        }
        while (true) {
            char c = 0;
            gssize got = g_pollable_stream_read(connection, &c, 1, blocking, cancellable, error);
            if (got <= 0) {
                return got < 0 ? -1 : 0;
            }
            if (c == '\n') {
                if (!line_.empty() && line_.back() == '\r') {
                    line_.pop_back();
                }
                lineDone_ = true;
                return 1;
            }
            if (line_.size() >= kMaxFramingLine) {
                fail(error, "framing line too long");
                return -1;
            }
            line_ += c;
        }
    }

    // chunk-size [ BWS ";" chunk-ext ]: hexadecimal digits only, no sign, no overflow.
    bool parseSize(GError** error) {
        std::uint64_t size = 0;
        std::size_t i = 0;
        for (; i < line_.size() && g_ascii_isxdigit(line_[i]); ++i) {
            if ((size >> 56) != 0) {
                fail(error, "chunk size too large");
                return false;
            }
            size = size * 16 + static_cast<std::uint64_t>(g_ascii_xdigit_value(line_[i]));
        }
        const bool digits = i > 0;
        while (i < line_.size() && (line_[i] == ' ' || line_[i] == '\t')) {
            ++i;
        }
        if (!digits || (i < line_.size() && line_[i] != ';')) {
            fail(error, "bad chunk size line");
            return false;
        }
        remaining_ = size;
        return true;
    }

    State state_ = State::size;
    std::string line_;
    bool lineDone_ = false;
    std::uint64_t remaining_ = 0;
    std::size_t trailerBytes_ = 0;
};

GQuark decoderKey() {
    return g_quark_from_static_string("vostrel-http-chunked-decoder");
}

using ReadFn = gssize (*)(GInputStream*, void*, gsize, GCancellable*, GError**);
using ReadNonblockingFn = gssize (*)(GPollableInputStream*, void*, gsize, GError**);
ReadFn libraryRead = nullptr;
ReadNonblockingFn libraryReadNonblocking = nullptr;

ChunkedDecoder* decoderOf(gpointer stream) {
    return static_cast<ChunkedDecoder*>(g_object_get_qdata(G_OBJECT(stream), decoderKey()));
}

GInputStream* connectionOf(gpointer stream) {
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

// The body stream type's two read functions, replaced once for the whole type: streams without
// a decoder (every other body, the test servers' request bodies) go on to the library's own.
gssize strictRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
    if (ChunkedDecoder* decoder = decoderOf(stream)) {
        return decoder->read(connectionOf(stream), buffer, count, true, cancellable, error);
    }
    return libraryRead(stream, buffer, count, cancellable, error);
}

gssize strictReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                             GError** error) {
    if (ChunkedDecoder* decoder = decoderOf(stream)) {
        return decoder->read(connectionOf(stream), buffer, count, false, nullptr, error);
    }
    return libraryReadNonblocking(stream, buffer, count, error);
}

// Switches the chunked body stream under `stream` to ChunkedDecoder before anything of the body
// was read. False when there is none (another encoding, or the library's streams are not the
// ones this was written against): the body is then read as the library decodes it.
bool useStrictChunkedFraming(GInputStream* stream) {
    for (GInputStream* at = stream; G_IS_FILTER_INPUT_STREAM(at); at = connectionOf(at)) {
        if (std::strcmp(G_OBJECT_TYPE_NAME(at), "SoupBodyInputStream") != 0) {
            continue;
        }
        GObjectClass* objectClass = G_OBJECT_GET_CLASS(at);
        GParamSpec* encoding = g_object_class_find_property(objectClass, "encoding");
        auto* pollable = static_cast<GPollableInputStreamInterface*>(
            g_type_interface_peek(objectClass, G_TYPE_POLLABLE_INPUT_STREAM));
        if (encoding == nullptr || encoding->value_type != soup().soup_encoding_get_type() ||
            pollable == nullptr) {
            return false;
        }
        int value = SOUP_ENCODING_NONE;
        g_object_get(at, "encoding", &value, nullptr);
        if (value != SOUP_ENCODING_CHUNKED) {
            return false;
        }
        GInputStreamClass* streamClass = G_INPUT_STREAM_GET_CLASS(at);
        if (streamClass->read_fn != strictRead) {
            libraryRead = streamClass->read_fn;
            streamClass->read_fn = strictRead;
        }
        if (pollable->read_nonblocking != strictReadNonblocking) {
            libraryReadNonblocking = pollable->read_nonblocking;
            pollable->read_nonblocking = strictReadNonblocking;
        }
        g_object_set_qdata_full(
            G_OBJECT(at), decoderKey(), new ChunkedDecoder(),
            [](gpointer decoder) { delete static_cast<ChunkedDecoder*>(decoder); });
        return true;
    }
    return false;
}

std::string seconds(Duration duration) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + "s";
    }
    return std::to_string(ms) + "ms";
}

HttpClientError tooSlowError(const MinimumRate& rate) {
    return {HttpErrorKind::transferTooSlow, "receive timeout: fewer than " +
                                                std::to_string(rate.bytes) + " bytes came in " +
                                                seconds(rate.window)};
}

HttpClientError timeoutError(HttpErrorKind kind, Duration limit) {
    switch (kind) {
        case HttpErrorKind::connectionTimeout:
            return {kind, "connection timeout: no connection within " + seconds(limit)};
        case HttpErrorKind::sendTimeout:
            return {kind, "send timeout: the request was not sent within " + seconds(limit)};
        case HttpErrorKind::totalTimeout:
            return {kind, "receive timeout: the response did not end within " + seconds(limit)};
        default:
            return {HttpErrorKind::receiveTimeout,
                    "receive timeout: nothing received within " + seconds(limit)};
    }
}

// One request from its start to the end of its body. Kept alive by the response object and by
// every pending library callback (each holds a heap-allocated shared_ptr as its user data).
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    Exchange(SoupSession* session, SoupMessage* message, const HttpClientOptions& options,
             std::optional<async::CancelToken> token)
        : session_(static_cast<SoupSession*>(g_object_ref(session))),
          message_(message),
          timeouts_(options.timeouts),
          acceptBadCertificate_(options.acceptBadCertificate),
          token_(std::move(token)) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ~Exchange() {
        stopTimers();
        g_signal_handlers_disconnect_by_data(message_, this);
        if (token_ && tokenHandler_ != 0) {
            g_cancellable_disconnect(token_->cancellable(), tokenHandler_);
        }
        abort();
        g_object_unref(message_);
        g_object_unref(cancellable_);
        g_object_unref(session_);
    }

    async::Future<std::shared_ptr<HttpResponse>> start();
    async::Future<HttpBody> readBody(std::size_t maxBytes);
    // Ends the exchange where it is; an unfinished body is dropped with its connection instead
    // of being drained.
    void abort() noexcept {
        stopTimers();
        g_cancellable_cancel(cancellable_);
        closeStream();
    }

    int status() const noexcept { return status_; }
    const HttpHeaders& headers() const noexcept { return headers_; }

  private:
    enum class Phase { connect, send, receive };

    void arm(Phase phase);
    void onTimeout(HttpErrorKind kind, Duration limit) { stop(timeoutError(kind, limit)); }
    // Ends the exchange with `error`, whatever it is waiting for: the pending library call fails
    // with a cancellation that errorFor() turns into this error.
    void stop(const HttpClientError& error) {
        if (!timedOut_) {
            timedOut_ = error;
        }
        g_cancellable_cancel(cancellable_);
    }
    void stopTimers() noexcept {
        timer_.cancel();
        deadline_.cancel();
        rateWindow_.cancel();
    }
    void armDeadline();
    void armRateWindow();
    HttpClientError errorFor(const GError* error) const;
    void completeHead(const HttpClientError& error) {
        auto head = std::move(*head_);
        head_.reset();
        head.completeError(error);
    }
    void readNext();
    void failBody(const HttpClientError& error) {
        abort();
        body_.completeError(error);
    }

    void closeStream() noexcept {
        if (stream_ != nullptr) {
            g_input_stream_close_async(stream_, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
            g_clear_object(&stream_);
        }
    }

    static void onSent(GObject* source, GAsyncResult* result, gpointer data);
    static void onRead(GObject* source, GAsyncResult* result, gpointer data);

    SoupSession* session_;
    SoupMessage* message_;
    GCancellable* cancellable_ = g_cancellable_new();
    HttpTimeouts timeouts_;
    std::function<bool(const std::string&)> acceptBadCertificate_;
    std::optional<async::CancelToken> token_;
    gulong tokenHandler_ = 0;
    async::Timer timer_;
    // The overall deadline and the minimum-rate window run beside the phase timer.
    async::Timer deadline_;
    async::Timer rateWindow_;
    std::size_t windowBytes_ = 0;
    int informational_ = 0;
    std::optional<HttpClientError> timedOut_;

    // Reset once completed: the response it would hold refers back to this exchange.
    std::optional<async::Completer<std::shared_ptr<HttpResponse>>> head_{std::in_place};
    int status_ = 0;
    HttpHeaders headers_;
    GInputStream* stream_ = nullptr;

    async::Completer<HttpBody> body_;
    BodyBuffer buffer_;
    bool reading_ = false;
    std::size_t filled_ = 0;
    std::size_t limit_ = 0;
};

class SoupResponse final : public HttpResponse {
  public:
    explicit SoupResponse(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
    SoupResponse(const SoupResponse&) = delete;
    SoupResponse& operator=(const SoupResponse&) = delete;
    ~SoupResponse() override {
        if (!reading_) {
            exchange_->abort();
        }
    }

    int status() const noexcept override { return exchange_->status(); }
    const HttpHeaders& headers() const noexcept override { return exchange_->headers(); }
    async::Future<HttpBody> readBody(std::size_t maxBytes) override {
        reading_ = true;
        return exchange_->readBody(maxBytes);
    }
    void discard() noexcept override { exchange_->abort(); }

  private:
    std::shared_ptr<Exchange> exchange_;
    bool reading_ = false;
};

void Exchange::arm(Phase phase) {
    timer_.cancel();
    std::optional<Duration> limit;
    HttpErrorKind kind = HttpErrorKind::receiveTimeout;
    switch (phase) {
        case Phase::connect:
            limit = timeouts_.connect;
            kind = HttpErrorKind::connectionTimeout;
            break;
        case Phase::send:
            limit = timeouts_.send;
            kind = HttpErrorKind::sendTimeout;
            break;
        case Phase::receive:
            limit = timeouts_.receive;
            break;
    }
    if (!limit) {
        return;
    }
    std::weak_ptr<Exchange> weak = weak_from_this();
    Duration duration = *limit;
    timer_ = async::Timer::oneShot(duration, [weak, kind, duration] {
        if (auto self = weak.lock()) {
            self->onTimeout(kind, duration);
        }
    });
}

void Exchange::armDeadline() {
    if (!timeouts_.total) {
        return;
    }
    std::weak_ptr<Exchange> weak = weak_from_this();
    Duration limit = *timeouts_.total;
    deadline_ = async::Timer::oneShot(limit, [weak, limit] {
        if (auto self = weak.lock()) {
            self->onTimeout(HttpErrorKind::totalTimeout, limit);
        }
    });
}

void Exchange::armRateWindow() {
    if (!timeouts_.minimumRate || timeouts_.minimumRate->window <= Duration::zero()) {
        return;
    }
    std::weak_ptr<Exchange> weak = weak_from_this();
    windowBytes_ = 0;
    rateWindow_ = async::Timer::periodic(timeouts_.minimumRate->window, [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->windowBytes_ < self->timeouts_.minimumRate->bytes) {
            self->rateWindow_.cancel();
            self->stop(tooSlowError(*self->timeouts_.minimumRate));
            return;
        }
        self->windowBytes_ = 0;
    });
}

HttpClientError Exchange::errorFor(const GError* error) const {
    if (timedOut_) {
        return *timedOut_;
    }
    if (token_ && token_->isCancelled()) {
        return {HttpErrorKind::cancel, token_->reason()};
    }
    const std::string text = error != nullptr ? error->message : "unknown failure";
    if (error == nullptr) {
        return {HttpErrorKind::unknown, text};
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return {HttpErrorKind::cancel, "cancelled"};
    }
    if (error->domain == framingErrorDomain()) {
        return {HttpErrorKind::protocolError, "protocol error: broken chunked body: " + text};
    }
    if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) {
        return {HttpErrorKind::badCertificate,
                "TLS handshake failed: certificate verify failed (" + text + ")"};
    }
    if (error->domain == G_TLS_ERROR) {
        return {HttpErrorKind::connectionError, "connection error: TLS handshake failed: " + text};
    }
    if (error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR) {
        return {HttpErrorKind::connectionError, "connection error: " + text};
    }
    return {HttpErrorKind::unknown, text};
}

async::Future<std::shared_ptr<HttpResponse>> Exchange::start() {
    auto future = head_->future();
    if (token_) {
        if (token_->isCancelled()) {
            completeHead(HttpClientError(HttpErrorKind::cancel, token_->reason()));
            return future;
        }
        // The caller's token cancels our own cancellable, which also serves the phase timers.
        tokenHandler_ = g_cancellable_connect(
            token_->cancellable(), G_CALLBACK(+[](GCancellable*, gpointer own) {
                g_cancellable_cancel(static_cast<GCancellable*>(own));
            }),
            g_object_ref(cancellable_), [](gpointer own) { g_object_unref(own); });
    }

    g_signal_connect(message_, "accept-certificate",
                     G_CALLBACK(+[](SoupMessage* message, GTlsCertificate*, GTlsCertificateFlags,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<Exchange*>(data);
                         const char* host = g_uri_get_host(soup().soup_message_get_uri(message));
                         return self->acceptBadCertificate_ && host != nullptr &&
                                self->acceptBadCertificate_(host);
                     }),
                     this);
    // "starting": a connection is ready and the request is about to be written.
    g_signal_connect(message_, "starting", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         static_cast<Exchange*>(data)->arm(Phase::send);
                     }),
                     this);
    g_signal_connect(message_, "wrote-body", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         static_cast<Exchange*>(data)->arm(Phase::receive);
                     }),
                     this);
    g_signal_connect(message_, "got-informational", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         auto* self = static_cast<Exchange*>(data);
                         if (++self->informational_ > kMaxInformational) {
                             self->stop(HttpClientError(HttpErrorKind::protocolError,
                                                        "protocol error: more than " +
                                                            std::to_string(kMaxInformational) +
                                                            " interim (1xx) responses"));
                         }
                     }),
                     this);
    // A redirect the library follows itself starts over with a new connection.
    g_signal_connect(message_, "restarted", G_CALLBACK(+[](SoupMessage*, gpointer data) {
                         static_cast<Exchange*>(data)->arm(Phase::connect);
                     }),
                     this);

    arm(Phase::connect);
    armDeadline();
    soup().soup_session_send_async(session_, message_, G_PRIORITY_DEFAULT, cancellable_, onSent,
                                   new std::shared_ptr<Exchange>(shared_from_this()));
    return future;
}

void Exchange::onSent(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Exchange>> holder(
        static_cast<std::shared_ptr<Exchange>*>(data));
    Exchange& self = **holder;
    self.timer_.cancel();
    GError* error = nullptr;
    GInputStream* stream = soup().soup_session_send_finish(self.session_, result, &error);
    if (stream == nullptr) {
        HttpClientError failure = self.errorFor(error);
        g_clear_error(&error);
        self.stopTimers();
        self.completeHead(failure);
        return;
    }
    self.stream_ = stream;
    useStrictChunkedFraming(stream);
    self.status_ = static_cast<int>(soup().soup_message_get_status(self.message_));
    SoupMessageHeadersIter iter;
    soup().soup_message_headers_iter_init(&iter,
                                          soup().soup_message_get_response_headers(self.message_));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup().soup_message_headers_iter_next(&iter, &name, &value)) {
        self.headers_.add(name, value);
    }
    auto head = std::move(*self.head_);
    self.head_.reset();
    head.complete(std::make_shared<SoupResponse>(*holder));
}

async::Future<HttpBody> Exchange::readBody(std::size_t maxBytes) {
    auto future = body_.future();
    if (timedOut_) {
        failBody(*timedOut_);
        return future;
    }
    if (stream_ == nullptr || reading_ || g_cancellable_is_cancelled(cancellable_)) {
        body_.completeError(
            HttpClientError(HttpErrorKind::unknown, "the body was already read or dropped"));
        return future;
    }
    limit_ = maxBytes;
    // Reserve what the server declares when it fits the limit: the buffer then never moves.
    std::size_t reserve = kReadChunk;
    goffset declared = soup().soup_message_headers_get_content_length(
        soup().soup_message_get_response_headers(message_));
    if (declared > 0 && static_cast<std::uint64_t>(declared) <= maxBytes) {
        reserve = static_cast<std::size_t>(declared) + kReadChunk;
    }
    reading_ = true;
    armRateWindow();
    if (!buffer_.reserve(reserve)) {
        failBody(HttpClientError(HttpErrorKind::unknown, "out of memory for the body"));
        return future;
    }
    readNext();
    return future;
}

void Exchange::readNext() {
    // Ask for little more than the limit allows, so passing it is seen without reading further.
    std::size_t room = kReadChunk;
    if (limit_ < std::numeric_limits<std::size_t>::max() - 1) {
        room = std::min(room, std::max(kMinRead, limit_ + 1 - filled_));
    }
    if (!buffer_.reserve(filled_ + room)) {
        failBody(HttpClientError(HttpErrorKind::unknown, "out of memory for the body"));
        return;
    }
    arm(Phase::receive);
    g_input_stream_read_async(stream_, buffer_.data() + filled_, room, G_PRIORITY_DEFAULT,
                              cancellable_, onRead,
                              new std::shared_ptr<Exchange>(shared_from_this()));
}

void Exchange::onRead(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Exchange>> holder(
        static_cast<std::shared_ptr<Exchange>*>(data));
    Exchange& self = **holder;
    self.timer_.cancel();
    GError* error = nullptr;
    gssize count = g_input_stream_read_finish(self.stream_, result, &error);
    if (count < 0) {
        HttpClientError failure = self.errorFor(error);
        g_clear_error(&error);
        self.failBody(failure);
        return;
    }
    self.filled_ += static_cast<std::size_t>(count);
    self.windowBytes_ += static_cast<std::size_t>(count);
    if (count == 0) {
        self.stopTimers();
        GBytes* bytes = self.buffer_.release(self.filled_);
        self.closeStream();
        self.body_.complete(HttpBody::adopt(bytes));
        return;
    }
    if (self.filled_ > self.limit_) {
        self.failBody(HttpClientError::tooLarge(self.filled_, self.limit_));
        return;
    }
    self.readNext();
}

class SoupHttpClient final : public HttpClient {
  public:
    explicit SoupHttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    SoupHttpClient(const SoupHttpClient&) = delete;
    SoupHttpClient& operator=(const SoupHttpClient&) = delete;
    ~SoupHttpClient() override {
        if (session_ != nullptr) {
            soup().soup_session_abort(session_);
            g_object_unref(session_);
        }
    }

    async::Future<std::shared_ptr<HttpResponse>> send(HttpRequest request) override;
    void close() noexcept override {
        if (session_ != nullptr) {
            soup().soup_session_abort(session_);
        }
    }

  private:
    // Made with the first request (which loads the library); null when the library is missing.
    SoupSession* session();

    HttpClientOptions options_;
    SoupSession* session_ = nullptr;
};

SoupSession* SoupHttpClient::session() {
    if (session_ != nullptr || soupLibrary() == nullptr) {
        return session_;
    }
    session_ = soup().soup_session_new();
    // The phase timers replace the library's single I/O time-out.
    g_object_set(session_, "timeout", 0u, nullptr);
    FindProxy find = options_.findProxy;
    if (!find) {
        find = [](const std::string&) { return std::string("DIRECT"); };
    }
    GProxyResolver* resolver = newProxyResolver(std::move(find));
    soup().soup_session_set_proxy_resolver(session_, resolver);
    g_object_unref(resolver);
    return session_;
}

async::Future<std::shared_ptr<HttpResponse>> SoupHttpClient::send(HttpRequest request) {
    GUri* uri =
        isHttpUrl(request.url)
            ? g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr)
            : nullptr;
    if (uri == nullptr) {
        return async::Future<std::shared_ptr<HttpResponse>>::failed(
            HttpClientError(HttpErrorKind::badUrl, "not an absolute http or https URL"));
    }
    SoupSession* session = this->session();
    if (session == nullptr) {
        g_uri_unref(uri);
        return async::Future<std::shared_ptr<HttpResponse>>::failed(
            HttpClientError(HttpErrorKind::connectionError, soupLoadError()));
    }
    SoupMessage* message = soup().soup_message_new_from_uri(request.method.c_str(), uri);
    g_uri_unref(uri);
    if (!request.followRedirects) {
        soup().soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    }
    SoupMessageHeaders* out = soup().soup_message_get_request_headers(message);
    if (options_.baseHeaders) {
        const HttpHeaders base = options_.baseHeaders();
        for (const auto& [name, value] : base.entries()) {
            if (!request.headers.contains(name)) {
                soup().soup_message_headers_append(out, name.c_str(), value.c_str());
            }
        }
    }
    for (const auto& [name, value] : request.headers.entries()) {
        soup().soup_message_headers_append(out, name.c_str(), value.c_str());
    }
    if (!request.body.empty()) {
        GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
        soup().soup_message_set_request_body_from_bytes(
            message, request.contentType.empty() ? nullptr : request.contentType.c_str(), bytes);
        g_bytes_unref(bytes);
    }
    auto exchange =
        std::make_shared<Exchange>(session, message, options_, std::move(request.cancel));
    return exchange->start();
}

}  // namespace

std::shared_ptr<HttpClient> makeSoupHttpClient(HttpClientOptions options) {
    return std::make_shared<SoupHttpClient>(std::move(options));
}

}  // namespace vostrel::http
