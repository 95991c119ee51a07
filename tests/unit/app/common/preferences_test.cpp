// Preferences over a real preference file in a temporary directory and the in-memory secret
// store: quarantine of unreadable values, secrets kept out of the stored text, the one-time
// migration, a store that did not open or refuses writes, and saves that keep their order.

#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/models/config.h"
#include "app/models/json.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/atomic_file.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using async::Future;
using test_support::readFile;
using StorePtr = Preferences::StorePtr;

Profile subscription(std::string id, std::string url) {
    Profile profile;
    profile.id = std::move(id);
    profile.label = "label";
    profile.url = std::move(url);
    return profile;
}

Config withProfiles(std::vector<Profile> profiles) {
    Config config;
    config.profiles = List<Profile>(std::move(profiles));
    return config;
}

class PreferencesTest : public ::testing::Test {
  protected:
    ~PreferencesTest() override { async::runUntilIdle(); }

    // Opens the file store (with a writer that can be told to refuse) and the facade over it.
    // `home` is where the quarantine directory goes (the test's home unless given).
    Preferences& make(std::optional<fs::path> home = std::nullopt) {
        Future<StorePtr> opening = services::openJsonFileStore(
            (home_ / "shared_preferences.json").string(),
            [this](const std::string& path, std::string_view bytes) {
                if (refuseWrites_ || bytes.size() > roomBytes_) {
                    throw std::system_error(ENOSPC, std::generic_category(), "disk full");
                }
                services::writeFileAtomically(path, bytes);
            });
        prefs_ = std::make_unique<Preferences>(
            opening, secure_, print_, Future<std::string>::ready(home.value_or(home_).string()));
        return *prefs_;
    }
    void storeRaw(const std::string& key, const std::string& value) {
        nlohmann::json file = nlohmann::json::object();
        if (fs::exists(home_ / "shared_preferences.json")) {
            file = nlohmann::json::parse(readFile(home_ / "shared_preferences.json"));
        }
        file[key] = value;
        std::ofstream(home_ / "shared_preferences.json") << file.dump();
    }
    nlohmann::json storedFile() const {
        return nlohmann::json::parse(readFile(home_ / "shared_preferences.json"));
    }
    nlohmann::json storedConfig() const {
        return nlohmann::json::parse(storedFile().at("config").get<std::string>());
    }
    template <class T>
    T valueOf(Future<T> future) {
        async::runUntilIdle();
        return future.value();
    }

    test_support::TempDir temp_;
    const fs::path& home_ = temp_.path();
    bool refuseWrites_ = false;
    // A nearly full disk: writes of more bytes than this are refused.
    std::size_t roomBytes_ = SIZE_MAX;
    async::TestLoop loop_;
    std::shared_ptr<fakes::MemorySecretStore> memory_ =
        std::make_shared<fakes::MemorySecretStore>();
    SecureProfileUrlStore secure_{memory_};
    FileLogger files_{
        FileLogger::Options{[] { return Future<std::string>::ready(std::string("/nonexistent")); },
                            [] { return false; }},
        loop_.clock()};
    std::vector<std::string> lines_;
    CommonPrint print_{files_, [this](std::string_view line) { lines_.emplace_back(line); }};
    std::unique_ptr<Preferences> prefs_;
};

TEST_F(PreferencesTest, UnreadableConfigIsQuarantinedAndBootsDefaults) {
    struct QuarantineCase {
        const char* name;
        std::string text;
        std::string errorType;
    };
    const std::vector<QuarantineCase> cases = {
        {"array", "[1,2,3]", "FormatException"},
        {"not JSON", "{\"profiles\": [", "FormatException"},
        {"wrong-typed field", R"({"profiles": 5})", "ModelError"},
        // Read as valid, and the tail dropped at the next save.
        {"bytes after a NUL", std::string("{\"profiles\": []}\0\0garbage", 25), "FormatException"},
        // Read, and then the stack overflowed when it was written back.
        {"nested 100,000 levels",
         R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "FormatException"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        lines_.clear();
        storeRaw("config", row.text);
        Preferences& prefs = make();
        EXPECT_EQ(valueOf(prefs.getConfig()), std::nullopt);
        auto file = storedFile();
        EXPECT_FALSE(file.contains("config"));
        EXPECT_EQ(file.at("config_corrupt_backup"), row.text);
        EXPECT_EQ(readFile(home_ / "quarantine" / "corrupt-config-latest.txt"), row.text);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0], "[vostrel] [preferences] quarantined corrupt config (" +
                                 std::to_string(row.text.size()) + " bytes, " + row.errorType +
                                 "); booting defaults");
    }
    // The next successful save clears the quarantine.
    Preferences& prefs = make();
    EXPECT_TRUE(valueOf(prefs.saveConfig(Config{})));
    EXPECT_FALSE(storedFile().contains("config_corrupt_backup"));
    EXPECT_FALSE(fs::exists(home_ / "quarantine" / "corrupt-config-latest.txt"));
    EXPECT_TRUE(valueOf(prefs.getConfig()).has_value());
}

// A preference file nested 100,000 levels no longer crashed, but no store opened: nothing was
// read and nothing could be saved for the rest of the run.
TEST_F(PreferencesTest, AnUnreadablePreferenceFileIsQuarantinedWholeAndTheStartGoesOn) {
    const fs::path file = home_ / "shared_preferences.json";
    struct Row {
        const char* name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"nested 100,000 levels", std::string(100000, '[') + std::string(100000, ']')},
        {"not JSON", "{\"config\": "},
        {"not an object", "[\"config\"]"},
        {"a NUL inside", std::string("{\"config\":\"{}\"}\0tail", 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.text;
        std::vector<std::string> logged;
        Future<StorePtr> opening =
            openPreferenceFile(Future<std::string>::ready(file.string()),
                               [&logged](const std::string& line) { logged.push_back(line); });
        Preferences prefs(opening, secure_, print_, Future<std::string>::ready(home_.string()));
        EXPECT_EQ(valueOf(prefs.getConfig()), std::nullopt);
        EXPECT_EQ(readFile(home_ / "quarantine" / "corrupt-shared_preferences-latest.txt"),
                  row.text);
        EXPECT_EQ(logged, std::vector<std::string>{
                              "[preferences] quarantined the unreadable preference file "
                              "(FormatException); booting defaults"});
        // The fresh file takes saves again.
        EXPECT_TRUE(valueOf(prefs.saveConfig(withProfiles({subscription("a", "")}))));
        EXPECT_EQ(storedConfig().at("profiles").at(0).at("id"), "a");
    }
}

TEST_F(PreferencesTest, AnUnreadablePreferenceFileThatCannotBeSetAsideStaysUntouched) {
    const fs::path file = home_ / "shared_preferences.json";
    const std::string text = std::string(100000, '[') + std::string(100000, ']');
    std::ofstream(file) << text;
    std::ofstream(home_ / "quarantine") << "a file where the quarantine directory would go";
    Future<StorePtr> opening = openPreferenceFile(Future<std::string>::ready(file.string()));
    async::runUntilIdle();
    EXPECT_TRUE(opening.hasError());
    EXPECT_EQ(readFile(file), text);
}

TEST_F(PreferencesTest, UnreadableConfigIsRemovedOnlyOnceItIsSetAside) {
    // With the backup write refused and no quarantine file, the only copy of the stored
    // configuration was removed.
    const std::string corrupt = "{\"profiles\": [ only copy";
    const fs::path noHome = home_ / "not-a-directory";
    std::ofstream(noHome) << "a file where the quarantine directory would go";
    struct SetAsideCase {
        const char* name;
        bool backupFits;
        bool quarantineDirectory;
    };
    const std::vector<SetAsideCase> cases = {
        {"backup refused and no quarantine directory", false, false},
        {"backup refused, quarantine file written", false, true},
        {"backup written, no quarantine directory", true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(home_ / "shared_preferences.json");
        fs::remove_all(home_ / "quarantine");
        lines_.clear();
        storeRaw("config", corrupt);
        // Room to rewrite the file as it is or smaller, not to add the backup beside it.
        roomBytes_ = row.backupFits ? SIZE_MAX : readFile(home_ / "shared_preferences.json").size();
        Preferences& prefs = make(row.quarantineDirectory ? home_ : noHome);
        EXPECT_EQ(valueOf(prefs.getConfig()), std::nullopt);
        const bool setAside = row.backupFits || row.quarantineDirectory;
        auto file = storedFile();
        EXPECT_EQ(file.contains("config_corrupt_backup"), row.backupFits);
        EXPECT_EQ(fs::exists(home_ / "quarantine" / "corrupt-config-latest.txt"),
                  row.quarantineDirectory);
        ASSERT_EQ(lines_.size(), 1u);
        if (setAside) {
            EXPECT_FALSE(file.contains("config"));
            EXPECT_NE(lines_[0].find("quarantined corrupt config"), std::string::npos);
            continue;
        }
        EXPECT_EQ(file.at("config"), corrupt);
        EXPECT_NE(lines_[0].find("[preferences] cannot set aside corrupt config ("),
                  std::string::npos)
            << lines_[0];
        // A save small enough to fit does not write over the only copy while it cannot be set
        // aside...
        EXPECT_FALSE(valueOf(prefs.saveConfig(Config{})));
        EXPECT_EQ(storedFile().at("config"), corrupt);
        // ...and once the disk has room again, the save sets it aside first.
        roomBytes_ = SIZE_MAX;
        EXPECT_TRUE(valueOf(prefs.saveConfig(Config{})));
        EXPECT_TRUE(valueOf(prefs.getConfig()).has_value());
        EXPECT_NE(lines_.back().find("quarantined corrupt config"), std::string::npos);
    }
}

TEST_F(PreferencesTest, SavedProfileKeepsItsSecretsInSecureStorageOnly) {
    Profile profile = subscription("p1", "https://sub.example/token123");
    profile.mirrorUrls = List<std::string>{"https://m1/t", "https://m2/t"};
    profile.subId = "sub-42";
    profile.fallbackUrl = "https://fallback/t";
    profile.providerHeaders = Map<std::string, std::string>{{"subscription-userinfo", "upload=1"},
                                                            {"pumvale-sub-id", "sub-42"},
                                                            {"pumvale-sub-mirrors", "https://m1/t"},
                                                            {"fallback-url", "https://fallback/t"}};
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({profile}))));

    auto stored = storedConfig().at("profiles").at(0);
    EXPECT_EQ(stored.at("url"), "");
    EXPECT_EQ(stored.at("mirrorUrls"), nlohmann::json::array());
    EXPECT_TRUE(stored.at("fallbackUrl").is_null());
    EXPECT_TRUE(stored.at("subId").is_null());
    EXPECT_EQ(stored.at("providerHeaders"),
              nlohmann::json({{"subscription-userinfo", "upload=1"}}));
    EXPECT_EQ(readFile(home_ / "shared_preferences.json").find("token123"), std::string::npos);

    auto read = valueOf(prefs.getConfig());
    ASSERT_TRUE(read.has_value());
    const Profile& back = read->profiles.front();
    EXPECT_EQ(valueOf(prefs.getProfileUrl(back)), "https://sub.example/token123");
    EXPECT_EQ(valueOf(prefs.getProfileMirrors(back)),
              (std::vector<std::string>{"https://m1/t", "https://m2/t"}));
    EXPECT_EQ(valueOf(prefs.getProfileSubId(back)), "sub-42");
    EXPECT_EQ(valueOf(prefs.getProfileFallbackUrl(back)), "https://fallback/t");
}

TEST_F(PreferencesTest, WithSecureStorageFailingSecretsStayInTheConfigAndThisIsLoggedOnce) {
    memory_->fail(true);
    Profile profile = subscription("p1", "https://sub.example/token123");
    profile.mirrorUrls = List<std::string>{"https://m1/t"};
    profile.subId = "sub-42";
    profile.providerHeaders = Map<std::string, std::string>{{"pumvale-sub-beacon", "x"}};
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({profile}))));
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({profile}))));

    auto stored = storedConfig().at("profiles").at(0);
    EXPECT_EQ(stored.at("url"), "https://sub.example/token123");
    EXPECT_EQ(stored.at("mirrorUrls"), nlohmann::json({"https://m1/t"}));
    EXPECT_EQ(stored.at("subId"), "sub-42");
    EXPECT_EQ(stored.at("providerHeaders"), nlohmann::json::object());
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "[vostrel] [preferences] secure storage unavailable: subscription "
                          "secrets stay in the stored configuration"}));
    auto read = valueOf(prefs.getConfig());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(valueOf(prefs.getProfileUrl(read->profiles.front())), "https://sub.example/token123");
    EXPECT_EQ(valueOf(prefs.getProfileMirrors(read->profiles.front())),
              (std::vector<std::string>{"https://m1/t"}));
}

TEST_F(PreferencesTest, ProfileWithoutSecretsCountsAsSavedAndDeletesNothing) {
    memory_->values()["profile_url:p1"] = "https://kept";
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({subscription("p1", "")}))));
    EXPECT_EQ(memory_->removes, 0);
    EXPECT_EQ(memory_->writes, 0);
    EXPECT_EQ(memory_->values().at("profile_url:p1"), "https://kept");
    EXPECT_EQ(valueOf(prefs.getProfileMirrors(subscription("p1", ""))), std::vector<std::string>{});
}

TEST_F(PreferencesTest, UnchangedSecretsCauseNoSecretServiceTrafficOnTheNextSave) {
    Profile profile = subscription("p1", "https://sub.example/t");
    profile.mirrorUrls = List<std::string>{"https://m1/t"};
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({profile}))));
    int calls = memory_->writes + memory_->reads + memory_->removes;
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({profile}))));
    EXPECT_EQ(memory_->writes + memory_->reads + memory_->removes, calls);
}

TEST_F(PreferencesTest, EachSaveWritesTheTextOfItsOwnConfigAndSecretOutcome) {
    // Saves one after another: the same configuration again, a changed one, and the same one
    // again once secure storage fails, so that its secrets must now stay in the file.
    Profile profile = subscription("p1", "https://sub.example/token123");
    Config first = withProfiles({profile});
    Profile renamed = profile;
    renamed.label = "Renamed";
    Config second = withProfiles({renamed});
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(first)));
    ASSERT_TRUE(valueOf(prefs.saveConfig(first)));
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("label"), profile.label);
    ASSERT_TRUE(valueOf(prefs.saveConfig(second)));
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("label"), "Renamed");
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("url"), "");

    memory_->fail(true);
    Profile moved = renamed;
    moved.url = "https://sub.example/token456";
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({moved}))));
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("url"), "https://sub.example/token456");
    ASSERT_TRUE(valueOf(prefs.saveConfig(second)));
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("url"), "https://sub.example/token123");
}

TEST_F(PreferencesTest, MigrationWithoutStoredConfigMarksItselfDoneUnlessACorruptCopyWaits) {
    {
        Preferences& prefs = make();
        auto done = prefs.migrateProfileUrlsIfNeeded();
        async::runUntilIdle();
        ASSERT_TRUE(done.hasValue());
        EXPECT_EQ(memory_->values().at("profile_url_migrated_v1"), "1");
    }
    memory_->values().clear();
    storeRaw("config", "[]");
    Preferences& prefs = make();
    auto done = prefs.migrateProfileUrlsIfNeeded();
    async::runUntilIdle();
    ASSERT_TRUE(done.hasValue());
    EXPECT_FALSE(memory_->values().contains("profile_url_migrated_v1"));
    EXPECT_TRUE(storedFile().contains("config_corrupt_backup"));
}

TEST_F(PreferencesTest, MigrationMovesSecretsOfOlderInstallations) {
    Profile old = subscription("p1", "https://sub.example/t");
    old.subId = "sub-1";
    storeRaw("config", withProfiles({old, subscription("p2", "")}).toJsonText());
    Preferences& prefs = make();
    auto done = prefs.migrateProfileUrlsIfNeeded();
    async::runUntilIdle();
    ASSERT_TRUE(done.hasValue());
    EXPECT_EQ(memory_->values().at("profile_url:p1"), "https://sub.example/t");
    EXPECT_EQ(memory_->values().at("profile_sub_id:p1"), "sub-1");
    EXPECT_EQ(memory_->values().at("profile_url_migrated_v1"), "1");
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("url"), "");

    // Once marked, it does nothing.
    storeRaw("config", withProfiles({subscription("p3", "https://other")}).toJsonText());
    Preferences& again = make();
    auto skipped = again.migrateProfileUrlsIfNeeded();
    async::runUntilIdle();
    EXPECT_FALSE(memory_->values().contains("profile_url:p3"));
    EXPECT_TRUE(skipped.hasValue());
}

TEST_F(PreferencesTest, MigrationStaysPendingWhileSecureStorageFails) {
    storeRaw("config", withProfiles({subscription("p1", "https://sub.example/t")}).toJsonText());
    memory_->fail(true);
    Preferences& prefs = make();
    auto done = prefs.migrateProfileUrlsIfNeeded();
    async::runUntilIdle();
    ASSERT_TRUE(done.hasValue());
    memory_->fail(false);
    EXPECT_FALSE(memory_->values().contains("profile_url_migrated_v1"));
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("url"), "https://sub.example/t");
}

TEST_F(PreferencesTest, StoreThatDidNotOpenGivesNothingAndTouchesNoSecret) {
    std::ofstream(home_ / "shared_preferences.json") << "garbage";
    Preferences& prefs = make();
    EXPECT_FALSE(valueOf(prefs.isInit()));
    EXPECT_FALSE(valueOf(prefs.saveConfig(withProfiles({subscription("p1", "https://x")}))));
    EXPECT_EQ(memory_->writes, 0);
    EXPECT_EQ(valueOf(prefs.getConfig()), std::nullopt);
    EXPECT_EQ(valueOf(prefs.getSocksPort()), std::nullopt);
    EXPECT_FALSE(valueOf(prefs.hasClashConfigBackup()));
    prefs.clearPreferences();
    async::runUntilIdle();
    EXPECT_EQ(readFile(home_ / "shared_preferences.json"), "garbage");
}

TEST_F(PreferencesTest, RefusedWriteGivesFalseAndKeepsWhatWasStored) {
    Preferences& prefs = make();
    ASSERT_TRUE(valueOf(prefs.saveConfig(withProfiles({subscription("p1", "")}))));
    std::string before = readFile(home_ / "shared_preferences.json");
    refuseWrites_ = true;
    EXPECT_FALSE(valueOf(prefs.saveConfig(withProfiles({subscription("p2", "")}))));
    EXPECT_EQ(readFile(home_ / "shared_preferences.json"), before);
    auto read = valueOf(prefs.getConfig());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->profiles.front().id, "p1");
}

// A secret store that holds every write until released, like a keyring waiting to be unlocked.
class HeldSecretStore final : public services::SecretStore {
  public:
    explicit HeldSecretStore(std::shared_ptr<fakes::MemorySecretStore> inner)
        : inner_(std::move(inner)) {}
    Future<std::optional<std::string>> read(std::string key) override {
        return inner_->read(std::move(key));
    }
    Future<void> write(std::string key, std::string value) override {
        async::Completer<void> gate;
        held_.push_back([this, key, value, gate]() mutable {
            spawnWrite(key, value);
            gate.complete();
        });
        return gate.future();
    }
    Future<void> remove(std::string key) override { return inner_->remove(std::move(key)); }
    void releaseAll() {
        while (!held_.empty()) {
            auto next = std::move(held_.front());
            held_.pop_front();
            next();
        }
    }

  private:
    void spawnWrite(const std::string& key, const std::string& value) {
        async::spawn(inner_->write(key, value));
    }
    std::shared_ptr<fakes::MemorySecretStore> inner_;
    std::deque<std::function<void()>> held_;
};

// Two overlapping saves: the later one, which needs no secret writes, must not be overwritten by
// the earlier one finishing after it.
TEST_F(PreferencesTest, LaterSaveWinsOverAnEarlierOneThatFinishesLater) {
    auto held = std::make_shared<HeldSecretStore>(memory_);
    SecureProfileUrlStore slowSecure(held);
    Future<StorePtr> opening =
        services::openJsonFileStore((home_ / "shared_preferences.json").string());
    Preferences prefs(opening, slowSecure, print_, Future<std::string>::ready(home_.string()));
    auto first = prefs.saveConfig(withProfiles({subscription("old", "https://x")}));
    async::runUntilIdle();
    auto second = prefs.saveConfig(withProfiles({subscription("new", "")}));
    async::runUntilIdle();
    held->releaseAll();
    async::runUntilIdle();
    ASSERT_TRUE(first.value());
    ASSERT_TRUE(second.value());
    EXPECT_EQ(storedConfig().at("profiles").at(0).at("id"), "new");
}

TEST_F(PreferencesTest, LegacyClashConfigAndSocksPort) {
    storeRaw("clash_config", "\"just a text\"");
    Preferences& prefs = make();
    EXPECT_EQ(valueOf(prefs.getClashConfig()), std::nullopt);
    EXPECT_TRUE(valueOf(prefs.hasClashConfigBackup()));
    EXPECT_EQ(lines_.back(),
              "[vostrel] [preferences] quarantined corrupt clash_config (13 bytes, "
              "FormatException); booting defaults");
    EXPECT_TRUE(fs::exists(home_ / "quarantine" / "corrupt-clash_config-latest.txt"));
    auto cleared = prefs.clearClashConfig();
    async::runUntilIdle();
    EXPECT_TRUE(cleared.hasValue());
    EXPECT_FALSE(valueOf(prefs.hasClashConfigBackup()));
    EXPECT_FALSE(fs::exists(home_ / "quarantine" / "corrupt-clash_config-latest.txt"));

    auto file = storedFile();
    file["socks_port"] = 7891;
    file["clash_config"] = ClashConfig{}.toJsonText();
    std::ofstream(home_ / "shared_preferences.json") << file.dump();
    Preferences& again = make();
    EXPECT_EQ(valueOf(again.getSocksPort()), 7891);
    EXPECT_TRUE(valueOf(again.getClashConfig()).has_value());
    again.clearPreferences();
    async::runUntilIdle();
    EXPECT_EQ(readFile(home_ / "shared_preferences.json"), "{}");
}

}  // namespace
}  // namespace vostrel
