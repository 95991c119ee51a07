#pragma once
// CoreSocketServer: the bridge's Unix-domain socket server. It binds once, at construction (a
// file left at the path by an earlier run is removed first; no other path is examined, so other
// clients' sockets beside it are neither connected to nor removed; only this user may connect), and
// then takes incoming connections strictly one after another: the next is not looked at until
// the handler's future for the current one has completed. A bind error is logged by its text and
// fails ready() for good; binding is never retried.
//
// Threading: main thread only. Closing or destroying the server stops its loop; a connection
// accepted after that is dropped, and the handler is never called again.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel {

class CoreConnection;

class CoreSocketServer {
  public:
    using Log = std::function<void(std::string_view)>;
    using Handler = std::function<async::Future<void>(std::shared_ptr<CoreConnection>)>;

    // Binds at `path`; connections read lines of at most `maxLineLength` bytes.
    CoreSocketServer(std::string path, std::size_t maxLineLength, Log log);
    CoreSocketServer(const CoreSocketServer&) = delete;
    CoreSocketServer& operator=(const CoreSocketServer&) = delete;
    ~CoreSocketServer();

    // Completes once bound; fails with the bind error (a CoreBridgeError of kind socket).
    async::Future<void> ready() const;
    // Starts taking connections when bound; call once.
    void serve(Handler handler);
    // Stops taking connections.
    void close();
    // Removes the file at the path, if any.
    void deleteSocketFile() const;
    const std::string& path() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vostrel
