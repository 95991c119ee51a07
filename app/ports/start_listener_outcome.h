#pragma once
// The outcome of a listener start as the core reports it: the listeners are up, or the TUN
// device could not be brought up (the core's error text). CoreApi::startListener answers it; the
// bridge reads it from the core's reply.
//
// Immutable values; safe to copy between threads.

#include <string>
#include <variant>

namespace vostrel {

struct StartListenerOk {
    friend bool operator==(const StartListenerOk&, const StartListenerOk&) = default;
};
struct StartListenerTunError {
    std::string tunError;
    friend bool operator==(const StartListenerTunError&, const StartListenerTunError&) = default;
};
using StartListenerOutcome = std::variant<StartListenerOk, StartListenerTunError>;

}  // namespace vostrel
