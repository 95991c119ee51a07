#include "platform/services/http/http_error.h"

#include <string>

#include "platform/common/name_table.h"

namespace vostrel::http {

namespace {
constexpr NameTable<HttpErrorKind, 10> kKindNames{{{
    {HttpErrorKind::connectionTimeout, "connectionTimeout"},
    {HttpErrorKind::sendTimeout, "sendTimeout"},
    {HttpErrorKind::receiveTimeout, "receiveTimeout"},
    {HttpErrorKind::badCertificate, "badCertificate"},
    {HttpErrorKind::badResponse, "badResponse"},
    {HttpErrorKind::cancel, "cancel"},
    {HttpErrorKind::connectionError, "connectionError"},
    {HttpErrorKind::bodyTooLarge, "bodyTooLarge"},
    {HttpErrorKind::badUrl, "badUrl"},
    {HttpErrorKind::unknown, "unknown"},
}}};
static_assert(kKindNames.isDense());
}  // namespace

// The names are literals, so the view's data is terminated.
const char* toString(HttpErrorKind kind) noexcept {
    return kKindNames.name(kind, "unknown").data();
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
