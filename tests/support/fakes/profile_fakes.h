/*
 * A test fills the public fields with answers, runs the service, then reads the recorded calls
 * from the same objects. The state fake applies changes to its Config, while the controller and
 * core fakes mostly just note the call and return a completed future. The HTTP client can also
 * leave a request pending until it is cancelled. The harness differs from the rest: it wires a
 * Preferences object to a file store, a secret store and a captured log.
 */
#pragma once
// Doubles of the interfaces the profile services depend on: the reactive state (a Config held in
// memory), the controller's operations (recorded, with scripted outcomes), the core operations
// (scripted answers, recorded calls), and a preference facade over a JSON file in a temporary
// directory with in-memory secrets. Header only.

#include <nlohmann/json.hpp>

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/models/config.h"
#include "app/services/profile_ports.h"
#include "platform/async/cancel.h"
#include "platform/async/combinators.h"
#include "platform/services/http/http_client.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"

namespace vostrel::test_support {

// Header fields in the given order.
inline http::HttpHeaders headersOf(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Pairs are added one by one, so a repeated name reaches add() each time.
    http::HttpHeaders headers;
    for (const auto& [name, value] : fields) {
        headers.add(name, value);
    }
    return headers;
}

// The state as one Config; every change is recorded by name.
class FakeProfileState : public ProfileStateAccess {
  public:
    // A test may set this directly; only the setters leave an entry in `changes`.
    Config config;
    bool addingProfile = false;
    // Values of the adding flag at each setProfile.
    std::vector<bool> addingWhileStored;
    // Setter names in call order. setAddingProfile() adds none, and neither does a setProfile()
    // that throws.
    std::vector<std::string> changes;
    // Thrown by setProfile when set.
    std::exception_ptr failSetProfile;
    // The configuration getProfileConfig gives per profile id; an id without one fails.
    std::map<std::string, nlohmann::ordered_json> profileConfigs;

    List<Profile> profiles() const override { return config.profiles; }
    // Replaces the profile with the same id in its place, or appends a new one. With ids a, b,
    // storing b keeps the order a, b, and storing c gives a, b, c.
    void setProfile(Profile profile) override {
        // Noted before the scripted failure, so a failed attempt still shows the flag, while the
        // profiles stay untouched.
        addingWhileStored.push_back(addingProfile);
        if (failSetProfile) {
            std::rethrow_exception(failSetProfile);
        }
        std::vector<Profile> next = config.profiles.vector();
        bool replaced = false;
        for (auto& existing : next) {
            if (existing.id == profile.id) {
                // Copied, not moved: the loop goes on and compares `profile.id` with the remaining
                // entries.
                existing = profile;
                replaced = true;
            }
        }
        if (!replaced) {
            next.push_back(std::move(profile));
        }
        config.profiles = List<Profile>(std::move(next));
        changes.push_back("setProfile");
    }
    void deleteProfileById(const std::string& id) override {
        // An unknown id leaves the same profiles but is still recorded. The current profile id is
        // not cleared, even when it names the deleted profile.
        std::vector<Profile> next;
        for (const auto& profile : config.profiles) {
            if (profile.id != id) {
                next.push_back(profile);
            }
        }
        config.profiles = List<Profile>(std::move(next));
        changes.push_back("deleteProfileById");
    }
    std::optional<std::string> currentProfileId() const override { return config.currentProfileId; }
    void setCurrentProfileId(std::optional<std::string> id) override {
        config.currentProfileId = std::move(id);
        changes.push_back("setCurrentProfileId");
    }
    AppSettingProps appSetting() const override { return config.appSetting; }
    void setAppSetting(AppSettingProps setting) override {
        config.appSetting = std::move(setting);
        changes.push_back("setAppSetting");
    }
    ThemeProps themeSetting() const override { return config.themeProps; }
    void setThemeSetting(ThemeProps theme) override {
        config.themeProps = std::move(theme);
        changes.push_back("setThemeSetting");
    }
    ProxiesStyle proxiesStyle() const override { return config.proxiesStyle; }
    void setProxiesStyle(ProxiesStyle style) override {
        config.proxiesStyle = std::move(style);
        changes.push_back("setProxiesStyle");
    }
    bool isAddingProfile() const override { return addingProfile; }
    void setAddingProfile(bool adding) override { addingProfile = adding; }
    async::Future<nlohmann::ordered_json> getProfileConfig(std::string profileId) override {
        auto found = profileConfigs.find(profileId);
        // The error travels in the future; nothing is thrown at the caller.
        if (found == profileConfigs.end()) {
            return async::Future<nlohmann::ordered_json>::failed(
                std::runtime_error("no configuration for " + profileId));
        }
        return async::Future<nlohmann::ordered_json>::ready(found->second);
    }
};

// The controller's operations, recorded; updateProfile fails for the ids in `failingUpdates`.
class FakeProfileController final : public ProfileControllerOps {
  public:
    // One text per call, such as "updateProfile a" or "updateStatus true". Saves and lock tasks
    // are not listed here, only counted below.
    std::vector<std::string> calls;
    std::vector<std::string> updatedIds;
    std::vector<std::string> failingUpdates;
    int saves = 0;
    int geoLockTasks = 0;
    // All tasks given to withGeoFileLock() run through this one queue, so a test can also occupy
    // it from outside.
    async::SerialQueue geoLock;

    async::Future<void> updateProfile(Profile profile) override {
        // Recorded before the outcome is chosen, so failing ids appear in both lists.
        calls.push_back("updateProfile " + profile.id);
        updatedIds.push_back(profile.id);
        // An id is not used up by failing: with {"b"}, each update of b fails until the test takes
        // it out.
        for (const auto& id : failingUpdates) {
            if (id == profile.id) {
                return async::Future<void>::failed(std::runtime_error("update failed"));
            }
        }
        return async::Future<void>::ready();
    }
    async::Future<void> clearEffect(std::string profileId) override {
        calls.push_back("clearEffect " + profileId);
        return async::Future<void>::ready();
    }
    async::Future<void> updateStatus(bool start) override {
        calls.push_back(start ? "updateStatus true" : "updateStatus false");
        return async::Future<void>::ready();
    }
    // No delay or merging takes place: three calls give 3.
    void savePreferencesDebounce() override { ++saves; }
    async::Future<std::string> withGeoFileLock(
        std::function<async::Future<std::string>()> task) override {
        // Counts the request for the lock, before the queue is given the task.
        ++geoLockTasks;
        return geoLock.run(std::move(task));
    }
};

// Scripted core answers; every call recorded.
class FakeProfileCore final : public ProfileCoreOps {
  public:
    // The rejection validateConfig answers (empty: accepted).
    std::string rejection;
    std::vector<std::string> validated;
    // updateGeoData's answer per file name (default: the empty text, success).
    std::map<std::string, std::string> geoAnswers;
    std::vector<std::string> geoDownloads;
    int initGeoCalls = 0;
    // Stays set, so each initGeo() fails until a test clears it; the call is counted all the same.
    std::exception_ptr initGeoFailure;

    async::Future<std::string> validateConfig(std::string config) override {
        validated.push_back(std::move(config));
        // A rejection is a successful future holding the text. It stays in force for later calls
        // too.
        return async::Future<std::string>::ready(rejection);
    }
    async::Future<std::string> updateGeoData(UpdateGeoDataParams params) override {
        // The entry has the form type:name, but the answer is looked up by name alone, so two
        // types with the same name share one answer.
        geoDownloads.push_back(params.geoType + ":" + params.geoName);
        auto found = geoAnswers.find(params.geoName);
        return async::Future<std::string>::ready(found == geoAnswers.end() ? std::string()
                                                                           : found->second);
    }
    async::Future<void> initGeo() override {
        ++initGeoCalls;
        if (initGeoFailure) {
            return async::Future<void>::failed(initGeoFailure);
        }
        return async::Future<void>::ready();
    }
};

// An HTTP client whose answers are scripted per URL: a status with headers, or no answer at all
// (until the request's cancellation). Every request is recorded.
class ScriptedHttpClient final : public http::HttpClient {
  public:
    // A default Answer is status 200 without headers. With `hang` set, the status and headers are
    // not used.
    struct Answer {
        int status = 200;
        http::HttpHeaders headers;
        bool hang = false;
    };
    std::map<std::string, Answer> answers;
    std::vector<std::string> requests;

    async::Future<std::shared_ptr<http::HttpResponse>> send(http::HttpRequest request) override {
        using Result = std::shared_ptr<http::HttpResponse>;
        // The method is recorded but plays no part in the lookup, so two methods on one URL get
        // the same answer.
        requests.push_back(request.method + " " + request.url);
        auto found = answers.find(request.url);
        if (found == answers.end()) {
            return async::Future<Result>::failed(
                http::HttpClientError(http::HttpErrorKind::connectionError, "refused"));
        }
        if (found->second.hang) {
            async::Completer<Result> pending;
            // Without a cancel token nothing here ever completes the request.
            if (request.cancel) {
                // The lambda takes its own copies of the token and the completer, because
                // `request` and `pending` are gone once send() has returned. The reason is read
                // only when the cancellation happens.
                auto token = *request.cancel;
                token.whenCancelled().onComplete([pending, token]() mutable {
                    pending.completeError(
                        http::HttpClientError(http::HttpErrorKind::cancel, token.reason()));
                });
            }
            // Keeps the pending answer owned for as long as the client lives, even if no token
            // callback holds it. Entries stay after a cancellation.
            hanging_.push_back(pending);
            return pending.future();
        }
        // The response gets a copy of the answer, so changing the table later does not alter a
        // response already given.
        return async::Future<Result>::ready(std::make_shared<Response>(found->second));
    }
    void close() noexcept override {}

  private:
    class Response final : public http::HttpResponse {
      public:
        explicit Response(Answer answer) : answer_(std::move(answer)) {}
        int status() const noexcept override { return answer_.status; }
        const http::HttpHeaders& headers() const noexcept override { return answer_.headers; }
        async::Future<http::HttpBody> readBody(std::size_t) override {
            // The body is empty for any URL, so the byte limit is never reached.
            return async::Future<http::HttpBody>::ready(http::HttpBody());
        }
        void discard() noexcept override {}

      private:
        Answer answer_;
    };
    std::vector<async::Completer<std::shared_ptr<http::HttpResponse>>> hanging_;
};

// Preferences over a JSON file in `home` and the given secret store, with the log lines kept.
class PreferencesHarness {
  public:
    // Members are built in the order of their declaration, not of this list: `files_` and `print_`
    // come from their own initializers before `preferences_`, which takes `print_`. Keep
    // `preferences_` declared last.
    PreferencesHarness(const std::filesystem::path& home,
                       std::shared_ptr<services::SecretStore> secrets)
        : secure_(std::move(secrets)),
          store_(services::openJsonFileStore((home / "shared_preferences.json").string())),
          preferences_(store_, secure_, print_, async::Future<std::string>::ready(home.string())) {}

    Preferences& preferences() { return preferences_; }
    SecureProfileUrlStore& secure() { return secure_; }
    async::Future<std::shared_ptr<services::KeyValueStore>> store() const { return store_; }
    // Declared before `print_`, so it still exists while the members that may print are destroyed.
    std::vector<std::string> lines;

  private:
    SecureProfileUrlStore secure_;
    async::Future<std::shared_ptr<services::KeyValueStore>> store_;
    // The clock is taken while the harness is being built, so a test clock has to be current
    // before that.
    FileLogger files_{
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock()};
    // The callback holds `this`, so the harness must stay at one address. Each line is copied into
    // a string, since a view need not outlive the call.
    CommonPrint print_{files_, [this](std::string_view line) { lines.emplace_back(line); }};
    Preferences preferences_;
};

}  // namespace vostrel::test_support
