/*
 * Listens on a Unix stream socket through GIO and hands accepted connections to a handler, one at
 * a time. The constructor binds at once and settles ready(); serve() then starts a coroutine that
 * accepts, wraps the connection in a CoreConnection and waits for the handler's future before it
 * accepts again. The data sits in a shared State that the server owns and the coroutine holds only
 * weakly while it waits, so it checks after waking whether the server is gone or closed.
 */
#include "app/clash/core_socket_server.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "app/clash/core_connection.h"
#include "app/ports/core_errors.h"
#include "platform/async/microtask.h"

namespace vostrel {

using async::Completer;
using async::Future;

namespace {

// Marks a failure as seen: the bind error is reported through ready() and the log.
template <class T>
void observe(const Future<T>& future) {
    future.onComplete([future] { (void)future.hasError(); });
}

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

}  // namespace

struct CoreSocketServer::State {
    std::string path;
    std::size_t maxLineLength = 0;
    Log log;
    Completer<void> ready;
    std::unique_ptr<GSocketListener, Unref> listener;
    bool closed = false;
    Handler handler;

    // Binding to a path that exists fails, so the old file goes first. A failure caught here is
    // logged and put into ready() instead of leaving the constructor.
    void bind() {
        try {
            // A file an earlier run left at this path goes; nothing else in its folder is looked
            // at.
            deleteFile();
            GError* error = nullptr;
            std::unique_ptr<GSocket, Unref> server(g_socket_new(
                G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error));
            auto check = [&error](const char* step) {
                if (error != nullptr) {
                    std::string text = fmt::format("SocketException: {}: {}", step, error->message);
                    g_error_free(error);
                    error = nullptr;
                    throw CoreBridgeError(CoreBridgeErrorKind::socket, text);
                }
            };
            check("socket");
            std::unique_ptr<GSocketAddress, Unref> address(g_unix_socket_address_new(path.c_str()));
            g_socket_bind(server.get(), address.get(), FALSE, &error);
            check("bind");
            // Only this user may connect; the hello and the peer check do the rest.
            ::chmod(path.c_str(), 0600);
            // Listening comes after the mode change: a Unix stream socket refuses connections
            // until it listens, so none can arrive between the bind and that change.
            g_socket_listen(server.get(), &error);
            check("listen");
            listener.reset(g_socket_listener_new());
            // The listener takes its own reference to the socket, so server may drop its one when
            // the block ends.
            g_socket_listener_add_socket(listener.get(), server.get(), nullptr, &error);
            check("listen");
            log(fmt::format("[boot] bridge-bind [core-bridge] server bound at {}:0", path));
            ready.complete();
        } catch (const std::exception& error) {
            log(error.what());
            ready.completeError(std::current_exception());
        }
    }

    void deleteFile() const {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    void close() {
        // Set before the listener closes, so an accept that this ends finds the flag and stops
        // without a log line. The socket file stays; deleteFile() is a separate step.
        closed = true;
        if (listener) {
            g_socket_listener_close(listener.get());
        }
    }

    static Future<GSocketConnection*> acceptOne(GSocketListener* listener) {
        // Travels through the C callback as a plain pointer; the callback takes it back into a
        // unique_ptr, which frees it after the one call GIO makes.
        auto* completer = new Completer<GSocketConnection*>();
        Future<GSocketConnection*> next = completer->future();
        g_socket_listener_accept_async(
            listener, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Completer<GSocketConnection*>> owner(
                    static_cast<Completer<GSocketConnection*>*>(data));
                GError* error = nullptr;
                GSocketConnection* connection = g_socket_listener_accept_finish(
                    G_SOCKET_LISTENER(source), result, nullptr, &error);
                // The lambda uses owner, connection and error by reference, so it has to run
                // before this call returns; error is freed right after.
                async::runLoopCallback([&] {
                    if (connection != nullptr) {
                        // Hands on the reference that the finish call returned; acceptLoop() must
                        // pass it on or unref it.
                        owner->complete(connection);
                    } else {
                        std::string text = error != nullptr ? error->message : "accept failed";
                        owner->completeError(std::make_exception_ptr(CoreBridgeError(
                            CoreBridgeErrorKind::socket, "SocketException: " + text)));
                    }
                });
                g_clear_error(&error);
            },
            completer);
        return next;
    }

    // Holds the state weakly: a connection that arrives after the server is gone is dropped.
    static Future<void> acceptLoop(std::weak_ptr<State> weakSelf) {
        for (;;) {
            auto self = weakSelf.lock();
            if (!self || self->closed) {
                co_return;
            }
            GSocketListener* server = self->listener.get();
            // Released for the wait, otherwise the loop itself would keep the state alive.
            self.reset();
            GSocketConnection* accepted = nullptr;
            std::exception_ptr failure;
            try {
                Future<GSocketConnection*> next = acceptOne(server);
                accepted = co_await next;
            } catch (...) {
                failure = std::current_exception();
            }
            self = weakSelf.lock();
            if (!self || self->closed) {
                if (accepted != nullptr) {
                    g_object_unref(accepted);
                }
                co_return;
            }
            // An accept error ends this loop; it takes no further connections.
            if (failure) {
                self->log(errorText(failure));
                co_return;
            }
            auto connection = std::make_shared<CoreConnection>(accepted, self->maxLineLength);
            Future<void> handled = self->handler(std::move(connection));
            self.reset();
            try {
                co_await handled;
            } catch (...) {
                // The handler reports its own failures; the loop goes on.
            }
        }
    }
};

CoreSocketServer::CoreSocketServer(std::string path, std::size_t maxLineLength, Log log)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->maxLineLength = maxLineLength;
    state_->log = std::move(log);
    observe(state_->ready.future());
    // Runs last because it reads path and log. It finishes before the constructor returns, so
    // serve() can tell at once whether the bind worked.
    state_->bind();
}

CoreSocketServer::~CoreSocketServer() {
    state_->close();
}

Future<void> CoreSocketServer::ready() const {
    return state_->ready.future();
}

void CoreSocketServer::serve(Handler handler) {
    if (!state_->ready.future().hasValue() || state_->closed) {
        return;
    }
    state_->handler = std::move(handler);
    observe(State::acceptLoop(state_));
}

void CoreSocketServer::close() {
    state_->close();
}

void CoreSocketServer::deleteSocketFile() const {
    state_->deleteFile();
}

const std::string& CoreSocketServer::path() const {
    return state_->path;
}

}  // namespace vostrel
