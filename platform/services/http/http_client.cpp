/*
 * Keeps header fields in a list searched without regard to ASCII case, takes URLs apart with
 * GLib's GUri, and wraps a GBytes so that copies of a body share it. On top of
 * HttpResponse::readBody(), readCappedBody() turns one failure, the passed limit, into an ordinary
 * result.
 */
#include <glib.h>

#include <algorithm>

#include "platform/services/http/http_client.h"

namespace vostrel::http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because the GLib call is bounded by a's length alone and a view
    // need not be terminated.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
    // Must run before add(), as the predicate still refers to `name`, which is moved from below.
    // The new field lands at the end of the list.
    std::erase_if(entries_, [&](const Entry& entry) { return sameName(entry.first, name); });
    add(std::move(name), std::move(value));
}

bool HttpHeaders::contains(std::string_view name) const {
    return first(name).has_value();
}

std::optional<std::string> HttpHeaders::first(std::string_view name) const {
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return sameName(entry.first, name); });
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::string> HttpHeaders::all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : entries_) {
        if (sameName(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

namespace {

struct ParsedUrl {
    std::string scheme;
    std::string host;
};

std::optional<ParsedUrl> parseUrl(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    const char* host = g_uri_get_host(uri);
    // A URI such as "mailto:x" has no host, which becomes "" here. The strings are copied before
    // the unref frees the originals.
    ParsedUrl parsed{g_uri_get_scheme(uri), host != nullptr ? host : ""};
    g_uri_unref(uri);
    return parsed;
}

}  // namespace

std::string urlHost(const std::string& url) {
    auto parsed = parseUrl(url);
    return parsed ? parsed->host : std::string();
}

bool isHttpUrl(const std::string& url) {
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (control) {
        return false;
    }
    auto parsed = parseUrl(url);
    return parsed && !parsed->host.empty() &&
           (g_ascii_strcasecmp(parsed->scheme.c_str(), "http") == 0 ||
            g_ascii_strcasecmp(parsed->scheme.c_str(), "https") == 0);
}

HttpBody HttpBody::adopt(GBytes* bytes) {
    HttpBody body;
    body.bytes_ = std::shared_ptr<GBytes>(bytes, [](GBytes* b) { g_bytes_unref(b); });
    return body;
}

std::string_view HttpBody::view() const noexcept {
    if (!bytes_) {
        return {};
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes_.get(), &size);
    return {static_cast<const char*>(data), size};
}

async::Future<CappedBody> readCappedBody(std::shared_ptr<HttpResponse> response,
                                         std::size_t maxBytes) {
    // `response` is taken by value, so the coroutine holds a reference while it is suspended and
    // the exchange is not aborted for lack of one.
    auto reading = response->readBody(maxBytes);
    CappedBody capped;
    try {
        capped.body = co_await reading;
    } catch (const HttpClientError& e) {
        if (e.kind() != HttpErrorKind::bodyTooLarge) {
            throw;
        }
        // `body` stays empty in this case: a limit of 10 passed at 12 bytes gives overLimitAfter
        // 12.
        capped.overLimitAfter = e.bytesRead();
    }
    co_return capped;
}

}  // namespace vostrel::http
