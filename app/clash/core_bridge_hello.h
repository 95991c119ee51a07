#pragma once
// What the bridge checks before it trusts a connection, and the words it logs on the way: the
// socket path and run token of a boot attempt, the hello check of the connect-back, the bounded
// parse of a line from the core and the readiness machine's boot log lines. Pure functions, used
// by ClashService (clash_service.h).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/clash/core_readiness.h"
#include "app/models/json_fwd.h"

namespace vostrel {

// "/tmp/vostrelSocket_<hex of a secure random 32-bit value><hex of a secure random 16-bit
// value>.sock", drawn once per process.
const std::string& unixSocketPath();
// 16 secure random bytes as 32 lowercase hexadecimal digits.
std::string generateCoreRunToken();

struct CoreBridgeExpectation {
    std::string runToken;
    std::optional<std::int64_t> pid;
};
// An accepted hello; its existence is the proof.
struct CoreBridgeHello {};

// Checks one hello line. Throws CoreBridgeHandshakeException with the first failing reason.
CoreBridgeHello admitCoreBridgeHello(const AttemptRef& attempt, const AttemptRef& currentAttempt,
                                     const CoreBridgeExpectation& expectation,
                                     std::string_view line);

// Another local process must not pose as the core: the connection's peer (process id, user id)
// must be the spawned process when its id is known, run by `ownUid` or by root. Throws
// CoreBridgeHandshakeException("peer credentials mismatch") otherwise, also for an unknown peer.
void admitCorePeer(const std::optional<std::pair<pid_t, uid_t>>& peer,
                   std::optional<pid_t> expectedPid, uid_t ownUid);

// The core process's environment: `inherited` (a null-terminated "NAME=value" array, as
// `environ`) without any SAFE_PATHS entry, then SAFE_PATHS set to `home` alone.
std::vector<std::string> coreProcessEnvironment(char* const* inherited, const std::string& home);

// The readiness machine's observers that log "[boot] core-ready", "[boot] connect-back timeout"
// and "[boot] core-failed" lines through `log`.
CoreReadinessMachine::Observers bootLogObservers(std::function<void(std::string_view)> log);

}  // namespace vostrel
