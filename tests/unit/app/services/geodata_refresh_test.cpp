// The geodata refresh after a profile update: HEAD requests (scripted, on the virtual clock), the
// comparison with the stored metadata, downloads by the core under the geodata lock; and the
// seed check before a core setup.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/common/geodata.h"
#include "app/services/profile_service.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/profile_fakes.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using test_support::headersOf;

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Must stay equal to the geosite link in the fixture's configuration, because scripted answers are
// stored under this exact text. The token in its query lets the tests search the log for a leaked
// secret.
const char* const kSiteUrl = "https://geo.example/GeoSite.dat?token=s3cret";

// Runs a real ProfileService against fakes for the profile state, controller, core and HTTP
// client, with real preferences in a temporary directory. The current profile is p1, and its
// configuration names a link for geosite alone, so a usual refresh sends one request.
class GeodataRefreshTest : public ::testing::Test {
  protected:
    GeodataRefreshTest() {
        state_.config.currentProfileId = "p1";
        state_.profileConfigs["p1"] = Json::parse(
            R"({"geodata-mode": true, "geox-url": {"geosite": "https://geo.example/GeoSite.dat?token=s3cret"}})");
        ProfileService::Deps deps;
        // The service gets plain pointers to members of the fixture, so those members have to
        // outlive it; the declaration order below sees to that.
        deps.state = &state_;
        deps.controller = &controller_;
        deps.preferences = &prefs_.preferences();
        deps.core = &core_;
        deps.httpClient = http_;
        // Opening the store gives a future, so a refresh needs the loop to run before it can read
        // any metadata.
        deps.store = [this] { return prefs_.store(); };
        // The view may point into a buffer that ends with the call, so the line is copied into a
        // string.
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        service_ = std::make_unique<ProfileService>(std::move(deps));
    }
    // A destructor body runs before any member is destroyed, so work still queued finishes while
    // the service and its fakes exist.
    ~GeodataRefreshTest() override { async::runUntilIdle(); }

    // Starts a refresh, runs the loop until nothing is left to do, and requires the future to be
    // completed without an error. Tests calling this therefore also check that problems inside the
    // refresh end up in the log and not in the future.
    void refresh(bool force) {
        auto done = service_->updateGeoFilesAfterProfileUpdate(force);
        loop_.runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        EXPECT_FALSE(done.hasError());
    }
    // Writes through the service's own key function, while storedMetadata reads with the key
    // spelled out. A changed key format would make the two disagree and fail the tests, which
    // matters because metadata already on disk would no longer be found.
    void storeMetadata(const std::string& json) {
        auto opening = prefs_.store();
        loop_.runUntilIdle();
        // The loop has to run twice, once for the store to open and once for the write to finish;
        // value() is read only after each run.
        auto written =
            opening.value()->setString(ProfileService::getMetadataKey("p1", "geosite"), json);
        loop_.runUntilIdle();
        ASSERT_TRUE(written.value());
    }
    // Empty when nothing is stored under the key. The tests parse the text before comparing, so
    // spacing in the stored JSON does not matter.
    std::optional<std::string> storedMetadata() {
        auto opening = prefs_.store();
        loop_.runUntilIdle();
        return opening.value()->getString("geo_metadata_p1_geosite");
    }
    // Matches a whole line, not a part of one. Tests that know just the beginning of a line search
    // lines_ themselves.
    bool logged(std::string_view text) const {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    // Joins the log into one text, used for searching it for the token and as the message of a
    // failed check.
    std::string allLines() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\n";
        }
        return text;
    }

    // Members are destroyed in reverse order, so the loop goes last and the service first. Moving
    // service_ up would leave it holding pointers to fakes that are already gone.
    async::TestLoop loop_;
    test_support::TempDir dir_;
    // Built from the path of dir_, which therefore has to be declared before it.
    test_support::PreferencesHarness prefs_{dir_.path(),
                                            std::make_shared<fakes::MemorySecretStore>()};
    test_support::FakeProfileState state_;
    test_support::FakeProfileController controller_;
    test_support::FakeProfileCore core_;
    std::shared_ptr<test_support::ScriptedHttpClient> http_ =
        std::make_shared<test_support::ScriptedHttpClient>();
    std::vector<std::string> lines_;
    std::unique_ptr<ProfileService> service_;
};

// The mode must be the JSON boolean true: a missing key and the string "true" both switch updates
// off. Even a forced refresh respects this, logs one line and sends no request.
TEST_F(GeodataRefreshTest, ProfileWithoutGeodataModeAsksNothing) {
    for (const char* config :
         {R"({"geox-url": {"geosite": "https://g/x"}})",
          R"({"geodata-mode": "true", "geox-url": {"geosite": "https://g/x"}})"}) {
        SCOPED_TRACE(config);
        state_.profileConfigs["p1"] = Json::parse(config);
        // The log is shared by both rounds, and the check below expects exactly one line.
        lines_.clear();
        refresh(true);
        EXPECT_EQ(lines_, std::vector<std::string>{
                              "Geodata updates are disabled by profile (geodata-mode != true)"});
    }
    EXPECT_TRUE(http_->requests.empty());
}

TEST_F(GeodataRefreshTest, OnlyTheConfiguredKindsAreChecked) {
    // The header is scripted as ETag and expected in the stored JSON as etag, with the quotation
    // marks of its value preserved.
    http_->answers[kSiteUrl] = {200, headersOf({{"ETag", "\"v1\""}})};
    refresh(false);
    EXPECT_TRUE(logged("No URL for GeoIP.dat, skipping"));
    EXPECT_TRUE(logged("No URL for geoip.metadb, skipping"));
    EXPECT_TRUE(logged("No URL for ASN.mmdb, skipping"));
    // Comparing the whole list also proves that no second request was sent, neither for another
    // kind nor as a GET.
    EXPECT_EQ(http_->requests, std::vector<std::string>{std::string("HEAD ") + kSiteUrl});
    EXPECT_EQ(core_.geoDownloads, std::vector<std::string>{"GeoSite:GeoSite.dat"});
    // One download was made, so one task should have gone through the geodata lock of the
    // controller.
    EXPECT_EQ(controller_.geoLockTasks, 1);
    EXPECT_EQ(Json::parse(storedMetadata().value()), Json::parse(R"({"etag": "\"v1\""})"));
    // The token of the geodata link stays out of the log.
    EXPECT_EQ(allLines().find("s3cret"), std::string::npos) << allLines();
}

// The comparison uses the strongest field available on both sides: etag, then last-modified, then
// content-length. If no field is shared, the file counts as changed.
TEST_F(GeodataRefreshTest, StoredMetadataDecidesTheDownload) {
    struct Row {
        const char* name;
        const char* stored;  // null: nothing stored
        std::vector<std::pair<std::string, std::string>> remote;
        bool force;
        bool downloads;
    };
    // In the fourth row the etags a and b differ, so the file is downloaded although last-modified
    // is Mon on both sides. In the fifth the equal dates are enough, and the length of 9 with no
    // stored counterpart is ignored. In the last row one side has only a date and the other only a
    // length, so nothing can be compared and a download follows.
    const std::vector<Row> rows = {
        {"nothing stored", nullptr, {{"etag", "a"}}, false, true},
        {"same etag", R"({"etag": "a"})", {{"etag", "a"}}, false, false},
        {"same etag, forced", R"({"etag": "a"})", {{"etag", "a"}}, true, true},
        {"etag decides over last-modified",
         R"({"etag": "a", "last-modified": "Mon"})",
         {{"etag", "b"}, {"last-modified", "Mon"}},
         false,
         true},
        {"no etag, same last-modified",
         R"({"last-modified": "Mon"})",
         {{"last-modified", "Mon"}, {"content-length", "9"}},
         false,
         false},
        {"only the same length",
         R"({"content-length": "10"})",
         {{"content-length", "10"}},
         false,
         false},
        {"length missing on one side",
         R"({"last-modified": "Mon"})",
         {{"content-length", "10"}},
         false,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Preferences persist from row to row, and a download stores new metadata. Each row
        // therefore writes or removes its own starting value, or the first row's requirement of
        // nothing stored would depend on its position.
        if (row.stored != nullptr) {
            storeMetadata(row.stored);
        } else {
            auto opening = prefs_.store();
            loop_.runUntilIdle();
            auto removed = opening.value()->remove("geo_metadata_p1_geosite");
            loop_.runUntilIdle();
        }
        // The fake core collects downloads over the whole test, so the count for this row has to
        // start from zero.
        core_.geoDownloads.clear();
        lines_.clear();
        http_->answers[kSiteUrl] = {200, headersOf(row.remote)};
        refresh(row.force);
        EXPECT_EQ(core_.geoDownloads.size(), row.downloads ? 1u : 0u) << allLines();
        // The line about an up-to-date file is checked just for skipped rows, to tell a decision
        // not to download from a refresh that stopped early.
        if (!row.downloads) {
            EXPECT_TRUE(logged("GeoSite.dat is up to date for profile p1, skipping download"));
        }
    }
}

// A forced refresh skips the comparison but still needs usable metadata from the server. The 404
// row carries a valid etag to show that the status alone disqualifies an answer, and empty header
// values count as missing.
TEST_F(GeodataRefreshTest, UnusableHeadAnswersSkipTheKind) {
    struct Row {
        const char* name;
        test_support::ScriptedHttpClient::Answer answer;
    };
    const std::vector<Row> rows = {
        {"none of the three headers", {200, headersOf({{"server", "x"}})}},
        {"status other than 200", {404, headersOf({{"etag", "a"}})}},
        {"empty values", {200, headersOf({{"etag", ""}, {"last-modified", ""}})}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lines_.clear();
        http_->answers[kSiteUrl] = row.answer;
        refresh(true);
        EXPECT_TRUE(core_.geoDownloads.empty());
        // Matches the start of the line up to the host, leaving open how the rest of the link is
        // written. The check below makes sure the token is not in it.
        EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(), [](const std::string& line) {
            return line.rfind("Failed to get metadata for GeoSite.dat from https://geo.example",
                              0) == 0;
        })) << allLines();
        EXPECT_EQ(allLines().find("s3cret"), std::string::npos);
    }
}

// The limit lies above nine seconds and is reached by the tenth. The service is called directly
// because refresh() expects completion as soon as the loop is idle, while this test has to step
// the clock itself.
TEST_F(GeodataRefreshTest, SilentServerIsGivenUpAfterTheLimit) {
    // The third field makes the scripted server stay silent, so the status of 200 never reaches
    // the service.
    http_->answers[kSiteUrl] = {200, {}, true};
    auto done = service_->updateGeoFilesAfterProfileUpdate(true);
    loop_.advance(9s);
    EXPECT_FALSE(done.isCompleted());
    loop_.advance(1s);
    ASSERT_TRUE(done.isCompleted());
    EXPECT_TRUE(core_.geoDownloads.empty());
    // A timeout is logged with a different opening from an unusable answer, and the future still
    // completes normally.
    EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(), [](const std::string& line) {
        return line.rfind("Failed to get remote file metadata for ", 0) == 0 &&
               line.find("timed out") != std::string::npos;
    })) << allLines();
}

// New metadata may be stored only after the core has succeeded. If it were stored earlier, the
// next refresh would find equal etags and never fetch the file that failed.
TEST_F(GeodataRefreshTest, CoreErrorKeepsTheOldMetadataForTheNextTry) {
    storeMetadata(R"({"etag": "old"})");
    http_->answers[kSiteUrl] = {200, headersOf({{"etag", "new"}})};
    // The core reports a failed download as a text in its answer, and that text must appear in the
    // log line.
    core_.geoAnswers["GeoSite.dat"] = "download failed: 502";
    refresh(false);
    EXPECT_TRUE(logged("Failed to update GeoSite.dat: download failed: 502"));
    EXPECT_EQ(Json::parse(storedMetadata().value()), Json::parse(R"({"etag": "old"})"));
    core_.geoAnswers.clear();
    refresh(false);
    // Two downloads are the failed try and the repeat. The second refresh is not forced, so it is
    // the old etag still in the store that causes it.
    EXPECT_EQ(core_.geoDownloads.size(), 2u);
    EXPECT_EQ(Json::parse(storedMetadata().value()), Json::parse(R"({"etag": "new"})"));
}

// refresh() itself checks that the future has no error, so what remains here is the log: one line
// when the configuration cannot be read.
TEST_F(GeodataRefreshTest, NeverFails) {
    state_.profileConfigs.clear();
    lines_.clear();
    refresh(true);
    EXPECT_EQ(lines_, std::vector<std::string>{"Failed to update geo files after profile update: "
                                               "no configuration for p1"});
    // Having no current profile is a normal state, so the refresh ends without logging anything.
    state_.config.currentProfileId.reset();
    lines_.clear();
    refresh(true);
    EXPECT_TRUE(lines_.empty());
}

// ---------------------------------------------------------------------------------------------

class GeodataSeedTest : public ::testing::Test {
  protected:
    // The callbacks read the fixture at the time of each call, so a test can change current_ or
    // the scripted configurations after make() and the same object sees it. The returned Geodata
    // must not outlive the fixture, whose address they hold.
    Geodata make() {
        Geodata::Deps deps;
        deps.currentProfileId = [this] { return current_; };
        deps.getProfileConfig = [this](std::string id) { return state_.getProfileConfig(id); };
        deps.homeDirPath = [this] {
            return async::Future<std::string>::ready(dir_.path().string());
        };
        deps.initGeo = [this] { return core_.initGeo(); };
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        return Geodata(std::move(deps));
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // code under test looks. An empty string creates a file of zero length.
    void writeFile(const char* name, const std::string& bytes) {
        std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    }

    async::TestLoop loop_;
    test_support::TempDir dir_;
    test_support::FakeProfileState state_;
    test_support::FakeProfileCore core_;
    std::optional<std::string> current_ = "p1";
    std::vector<std::string> lines_;
};

// The string "true" and the number 1 are not accepted as true. The array row shows that a document
// that is not an object gives false instead of an error.
TEST_F(GeodataSeedTest, OnlyTheBooleanTrueAsksForGeodata) {
    struct Row {
        const char* config;
        bool needs;
    };
    const std::vector<Row> rows = {
        {R"({"geodata-mode": true})", true},
        {R"({"geodata-mode": "true"})", false},
        {R"({"geodata-mode": false})", false},
        {R"({"geodata-mode": 1})", false},
        {R"({})", false},
        {R"([true])", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config);
        EXPECT_EQ(Geodata::profileConfigNeedsGeodata(Json::parse(row.config)), row.needs);
    }
}

// A check that fails must not stop the core setup, so the error is logged and the answer is false.
TEST_F(GeodataSeedTest, NeedCheckFailureCountsAsNotNeeded) {
    Geodata geodata = make();
    state_.profileConfigs["p1"] = Json::parse(R"({"geodata-mode": true})");
    auto needed = geodata.currentProfileNeedsGeodata();
    loop_.runUntilIdle();
    EXPECT_TRUE(needed.value());

    // No configuration is scripted for this id, so the read behind the check fails.
    current_ = "unknown";
    auto failed = geodata.currentProfileNeedsGeodata();
    loop_.runUntilIdle();
    EXPECT_FALSE(failed.value());
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "Geodata: need-check failed, skipping geo init: no configuration for "
                          "unknown"});
    // Without a current profile there is nothing to read, and the answer is false as well.
    current_.reset();
    auto none = geodata.currentProfileNeedsGeodata();
    loop_.runUntilIdle();
    EXPECT_FALSE(none.value());
}

TEST_F(GeodataSeedTest, AReadAlreadyAskedForIsCheckedWithoutAnotherRead) {
    // No configuration is scripted for the geodata's own reads: one would fail.
    Geodata geodata = make();
    // Held by this test alone at first, so the use count below reveals any copy of the pointer
    // that was kept.
    auto shared = std::make_shared<const Json>(Json::parse(R"({"geodata-mode": true})"));
    auto needed =
        geodata.profileNeedsGeodata(async::Future<std::shared_ptr<const Json>>::ready(shared));
    loop_.runUntilIdle();
    EXPECT_TRUE(needed.value());
    // The document is the caller's, read in place and not kept.
    EXPECT_EQ(shared.use_count(), 1);

    auto failed = geodata.profileNeedsGeodata(
        async::Future<std::shared_ptr<const Json>>::failed(std::runtime_error("yaml: line 2")));
    // An empty argument means that no read was asked for. The log comparison below covers both
    // calls and expects just the line of the failed read, so this one must stay silent.
    auto none = geodata.profileNeedsGeodata({});
    loop_.runUntilIdle();
    EXPECT_FALSE(failed.value());
    EXPECT_FALSE(none.value());
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "Geodata: need-check failed, skipping geo init: yaml: line 2"});
}

// A single install covers both files, so the search stops at the first gap. With both files
// missing the count is 1, not 2.
TEST_F(GeodataSeedTest, SeedsInstallOnceAtTheFirstMissingOrEmptyFile) {
    struct Row {
        const char* name;
        // nullopt leaves the file out, while an empty string writes one of zero length, which
        // counts as missing.
        std::optional<std::string> geoIp;
        std::optional<std::string> geoSite;
        bool needed;
        int installs;
    };
    const std::vector<Row> rows = {
        {"both present", "ip", "site", true, 0},
        {"not needed", std::nullopt, std::nullopt, false, 0},
        {"GeoIP missing", std::nullopt, std::nullopt, true, 1},
        {"GeoSite missing", "ip", std::nullopt, true, 1},
        {"GeoSite empty", "ip", "", true, 1},
    };
    // One object serves all rows, so the files have to be looked at again on each call; a
    // remembered result from the first row would break the later ones.
    Geodata geodata = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing a file that does not exist is not an error, so this also works for the first
        // row.
        std::filesystem::remove(dir_.path() / "GeoIP.dat");
        std::filesystem::remove(dir_.path() / "GeoSite.dat");
        if (row.geoIp) {
            writeFile("GeoIP.dat", *row.geoIp);
        }
        if (row.geoSite) {
            writeFile("GeoSite.dat", *row.geoSite);
        }
        // The counter belongs to the shared fake core, and installs are compared per row.
        core_.initGeoCalls = 0;
        auto done = geodata.ensureGeoFilesIfNeeded(row.needed);
        loop_.runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        EXPECT_FALSE(done.hasError());
        EXPECT_EQ(core_.initGeoCalls, row.installs);
    }
    // Unlike the need check, a failed install is passed on through the future, so the caller
    // learns of it.
    core_.initGeoFailure = std::make_exception_ptr(
        std::runtime_error("ClashCore.initGeo: geodata copy failed: disk full"));
    // Makes sure an install is attempted, whatever the last row left behind.
    std::filesystem::remove(dir_.path() / "GeoIP.dat");
    auto failed = geodata.ensureGeoFilesIfNeeded(true);
    loop_.runUntilIdle();
    ASSERT_TRUE(failed.hasError());
}

}  // namespace
}  // namespace vostrel
