// Device identity: derived once from machine-id or os-release, then read back from the store.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/utils/device_info.h"

namespace vostrel {
namespace {

// Gives each test its own folder and an in-memory store in place of the real system files and
// settings. The folder starts empty: a test writes just the files it wants the service to find,
// and the others count as absent.
class DeviceInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time from sharing files.
        dir_ = std::filesystem::temp_directory_path() /
               ("device-info-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        paths.machineId = (dir_ / "machine-id").string();
        paths.osRelease = (dir_ / "os-release").string();
        paths.osReleaseFallback = (dir_ / "usr-lib-os-release").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // service reads it. An existing file is replaced.
    void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    // Builds a new service on each call, so an identifier can survive between two calls only
    // through the stored map.
    DeviceDetails details() {
        DeviceIdStore store{
            [this](const std::string& key) -> std::optional<std::string> {
                // Only reading fails; the write callback below never throws.
                if (failStore) {
                    throw std::runtime_error("store closed");
                }
                auto found = stored.find(key);
                return found == stored.end() ? std::nullopt : std::optional(found->second);
            },
            [this](const std::string& key, const std::string& value) { stored[key] = value; }};
        return DeviceInfoService(
                   store, [this](const std::string& line) { log.push_back(line); }, paths)
            .getDeviceDetails();
    }

    DeviceInfoPaths paths;
    std::map<std::string, std::string> stored;
    std::vector<std::string> log;
    bool failStore = false;

  private:
    std::filesystem::path dir_;
};

// Mixes a comment line, double quotes, single quotes and no quotes, so a parser that strips only
// one kind fails.
constexpr const char* kOsRelease =
    "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\nPRETTY_NAME=\"x\"\n";

TEST_F(DeviceInfoTest, IdentifierComesFromTheMachineIdAndIsKept) {
    write(paths.machineId, "0123456789abcdef0123456789abcdef\n");
    write(paths.osRelease, kOsRelease);
    DeviceDetails first = details();
    EXPECT_EQ(first, (DeviceDetails{generateCompact16CharId("0123456789abcdef0123456789abcdef"),
                                    "Linux", "12", "Debian GNU/Linux"}));
    EXPECT_EQ(first.hardwareId->size(), 16u);
    EXPECT_EQ(first.hardwareId->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(stored[kPersistentHwidKey], *first.hardwareId);

    // A later change of the machine id does not change the kept identifier.
    write(paths.machineId, "ffffffffffffffffffffffffffffffff\n");
    // The service is new and the file has changed, so the equal result can only come from the
    // store.
    EXPECT_EQ(details().hardwareId, first.hardwareId);
}

TEST_F(DeviceInfoTest, DigestOfAKnownText) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
    EXPECT_EQ(generateCompact16CharId("abc"), "BA7816BF8F01CFEA");
}

TEST_F(DeviceInfoTest, WithoutMachineIdTheIdentifierComesFromOsRelease) {
    // systemd writes this word before a real machine id exists. Hashing it would give the same
    // identifier to unrelated devices, so the text is built from ID and NAME instead.
    write(paths.machineId, "uninitialized\n");
    write(paths.osRelease, kOsRelease);
    EXPECT_EQ(details().hardwareId, generateCompact16CharId("debian-Debian GNU/Linux"));

    // Needed because the identifier kept by the first call would otherwise be returned again.
    stored.clear();
    std::filesystem::remove(paths.machineId);
    std::filesystem::remove(paths.osRelease);
    write(paths.osReleaseFallback, "VERSION_ID=40\n");  // NAME and ID take their defaults
    DeviceDetails fallback = details();
    EXPECT_EQ(fallback,
              (DeviceDetails{generateCompact16CharId("linux-Linux"), "Linux", "40", "Linux"}));
}

TEST_F(DeviceInfoTest, StoredIdentifierIsUsedUnchanged) {
    // Neither hexadecimal nor 16 characters long: a stored value is not checked against the
    // generated form.
    stored[kPersistentHwidKey] = "not-hex-and-long-enough";
    EXPECT_EQ(details().hardwareId, "not-hex-and-long-enough");
}

TEST_F(DeviceInfoTest, UnreadableDeviceInformationLeavesOnlyTheIdentifier) {
    write(paths.machineId, "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(details(), (DeviceDetails{generateCompact16CharId("0123456789abcdef0123456789abcdef"),
                                        std::nullopt, std::nullopt, std::nullopt}));

    stored.clear();
    std::filesystem::remove(paths.machineId);
    EXPECT_EQ(details(), DeviceDetails{});
    // The log is not cleared between the calls, so two lines in total also show that the first
    // call, which had a machine id but no os-release, logged nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("Failed to get platform device ID: "));
    EXPECT_EQ(log[1], "ERROR: Device ID is null or empty");
}

TEST_F(DeviceInfoTest, StoreFailureIsLoggedAndTheRequestGoesWithoutIdentifier) {
    write(paths.machineId, "0123456789abcdef0123456789abcdef\n");
    write(paths.osRelease, kOsRelease);
    failStore = true;
    // A readable machine id does not help here: when the store fails, the identifier stays empty
    // and the other details are still filled in.
    EXPECT_EQ(details(), (DeviceDetails{std::nullopt, "Linux", "12", "Debian GNU/Linux"}));
    EXPECT_EQ(log, std::vector<std::string>{"ERROR getting HWID: store closed"});
}

}  // namespace
}  // namespace vostrel
