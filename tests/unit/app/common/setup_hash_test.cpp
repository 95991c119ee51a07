// The setup hash: deterministic, order-insensitive inside maps, sensitive to every input.

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "app/common/setup_hash.h"
#include "app/models/clash_config.h"
#include "app/models/profile.h"

namespace vostrel {
namespace {

// Gathers the arguments of computeSetupHash with fixed defaults, so that a test changes one field
// and compares hashes. Two values built alike must hash alike, and any single change must give a
// new hash. The last test takes its file stamps from a real file instead and feeds them through
// the same struct.
struct Inputs {
    std::string profileId = "1700000000000";
    // The modification time is in microseconds, here 1.7 billion seconds, followed by the length
    // in bytes. Both are set so that a missing file, which has an empty stamp, differs from the
    // default.
    ProfileFileStamp file{1'700'000'000'000'000, 2048};
    ClashConfig patch{};
    OverrideData overrideData{};
    SetupAppFlags flags{};

    std::string hash() const {
        return computeSetupHash(profileId, file, patch, overrideData, flags);
    }
};

TEST(SetupHash, IsThirtyTwoLowerCaseHexDigitsAndRepeatable) {
    Inputs inputs;
    std::string hash = inputs.hash();
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Hashes a second, separately built object, so the result may not depend on addresses or on
    // any state left by the first call.
    EXPECT_EQ(Inputs{}.hash(), hash);
}

TEST(SetupHash, InsertionOrderOfMapsDoesNotMatter) {
    Inputs a;
    a.patch.hosts =
        Map<std::string, std::string>{{"a.example", "1.1.1.1"}, {"b.example", "2.2.2.2"}};
    Inputs b;
    b.patch.hosts =
        Map<std::string, std::string>{{"b.example", "2.2.2.2"}, {"a.example", "1.1.1.1"}};
    EXPECT_EQ(a.hash(), b.hash());
}

TEST(SetupHash, EveryInputChangesIt) {
    struct Row {
        const char* name;
        std::function<void(Inputs&)> change;
    };
    // A row has to set something other than the default, or its hash equals the starting one and
    // the row fails. A new hash input needs a row here.
    const Row rows[] = {
        {"profile id", [](Inputs& i) { i.profileId = "other"; }},
        {"file touched",
         [](Inputs& i) { i.file.lastModifiedMicros = *i.file.lastModifiedMicros + 1; }},
        {"file missing", [](Inputs& i) { i.file = ProfileFileStamp{}; }},
        {"file length", [](Inputs& i) { i.file.length += 1; }},
        {"patch", [](Inputs& i) { i.patch.mixedPort = 7891; }},
        {"nested patch record", [](Inputs& i) { i.patch.tun.enable = !i.patch.tun.enable; }},
        {"override", [](Inputs& i) { i.overrideData.enable = true; }},
        {"network override", [](Inputs& i) { i.flags.overrideNetworkSettings = true; }},
        {"route mode", [](Inputs& i) { i.flags.routeMode = RouteMode::config; }},
        {"dns override", [](Inputs& i) { i.flags.overrideDns = true; }},
        {"log setting", [](Inputs& i) { i.flags.openLogs = true; }},
        {"script id", [](Inputs& i) { i.flags.scriptId = "s1"; }},
        {"script content", [](Inputs& i) { i.flags.scriptContent = "main = c => c"; }},
        {"work mode", [](Inputs& i) { i.flags.workMode = WorkMode::smart; }},
        {"static country", [](Inputs& i) { i.flags.staticCountry = "🇩🇪"; }},
        {"full tunnel", [](Inputs& i) { i.flags.fullTunnel = true; }},
    };
    // Holds the unchanged hash and that of each row so far. Insertion fails on a repeat, so the
    // rows must differ from one another as well as from the default.
    std::set<std::string> seen{Inputs{}.hash()};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts afresh for each row, so changes do not pile up and each hash reflects one change.
        Inputs changed;
        row.change(changed);
        EXPECT_TRUE(seen.insert(changed.hash()).second);
    }
}

TEST(SetupHash, ProfileFileStampFollowsTheFile) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    auto dir =
        std::filesystem::temp_directory_path() / ("setup-hash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "profile.yaml").string();
    // A file that does not exist is no error: it gives no time and length 0, which hashes
    // differently from a real stamp.
    ProfileFileStamp missing = readProfileFileStamp(path);
    EXPECT_EQ(missing.lastModifiedMicros, std::nullopt);
    EXPECT_EQ(missing.length, 0);

    // The unnamed stream is closed at the end of this statement, so all 12 bytes are on disk
    // before the stamp is read.
    std::ofstream(path) << "proxies: []\n";
    ProfileFileStamp created = readProfileFileStamp(path);
    ASSERT_TRUE(created.lastModifiedMicros);
    EXPECT_EQ(created.length, 12);

    // Same content, new modification time: a new hash forces the next setup.
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    ProfileFileStamp touched = readProfileFileStamp(path);
    // The time was moved by five seconds from the file's own value, so the difference is exact at
    // 5,000,000 microseconds.
    EXPECT_EQ(*touched.lastModifiedMicros - *created.lastModifiedMicros, 5'000'000);
    Inputs a;
    a.file = created;
    Inputs b;
    b.file = touched;
    Inputs none;
    none.file = missing;
    EXPECT_NE(a.hash(), b.hash());
    EXPECT_NE(a.hash(), none.hash());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vostrel
