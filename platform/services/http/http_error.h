#pragma once
// HttpClientError: every failure of an HTTP client, with a kind callers switch on and a stable
// what() text of the form "HttpClientError [<kind>]: <message>" that the error mapper matches
// (kind names are one word in lower camel case; see toString()). Texts never hold a URL, so
// tokens in subscription links cannot reach a log or the screen through them: the constructor
// redacts whatever the HTTP library quoted (redactUrls).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vostrel::http {

enum class HttpErrorKind {
    // No connection (name lookup, proxy, TCP and TLS included) within the connect time-out.
    connectionTimeout,
    // The request was not written within the send time-out.
    sendTimeout,
    // No bytes of the response (head or body) arrived within the receive time-out.
    receiveTimeout,
    // The server's certificate failed verification and the client's rule did not accept it.
    badCertificate,
    // The caller refused the status code (see HttpClientError::status()).
    badResponse,
    // The caller's cancellation handle was cancelled; the message is its reason.
    cancel,
    // The connection could not be made or broke (refused, reset, host lookup failed, ...).
    connectionError,
    // The body went past the reader's limit; bytesRead() tells how far the reading got.
    bodyTooLarge,
    // The URL is not an absolute http or https URL.
    badUrl,
    // The whole exchange did not end within the overall deadline.
    totalTimeout,
    // The body came in slower than the minimum transfer rate over a whole window.
    transferTooSlow,
    // The server broke HTTP framing (an endless run of interim 1xx answers, a chunked body whose
    // sizes or line ends are not what the protocol allows, ...).
    protocolError,
    // Anything else the HTTP library reported (a response it could not parse, ...).
    unknown,
};

// "connectionTimeout", "badResponse", ...
const char* toString(HttpErrorKind kind) noexcept;

// `text` with every URL cut down to its scheme and host, and every quoted value or query that
// could hold a link replaced by "[REDACTED]". Error texts of the HTTP library quote the links
// they refuse (a bad "Location", for example), and those can carry tokens.
std::string redactUrls(std::string_view text);

class HttpClientError : public std::runtime_error {
  public:
    HttpClientError(HttpErrorKind kind, const std::string& message);

    HttpErrorKind kind() const noexcept { return kind_; }
    // The message without the "HttpClientError [kind]: " prefix.
    const std::string& message() const noexcept { return message_; }
    // badResponse: the status code; 0 otherwise.
    int status() const noexcept { return status_; }
    // bodyTooLarge: the bytes read before the reading stopped; 0 otherwise.
    std::size_t bytesRead() const noexcept { return bytesRead_; }

    // "... the server answered with status code of 404".
    static HttpClientError badStatus(int status);
    static HttpClientError tooLarge(std::size_t bytesRead, std::size_t limit);

  private:
    struct Redacted {};
    HttpClientError(HttpErrorKind kind, std::string message, Redacted);

    HttpErrorKind kind_;
    std::string message_;
    int status_ = 0;
    std::size_t bytesRead_ = 0;
};

}  // namespace vostrel::http
