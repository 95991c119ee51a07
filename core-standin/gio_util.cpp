/*
 * Wraps GIO's callback-style connect, read and write calls as futures. Each call allocates a small
 * record holding its completer and whatever must outlive the starting function, takes the future
 * from it, then passes the record to GIO as callback data. The matching callback takes the record
 * back, finishes the operation and completes the future with a result or a GioError.
 */
#include "core-standin/gio_util.h"

#include <gio/gunixsocketaddress.h>

#include <memory>

namespace vostrel::standin {

// A null error gives code 0 outside the G_IO_ERROR domain, so is() matches no code on it.
GioError GioError::from(GError* error) {
    if (error == nullptr) {
        return GioError(0, false, "unknown I/O error");
    }
    // The message is copied into the exception here, so the GError can be freed afterwards.
    GioError result(error->code, error->domain == G_IO_ERROR, error->message);
    g_error_free(error);
    return result;
}

namespace {

// Holds the client reference until the connect has finished.
struct ConnectCall {
    async::Completer<GRef<GSocketConnection>> completer;
    GRef<GSocketClient> client;
};

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the record from the first line frees it on both the error and the success path.
    std::unique_ptr<ConnectCall> call(static_cast<ConnectCall*>(data));
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    if (connection == nullptr) {
        call->completer.completeError(GioError::from(error));
        return;
    }
    // The finish call returns a reference the caller owns, so it is adopted without adding
    // another.
    call->completer.complete(GRef<GSocketConnection>(connection));
}

struct ReadCall {
    async::Completer<std::size_t> completer;
};

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ReadCall> call(static_cast<ReadCall*>(data));
    GError* error = nullptr;
    // The result is signed: -1 reports an error, while 0 is a successful read at the end of the
    // stream.
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        call->completer.completeError(GioError::from(error));
        return;
    }
    call->completer.complete(static_cast<std::size_t>(n));
}

// GIO does not copy the bytes of an asynchronous write, so the text lives here until the callback
// runs.
struct WriteCall {
    async::Completer<void> completer;
    std::string data;
};

void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WriteCall> call(static_cast<WriteCall*>(data));
    GError* error = nullptr;
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
        call->completer.completeError(GioError::from(error));
        return;
    }
    call->completer.complete();
}

}  // namespace

async::Future<GRef<GSocketConnection>> connectTcp(std::string host, std::uint16_t port, bool tls,
                                                  GCancellable* cancellable) {
    auto* call = new ConnectCall{{}, GRef<GSocketClient>(g_socket_client_new())};
    // Taken before the call starts, because from then on the record belongs to the callback, which
    // deletes it.
    auto future = call->completer.future();
    g_socket_client_set_tls(call->client.get(), tls ? TRUE : FALSE);
    g_socket_client_connect_to_host_async(call->client.get(), host.c_str(), port, cancellable,
                                          &onConnected, call);
    return future;
}

async::Future<GRef<GSocketConnection>> connectUnix(std::string path, GCancellable* cancellable) {
    auto* call = new ConnectCall{{}, GRef<GSocketClient>(g_socket_client_new())};
    auto future = call->completer.future();
    GRef<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    g_socket_client_set_family(call->client.get(), G_SOCKET_FAMILY_UNIX);
    g_socket_client_connect_async(call->client.get(), G_SOCKET_CONNECTABLE(address.get()),
                                  cancellable, &onConnected, call);
    return future;
}

async::Future<std::size_t> readSome(GInputStream* stream, char* buffer, std::size_t size,
                                    GCancellable* cancellable) {
    auto* call = new ReadCall{};
    auto future = call->completer.future();
    g_input_stream_read_async(stream, buffer, size, G_PRIORITY_DEFAULT, cancellable, &onRead, call);
    return future;
}

async::Future<void> writeAll(GOutputStream* stream, std::string data, GCancellable* cancellable) {
    auto* call = new WriteCall{{}, std::move(data)};
    auto future = call->completer.future();
    // Pointer and size come from the record's string, since the parameter has been moved from.
    g_output_stream_write_all_async(stream, call->data.data(), call->data.size(),
                                    G_PRIORITY_DEFAULT, cancellable, &onWritten, call);
    return future;
}

}  // namespace vostrel::standin
