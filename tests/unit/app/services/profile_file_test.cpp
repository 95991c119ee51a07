// The profile's configuration file: the save after the core's check (a refused text and a
// failed replace keep the old file), the file operations, and a download whose file is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/services/profile_extension.h"
#include "app/services/subscription_notification_service.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/profile_fakes.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using async::Future;

// Runs the profile's file operations against a temporary directory, a fake core and a canned
// download. The fixture maps an id to a path under "profiles", records fetched URLs and log lines,
// and answers each download with `kNew`. Where an old file has to survive, a test writes `kOld`
// first, so the text read back tells whether it was replaced. The operations return futures, and
// run() turns the loop until one is complete before the test reads its value or error.
const std::string kOld = "proxies:\n  - {name: old, type: ss}\n";
// Serves both as the text to save and as the body of the fake download. It differs from the old
// text in the proxy's name alone, so the file's content shows which one was written.
const std::string kNew = "proxies:\n  - {name: new, type: ss}\n";

class ProfileFileTest : public ::testing::Test {
  protected:
    ProfileFileTest() {
        ProfileExtension::Operations::Deps deps;
        deps.getFileResponseForUrl = [this](std::string url, std::optional<http::HttpHeaders>,
                                            std::size_t) {
            fetched_.push_back(url);
            FileResponse response;
            response.statusCode = 200;
            // g_bytes_new copies the text and returns a reference of our own. That reference is
            // handed to the body, so there is no unref here.
            GBytes* bytes = g_bytes_new(kNew.data(), kNew.size());
            response.body = http::HttpBody::adopt(bytes);
            return Future<FileResponse>::ready(std::move(response));
        };
        deps.preferences = &prefs_.preferences();
        deps.core = &core_;
        deps.profilePath = [this](std::string id) {
            // The path is only put together, and nothing is created on disk. A test that needs the
            // file beforehand calls writeOld, which makes the directory too.
            return Future<std::string>::ready((dir_.path() / "profiles" / (id + ".yaml")).string());
        };
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        // The callbacks and pointers in `deps` lead back into the fixture, whose members are
        // already built when this body runs.
        operations_ = std::make_unique<ProfileExtension::Operations>(std::move(deps));
        profile_.id = "p";
        profile_.url = "https://sub.example/p";
    }
    // Finishes work still queued while the members it may use exist.
    ~ProfileFileTest() override { async::runUntilIdle(); }

    fs::path file() const { return dir_.path() / "profiles" / "p.yaml"; }
    void writeOld() {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << kOld;
    }
    template <class T>
    Future<T> run(Future<T> future) {
        // Returns once the future is complete, whether with a value or an error, so callers
        // expecting success should check hasError() before value() where a failure is possible.
        async::runUntil([&] { return future.isCompleted(); });
        return future;
    }
    // Call it only on a future that has an error: rethrowing a null exception pointer is
    // undefined.
    static std::string failure(const Future<Profile>& future) {
        try {
            std::rethrow_exception(future.error());
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Comes before the preferences because they are initialised with its path, and is destroyed
    // after them.
    test_support::TempDir dir_;
    test_support::PreferencesHarness prefs_{dir_.path(),
                                            std::make_shared<fakes::MemorySecretStore>()};
    test_support::FakeProfileCore core_;
    std::vector<std::string> fetched_;
    std::vector<std::string> lines_;
    std::unique_ptr<ProfileExtension::Operations> operations_;
    Profile profile_;
};

TEST_F(ProfileFileTest, SaveReplacesTheFileOnlyAfterTheCoreAccepts) {
    writeOld();
    // A non-empty rejection makes the fake core refuse, and this exact text must come back as the
    // save's error.
    core_.rejection = "yaml: line 2: mapping values are not allowed";
    auto refused = run(operations_->saveFile(profile_, kNew));
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(failure(refused), core_.rejection);
    EXPECT_EQ(test_support::readFile(file()), kOld);

    core_.rejection.clear();
    auto saved = run(operations_->saveFile(profile_, kNew));
    // The message after << is evaluated only when the assertion fails, which is when the future
    // has the error that failure() needs.
    ASSERT_FALSE(saved.hasError()) << failure(saved);
    EXPECT_TRUE(saved.value().lastUpdateDate.has_value());
    EXPECT_FALSE(saved.value().lastUpdateDate->isUtc);
    EXPECT_EQ(test_support::readFile(file()), kNew);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    // Two entries, one for the refused save and one for the accepted one: each text goes through
    // the core exactly once.
    EXPECT_EQ(core_.validated, (std::vector<std::string>{kNew, kNew}));
    // Proxy credentials live in the file: the user's alone.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileFileTest, FailedReplaceKeepsTheOldFileAndRemovesTheTemporaryOne) {
    // Regression: a failed rename must not delete the target to try again, which loses the only
    // copy when the second rename fails as well. A directory in the target's place makes every
    // rename fail.
    fs::create_directories(file());
    // A file inside the directory makes a deletion visible: had the target been removed for
    // another try, this text would be gone.
    std::ofstream(file() / "keep", std::ios::binary) << kOld;
    auto saved = run(operations_->saveFile(profile_, kNew));
    ASSERT_TRUE(saved.hasError());
    EXPECT_NE(failure(saved).find("cannot replace"), std::string::npos) << failure(saved);
    EXPECT_EQ(test_support::readFile(file() / "keep"), kOld);
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(ProfileFileTest, InvalidUtf8NeverReachesTheCore) {
    // The byte 0xFF cannot occur in UTF-8. The text has to be turned down before the core is
    // asked, and no file may appear.
    auto saved = run(operations_->saveFile(profile_, "proxies: \xff\n"));
    ASSERT_TRUE(saved.hasError());
    EXPECT_TRUE(core_.validated.empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProfileFileTest, FileOperations) {
    // The order of the calls matters: check and profileLastModified must find nothing and create
    // nothing, because getFile afterwards creates the empty file that the second half relies on.
    EXPECT_FALSE(run(operations_->check(profile_)).value());
    // A missing file has no modification time, and asking creates nothing.
    EXPECT_EQ(run(operations_->profileLastModified(profile_)).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(run(operations_->getFile(profile_)).value(), file().string());
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_TRUE(run(operations_->check(profile_)).value());
    const std::optional<std::int64_t> modified =
        run(operations_->profileLastModified(profile_)).value();
    ASSERT_TRUE(modified.has_value());
    // The file clock may count from another epoch than the system clock, so the difference between
    // both "now" values is taken off. With file time 1000, file now 1010 and system now 5010, the
    // difference is -4000 and the result 5000, ten units before now on either clock.
    const auto written = std::chrono::duration_cast<std::chrono::microseconds>(
        fs::last_write_time(file()).time_since_epoch() -
        (fs::file_time_type::clock::now().time_since_epoch() -
         std::chrono::system_clock::now().time_since_epoch()));
    // The values are microseconds, so 2e6 allows two seconds.
    EXPECT_NEAR(static_cast<double>(*modified), static_cast<double>(written.count()), 2e6);
}

TEST_F(ProfileFileTest, MissingFileIsDownloadedOnlyWithTheProfilesOwnUrl) {
    struct Row {
        const char* name;
        bool present;
        std::string url;
        bool downloads;
    };
    const std::vector<Row> rows = {
        {"present", true, "https://sub.example/p", false},
        {"missing without own URL", false, "", false},
        {"missing with own URL", false, "https://sub.example/p", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the whole directory, so no row finds a file left by an earlier one and the
        // download has to create the directory again.
        fs::remove_all(dir_.path() / "profiles");
        if (row.present) {
            writeOld();
        }
        fetched_.clear();
        Profile p = profile_;
        p.url = row.url;
        auto result = run(operations_->checkAndUpdate(p));
        ASSERT_FALSE(result.hasError());
        // The result holds a profile only after a download. A present file and a missing URL both
        // give an empty result, not an error.
        EXPECT_EQ(result.value().has_value(), row.downloads);
        EXPECT_EQ(fetched_.size(), row.downloads ? 1u : 0u);
        if (row.downloads) {
            EXPECT_EQ(test_support::readFile(file()), kNew);
        }
    }
}

TEST(SubscriptionNotificationService, DoesNothingOnTheDesktopButSaySo) {
    std::vector<std::string> lines;
    SubscriptionNotificationService service(
        [&lines](std::string_view line) { lines.emplace_back(line); });
    Profile profile;
    profile.label = "Home";
    auto done = service.checkAndNotify(profile);
    // The loop is never run here, so the future must already be complete when it is returned.
    EXPECT_TRUE(done.isCompleted());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[SubscriptionNotification] checkAndNotify called for profile: Home",
                         "[SubscriptionNotification] Not Android, skipping"}));
}

}  // namespace
}  // namespace vostrel
