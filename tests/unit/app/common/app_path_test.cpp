// AppPath: the on-disk layout under home, the core beside the executable, and the process-wide
// object creating home with private permissions.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/common/app_path.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using async::Future;

// Runs the loop until nothing is left to do, then reads the result, so pass only a future that
// work already queued on the loop can complete.
std::string valueOf(const Future<std::string>& future) {
    async::runUntilIdle();
    return future.value();
}

TEST(AppPath, LayoutUnderHome) {
    AppPath paths(Future<std::string>::ready("/h/app"), Future<std::string>::ready("/h/Downloads"),
                  "/opt/vostrel/bundle/vostrel");
    EXPECT_EQ(valueOf(paths.homeDirPath()), "/h/app");
    EXPECT_EQ(valueOf(paths.profilesPath()), "/h/app/profiles");
    EXPECT_EQ(valueOf(paths.getProfilePath("abc")), "/h/app/profiles/abc.yaml");
    EXPECT_EQ(valueOf(paths.getProvidersDirPath("abc")), "/h/app/profiles/providers/abc");
    EXPECT_EQ(valueOf(paths.lockFilePath()), "/h/app/vostrel.lock");
    EXPECT_EQ(valueOf(paths.sharedPreferencesPath()), "/h/app/shared_preferences.json");
    EXPECT_EQ(valueOf(paths.downloadDirPath()), "/h/Downloads");
    // These two getters return plain strings cut from the executable path given as the third
    // argument, so neither needs the loop or home.
    EXPECT_EQ(paths.executableDirPath(), "/opt/vostrel/bundle");
    EXPECT_EQ(paths.corePath(), "/opt/vostrel/bundle/VostrelCore");

    std::string rules = valueOf(paths.getProvidersFilePath("abc", "rules", "https://r.example/x"));
    const std::string prefix = "/h/app/profiles/providers/abc/rules/";
    // Stops the test on a mismatch, since the substr below throws when the path is shorter than
    // the prefix.
    ASSERT_EQ(rules.substr(0, prefix.size()), prefix);
    std::string name = rules.substr(prefix.size());
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same arguments must lead to the same file on a later call, while URLs that differ only
    // in x and y must not share one.
    EXPECT_EQ(rules, valueOf(paths.getProvidersFilePath("abc", "rules", "https://r.example/x")));
    EXPECT_NE(rules, valueOf(paths.getProvidersFilePath("abc", "rules", "https://r.example/y")));
}

TEST(AppPath, GettersWaitForHome) {
    async::Completer<std::string> home;
    AppPath paths(home.future(), Future<std::string>::ready("/d"), "/x/y");
    auto lock = paths.lockFilePath();
    async::runUntilIdle();
    // The loop has already run dry, so only the missing home can be holding the path back.
    EXPECT_FALSE(lock.isCompleted());
    home.complete("/late");
    EXPECT_EQ(valueOf(lock), "/late/vostrel.lock");
}

TEST(AppPath, DesktopHomeIsCreatedPrivate) {
    auto paths = makeDesktopAppPath();
    std::string home = valueOf(paths->homeDirPath());
    EXPECT_EQ(home, std::string(g_get_user_data_dir()) + "/app.vostrel");
    struct stat info {};
    // Home is awaited before this stat, and a failure ends the test because the mode checks below
    // need a filled-in info.
    ASSERT_EQ(::stat(home.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, leaving 0700: full access for the owner, none for group
    // or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(paths->corePath(),
              std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/VostrelCore");
}

}  // namespace
}  // namespace vostrel
