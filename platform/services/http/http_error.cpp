#include "platform/services/http/http_error.h"

#include <string>

#include "platform/common/enum_table.h"

namespace vostrel {

template <>
struct EnumTraits<http::HttpErrorKind> {
    static constexpr std::string_view name = "HttpErrorKind";
    static constexpr std::array entries{
        EnumEntry{http::HttpErrorKind::connectionTimeout, "connectionTimeout"},
        EnumEntry{http::HttpErrorKind::sendTimeout, "sendTimeout"},
        EnumEntry{http::HttpErrorKind::receiveTimeout, "receiveTimeout"},
        EnumEntry{http::HttpErrorKind::badCertificate, "badCertificate"},
        EnumEntry{http::HttpErrorKind::badResponse, "badResponse"},
        EnumEntry{http::HttpErrorKind::cancel, "cancel"},
        EnumEntry{http::HttpErrorKind::connectionError, "connectionError"},
        EnumEntry{http::HttpErrorKind::bodyTooLarge, "bodyTooLarge"},
        EnumEntry{http::HttpErrorKind::badUrl, "badUrl"},
        EnumEntry{http::HttpErrorKind::unknown, "unknown"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(http::HttpErrorKind);

}  // namespace vostrel

namespace vostrel::http {

// The names are literals, so the view's data is terminated.
const char* toString(HttpErrorKind kind) noexcept {
    return enumName(kind, "unknown").data();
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
