// Killing a process (SIGKILL) in the middle of a profile save, a hundred times: the profile file
// always holds the whole old text or the whole new one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

std::string textOf(char tag, std::size_t size) {
    std::string text = "proxies:\n  - {name: " + std::string(1, tag) + ", type: ss}\n#";
    text.resize(size, tag);
    text += "\n";
    return text;
}

TEST(SaveFileCrash, KilledSaveLeavesTheOldOrTheNewText) {
    test_support::TempDir dir;
    const std::string a = textOf('A', 512 << 10);
    const std::string b = textOf('B', 768 << 10);
    std::ofstream(dir.path() / "a.txt", std::ios::binary) << a;
    std::ofstream(dir.path() / "b.txt", std::ios::binary) << b;
    const std::filesystem::path target = dir.path() / "p.yaml";
    std::ofstream(target, std::ios::binary) << b;

    std::mt19937 random(24);
    int sawA = 0;
    int sawB = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const std::string dirText = dir.path().string();
            const std::string aPath = (dir.path() / "a.txt").string();
            const std::string bPath = (dir.path() / "b.txt").string();
            ::execl(VOSTREL_SAVE_FILE_PROBE, VOSTREL_SAVE_FILE_PROBE, dirText.c_str(), "p",
                    aPath.c_str(), bPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Kill it while it is somewhere inside its next save: after 0 to 2 completed ones.
        const int completed = static_cast<int>(random() % 3);
        FILE* lines = ::fdopen(out[0], "r");
        char line[64];
        for (int i = 0; i < completed && std::fgets(line, sizeof line, lines) != nullptr; ++i) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::fclose(lines);
        const std::string now = test_support::readFile(target);
        ASSERT_TRUE(now == a || now == b) << "size " << now.size();
        (now == a ? sawA : sawB) += 1;
    }
    // Both texts were seen, so saves really completed between kills.
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}

}  // namespace
}  // namespace vostrel
