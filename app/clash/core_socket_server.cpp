#include "app/clash/core_socket_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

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

constexpr std::string_view kBridgeSocketPrefix = "vostrelSocket_";
constexpr std::string_view kBridgeSocketSuffix = ".sock";

// The paths of the Unix sockets bound in this network namespace.
std::set<std::string> boundUnixSocketPaths() {
    std::set<std::string> paths;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        std::string path;
        for (int i = 0; i < 8 && fields >> field; ++i) {
            if (i == 7) {
                path = field;
            }
        }
        if (!path.empty() && path.front() == '/') {
            paths.insert(path);
        }
    }
    return paths;
}

// Whether a server answers a connect at `path`.
bool someoneAnswersAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;  // unknown: the file stays
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return true;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

}  // namespace

std::size_t removeStaleSocketFiles(const std::string& directory, const CoreSocketServerLog& log) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        return 0;
    }
    std::optional<std::set<std::string>> bound;
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kBridgeSocketPrefix) || !name.ends_with(kBridgeSocketSuffix)) {
            continue;
        }
        const std::string path = entry.path().string();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        if (!bound) {
            bound = boundUnixSocketPaths();
        }
        if (bound->contains(path) || someoneAnswersAt(path)) {
            continue;
        }
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            if (log) {
                log(fmt::format("[boot] removed a stale bridge socket: {}", path));
            }
        }
    }
    return removed;
}

struct CoreSocketServer::State {
    std::string path;
    std::size_t maxLineLength = 0;
    Log log;
    Completer<void> ready;
    std::unique_ptr<GSocketListener, Unref> listener;
    bool closed = false;
    Handler handler;

    void bind() {
        try {
            deleteFile();
            removeStaleSocketFiles(std::filesystem::path(path).parent_path().string(), log);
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
            g_socket_listen(server.get(), &error);
            check("listen");
            listener.reset(g_socket_listener_new());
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
        closed = true;
        if (listener) {
            g_socket_listener_close(listener.get());
        }
    }

    static Future<GSocketConnection*> acceptOne(GSocketListener* listener) {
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
                async::runLoopCallback([&] {
                    if (connection != nullptr) {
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
