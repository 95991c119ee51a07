// The bridge's errors: each has its kind, and the texts that logs and the error mapper read stay
// as they were.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/ports/core_errors.h"

namespace vostrel {
namespace {

// Errors are held as exception pointers, the form coreBridgeErrorKind and errorText take. Each
// text is compared in full, so changing a single word of a message fails here.
TEST(CoreBridgeError, EachErrorCarriesItsKindAndItsStableText) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<CoreBridgeErrorKind> kind;
        std::string text;
    };
    // Used twice: as a case of its own and as the cause inside the boot error, whose text must end
    // with this error's complete text. Error number 2 supplies the "No such file or directory"
    // part.
    const auto start = std::make_exception_ptr(CoreStartError("/opt/VostrelCore", 2));
    const Case cases[] = {
        {"start", start, CoreBridgeErrorKind::start,
         "core process could not be started: /opt/VostrelCore: No such file or directory "
         "(errno=2)"},
        {"handshake",
         std::make_exception_ptr(CoreBridgeHandshakeException("hello identity mismatch")),
         CoreBridgeErrorKind::handshake, "core bridge handshake failed: hello identity mismatch"},
        {"death",
         std::make_exception_ptr(
             CoreStateError(CoreBridgeErrorKind::coreDied, "process exit code=1")),
         CoreBridgeErrorKind::coreDied, "process exit code=1"},
        {"listener protocol",
         std::make_exception_ptr(StartListenerProtocolException("ok is not a boolean")),
         CoreBridgeErrorKind::listenerProtocol,
         "start listener protocol error: ok is not a boolean"},
        {"listener time-out", std::make_exception_ptr(StartListenerTimeoutException()),
         CoreBridgeErrorKind::listenerTimeout,
         "TimeoutException after 30000ms: TUN listener start timed out"},
        {"tun", std::make_exception_ptr(TunStartException("operation not permitted")),
         CoreBridgeErrorKind::tunStart, "tun listener start failed: operation not permitted"},
        {"call", std::make_exception_ptr(CoreCallError("broken total")), CoreBridgeErrorKind::call,
         "broken total"},
        {"boot",
         std::make_exception_ptr(
             CoreBootException(CoreBootPhase::spawning, 1, 4, start, "/opt/VostrelCore", 2)),
         CoreBridgeErrorKind::boot,
         "VPN core did not answer during spawn (generation=1 attempt=4) path=/opt/VostrelCore "
         "osErrorCode=2 cause=core process could not be started: /opt/VostrelCore: No such file "
         "or directory (errno=2)"},
        {"not a bridge error", std::make_exception_ptr(std::runtime_error("other")), std::nullopt,
         "other"},
        {"a plain time-out",
         std::make_exception_ptr(async::TimeoutError("late", std::chrono::seconds(1))),
         std::nullopt, "TimeoutException after 1000ms: late"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The kind is optional: the last two rows are ordinary exceptions and must give no kind,
        // even though one is a time-out much like the listener's.
        EXPECT_EQ(coreBridgeErrorKind(row.error), row.kind);
        EXPECT_EQ(errorText(row.error), row.text);
    }
    // A null pointer holds no exception and must be answered without rethrowing it.
    EXPECT_EQ(coreBridgeErrorKind(nullptr), std::nullopt);
}

TEST(CoreBridgeError, EveryKindHasItsOwnName) {
    // The loop below runs from 0 to this value, so it covers every kind only while `gone` stays
    // the last one and the values have no gaps. A kind added after it needs a change here.
    const CoreBridgeErrorKind last = CoreBridgeErrorKind::gone;
    std::set<std::string> names;
    for (int value = 0; value <= static_cast<int>(last); ++value) {
        const std::string name = toString(static_cast<CoreBridgeErrorKind>(value));
        SCOPED_TRACE(value);
        EXPECT_NE(name, "unknown");
        // insert() reports false when the name is already in the set, which exposes two kinds
        // sharing one name.
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(std::string(toString(CoreBridgeErrorKind::coreDied)), "coreDied");
    // A value outside the known kinds falls back to "unknown", the name the loop above forbids for
    // real ones.
    EXPECT_EQ(std::string(toString(static_cast<CoreBridgeErrorKind>(99))), "unknown");
}

}  // namespace
}  // namespace vostrel
