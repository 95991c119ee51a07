#include "platform/services/http/http_error.h"

#include <string>

namespace vostrel::http {

const char* toString(HttpErrorKind kind) noexcept {
    switch (kind) {
        case HttpErrorKind::connectionTimeout:
            return "connectionTimeout";
        case HttpErrorKind::sendTimeout:
            return "sendTimeout";
        case HttpErrorKind::receiveTimeout:
            return "receiveTimeout";
        case HttpErrorKind::badCertificate:
            return "badCertificate";
        case HttpErrorKind::badResponse:
            return "badResponse";
        case HttpErrorKind::cancel:
            return "cancel";
        case HttpErrorKind::connectionError:
            return "connectionError";
        case HttpErrorKind::bodyTooLarge:
            return "bodyTooLarge";
        case HttpErrorKind::badUrl:
            return "badUrl";
        case HttpErrorKind::unknown:
            return "unknown";
    }
    return "unknown";
}

HttpClientError::HttpClientError(HttpErrorKind kind, const std::string& message)
    : std::runtime_error("HttpClientError [" + std::string(toString(kind)) + "]: " + message),
      kind_(kind),
      message_(message) {}

HttpClientError HttpClientError::badStatus(int status) {
    HttpClientError error(HttpErrorKind::badResponse,
                          "the server answered with status code of " + std::to_string(status));
    error.status_ = status;
    return error;
}

HttpClientError HttpClientError::tooLarge(std::size_t bytesRead, std::size_t limit) {
    HttpClientError error(HttpErrorKind::bodyTooLarge, "body longer than " + std::to_string(limit) +
                                                           " bytes (stopped after " +
                                                           std::to_string(bytesRead) + ")");
    error.bytesRead_ = bytesRead;
    return error;
}

}  // namespace vostrel::http
