/*
 * Logs state changes and requests as text in one shared list, so a test can check their order
 * across methods. Setters also store the new value in a public field, where tests and the header's
 * getters read it. The three operations with scripted replies log first and then take their
 * outcome from a queue, so a call whose reply fails or stays pending is still on record.
 */
#include "tests/support/fakes/recording_connect_host.h"

#include <utility>

namespace vostrel::fakes {

namespace {

// Each scripted reply serves one call: with a single false in stopReplies, the first handleStop
// answers false and the second falls back to true.
template <class T>
async::Future<T> next(std::deque<async::Future<T>>& replies, async::Future<T> fallback) {
    if (replies.empty()) {
        return fallback;
    }
    auto reply = std::move(replies.front());
    replies.pop_front();
    return reply;
}

}  // namespace

std::vector<std::string> RecordingConnectHost::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // Searching backwards from position 0 can match only at the start, so "handleSt" finds
        // handleStart and handleStop entries.
        if (call.rfind(prefix, 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

async::Future<std::optional<bool>> RecordingConnectHost::handleStart(
    std::optional<std::vector<UpdateTask>> taskList) {
    // The size is logged before the list is moved out. A call without a list leaves `tasks` from
    // an earlier call in place.
    if (taskList) {
        calls.push_back("handleStart(tasks=" + std::to_string(taskList->size()) + ")");
        tasks = std::move(*taskList);
    } else {
        calls.push_back("handleStart()");
    }
    return next(startReplies, async::Future<std::optional<bool>>::ready(std::optional<bool>(true)));
}

async::Future<bool> RecordingConnectHost::handleStop() {
    calls.push_back("handleStop()");
    return next(stopReplies, async::Future<bool>::ready(true));
}

async::Future<void> RecordingConnectHost::initCore() {
    calls.push_back("initCore()");
    return next(initReplies, async::Future<void>::ready());
}

void RecordingConnectHost::setConnecting(bool value) {
    calls.push_back(std::string("setConnecting(") + (value ? "true" : "false") + ")");
    connecting = value;
}

void RecordingConnectHost::setRunTime(std::optional<std::int64_t> milliseconds) {
    // An absent value is logged as "null", which keeps it distinct from setRunTime(0).
    calls.push_back("setRunTime(" + (milliseconds ? std::to_string(*milliseconds) : "null") + ")");
    runTimeMs = milliseconds;
}

void RecordingConnectHost::addTraffic(const Traffic& sample) {
    calls.push_back("addTraffic(" + sample.toString() + ")");
    traffics.push_back(sample);
}

void RecordingConnectHost::clearTraffics() {
    calls.push_back("clearTraffics()");
    traffics.clear();
}

void RecordingConnectHost::setTotalTraffic(const Traffic& total) {
    calls.push_back("setTotalTraffic(" + total.toString() + ")");
    totalTraffic = total;
}

void RecordingConnectHost::setRealTunEnable(bool enabled) {
    calls.push_back(std::string("setRealTunEnable(") + (enabled ? "true" : "false") + ")");
    realTun = enabled;
}

void RecordingConnectHost::setTunDeclined(bool value) {
    calls.push_back(std::string("setTunDeclined(") + (value ? "true" : "false") + ")");
    declined = value;
}

// A plain read, so it leaves no entry in `calls`.
async::Future<std::optional<std::int64_t>> RecordingConnectHost::currentProfileLastModified() {
    return async::Future<std::optional<std::int64_t>>::ready(profileModified);
}

// Only logged; setupProfileModified keeps its value.
void RecordingConnectHost::clearLastSetupHash() {
    calls.push_back("clearLastSetupHash()");
}

void RecordingConnectHost::applyProfileDebounce() {
    calls.push_back("applyProfileDebounce()");
}

void RecordingConnectHost::addCheckIpNumDebounce() {
    calls.push_back("addCheckIpNumDebounce()");
}

void RecordingConnectHost::showNotifier(const std::string& text) {
    calls.push_back("showNotifier(" + text + ")");
}

void RecordingConnectHost::showErrorMessage(const std::string& text,
                                            const std::string& diagnosticPhase) {
    calls.push_back("showErrorMessage(" + text + "|" + diagnosticPhase + ")");
}

}  // namespace vostrel::fakes
