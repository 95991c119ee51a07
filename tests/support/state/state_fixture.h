/*
 * Builds a global state out of in-memory parts, so that a test controls storage, time and output.
 * A test first fills the store, then calls start(), which runs the state's initialisation on the
 * test loop until idle, and then may ask for container(), which is bound to that state. Writes
 * made through Preferences end in HeldMemoryStore, where they are applied, queued or refused
 * according to two flags. Log lines, notices and requested locales are collected in vectors of the
 * fixture for later checks.
 */
#pragma once
// What the state tests share: a preference store in memory whose writes can be held back or
// refused, the real Preferences facade over it and the in-memory secret store, a CommonPrint that
// records its lines, the virtual clock, and a global state started over all of them with a
// provider container bound to it. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/models/config.h"
#include "app/models/json.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/temp_files.h"

namespace vostrel::state_test {

// A preference store in memory. hold() keeps every later write pending (not applied) until
// release(); refuse() makes writes fail without changing anything.
class HeldMemoryStore final : public services::KeyValueStore {
  public:
    using Value = std::variant<std::string, std::int64_t, bool>;

    // A value of another type reads as absent: after setInt("n", 5), getString("n") gives nullopt
    // while containsKey("n") is true.
    std::optional<std::string> getString(const std::string& key) const override {
        return get<std::string>(key);
    }
    std::optional<std::int64_t> getInt(const std::string& key) const override {
        return get<std::int64_t>(key);
    }
    std::optional<bool> getBool(const std::string& key) const override { return get<bool>(key); }
    bool containsKey(const std::string& key) const override { return values.count(key) > 0; }

    async::Future<bool> setString(const std::string& key, const std::string& value) override {
        return change(key, Value(value));
    }
    async::Future<bool> setInt(const std::string& key, std::int64_t value) override {
        return change(key, Value(value));
    }
    async::Future<bool> setBool(const std::string& key, bool value) override {
        return change(key, Value(value));
    }
    async::Future<bool> remove(const std::string& key) override {
        // An empty optional stands for removal all the way through change() and apply(), so
        // removals are held and refused just as writes are.
        return change(key, std::nullopt);
    }
    async::Future<bool> clear() override {
        values.clear();
        return async::Future<bool>::ready(true);
    }

    void hold() { holding_ = true; }
    // Applies the held writes in order and completes them.
    void release() {
        // Cleared before the loop, so a write made while the queue drains is applied at once
        // instead of joining it.
        holding_ = false;
        while (!held_.empty()) {
            // Taken off the queue before it is completed, so code run by the completion finds the
            // queue consistent.
            Pending next = std::move(held_.front());
            held_.pop_front();
            // Applied before completing, so whoever waits for the write can already read the new
            // value.
            apply(next.key, next.value);
            next.done.complete(true);
        }
    }
    // Affects writes made from now on; those already held are still applied by release() and
    // complete with true.
    void refuse(bool refusing) { refusing_ = refusing; }
    std::size_t heldWrites() const { return held_.size(); }
    // How many values were written under `key` (removals not counted).
    int writesOf(const std::string& key) const {
        // Looked up with find because indexing would insert a zero entry, which a const method
        // cannot do.
        auto found = writes_.find(key);
        return found == writes_.end() ? 0 : found->second;
    }

    // Public so that a test can seed or inspect the store directly; such changes bypass holding,
    // refusing and the write counts.
    std::map<std::string, Value> values;

  private:
    struct Pending {
        std::string key;
        std::optional<Value> value;
        async::Completer<bool> done;
    };
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto found = values.find(key);
        if (found == values.end() || !std::holds_alternative<T>(found->second)) {
            return std::nullopt;
        }
        return std::get<T>(found->second);
    }
    // The one path for single-key changes. Refusal is tested before holding, so with both flags on
    // a write completes with false at once and is not queued.
    async::Future<bool> change(const std::string& key, std::optional<Value> value) {
        if (refusing_) {
            return async::Future<bool>::ready(false);
        }
        if (holding_) {
            held_.push_back(Pending{key, std::move(value), {}});
            // The future has to come from the queued completer, since that is the one release()
            // completes.
            return held_.back().done.future();
        }
        apply(key, value);
        return async::Future<bool>::ready(true);
    }
    // Counting happens here, so a held write counts only once released and a refused one not at
    // all. Two held setString calls on one key give writesOf 0 before release() and 2 after it.
    void apply(const std::string& key, const std::optional<Value>& value) {
        if (value) {
            ++writes_[key];
            values[key] = *value;
        } else {
            values.erase(key);
        }
    }

    bool holding_ = false;
    bool refusing_ = false;
    std::deque<Pending> held_;
    std::map<std::string, int> writes_;
};

// The outside of a global state: stores, log lines, notices, the virtual clock.
class StateTest : public ::testing::Test {
  protected:
    // Texts are loaded in English before any state exists, while the platform locale given in
    // deps() is German, so the two can be told apart.
    StateTest() { AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt}); }
    // Leftover tasks run in the destructor body, while the stores, the state and the other members
    // of this fixture still exist.
    ~StateTest() override { async::runUntilIdle(); }

    // Puts a value into the store before the state starts.
    void storeConfig(const Config& config) { store_->values["config"] = toJsonText(config); }
    static std::string toJsonText(const Config& config) { return config.toJsonText(); }

    // Returned by value so a test can replace single entries before passing it to start(). The
    // callbacks capture this fixture and must not outlive it.
    GlobalStateDeps deps() {
        return GlobalStateDeps{
            .preferences = preferences_,
            .print = print_,
            .clock = loop_.clock(),
            .coreVersion = "1.19.31",
            .packageInfo =
                [] {
                    return async::Future<PackageInfo>::ready(PackageInfo{"vostrel", "2.0.0", "7"});
                },
            .corePalette = {},
            .accentColor = {},
            .platformLocale =
                [] {
                    return Locale{"de", std::nullopt, std::string("DE")};
                },
            .loadLocalizations = [this](const Locale& locale) { loadedLocales_.push_back(locale); },
            .groupTexts = groupTexts_,
            .mapError = [](std::string_view) { return std::optional<std::string>(); },
            .genericErrorMessage = [] { return std::string("Something went wrong."); },
            .showNotifier = [this](const std::string& text) { notices_.push_back(text); },
        };
    }

    // A started global state over the current store contents.
    GlobalState& start(GlobalStateDeps withDeps) {
        state_ = std::make_unique<GlobalState>(std::move(withDeps));
        async::Future<void> started = state_->initApp(0);
        // Drives the initialisation to its end; one still waiting after the loop has gone idle
        // fails the expectation below. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        async::runUntilIdle();
        EXPECT_TRUE(started.isCompleted());
        started.value();
        return *state_;
    }
    GlobalState& start() { return start(deps()); }

    // A container bound to the started state, with a two-item navigation catalogue.
    reactive::Container& container() {
        // Built on the first call and reused afterwards. The state pointer is taken at that
        // moment, so start() has to come first.
        if (!container_) {
            container_ = std::make_unique<reactive::Container>(std::vector<reactive::Override>{
                providers::globalStateProvider.overrideWithValue(state_.get()),
                providers::navigationCatalogueProvider.overrideWithValue(catalogue()),
            });
        }
        return *container_;
    }
    // Two entries carry the desktop mode and one the mobile mode, so a selection by mode gives a
    // different count for each.
    static List<NavigationItem> catalogue() {
        NavigationItem dashboard;
        dashboard.label = PageLabel::dashboard;
        dashboard.modes =
            List<NavigationItemMode>{NavigationItemMode::mobile, NavigationItemMode::desktop};
        NavigationItem tools;
        tools.label = PageLabel::tools;
        tools.modes = List<NavigationItemMode>{NavigationItemMode::desktop};
        return List<NavigationItem>{dashboard, tools};
    }

    // A copy, so lines logged later do not change what the caller holds.
    std::vector<std::string> logLines() const { return lines_; }

    // Member order matters from here on: members are built top to bottom and destroyed in reverse.
    // The loop comes first because the logger and the state use its clock.
    async::TestLoop loop_;
    test_support::TempDir temp_;
    // Shared with preferences_, so a test can hold, refuse or inspect the very store the state
    // writes to.
    std::shared_ptr<HeldMemoryStore> store_ = std::make_shared<HeldMemoryStore>();
    std::shared_ptr<fakes::MemorySecretStore> secrets_ =
        std::make_shared<fakes::MemorySecretStore>();
    SecureProfileUrlStore secure_{secrets_};
    FileLogger files_{
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        loop_.clock()};
    // Declared before print_, whose callback appends to it.
    std::vector<std::string> lines_;
    CommonPrint print_{files_, [this](std::string_view line) { lines_.emplace_back(line); }};
    // Both futures are already completed, so opening the store adds no wait of its own.
    Preferences preferences_{
        async::Future<Preferences::StorePtr>::ready(Preferences::StorePtr(store_)), secure_, print_,
        async::Future<std::string>::ready(temp_.path().string())};
    LocalizedGroupTexts groupTexts_;
    std::vector<Locale> loadedLocales_;
    std::vector<std::string> notices_;
    std::unique_ptr<GlobalState> state_;
    // Declared after state_ so that it is destroyed first, as its override holds a raw pointer to
    // the state.
    std::unique_ptr<reactive::Container> container_;
};

}  // namespace vostrel::state_test
