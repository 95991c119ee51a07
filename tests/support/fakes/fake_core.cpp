/*
 * Records each call and answers it from a script, so tests can run code above the core without
 * one. The methods that return a future pass through answer(), which logs the call, then takes the
 * oldest scripted reply of that operation or falls back to the default handed in by the method.
 * Replies are kept as std::any and matched by exact future type when the call comes, not when they
 * are scripted. ensureCoreReady adds a coroutine that also keeps the last boot failure, and the
 * host from setHost is used only by reportUnexpectedDeath.
 */
#include "tests/support/fakes/fake_core.h"

#include <nlohmann/json.hpp>

#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"

namespace vostrel::fakes {

using async::Future;

template <class T>
Future<T> FakeCore::answer(const std::string& operation, std::string argument,
                           Future<T> otherwise) {
    // Logged before the script is read, so a call that fails or throws below still shows up in
    // calls().
    calls_.push_back(Call{operation, std::move(argument)});
    auto found = replies_.find(operation);
    // A queue emptied by earlier calls stays in the map, so a found entry may still have no reply
    // left.
    if (found == replies_.end() || found->second.empty()) {
        return otherwise;
    }
    // The reply is moved out before pop_front destroys its slot. It is used up even when its type
    // turns out to be wrong.
    Scripted next = std::move(found->second.front());
    found->second.pop_front();
    // Checked first because fail() stores no future, and the cast below would take that for a type
    // mismatch.
    if (next.error) {
        return Future<T>::failed(next.error);
    }
    // any_cast matches the exact type only and gives null otherwise. For example,
    // reply("getMemory", 5) stores a Future<int>, which is not the Future<std::int64_t> asked for,
    // so the call throws; the value has to be scripted as a std::int64_t.
    if (const auto* future = std::any_cast<Future<T>>(&next.future)) {
        return *future;
    }
    throw std::logic_error("FakeCore: the reply scripted for " + operation +
                           " does not have the operation's result type");
}

std::vector<std::string> FakeCore::operations() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) {
        names.push_back(call.operation);
    }
    return names;
}

void FakeCore::reportUnexpectedDeath(const std::string& reason) {
    // Without a host the report does nothing.
    if (host_) {
        host_->onUnexpectedDeath(reason);
    }
}

void FakeCore::setHost(std::shared_ptr<CoreHost> host) {
    calls_.push_back(Call{"setHost", {}});
    host_ = std::move(host);
}

Future<bool> FakeCore::preload() {
    return answer("preload", {}, Future<bool>::ready(true));
}

Future<void> FakeCore::ensureCoreReady(std::optional<async::Duration> timeout) {
    // Opened before the outcome is known, so the gate stays open when the boot fails.
    gateOpen_ = true;
    // The timeout is recorded in whole milliseconds: two seconds become "2000", and no timeout
    // gives an empty argument.
    std::string argument =
        timeout ? std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count())
                : std::string();
    return waitReady(this, answer("ensureCoreReady", std::move(argument), Future<void>::ready()));
}

// The outcome is taken by value so that it lives in the coroutine frame while a pending reply
// holds the caller.
Future<void> FakeCore::waitReady(FakeCore* self, Future<void> outcome) {
    std::exception_ptr failure;
    try {
        co_await outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        self->lastBootFailure_.reset();
        co_return;
    }
    try {
        // Rethrown only to learn the type. Errors other than CoreBootException leave
        // lastBootFailure_ as it was, and the caller gets the same exception from the last line in
        // either case.
        std::rethrow_exception(failure);
    } catch (const CoreBootException& boot) {
        self->lastBootFailure_ = boot;
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

Future<void> FakeCore::reStart() {
    return answer("reStart", {}, Future<void>::ready());
}

Future<void> FakeCore::recoverPoisonedTunGeneration() {
    return answer("recoverPoisonedTunGeneration", {}, Future<void>::ready());
}

Future<void> FakeCore::initGeo() {
    return answer("initGeo", {}, Future<void>::ready());
}

void FakeCore::requestGc() {
    calls_.push_back(Call{"requestGc", {}});
}

Future<bool> FakeCore::closeConnections() {
    return answer("closeConnections", {}, Future<bool>::ready(false));
}

Future<bool> FakeCore::resetConnections() {
    return answer("resetConnections", {}, Future<bool>::ready(false));
}

Future<Json> FakeCore::getConfig(std::string profileId) {
    return answer("getConfig", std::move(profileId), Future<Json>::ready(Json::object()));
}

Future<std::optional<ExternalProvider>> FakeCore::getExternalProvider(std::string name) {
    return answer("getExternalProvider", std::move(name),
                  Future<std::optional<ExternalProvider>>::ready(std::nullopt));
}

Future<List<ExternalProvider>> FakeCore::getExternalProviders() {
    return answer("getExternalProviders", {},
                  Future<List<ExternalProvider>>::ready(List<ExternalProvider>()));
}

Future<List<Group>> FakeCore::getProxiesGroups() {
    return answer("getProxiesGroups", {}, Future<List<Group>>::ready(List<Group>()));
}

Future<std::string> FakeCore::updateGeoData(const UpdateGeoDataParams& params) {
    return answer("updateGeoData", params.toJsonText(), Future<std::string>::ready(""));
}

Future<std::string> FakeCore::setupConfig(const SetupParams& params) {
    return answer("setupConfig", params.toJsonText(), Future<std::string>::ready(""));
}

// A scripted reply has to be a StartListenerOutcome as well; a bare StartListenerOk would be
// stored as another future type and make the call throw.
Future<StartListenerOutcome> FakeCore::startListener() {
    return answer("startListener", {},
                  Future<StartListenerOutcome>::ready(StartListenerOutcome(StartListenerOk{})));
}

Future<void> FakeCore::stopListener() {
    return answer("stopListener", {}, Future<void>::ready());
}

Future<bool> FakeCore::setState(const CoreState& state) {
    return answer("setState", state.toJsonText(), Future<bool>::ready(false));
}

Future<std::string> FakeCore::validateConfig(std::string config) {
    return answer("validateConfig", std::move(config), Future<std::string>::ready(""));
}

void FakeCore::resetTraffic() {
    calls_.push_back(Call{"resetTraffic", {}});
}

Future<Traffic> FakeCore::getTraffic() {
    return answer("getTraffic", {}, Future<Traffic>::ready(Traffic()));
}

Future<Traffic> FakeCore::getTotalTraffic() {
    return answer("getTotalTraffic", {}, Future<Traffic>::ready(Traffic()));
}

Future<std::string> FakeCore::changeProxy(const ChangeProxyParams& params) {
    return answer("changeProxy", params.toJsonText(), Future<std::string>::ready(""));
}

Future<Delay> FakeCore::getDelay(std::string testUrl, std::string proxyName) {
    // Both texts go into one array, so a call with "u" and "p" is recorded as ["u","p"].
    return answer("getDelay", Json::array({testUrl, proxyName}).dump(),
                  Future<Delay>::ready(Delay()));
}

Future<std::string> FakeCore::updateConfig(const UpdateParams& params) {
    return answer("updateConfig", params.toJsonText(), Future<std::string>::ready(""));
}

Future<std::int64_t> FakeCore::getMemory() {
    return answer("getMemory", {}, Future<std::int64_t>::ready(0));
}

void FakeCore::startLog() {
    calls_.push_back(Call{"startLog", {}});
}

Future<bool> FakeCore::crash() {
    return answer("crash", {}, Future<bool>::ready(false));
}

Future<bool> FakeCore::shutdown() {
    return answer("shutdown", {}, Future<bool>::ready(true));
}

Future<bool> FakeCore::destroy() {
    return answer("destroy", {}, Future<bool>::ready(true));
}

}  // namespace vostrel::fakes
