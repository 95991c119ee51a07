/*
 * Turns the core's replies into typed results for waiting calls, and drops each call's entry once
 * its time is up. makeCall and makeKnowingCall hide the completer's type behind closures that
 * share one slot, so the first reply or failure ends the call. add and addKnowing enter these
 * closures by id, then file the expiry in a list ordered by time. One timer, set for the earliest
 * expiry, clears what has run out and is armed again for the next. Holds put off that clearing
 * until the last release.
 */
#include "app/clash/pending_calls.h"

#include <nlohmann/json.hpp>

#include <optional>

#include <fmt/format.h>

#include "app/models/core_protocol.h"
#include "app/models/result.h"
#include "app/ports/core_errors.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"

namespace vostrel {

using async::Completer;

namespace {

// The data of a reply as the error value of a call.
std::string dataText(const AnyValue& data) {
    // A string is taken without the quotes its JSON form would have.
    return data.isString() ? data.json().get<std::string>() : data.toString();
}

CoreCallError typeMismatch(const Json& json, const char* expected) {
    return CoreCallError(
        fmt::format("type '{}' is not a subtype of type '{}'", jsonKindName(json), expected));
}

// The JSON kind is checked before get, so a misfit gives a CoreCallError with both type names and
// not the JSON library's own exception. Nothing is coerced: the number 1 is refused as a bool.
// AnyValue passes unchecked.
template <class T>
T convertData(const AnyValue& data) {
    const Json& json = data.json();
    auto mismatch = [&json](const char* expected) { return typeMismatch(json, expected); };
    if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) {
            throw mismatch("bool");
        }
        return json.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) {
            throw mismatch("String");
        }
        return json.get<std::string>();
    } else if constexpr (std::is_same_v<T, Json>) {
        if (!json.is_object()) {
            throw mismatch("Map<String, dynamic>");
        }
        return json;
    } else {
        return data;
    }
}

// The completer sits in a slot that the first reply or failure empties: the entry outlives its
// call by the time-out and the grace period, and must not keep the reply's value (a proxy list or
// a whole configuration) alive that long. A second reply finds the slot empty and is refused as
// the completer itself would refuse it.
template <class T>
using Slot = std::shared_ptr<std::optional<Completer<T>>>;

// The completer, out of its slot for good; a reply that finds the slot empty is refused.
template <class T>
Completer<T> takeFrom(const Slot<T>& slot) {
    if (!*slot) {
        throw async::AsyncError(async::AsyncErrorKind::AlreadyCompleted,
                                "Completer already completed");
    }
    Completer<T> taken = std::move(**slot);
    // Moving out of the optional leaves it engaged, so this reset is what marks the slot empty for
    // isCompleted and for a second reply.
    slot->reset();
    return taken;
}

// The failure and the state of a call, whatever it waits for.
template <class T>
PendingCalls::Call callOver(const Slot<T>& slot) {
    PendingCalls::Call call;
    // A failure that finds the slot empty is ignored, where a reply would be refused with an
    // exception. A full slot does not prove the call is still open, so the completer is asked as
    // well before it is failed.
    call.fail = [slot](std::exception_ptr error) {
        if (*slot) {
            Completer<T> taken = std::move(**slot);
            slot->reset();
            if (!taken.isCompleted()) {
                taken.completeError(std::move(error));
            }
        }
    };
    call.isCompleted = [slot] { return !*slot || (*slot)->isCompleted(); };
    return call;
}

template <class T>
PendingCalls::Call makeCall(Completer<T> completer) {
    // std::function copies its closure, so the completer sits behind a shared pointer: deliver,
    // fail and isCompleted all act on the same slot.
    auto slot = std::make_shared<std::optional<Completer<T>>>(std::move(completer));
    PendingCalls::Call call = callOver(slot);
    call.deliver = [slot](const ActionResult& reply) {
        Completer<T> taken = takeFrom(slot);
        // For Result the whole reply goes to toResult, so an error code is not turned into a
        // failed future here as it is for the other types.
        if constexpr (std::is_same_v<T, Result<AnyValue>>) {
            taken.complete(ActionResultExt::toResult(reply));
        } else {
            if (reply.code == ResultType::error) {
                taken.completeError(CoreCallError(dataText(reply.data)));
                return;
            }
            try {
                T value = convertData<T>(reply.data);
                taken.complete(std::move(value));
            } catch (...) {
                // A misfit goes two ways: the call fails with it, and the rethrow tells whoever
                // delivers the reply. An error code is not rethrown, as such a reply does fit the
                // call.
                taken.completeError(std::current_exception());
                throw;
            }
        }
    };
    return call;
}

// A call that holds the data of an earlier reply: unchanged data completes it without a parse.
PendingCalls::Call makeKnowingCall(Completer<FreshPayload> completer) {
    auto slot = std::make_shared<std::optional<Completer<FreshPayload>>>(std::move(completer));
    PendingCalls::Call call = callOver(slot);
    call.deliverDigested = [slot](const DigestedReply& parsed) {
        Completer<FreshPayload> taken = takeFrom(slot);
        const ActionResult& reply = parsed.reply;
        // Tested before the kind of the data, because unchanged data was not parsed and there is
        // no map to look at.
        if (parsed.dataUnchanged) {
            taken.complete(FreshPayload{std::nullopt, parsed.dataDigest});
        } else if (reply.code == ResultType::error) {
            taken.completeError(CoreCallError(dataText(reply.data)));
        } else if (!reply.data.isObject()) {
            CoreCallError mismatch = typeMismatch(reply.data.json(), "Map<String, dynamic>");
            taken.completeError(mismatch);
            throw mismatch;
        } else {
            taken.complete(FreshPayload{reply.data, parsed.dataDigest});
        }
    };
    // A reply read without a digest takes the same path, not marked as unchanged. The captured
    // copy shares the slot, so a reply through either function uses up the call.
    call.deliver = [deliver = call.deliverDigested](const ActionResult& reply) {
        deliver(DigestedReply{reply, std::nullopt, false});
    };
    return call;
}

}  // namespace

// The id ties the containers together: an expiry names the entry that leaves calls, and knowing if
// it is there, when its time comes.
struct PendingCalls::State : std::enable_shared_from_this<State> {
    explicit State(const async::Clock& on) : clock(on) {}
    const async::Clock& clock;
    async::Duration grace{};
    std::map<std::string, Call> calls;
    // The calls entered with addKnowing.
    KnownPayloads knowing;
    // A multimap, because several calls may expire at the same instant.
    std::multimap<async::MonotonicTime, std::string> expiries;
    async::TimerId timer = 0;
    async::Scheduler* scheduler = nullptr;
    // Tells whether the scheduler still exists; the raw pointer beside it is not followed once
    // this has expired.
    std::weak_ptr<const void> schedulerAlive;
    // The expiry the current timer is set for; none once it has fired.
    std::optional<async::MonotonicTime> due;
    int holds = 0;
    std::size_t burst = 0;
    std::function<void()> burstEnded;
    // Whether the table held `burst` entries since it was last back under a tenth of that.
    bool inBurst = false;

    void expireLater(const std::string& id, async::Duration after) {
        expiries.emplace(clock.monotonicNow() + after, id);
        // burst is 0 until onBurstExpired is called, and any size would reach that, hence the test
        // of burstEnded. The new call is already in the table and counts.
        inBurst = inBurst || (burstEnded && calls.size() >= burst);
        arm();
    }

    void arm() {
        if (expiries.empty()) {
            return;
        }
        const async::MonotonicTime earliest = expiries.begin()->first;
        // With a timer due at 10 s, an entry expiring at 12 s changes nothing, since expire arms
        // again for it; one expiring at 7 s replaces the timer.
        if (due && *due <= earliest) {
            return;
        }
        cancelTimer();
        scheduler = &async::currentScheduler();
        schedulerAlive = scheduler->liveness();
        due = earliest;
        // The callback holds the state weakly, so a pending timer neither keeps a destroyed table
        // alive nor touches it.
        std::weak_ptr<State> owner = weak_from_this();
        timer = scheduler->scheduleAfter(earliest - clock.monotonicNow(), [owner] {
            if (auto self = owner.lock()) {
                self->expire();
            }
        });
    }

    // Leaves due as it was; arm, which calls this to replace a timer, sets it anew right after.
    void cancelTimer() {
        if (timer != 0 && !schedulerAlive.expired()) {
            scheduler->cancel(timer);
        }
        timer = 0;
    }

    void expire() {
        timer = 0;
        // Forgotten before arm is reached, which would otherwise take the spent timer for one
        // still running and set none.
        due.reset();
        if (holds > 0) {
            return;  // armed again at the release
        }
        const async::MonotonicTime now = clock.monotonicNow();
        while (!expiries.empty() && expiries.begin()->first <= now) {
            calls.erase(expiries.begin()->second);
            knowing.erase(expiries.begin()->second);
            // Goes last: the id stored in this node is the key for the two erasures above.
            expiries.erase(expiries.begin());
        }
        arm();
        // With a burst of 1000, reaching 1000 entries sets the flag and falling to 99 calls
        // burstEnded. The division drops the remainder, so a burst under 10 gives 0 and is not
        // reported. The flag is cleared first, so the callback runs with the burst already closed.
        if (inBurst && calls.size() < burst / 10) {
            inBurst = false;
            burstEnded();
        }
    }
};

PendingCalls::PendingCalls(async::Duration grace, const async::Clock& clock)
    : state_(std::make_shared<State>(clock)) {
    state_->grace = grace;
}

PendingCalls::~PendingCalls() {
    // The callback could not reach the state any more; cancelling spares the loop a useless
    // wake-up.
    state_->cancelTimer();
}

template <class T>
void PendingCalls::add(const std::string& id, Completer<T> completer, async::Duration timeout) {
    state_->calls[id] = makeCall(std::move(completer));
    // With a time-out of 30 s and a grace period of 5 s the entry is due to leave after 35 s,
    // later if expiries are held then.
    state_->expireLater(id, timeout + state_->grace);
}

void PendingCalls::addKnowing(const std::string& id, Completer<FreshPayload> completer,
                              std::optional<PayloadDigest> known, async::Duration timeout) {
    state_->calls[id] = makeKnowingCall(std::move(completer));
    // Recorded even when nothing is held yet, so that knownPayloads lists this call too.
    state_->knowing[id] = known;
    state_->expireLater(id, timeout + state_->grace);
}

const KnownPayloads& PendingCalls::knownPayloads() const {
    return state_->knowing;
}

// The body of add is visible only in this source file, so callers can link only against the types
// listed here; a new T needs its own line, and a branch in convertData if its kind must be
// checked.
template void PendingCalls::add<bool>(const std::string&, Completer<bool>, async::Duration);
template void PendingCalls::add<std::string>(const std::string&, Completer<std::string>,
                                             async::Duration);
template void PendingCalls::add<Json>(const std::string&, Completer<Json>, async::Duration);
template void PendingCalls::add<AnyValue>(const std::string&, Completer<AnyValue>, async::Duration);
template void PendingCalls::add<Result<AnyValue>>(const std::string&, Completer<Result<AnyValue>>,
                                                  async::Duration);

// The pointer stays good while other entries come and go, as map nodes do not move, but it dies
// with its own entry; hold expiries to keep it longer.
PendingCalls::Call* PendingCalls::find(const std::string& id) {
    auto found = state_->calls.find(id);
    return found == state_->calls.end() ? nullptr : &found->second;
}

void PendingCalls::holdExpiries() {
    ++state_->holds;
}

void PendingCalls::releaseExpiries() {
    // A release without a hold does nothing, so the count cannot go below zero. After two holds
    // the first release leaves one; the second runs expire, which also arms the timer again if it
    // fired during the hold.
    if (state_->holds > 0 && --state_->holds == 0) {
        state_->expire();
    }
}

std::size_t PendingCalls::size() const {
    return state_->calls.size();
}

void PendingCalls::onBurstExpired(std::size_t burst, std::function<void()> ended) {
    state_->burst = burst;
    state_->burstEnded = std::move(ended);
}

}  // namespace vostrel
