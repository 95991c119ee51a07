#pragma once
// PendingCalls: the calls waiting for the core's reply, by call id. An entry is made for every
// call and lives until the call's time-out plus a grace period, whether a reply came or not: a
// reply never removes its entry, so a late reply still finds it and completes it (nobody hears
// it any more). One timer, set for the earliest expiry, serves all entries: thousands of calls
// in flight cost one loop source, not one each.
//
// Threading: main thread only. Destroying the table drops its entries; their callers end by
// their own time-outs.

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/clash/core_reply.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

struct ActionResult;

// The answer of a call that names the data it already holds (PendingCalls::addKnowing).
struct FreshPayload {
    // The reply's data, a map; none when it is byte for byte the data the call holds, which was
    // then not parsed.
    std::optional<AnyValue> data;
    // The digest of the reply's data; none when there is no reply behind the answer (a time-out).
    std::optional<PayloadDigest> digest;
};

class PendingCalls {
  public:
    // One waiting call.
    struct Call {
        // Completes the call from a reply; throws when the reply does not fit the call.
        std::function<void(const ActionResult&)> deliver;
        // Completes the call from a reply read with the call's known payload (addKnowing only);
        // throws as `deliver` does.
        std::function<void(const DigestedReply&)> deliverDigested;
        // Fails the call unless it has completed.
        std::function<void(std::exception_ptr)> fail;
        std::function<bool()> isCompleted;
    };

    // Entries expire on `clock`, which outlives the table.
    PendingCalls(async::Duration grace, const async::Clock& clock);
    PendingCalls(const PendingCalls&) = delete;
    PendingCalls& operator=(const PendingCalls&) = delete;
    ~PendingCalls();

    // Enters the call `id`, whose reply goes to `completer` converted to T: bool, std::string,
    // Json (a map), AnyValue (any value) or Result<AnyValue>. A reply with code -1 fails it with
    // CoreCallError (the data as text); data of another type fails it with a CoreCallError
    // naming both types. The entry leaves after `timeout` and the grace period.
    template <class T>
    void add(const std::string& id, async::Completer<T> completer, async::Duration timeout);

    // Enters the call `id` that holds the data of an earlier reply whose digest is `known` (none:
    // nothing yet). A successful reply with a map as its data gives the map, unless the data is
    // unchanged, and the data's digest; code -1 and data of another type fail it as for Json.
    void addKnowing(const std::string& id, async::Completer<FreshPayload> completer,
                    std::optional<PayloadDigest> known, async::Duration timeout);
    // The calls entered with addKnowing that are still in the table, with what each holds.
    const KnownPayloads& knownPayloads() const;

    // The entry of `id`, or null.
    Call* find(const std::string& id);
    // While held (holds nest), no entry leaves: a large line being parsed may be the reply of a
    // call whose time is up. Released, the entries past their time leave.
    void holdExpiries();
    void releaseExpiries();
    std::size_t size() const;
    // Calls `ended` each time the table, having held at least `burst` entries at once, is back
    // under a tenth of that by expiry (calls of the regular polls keep it from emptying): what
    // such a burst (a delay test of thousands) leaves freed is worth handing back.
    void onBurstExpired(std::size_t burst, std::function<void()> ended);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vostrel
