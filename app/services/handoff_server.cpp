/*
 * Answers two HTTP routes through libsoup and turns an accepted post into a callback made later
 * from the main loop. listen binds the server and registers the handlers; early sees a post's
 * headers before its body is read, and handle answers the finished requests on both routes. An
 * accepted link sets the owner's completed_, which /status reports, and then travels as a Pending
 * from handle through finished to deliver. Since the owner may be destroyed on the way, deliver
 * asks the lifeline before it touches Impl.
 */
#include "app/services/handoff_server.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/common/handoff.h"
#include "platform/async/lifeline.h"
#include "platform/services/http/soup_library.h"

namespace vostrel {

using http::soup;

struct HandoffServer::Impl {
    HandoffServer* owner = nullptr;
    std::string nonce;
    std::function<void(const std::string&)> onLink;
    SoupServer* server = nullptr;

    static void reply(SoupServerMessage* message, int status, const char* type,
                      const std::string& body) {
        soup().soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
        soup().soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(),
                                                body.size());
    }

    // Refuses an announced oversized body before it is read.
    static void early(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
        SoupMessageHeaders* headers = soup().soup_server_message_get_request_headers(message);
        // The length reads as 0 when none is announced, so such a request passes here and is
        // judged in handle. A body of exactly kHandoffMaxBody passes too. The status set by reply
        // keeps libsoup from calling handle for a refused request.
        const goffset length = soup().soup_message_headers_get_content_length(headers);
        if (length > static_cast<goffset>(kHandoffMaxBody)) {
            reply(message, 400, "text/plain", "Bad request");
        }
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view method = soup().soup_server_message_get_method(message);
        const std::string_view route = path;
        // libsoup also calls a handler for paths below its own, so /status/x arrives here too; the
        // exact comparisons send it to the not-found answer.
        if (route == "/status") {
            if (method != "GET") {
                reply(message, 405, "text/plain", "Method not allowed");
                return;
            }
            reply(message, 200, "application/json", handoffStatusBody(self->owner->completed_));
            return;
        }
        if (route != "/add-profile") {
            soup().soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        if (method != "POST") {
            reply(message, 405, "text/plain", "Method not allowed");
            return;
        }
        std::string_view body;
        // Once a link has been accepted, a new body is not looked at and the view stays empty.
        // Otherwise it points into the message's own buffer, which outlasts this call.
        if (!self->owner->completed_) {
            SoupMessageBody* request = soup().soup_server_message_get_request_body(message);
            if (request != nullptr && request->data != nullptr) {
                body = std::string_view(request->data, static_cast<std::size_t>(request->length));
            }
        }
        HandoffReply answer = handoffAddProfileReply(self->owner->completed_, body, self->nonce);
        if (answer.url) {
            // Set before the answer leaves, so a second post that arrives meanwhile already finds
            // it. Nothing here clears it, not even a stop and a new listen.
            self->owner->completed_ = true;
        }
        reply(message, answer.status, "text/plain", answer.body);
        if (answer.url && self->onLink) {
            // Handed over once the answer has been written (or its connection has gone), and
            // then from the loop, not from inside the server: the owner stops the server when it
            // gets the link, which would cut the phone's answer before it left.
            auto* pending = new Pending{self->lifeline.watch(), self, *answer.url};
            g_signal_connect_data(
                message, "finished", G_CALLBACK(&Impl::finished), pending,
                [](gpointer held, GClosure*) { drop(held); }, static_cast<GConnectFlags>(0));
        }
    }

    static void finished(SoupServerMessage*, gpointer data) {
        const auto* pending = static_cast<const Pending*>(data);
        // The signal's closure owns its Pending and frees it through drop, so the idle source gets
        // a copy with its own release.
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::deliver, new Pending(*pending), &Impl::drop);
    }

    struct Pending {
        async::LifeWatch life;
        Impl* impl;
        std::string url;
    };
    static gboolean deliver(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // impl is a plain pointer and may dangle by now, so the life watch must be asked first.
        if (pending->life.alive() && pending->impl->onLink) {
            pending->impl->onLink(pending->url);
        }
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer data) { delete static_cast<Pending*>(data); }

    async::Lifeline lifeline;
};

HandoffServer::HandoffServer(std::string nonce, std::function<void(const std::string&)> onLink)
    : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->nonce = std::move(nonce);
    impl_->onLink = std::move(onLink);
}

HandoffServer::~HandoffServer() {
    // Closing the connections can finish open messages and queue a deliver that runs after Impl is
    // freed. The revoked lifeline makes it do nothing.
    impl_->lifeline.revoke();
    stop();
}

void HandoffServer::listen(const std::string& address, std::uint16_t port) {
    stop();
    if (http::soupLibrary() == nullptr) {
        throw std::runtime_error(http::soupLoadError());
    }
    GInetAddress* inet = g_inet_address_new_from_string(address.c_str());
    if (inet == nullptr) {
        throw std::runtime_error("not an IP address: " + address);
    }
    GSocketAddress* socket = g_inet_socket_address_new(inet, port);
    g_object_unref(inet);
    SoupServer* server = soup().soup_server_new("server-header", "vostrel-handoff", nullptr);
    soup().soup_server_add_early_handler(server, "/add-profile", &Impl::early, impl_.get(),
                                         nullptr);
    soup().soup_server_add_handler(server, "/status", &Impl::handle, impl_.get(), nullptr);
    soup().soup_server_add_handler(server, "/add-profile", &Impl::handle, impl_.get(), nullptr);
    GError* error = nullptr;
    const gboolean ok =
        soup().soup_server_listen(server, socket, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(socket);
    if (!ok) {
        const std::string reason = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(server);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 reason);
    }
    GSList* uris = soup().soup_server_get_uris(server);
    // With port 0 the system picks one, say 40213, and the server's first URI carries it; without
    // a URI the requested number is kept.
    port_ = uris != nullptr
                ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)))
                : port;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Stored only after the bind succeeded, so a listen that throws leaves listening() false.
    impl_->server = server;
}

void HandoffServer::stop() {
    if (impl_->server == nullptr) {
        return;
    }
    SoupServer* server = impl_->server;
    // Cleared before the disconnect, so a stop reached again from a callback during it returns at
    // the check above.
    impl_->server = nullptr;
    soup().soup_server_disconnect(server);
    g_object_unref(server);
}

bool HandoffServer::listening() const {
    return impl_->server != nullptr;
}

HandoffServerFactory handoffServerFactory() {
    return [](std::string nonce, std::function<void(const std::string&)> onLink) {
        return std::unique_ptr<HandoffServerPort>(
            std::make_unique<HandoffServer>(std::move(nonce), std::move(onLink)));
    };
}

}  // namespace vostrel
