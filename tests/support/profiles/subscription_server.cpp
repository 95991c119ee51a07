/*
 * Runs an in-process libsoup server whose single handler looks the request path up in a table
 * filled by serve(). The handler logs the request first, then answers it in one of four ways: not
 * found, endless, stalled or complete. Endless and stalled messages are kept referenced in held_
 * until the destructor. An endless body feeds itself: the "wrote-chunk" signal leads to
 * wroteChunk, which appends the next chunk.
 */
#include "tests/support/profiles/subscription_server.h"

#include <libsoup/soup.h>

#include <stdexcept>

namespace vostrel::test_support {

SubscriptionServer::SubscriptionServer() {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for every path, so unknown ones reach it too and are
    // logged.
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GInetAddress* inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide; the
    // chosen one is read back below.
    GSocketAddress* address = g_inet_socket_address_new(inet, 0);
    GError* error = nullptr;
    if (!soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error)) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("subscription server: " + text);
    }
    g_object_unref(address);
    g_object_unref(inet);
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
}

SubscriptionServer::~SubscriptionServer() {
    // Signal handlers carry this object as their data, so they are cut off before it goes away.
    for (SoupServerMessage* message : held_) {
        g_signal_handlers_disconnect_by_data(message, this);
        g_object_unref(message);
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string SubscriptionServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SubscriptionServer::serve(const std::string& path, ProviderReply reply) {
    routes_[path] = std::move(reply);
}

const std::vector<std::map<std::string, std::string>>& SubscriptionServer::requests(
    const std::string& path) {
    // Indexing creates an empty list for a path nobody asked for, so the result may be empty but
    // is valid.
    return seen_[path];
}

void SubscriptionServer::wroteChunk(SoupServerMessage* message, void* data) {
    auto* self = static_cast<SubscriptionServer*>(data);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // The static mode makes libsoup point into endlessChunk_ without copying, so that string has
    // to outlive the sending.
    soup_message_body_append(body, SOUP_MEMORY_STATIC, self->endlessChunk_.data(),
                             self->endlessChunk_.size());
}

void SubscriptionServer::handle(SoupServer*, SoupServerMessage* message, const char* path,
                                GHashTable*, void* data) {
    auto* self = static_cast<SubscriptionServer*>(data);
    std::map<std::string, std::string> head;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        gchar* lower = g_ascii_strdown(name, -1);
        // A repeated header name keeps its last value only.
        head[lower] = value;
        g_free(lower);
    }
    self->seen_[path].push_back(head);
    self->log_.push_back(path);

    // libsoup passes the path without its query: a request for "/sub?x=1" matches the route
    // "/sub".
    auto route = self->routes_.find(path);
    if (route == self->routes_.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    const ProviderReply& reply = route->second;
    soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    for (const auto& [key, text] : reply.headers) {
        soup_message_headers_append(out, key.c_str(), text.c_str());
    }
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // Tested before stall, so a reply with both flags set is endless.
    if (reply.endless) {
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
        self->endlessChunk_ = reply.body;
        g_signal_connect(message, "wrote-chunk", G_CALLBACK(wroteChunk), self);
        soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
        self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    if (reply.stall) {
        // A chunked body ends only when it is marked complete, which is not done here, so the
        // client keeps waiting.
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
        soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
        self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
}

}  // namespace vostrel::test_support
