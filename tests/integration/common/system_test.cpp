// System: TUN rights decided from stat and granted through sudo, against fake "stat" and "sudo"
// programs first on PATH that record their arguments, standard input and environment.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/input_dialog.h"
#include "app/common/system.h"
#include "app/enum/enum.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode changes and before a script can be run. owner_all replaces the whole mode, which leaves
// 0700.
void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) {
        fs::permissions(path, fs::perms::owner_all);
    }
}

// stat prints the state file; sudo records its call n as sudo.<n>.{args,stdin,env}, exits with
// the status stored for its command and, after a successful chmod, makes stat report the rights.
constexpr const char* kFakeStat = R"SH(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_DIR/stat.args"
cat "$FAKE_DIR/stat.out"
exit "$(cat "$FAKE_DIR/stat.status")"
)SH";
// n is the number of .args files found before this call writes its own, so the first call is 0.
// The command is $3 because -S and --prompt= come before it. A command without a status file
// succeeds.
constexpr const char* kFakeSudo = R"SH(#!/bin/sh
n=$(ls "$FAKE_DIR" | grep -c '^sudo\..*\.args$')
printf '%s\n' "$@" > "$FAKE_DIR/sudo.$n.args"
cat > "$FAKE_DIR/sudo.$n.stdin"
env > "$FAKE_DIR/sudo.$n.env"
status=$(cat "$FAKE_DIR/$3.status" 2>/dev/null || echo 0)
if [ "$3" = chmod ] && [ "$status" = 0 ]; then
  echo "root:root -rwsr-xr-x" > "$FAKE_DIR/stat.out"
fi
exit "$status"
)SH";

// Answers at once with a completed future, so no test has to act as the user. An unset answer
// stands for a dismissed dialog, and the requests are kept for later checks.
class FakeDialog final : public InputDialog {
  public:
    async::Future<std::optional<std::string>> show(Request request) override {
        requests.push_back(std::move(request));
        return async::Future<std::optional<std::string>>::ready(answer);
    }
    std::optional<std::string> answer;
    std::vector<Request> requests;
};

class SystemTest : public ::testing::Test {
  protected:
    SystemTest() {
        writeFile(dir_ / "stat", kFakeStat, true);
        writeFile(dir_ / "sudo", kFakeSudo, true);
        setStat("user:user -rwxr-xr-x", 0);
        const char* path = std::getenv("PATH");
        // The value is copied because the next setenv may invalidate the pointer from getenv. The
        // old PATH also stays behind the fake directory, as the scripts still need cat, ls, grep
        // and env.
        savedPath_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
        ::setenv("FAKE_DIR", dir_.c_str(), 1);
    }
    ~SystemTest() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::unsetenv("FAKE_DIR");
    }

    void setStat(const std::string& out, int status) {
        writeFile(dir_ / "stat.out", out + "\n");
        writeFile(dir_ / "stat.status", std::to_string(status));
    }
    // Drives the loop until the future completes. A failed future throws from value(), so tests
    // that expect an error keep the future themselves instead.
    template <class T>
    T run(async::Future<T> future) {
        async::runUntilCompleted(future);
        return future.value();
    }
    // Counts upwards from sudo.0.args to the first gap. The records are never cleared, so this is
    // a running total for the whole test.
    int sudoCalls() const {
        int n = 0;
        while (fs::exists(dir_ / ("sudo." + std::to_string(n) + ".args"))) {
            ++n;
        }
        return n;
    }

    test_support::TempDir temp_;
    // Refers into temp_, which must therefore be declared first.
    const fs::path& dir_ = temp_.path();
    std::string savedPath_;
    std::shared_ptr<FakeDialog> dialog_ = std::make_shared<FakeDialog>();
    // The space in the path would expose a command line that gets split into words.
    const std::string core_ = "/opt/vostrel bundle/VostrelCore";
    // Members are initialised in declaration order, so core_ and dialog_ have to stand above this
    // one. Sharing dialog_ lets a test change the answer after system_ is built.
    System system_{System::Dependencies{services::makeProcessCommandRunner(), core_, dialog_,
                                        nullptr, nullptr, nullptr}};
};

TEST_F(SystemTest, CheckIsAdminReadsOwnerAndSetIdBitsFromStat) {
    struct Case {
        const char* out;
        int status;
        bool admin;
    };
    // Root ownership alone is not enough. Rows three and four both have the set-group-ID bit, but
    // "r-s" under root:root is refused while "rws" under root:wheel is accepted. In the last row
    // stat itself fails, which gives false rather than an error.
    const std::vector<Case> cases = {
        {"root:root -rwsr-xr-x", 0, true},  {"root:root -rwxr-xr-x", 0, false},
        {"root:root -rwxr-sr-x", 0, false}, {"root:wheel -rwxrwsr-x", 0, true},
        {"user:user -rwsr-xr-x", 0, false}, {"", 1, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.out);
        setStat(row.out, row.status);
        EXPECT_EQ(run(system_.checkIsAdmin()), row.admin);
    }
    // Each run overwrites stat.args, so this shows the last one. printf puts one argument on each
    // line, so the path arrived as a single argument.
    EXPECT_EQ(readFile(dir_ / "stat.args"), "-c\n%U:%G %A\n" + core_ + "\n");
}

TEST_F(SystemTest, CoreWithRightsNeedsNoDialog) {
    setStat("root:root -rwsr-xr-x", 0);
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::none);
    EXPECT_TRUE(dialog_->requests.empty());
    EXPECT_EQ(sudoCalls(), 0);
}

TEST_F(SystemTest, DismissedOrEmptyPasswordRunsNothing) {
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        dialog_->answer = answer;
        EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::error);
    }
    EXPECT_EQ(sudoCalls(), 0);
    // Two requests for two attempts: a refused answer is not remembered.
    ASSERT_EQ(dialog_->requests.size(), 2u);
    EXPECT_EQ(dialog_->requests[0].title, "Please enter the admin password");
    EXPECT_EQ(dialog_->requests[0].value, "");
    EXPECT_TRUE(dialog_->requests[0].obscureText);
}

TEST_F(SystemTest, PasswordReachesSudoOnStandardInputOnly) {
    // Quotes, a command substitution, a backslash and a newline would all be altered if a shell
    // interpreted the password.
    const std::string password = "p'a\"ss w$(rd)\\ \nsecond line";
    dialog_->answer = password;
    system_.setPasswordTitle([] { return std::string("Введите пароль"); });
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::success);
    EXPECT_EQ(dialog_->requests.at(0).title, "Введите пароль");
    ASSERT_EQ(sudoCalls(), 2);
    // chown has to come before chmod, because changing the owner can clear the set-ID bits.
    EXPECT_EQ(readFile(dir_ / "sudo.0.args"), "-S\n--prompt=\nchown\nroot:root\n" + core_ + "\n");
    EXPECT_EQ(readFile(dir_ / "sudo.1.args"), "-S\n--prompt=\nchmod\n+sx\n" + core_ + "\n");
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        std::string prefix = "sudo." + std::to_string(n);
        EXPECT_EQ(readFile(dir_ / (prefix + ".stdin")), password + "\n");
        // This fragment has no quote, backslash or newline, so it would be found even in a copy
        // that escaped those.
        EXPECT_EQ(readFile(dir_ / (prefix + ".env")).find("ss w$(rd)"), std::string::npos);
        EXPECT_EQ(readFile(dir_ / (prefix + ".args")).find("ss w$(rd)"), std::string::npos);
    }
    // The core now has its rights.
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::none);
    // Still 2, because the successful chmod made the fake stat report root:root with rws.
    EXPECT_EQ(sudoCalls(), 2);
}

TEST_F(SystemTest, FailedChownSkipsChmodAndFailedChmodIsAnError) {
    dialog_->answer = "wrong";
    writeFile(dir_ / "chown.status", "1");
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::error);
    EXPECT_EQ(sudoCalls(), 1);

    writeFile(dir_ / "chown.status", "0");
    writeFile(dir_ / "chmod.status", "1");
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::error);
    // One call from the first attempt plus chown and chmod from the second.
    EXPECT_EQ(sudoCalls(), 3);
    // The fake rewrites stat.out only when chmod succeeds, so the owner is still user:user.
    EXPECT_FALSE(run(system_.checkIsAdmin()));
}

TEST_F(SystemTest, MissingProgramReachesTheCaller) {
    // With an empty directory as the whole PATH, not even the fakes can be found. The fixture's
    // destructor restores PATH.
    fs::create_directory(dir_ / "empty");
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    auto checking = system_.checkIsAdmin();
    async::runUntilCompleted(checking);
    EXPECT_THROW(checking.value(), services::ProcessStartError);
    auto authorizing = system_.authorizeCore();
    async::runUntilCompleted(authorizing);
    EXPECT_TRUE(authorizing.hasError());
}

TEST_F(SystemTest, PlatformAnswersAndWindowOperations) {
    EXPECT_EQ(run(system_.version()), 0);
    EXPECT_FALSE(system_.isAndroidTV());
    // Both calls start before the loop runs and only the second is awaited, so the first must have
    // completed by then.
    auto first = system_.setMacOSDns(false);
    auto second = system_.setMacOSDns(true);
    async::runUntilCompleted(second);
    EXPECT_TRUE(first.hasValue());
    EXPECT_TRUE(second.hasValue());
    std::vector<std::string> calls;
    system_.setWindowOperations([&calls] { calls.push_back("close"); },
                                [&calls] { calls.push_back("hide"); });
    // The close callback is passed first and hide second, yet back() runs hide and exit() runs
    // close.
    system_.back();
    system_.exit();
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "close"}));
}

}  // namespace
}  // namespace vostrel
