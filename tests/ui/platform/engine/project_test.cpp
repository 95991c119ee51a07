#include "platform/engine/project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vostrel::engine {
namespace {

TEST(ProjectTest, BundleOfTheRunningExecutableIsItsDirectory) {
    const auto project = Project::forRunningExecutable();
    ASSERT_TRUE(project->isLocated());
    EXPECT_EQ(project->bundleDir(), std::filesystem::canonical(VOSTREL_TEST_EXECUTABLE_DIR));
    EXPECT_EQ(project->appLibraryPath(),
              std::filesystem::canonical(VOSTREL_TEST_EXECUTABLE_DIR) / "lib/libvostrel_app.so");
}

// The runner's icon path and the project's asset directory must name the place the build copies
// the assets to; a rename on one side would leave the window without its icon.
TEST(ProjectTest, AssetsOfTheBuiltBundleLieWhereTheProjectLooks) {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    ASSERT_NE(bundle, nullptr);
    const Project project{bundle};
    EXPECT_TRUE(std::filesystem::is_regular_file(project.assetsPath() / "assets/images/icon.png"))
        << project.assetsPath();
}

TEST(ProjectTest, EntryArgumentsAreKeptAsGiven) {
    Project project{"/opt/vostrel"};
    EXPECT_TRUE(project.entryArguments().empty());
    project.setEntryArguments({"--b", "", "a b"});
    EXPECT_EQ(project.entryArguments(), (std::vector<std::string>{"--b", "", "a b"}));
}

}  // namespace
}  // namespace vostrel::engine
