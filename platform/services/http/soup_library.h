#pragma once
// libsoup, loaded when the first request is sent (or the first server listens) rather than with
// the application: the library and what it brings along (Kerberos, SQLite, HTTP/2, the
// public-suffix list) cost every start several milliseconds and over a megabyte, and most starts
// send nothing before the window is idle. Only the functions the client and the hand-off server
// call are looked up; the library stays loaded (its types are registered with GObject).

#include <libsoup/soup.h>

#include <string>

namespace vostrel::http {

#define VOSTREL_SOUP_FUNCTIONS(X)               \
    X(soup_encoding_get_type)                   \
    X(soup_message_add_flags)                   \
    X(soup_message_get_request_headers)         \
    X(soup_message_get_response_headers)        \
    X(soup_message_get_status)                  \
    X(soup_message_get_uri)                     \
    X(soup_message_headers_append)              \
    X(soup_message_headers_get_content_length)  \
    X(soup_message_headers_iter_init)           \
    X(soup_message_headers_iter_next)           \
    X(soup_message_new_from_uri)                \
    X(soup_message_set_request_body_from_bytes) \
    X(soup_session_abort)                       \
    X(soup_session_new)                         \
    X(soup_session_send_async)                  \
    X(soup_session_send_finish)                 \
    X(soup_session_set_proxy_resolver)          \
    X(soup_server_add_early_handler)            \
    X(soup_server_add_handler)                  \
    X(soup_server_disconnect)                   \
    X(soup_server_get_uris)                     \
    X(soup_server_listen)                       \
    X(soup_server_message_get_method)           \
    X(soup_server_message_get_request_body)     \
    X(soup_server_message_get_request_headers)  \
    X(soup_server_message_set_response)         \
    X(soup_server_message_set_status)           \
    X(soup_server_new)

// The functions, under their own names.
struct SoupLibrary {
#define VOSTREL_SOUP_MEMBER(name) decltype(&::name) name = nullptr;
    VOSTREL_SOUP_FUNCTIONS(VOSTREL_SOUP_MEMBER)
#undef VOSTREL_SOUP_MEMBER
};

// Loads the library on the first call. Null when it or one of its functions is missing;
// `soupLoadError()` then says why.
const SoupLibrary* soupLibrary();
const std::string& soupLoadError();

// The library, for code that runs only once soupLibrary() answered (it made the session, server
// or message at hand).
inline const SoupLibrary& soup() {
    return *soupLibrary();
}

}  // namespace vostrel::http
