/*
 * Draws the random values that name a socket and a run, decides whether a connection comes from
 * the expected core process, and prepares that process's environment and the boot log lines. The
 * two admission checks weigh different evidence: one the credentials of the socket's peer, the
 * other the first line received. Both reject by throwing CoreBridgeHandshakeException, so
 * returning normally is the acceptance. Apart from the socket path, which is kept in a static, no
 * state outlives a call.
 */
#include "app/clash/core_bridge_hello.h"

#include <nlohmann/json.hpp>

#include <span>

#include <fmt/format.h>

#include "app/clash/core_reply.h"
#include "app/ports/core_errors.h"
#include "platform/common/nesting_limit.h"
#include "platform/common/secure_random.h"

namespace vostrel {

namespace {

// Packs the random bytes into one number, first byte highest: 0x12 then 0x34 gives 0x1234. `bytes`
// must not exceed 8, the size of both the buffer and the result.
std::uint64_t secureRandom(std::size_t bytes) {
    unsigned char buffer[8] = {};
    fillSecureRandom(std::span<unsigned char>(buffer, bytes));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | buffer[i];
    }
    return value;
}

}  // namespace

const std::string& unixSocketPath() {
    // A function-local static is initialized once even under concurrent first calls, so the
    // returned reference stays valid and every caller gets the same path.
    static const std::string path =
        fmt::format("/tmp/vostrelSocket_{:x}{:x}.sock", secureRandom(4), secureRandom(2));
    return path;
}

std::string generateCoreRunToken() {
    return secureRandomHex(16);
}

CoreBridgeHello admitCoreBridgeHello(const AttemptRef& attempt, const AttemptRef& currentAttempt,
                                     const CoreBridgeExpectation& expectation,
                                     std::string_view line) {
    // Two null references compare equal, so the null test is needed to reject a hello that arrives
    // when no attempt exists.
    if (!attempt || attempt != currentAttempt) {
        throw CoreBridgeHandshakeException("stale boot attempt");
    }
    Json hello;
    try {
        // Only a parse error is turned into a handshake error here; valid JSON of another shape,
        // such as an array, passes on to the object check below.
        hello = parseCoreJson(line);
    } catch (const Json::parse_error&) {
        throw CoreBridgeHandshakeException("first frame is not JSON");
    }
    auto text = [&hello](const char* key) -> const Json* {
        auto it = hello.find(key);
        return it == hello.end() ? nullptr : &*it;
    };
    if (!hello.is_object()) {
        throw CoreBridgeHandshakeException("first frame is not a core hello");
    }
    const Json* type = text("type");
    const Json* protocol = text("protocol");
    // The null and type tests come first because a key may be absent. The protocol must be an
    // integer: 1 passes, while "1" and 1.0 are rejected.
    if (type == nullptr || !type->is_string() || *type != "pumvale-core-hello" ||
        protocol == nullptr || !protocol->is_number_integer() || *protocol != 1) {
        throw CoreBridgeHandshakeException("first frame is not a core hello");
    }
    const Json* token = text("runToken");
    const Json* pid = text("corePid");
    const Json* created = text("coreCreationTime100ns");
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
    // read in its own type: 7 passes, 0 and -7 fail, and so does a missing key.
    auto positive = [](const Json* value) {
        return value != nullptr && value->is_number_integer() &&
               (value->is_number_unsigned() ? value->get<std::uint64_t>() > 0
                                            : value->get<std::int64_t>() > 0);
    };
    if (token == nullptr || !token->is_string() || !positive(pid) || !positive(created)) {
        throw CoreBridgeHandshakeException("hello identity is malformed");
    }
    if (token->get<std::string>() != expectation.runToken) {
        throw CoreBridgeHandshakeException("hello identity mismatch");
    }
    // Without an expected process id the token alone decides. A wrong id gives the same message as
    // a wrong token.
    if (expectation.pid && pid->get<std::int64_t>() != *expectation.pid) {
        throw CoreBridgeHandshakeException("hello identity mismatch");
    }
    return CoreBridgeHello{};
}

CoreReadinessMachine::Observers bootLogObservers(std::function<void(std::string_view)> log) {
    // Each observer holds its own copy of `log`, so the set may outlive the caller's function.
    // `log` must be callable, since calling an empty std::function throws.
    return CoreReadinessMachine::Observers{
        .onPhaseChanged =
            [log](CoreBootPhase phase, const AttemptRef& attempt) {
                if (phase == CoreBootPhase::ready && attempt) {
                    log(fmt::format("[boot] core-ready gen={} attempt={}", attempt->generation,
                                    attempt->attempt));
                }
            },
        .onConnectBackTimeout =
            [log](const AttemptRef& attempt) {
                log(fmt::format("[boot] connect-back timeout gen={} attempt={}",
                                attempt->generation, attempt->attempt));
            },
        .onFailed =
            [log](const CoreBootException& error) {
                log(std::string("[boot] core-failed ") + error.what());
            },
    };
}

void admitCorePeer(const std::optional<std::pair<pid_t, uid_t>>& peer,
                   std::optional<pid_t> expectedPid, uid_t ownUid) {
    // With expected id 42 and own user 1000, the peers (42, 1000) and (42, 0) pass, while (43,
    // 1000), (42, 1001) and an absent peer throw.
    if (!peer || (expectedPid && peer->first != *expectedPid) ||
        (peer->second != ownUid && peer->second != 0)) {
        throw CoreBridgeHandshakeException("peer credentials mismatch");
    }
}

std::vector<std::string> coreProcessEnvironment(char* const* inherited, const std::string& home) {
    std::vector<std::string> environment;
    for (char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
        // The prefix includes the equals sign, so a longer name such as SAFE_PATHS_X is kept.
        // Inherited entries are dropped because a second one of the same name would leave it to
        // the child's lookup which value counts.
        if (std::string_view(*entry).rfind("SAFE_PATHS=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("SAFE_PATHS=" + home);
    return environment;
}

}  // namespace vostrel
