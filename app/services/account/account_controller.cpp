/*
 * Brings a stored sign-in back, keeps its tokens fresh and moves the account's local profile to a
 * new subscription URL. The controller's methods forward to free coroutines that hold the shared
 * Core, so work in flight keeps its data after the controller is gone. Token refreshes go through
 * one SingleFlight in Core, and new states go out through Core::emit. A session call needs
 * accountBases filled first, because the session client gets its bases from that field through a
 * callback; restoreOf fills it, and doRefresh loads it from the store when it is still empty.
 */
#include "app/services/account/account_controller.h"

#include <exception>
#include <utility>

#include "app/common/subscription_resilience.h"
#include "app/services/account/account_bases.h"
#include "app/services/account/account_store.h"
#include "platform/async/single_flight.h"

namespace vostrel {

struct AccountController::Core {
    AccountControllerDeps deps;
    // Start of the latest repair attempt, none before the first. It is monotonic time, so setting
    // the system clock neither shortens nor stretches the window.
    std::optional<async::MonotonicTime> lastRepair;
    std::shared_ptr<AccountApi> loginApi;
    std::shared_ptr<AccountApi> sessionApi;
    // The callback given to sessionApi reads this field when it is called, so new bases take
    // effect without building another client.
    std::vector<std::string> accountBases;
    AccountState state;
    std::optional<std::string> accessToken;
    std::optional<std::string> refreshToken;
    async::SingleFlight<std::string> refreshing;
    bool detached = false;

    // The state is stored even after detach; only the call to the listener is dropped. The
    // listener gets a reference to the stored state, which the next emit overwrites, so it must
    // copy what it wants to keep.
    void emit(AccountState next) {
        state = std::move(next);
        if (!detached && deps.listener) {
            deps.listener(state);
        }
    }
    // Locked counts as signed in, because restoreOf loads the tokens and refreshes them for it
    // just as for ready. The repair path is stricter and asks for ready.
    bool signedIn() const {
        return state.status == AccountStatus::ready || state.status == AccountStatus::locked;
    }
};

namespace {

using Core = AccountController::Core;
using Text = std::optional<std::string>;

// An empty string counts as blank too, since the search then finds no character at all.
bool blank(const Text& text) {
    return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Rethrowing is how the typed error inside an exception_ptr is reached. The pointer must not be
// null, so callers test it or come from a catch first. An exception of another type matches no
// kind and gives false.
bool isKind(const std::exception_ptr& error, std::initializer_list<AccountApiErrorKind> kinds) {
    try {
        std::rethrow_exception(error);
    } catch (const AccountApiException& e) {
        for (AccountApiErrorKind kind : kinds) {
            if (e.kind == kind) {
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

// Starts from a fresh state, so the e-mail, subscription and profile id of the old sign-in are
// dropped; biometric availability does not depend on the sign-in and is carried over.
AccountState loggedOut(bool biometricAvailable) {
    AccountState state;
    state.status = AccountStatus::loggedOut;
    state.biometricAvailable = biometricAvailable;
    return state;
}

async::Future<bool> biometricsAvailable(std::shared_ptr<AccountBiometrics> biometrics) {
    // Any failure of the query counts as "not available", so a stored sign-in is still restored.
    try {
        if (!biometrics) {
            co_return false;
        }
        auto asking = biometrics->isAvailable();
        bool available = co_await asking;
        co_return available;
    } catch (...) {
        co_return false;
    }
}

// Memory is cleared before the first wait, so code that runs while the store is being cleared no
// longer finds the old tokens. The logged-out state goes out after the store has finished.
async::Future<void> wipe(std::shared_ptr<Core> core) {
    core->accessToken.reset();
    core->refreshToken.reset();
    core->accountBases.clear();
    auto clearing = core->deps.store->clear();
    co_await clearing;
    core->emit(loggedOut(core->state.biometricAvailable));
}

// Takes the refresh token from memory, else from the store, and trades it for a new pair. Having
// no token ends like a rejected one: the account is signed out and the caller gets an unauthorized
// error.
async::Future<std::string> doRefresh(std::shared_ptr<Core> core) {
    Text token = core->refreshToken;
    if (!token || token->empty()) {
        auto reading = core->deps.store->readRefreshToken();
        token = co_await reading;
    }
    if (!token || token->empty()) {
        auto wiping = wipe(core);
        co_await wiping;
        throw AccountApiException(AccountApiErrorKind::unauthorized, std::nullopt, std::nullopt,
                                  "no refresh token");
    }
    if (core->accountBases.empty()) {
        auto reading = core->deps.store->readApiBases();
        core->accountBases = co_await reading;
    }
    AccountTokens tokens;
    // The failure is carried out of the handler because co_await is not allowed inside a catch
    // block, and the sign-out has to wait for the store.
    std::exception_ptr failure;
    try {
        auto refreshing = core->sessionApi->refresh(*token);
        tokens = co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Other failures, such as a lost network, leave the tokens in place, so a later refresh
        // can still succeed.
        if (isKind(failure, {AccountApiErrorKind::unauthorized})) {
            auto wiping = wipe(core);
            co_await wiping;
        }
        std::rethrow_exception(failure);
    }
    // The answer replaces both tokens. The next refresh has to send this new refresh token, and
    // doRefresh looks in memory before the store.
    core->refreshToken = tokens.refreshToken;
    auto storing = core->deps.store->writeRefreshToken(tokens.refreshToken);
    co_await storing;
    core->accessToken = tokens.accessToken;
    co_return tokens.accessToken;
}

// The lambda copies the shared pointer because the SingleFlight lives inside Core: the running
// refresh must keep its own owner alive.
async::Future<std::string> refreshAccessOf(const std::shared_ptr<Core>& core) {
    return core->refreshing.run([core] { return doRefresh(core); });
}

// Asks with the token in memory, or a fresh one if there is none, and retries once after an
// unauthorized answer. A failure of the second call goes to the caller, so a server that rejects
// every token cannot cause a loop.
async::Future<AccountSubscription> authedSubscription(std::shared_ptr<Core> core) {
    Text token = core->accessToken;
    if (!token) {
        auto refreshing = refreshAccessOf(core);
        token = co_await refreshing;
    }
    std::exception_ptr failure;
    try {
        auto asking = core->sessionApi->subscription(*token);
        AccountSubscription answer = co_await asking;
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isKind(failure, {AccountApiErrorKind::unauthorized})) {
        std::rethrow_exception(failure);
    }
    std::string next;
    // Example: two callers both send token A, and the first to be rejected refreshes to B. When
    // the second rejection arrives, memory holds B, which differs from A, so B is used without
    // another refresh. After a sign-out there is no token here, and the other branch runs.
    if (core->accessToken && *core->accessToken != *token) {
        next = *core->accessToken;  // another caller refreshed meanwhile
    } else {
        auto refreshing = refreshAccessOf(core);
        next = co_await refreshing;
    }
    auto again = core->sessionApi->subscription(next);
    AccountSubscription answer = co_await again;
    co_return answer;
}

// None means that nothing was imported or no profile has the URL. Lookup errors derived from
// std::exception become an AccountApiException of kind profile, so refreshProfileIdOf has one type
// to catch; an AccountApiException passes unchanged.
async::Future<Text> accountProfileId(std::shared_ptr<Core> core) {
    auto reading = core->deps.store->readImportedUrl();
    Text imported = co_await reading;
    if (!imported || imported->empty()) {
        co_return std::nullopt;
    }
    std::string failure;
    try {
        auto finding = core->deps.profiles->findProfileIdByUrl(*imported);
        Text id = co_await finding;
        co_return id;
    } catch (const AccountApiException&) {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    throw AccountApiException(AccountApiErrorKind::profile, std::nullopt, std::nullopt, failure);
}

// A failed lookup clears the id just as a lookup without a match does.
async::Future<void> refreshProfileIdOf(std::shared_ptr<Core> core) {
    if (!core->signedIn()) {
        co_return;
    }
    Text id;
    try {
        auto finding = accountProfileId(core);
        id = co_await finding;
    } catch (const AccountApiException&) {
        id.reset();
    }
    // Checked again because the account may have been signed out during the lookup; a logged-out
    // state must not get a profile id. An unchanged id is not emitted, which spares the listener a
    // call.
    if (core->signedIn() && id != core->state.profileId) {
        core->emit(core->state.withProfileId(id));
    }
}

// Publishes the restored state before talking to the server, so the screens show the account even
// when the refresh is slow or offline.
async::Future<void> restoreOf(std::shared_ptr<Core> core) {
    auto readingToken = core->deps.store->readRefreshToken();
    Text token = co_await readingToken;
    auto asking = biometricsAvailable(core->deps.biometrics);
    const bool available = co_await asking;
    if (!token || token->empty()) {
        core->emit(loggedOut(available));
        co_return;
    }
    auto readingBases = core->deps.store->readApiBases();
    std::vector<std::string> stored = co_await readingBases;
    std::vector<std::string> bases = stored;
    const bool fromDefaults = bases.empty();
    if (fromDefaults && core->deps.defaultBases) {
        bases = core->deps.defaultBases();
    }
    // A token is of no use without a base to send it to, so the stored sign-in is erased rather
    // than kept half usable.
    if (bases.empty()) {
        auto clearing = core->deps.store->clear();
        co_await clearing;
        core->emit(loggedOut(available));
        co_return;
    }
    // Example: stored {a} and groups {a, b} and {c} give {a, b}. That is longer than the stored
    // list, so it is written back; the next restore reads {a, b}, finds nothing to add and skips
    // the write.
    std::vector<std::string> extended =
        withMirrors(bases, core->deps.baseGroups ? core->deps.baseGroups()
                                                 : std::vector<std::vector<std::string>>{});
    if (fromDefaults || extended.size() > stored.size()) {
        auto writing = core->deps.store->writeApiBases(extended);
        co_await writing;
    }
    // Must be set before the refresh below, which reaches the server through these bases.
    core->accountBases = std::move(extended);
    core->refreshToken = token;

    auto readingFlag = core->deps.store->readBiometricEnabled();
    const bool biometricEnabled = co_await readingFlag;
    auto readingEmail = core->deps.store->readEmail();
    Text email = co_await readingEmail;
    AccountState next = core->state;
    next.status = biometricEnabled ? AccountStatus::locked : AccountStatus::ready;
    next.email = std::move(email);
    next.biometricEnabled = biometricEnabled;
    next.biometricAvailable = available;
    core->emit(std::move(next));

    // Runs after the emit, because refreshProfileIdOf returns at once unless the state is already
    // ready or locked.
    auto finding = refreshProfileIdOf(core);
    co_await finding;

    std::exception_ptr failure;
    try {
        auto refreshing = refreshAccessOf(core);
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    // An unauthorized failure has already become a logged-out state in doRefresh, and a network
    // failure leaves the restored account usable offline. Neither is an error for the caller.
    if (failure &&
        !isKind(failure, {AccountApiErrorKind::unauthorized, AccountApiErrorKind::network})) {
        std::rethrow_exception(failure);
    }
}

// A repointing that throws may still have changed the profile, so the outcome is judged by looking
// the new URL up, not by the missing exception.
async::Future<void> repoint(std::shared_ptr<Core> core, std::string profileId, std::string url) {
    std::exception_ptr failure;
    try {
        auto repointing = core->deps.profiles->repointProfile(profileId, url);
        co_await repointing;
    } catch (...) {
        failure = std::current_exception();
    }
    Text found;
    try {
        auto finding = core->deps.profiles->findProfileIdByUrl(url);
        found = co_await finding;
    } catch (...) {
        found.reset();
    }
    // No match, or a failed lookup, leaves found empty, which equals no id. The imported URL is
    // therefore replaced only once this very profile is found under the new one.
    if (found == profileId) {
        auto storing = core->deps.store->writeImportedUrl(url);
        co_await storing;
        if (core->signedIn()) {
            core->emit(core->state.withProfileId(profileId));
        }
    }
    // The first failure is reported after the bookkeeping, so the stored URL is right even when
    // the caller is told of an error.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Answers true only when the profile was repointed without a failure. The fresh subscription is
// published even if no repair follows.
async::Future<bool> repairSteps(std::shared_ptr<Core> core) {
    auto asking = authedSubscription(core);
    AccountSubscription subscription = co_await asking;
    // The request above may have ended in a sign-out, and the old answer must not be put into that
    // state.
    if (core->state.status != AccountStatus::ready) {
        co_return false;
    }
    AccountState next = core->state;
    next.subscription = subscription;
    core->emit(std::move(next));

    if (blank(subscription.subscriptionUrl)) {
        co_return false;
    }
    const std::string newUrl = normalizeProfileUrl(*subscription.subscriptionUrl);
    auto readingImported = core->deps.store->readImportedUrl();
    Text imported = co_await readingImported;
    Text profile;
    if (imported && !imported->empty()) {
        // The imported URL is already the current one in normal form, so a new address is not the
        // cure for the failed download.
        if (normalizeProfileUrl(*imported) == newUrl) {
            co_return false;
        }
        auto finding = core->deps.profiles->findProfileIdByUrl(*imported);
        profile = co_await finding;
    }
    // The id in the state serves when no import was recorded or the recorded URL no longer leads
    // to a profile.
    if (!profile) {
        profile = core->state.profileId;
    }
    if (!profile) {
        co_return false;
    }
    // The URL is never given to a second profile.
    auto holding = core->deps.profiles->findProfileIdByUrl(newUrl);
    Text holder = co_await holding;
    if (holder) {
        co_return false;
    }
    auto repointing = repoint(core, *profile, newUrl);
    co_await repointing;
    co_return true;
}

// The status is tested first, so a call while locked or logged out does not use up the window.
// Example with 30 minutes: after an attempt at 0, a call at 29 is refused and one at exactly 30
// goes ahead.
async::Future<bool> repairOf(std::shared_ptr<Core> core) {
    if (core->state.status != AccountStatus::ready) {
        co_return false;
    }
    const async::MonotonicTime now = core->deps.clock->monotonicNow();
    if (core->lastRepair && now - *core->lastRepair < core->deps.timings.repairInterval) {
        co_return false;
    }
    // Recorded before the first wait: a failed attempt uses up the window too.
    core->lastRepair = now;
    try {
        auto repairing = repairSteps(core);
        bool repaired = co_await repairing;
        co_return repaired;
    } catch (...) {
        co_return false;
    }
}

async::Future<bool> onProfileUpdateFailedOf(std::shared_ptr<Core> core, std::string profileId) {
    if (core->state.status != AccountStatus::ready) {
        co_return false;
    }
    Text accountProfile = core->state.profileId;
    // The id in the state may be missing or out of date, so a mismatch leads to a fresh lookup
    // before the profile is taken for a foreign one.
    if (accountProfile != profileId) {
        bool failed = false;
        try {
            auto finding = accountProfileId(core);
            accountProfile = co_await finding;
        } catch (...) {
            failed = true;
        }
        if (failed) {
            co_return false;
        }
    }
    // Leaving here keeps the failure of an unrelated profile from using up the repair window.
    if (accountProfile != profileId) {
        co_return false;
    }
    auto repairing = repairOf(core);
    bool repaired = co_await repairing;
    co_return repaired;
}

}  // namespace

const char* toString(AccountStatus status) noexcept {
    switch (status) {
        case AccountStatus::unknown:
            return "unknown";
        case AccountStatus::loggedOut:
            return "loggedOut";
        case AccountStatus::locked:
            return "locked";
        case AccountStatus::ready:
            return "ready";
    }
    return "unknown";
}

std::string AccountState::toString() const {
    // The qualified name is needed: inside the member function, the member toString hides the free
    // one.
    return std::string("AccountState(") + vostrel::toString(status) +
           ", biometric: " + (biometricEnabled ? "true" : "false") + "/" +
           (biometricAvailable ? "true" : "false") +
           ", subscription: " + (subscription ? "true" : "false") + ")";
}

// The factory must be set, because calling an empty std::function throws. The dependencies are
// moved into Core first, since the code below reads them from there.
AccountController::AccountController(AccountControllerDeps deps) : core_(std::make_shared<Core>()) {
    core_->deps = std::move(deps);
    if (core_->deps.clock == nullptr) {
        core_->deps.clock = &async::currentClock();
    }
    // A copy of the callback is captured instead of Core, so the login client does not hold its
    // own owner.
    auto loginBases = core_->deps.loginBases;
    core_->loginApi = core_->deps.apiFactory(
        [loginBases] { return loginBases ? loginBases() : std::vector<std::string>{}; });
    // Core owns sessionApi, so a strong pointer in its callback would form a cycle and neither
    // would be freed. Once Core is gone the client sees no bases.
    std::weak_ptr<Core> weak = core_;
    core_->sessionApi = core_->deps.apiFactory([weak] {
        auto core = weak.lock();
        return core ? core->accountBases : std::vector<std::string>{};
    });
}

// Silences the listener but cancels nothing: coroutines already running still finish their work on
// the store.
AccountController::~AccountController() {
    detach();
}

async::Future<void> AccountController::restore() {
    return restoreOf(core_);
}
async::Future<void> AccountController::refreshProfileId() {
    return refreshProfileIdOf(core_);
}
async::Future<bool> AccountController::onProfileUpdateFailed(std::string profileId) {
    return onProfileUpdateFailedOf(core_, std::move(profileId));
}
async::Future<bool> AccountController::repairSubscription() {
    return repairOf(core_);
}
async::Future<std::string> AccountController::refreshAccess() {
    return refreshAccessOf(core_);
}
async::Future<AccountSubscription> AccountController::subscription() {
    return authedSubscription(core_);
}

const AccountState& AccountController::state() const noexcept {
    return core_->state;
}
const std::vector<std::string>& AccountController::accountBases() const noexcept {
    return core_->accountBases;
}
const AccountApi& AccountController::sessionApi() const noexcept {
    return *core_->sessionApi;
}
void AccountController::detach() noexcept {
    core_->detached = true;
}

}  // namespace vostrel
