// System: TUN rights decided from the core file's owner and mode and granted through sudo, against
// a fake "sudo" first on PATH that records its arguments, standard input and environment.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/system.h"
#include "app/enum/enum.h"
#include "app/ports/input_dialog.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;

// Checks how System decides that the core file runs with root's rights and how it obtains them
// with a password. In the fixture core.status stands in for the file's owner and mode: the fake
// sudo rewrites it on success and coreStatus reads it back, so a grant made by one call is seen by
// the next. Numbered record files let the tests count and inspect the commands. The tests outside
// the fixture use plain values or a real file, and PATH is put back wherever it was changed.
void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) {
        // Replaces the whole mode with 0700, which lets a PATH search accept the script as a
        // program.
        fs::permissions(path, fs::perms::owner_all);
    }
}

// sudo records its call n as sudo.<n>.{args,stdin,env}, exits with the status stored for its
// command and, when it succeeds, changes the core's owner and mode in core.status ("uid mode",
// decimal) as chown root:root and chmod +sx would (2121 is 04111).
constexpr const char* kFakeSudo = R"SH(#!/bin/sh
n=$(ls "$FAKE_DIR" | grep -c '^sudo\..*\.args$')
printf '%s\n' "$@" > "$FAKE_DIR/sudo.$n.args"
cat > "$FAKE_DIR/sudo.$n.stdin"
env > "$FAKE_DIR/sudo.$n.env"
status=$(cat "$FAKE_DIR/$3.status" 2>/dev/null || echo 0)
read -r owner mode < "$FAKE_DIR/core.status"
if [ "$3" = chown ] && [ "$status" = 0 ]; then
  echo "0 $mode" > "$FAKE_DIR/core.status"
fi
if [ "$3" = chmod ] && [ "$status" = 0 ]; then
  echo "$owner $((mode | 2121))" > "$FAKE_DIR/core.status"
fi
exit "$status"
)SH";

// Answers at once with a ready future and keeps each request, so a test can check both whether a
// dialog was shown and what it asked.
class FakeDialog final : public InputDialog {
  public:
    async::Future<std::optional<std::string>> show(Request request) override {
        requests.push_back(std::move(request));
        return async::Future<std::optional<std::string>>::ready(answer);
    }
    // No value stands for a dismissed dialog; an empty string is a confirmed but empty field.
    std::optional<std::string> answer;
    std::vector<Request> requests;
};

class SystemTest : public ::testing::Test {
  protected:
    // system_ and its command runner are built before this body changes PATH, so the tests depend
    // on sudo being looked up when a command runs.
    SystemTest() {
        writeFile(dir_ / "sudo", kFakeSudo, true);
        setCore(1000, S_IFREG | 0755);
        const char* path = std::getenv("PATH");
        // Copied because the setenv below may invalidate the pointer. The old entries stay behind
        // dir_, as the fake script itself needs ls, grep, cat and env.
        savedPath_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
        ::setenv("FAKE_DIR", dir_.c_str(), 1);
    }
    ~SystemTest() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::unsetenv("FAKE_DIR");
    }

    void setCore(unsigned owner, unsigned mode) {
        // The numbers are decimal: 1000 and S_IFREG | 0755 become "1000 33261". A successful chmod
        // makes the mode 35309, which is 0104755.
        writeFile(dir_ / "core.status", std::to_string(owner) + " " + std::to_string(mode) + "\n");
    }
    // The core as core.status describes it; nothing when the file is gone.
    std::optional<System::FileStatus> coreStatus(const std::string& path) const {
        // System has to ask about exactly the path it was given, space included.
        EXPECT_EQ(path, core_);
        std::ifstream in(dir_ / "core.status");
        System::FileStatus status;
        if (!(in >> status.owner >> status.mode)) {
            return std::nullopt;
        }
        return status;
    }
    // value() throws the error of a failed future, so a test that expects one keeps the future
    // itself instead of calling this.
    template <class T>
    T run(async::Future<T> future) {
        async::runUntilCompleted(future);
        return future.value();
    }
    // Counts up to the first missing number. The script numbers a call by the records already
    // there, so there are no gaps: sudo.0 and sudo.1 give 2.
    int sudoCalls() const {
        int n = 0;
        while (fs::exists(dir_ / ("sudo." + std::to_string(n) + ".args"))) {
            ++n;
        }
        return n;
    }

    test_support::TempDir temp_;
    // Initialised from temp_, which therefore has to be declared first.
    const fs::path& dir_ = temp_.path();
    std::string savedPath_;
    std::shared_ptr<FakeDialog> dialog_ = std::make_shared<FakeDialog>();
    // The space shows that the path travels as one argument. No such file is needed, since the
    // status comes from coreStatus.
    const std::string core_ = "/opt/vostrel bundle/VostrelCore";
    // Declared last because its initialiser reads core_ and dialog_, and members are initialised
    // in order of declaration.
    System system_{System::Dependencies{
        services::makeProcessCommandRunner(), core_, dialog_, nullptr, nullptr, nullptr,
        [this](const std::string& path) { return coreStatus(path); }}};
};

TEST(SystemGrantsRoot, OnlyARootOwnedRegularFileWithTheSetUserIdBitCounts) {
    // A set-group-id core counted as authorised, and a root set-user-id core without the owner's
    // write bit (chmod u+s on 0555) never did.
    struct Case {
        const char* name;
        unsigned owner;
        unsigned mode;
        bool admin;
    };
    const std::vector<Case> cases = {
        {"root set-user-id", 0, S_IFREG | 04755, true},
        {"root set-user-id without write bits", 0, S_IFREG | 04555, true},
        {"root set-user-id and set-group-id", 0, S_IFREG | 06755, true},
        {"root set-group-id only", 0, S_IFREG | 02775, false},
        {"root without set-id bits", 0, S_IFREG | 0755, false},
        {"set-user-id owned by another user", 1000, S_IFREG | 04755, false},
        {"root set-user-id directory", 0, S_IFDIR | 04755, false},
    };
    // Each false row breaks one condition: 02775 and 0755 lack the 04000 bit, one owner is 1000,
    // and one type is a directory. 06755 passes because it contains 04000.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(System::grantsRoot(System::FileStatus{row.owner, row.mode}), row.admin);
    }
}

TEST(SystemCheckIsAdmin, LooksAtTheFileItselfWithoutRunningAProgram) {
    test_support::TempDir temp;
    const fs::path core = temp.path() / "VostrelCore";
    writeFile(core, "#!/bin/sh\n");
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    ::setenv("PATH", temp.path().c_str(), 1);  // no "stat" program to be found
    // With no status function given, System reads the real file, so the chmod calls below decide
    // the answer.
    System system(System::Dependencies{services::makeProcessCommandRunner(), core.string(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr});
    // Files made here belong to whoever runs the test; only root's set-user-id file counts.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        unsigned mode;
        bool admin;
    };
    const std::vector<Case> cases = {
        {"set-user-id without write bits", 04555, root},
        {"set-user-id", 04755, root},
        {"set-group-id", 02775, false},
        {"no set-id bit", 0755, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::chmod(core.c_str(), row.mode), 0);
        auto checking = system.checkIsAdmin();
        async::runUntilCompleted(checking);
        EXPECT_EQ(checking.value(), row.admin);
    }
    // A core that does not exist counts as not authorised and is no error.
    fs::remove(core);
    auto missing = system.checkIsAdmin();
    async::runUntilCompleted(missing);
    EXPECT_FALSE(missing.value());
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(SystemTest, CoreWithRightsNeedsNoDialog) {
    setCore(0, S_IFREG | 04555);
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
    // Two requests for two calls: a refused attempt is not remembered, and the next one asks
    // again.
    ASSERT_EQ(dialog_->requests.size(), 2u);
    EXPECT_EQ(dialog_->requests[0].title, "Please enter the admin password");
    EXPECT_EQ(dialog_->requests[0].value, "");
    EXPECT_TRUE(dialog_->requests[0].obscureText);
}

TEST_F(SystemTest, PasswordReachesSudoOnStandardInputOnly) {
    // Quotes, a command substitution, a backslash and a line break would be altered by a shell, so
    // the password must arrive unchanged byte for byte.
    const std::string password = "p'a\"ss w$(rd)\\ \nsecond line";
    dialog_->answer = password;
    system_.setPasswordTitle([] { return std::string("Введите пароль"); });
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::success);
    EXPECT_EQ(dialog_->requests.at(0).title, "Введите пароль");
    ASSERT_EQ(sudoCalls(), 2);
    // One argument per line. The command is the third, which is the one the fake script uses to
    // find its exit status. -S makes sudo read the password from standard input, and the empty
    // prompt keeps it from printing one.
    EXPECT_EQ(readFile(dir_ / "sudo.0.args"), "-S\n--prompt=\nchown\nroot:root\n" + core_ + "\n");
    EXPECT_EQ(readFile(dir_ / "sudo.1.args"), "-S\n--prompt=\nchmod\n+sx\n" + core_ + "\n");
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        std::string prefix = "sudo." + std::to_string(n);
        EXPECT_EQ(readFile(dir_ / (prefix + ".stdin")), password + "\n");
        // A piece without quotes or line break is searched for, so the match does not depend on
        // how the rest might be escaped.
        EXPECT_EQ(readFile(dir_ / (prefix + ".env")).find("ss w$(rd)"), std::string::npos);
        EXPECT_EQ(readFile(dir_ / (prefix + ".args")).find("ss w$(rd)"), std::string::npos);
    }
    // The core now has its rights.
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::none);
    // Still 2: core.status went from "1000 33261" to "0 33261" by chown and to "0 35309" by chmod,
    // so the second authorizeCore() found the rights in place.
    EXPECT_EQ(sudoCalls(), 2);
}

TEST_F(SystemTest, FailedChownSkipsChmodAndFailedChmodIsAnError) {
    dialog_->answer = "wrong";
    // The script exits with the status stored under the command's name; without such a file it
    // exits with 0.
    writeFile(dir_ / "chown.status", "1");
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::error);
    EXPECT_EQ(sudoCalls(), 1);

    writeFile(dir_ / "chown.status", "0");
    writeFile(dir_ / "chmod.status", "1");
    EXPECT_EQ(run(system_.authorizeCore()), AuthorizeCode::error);
    // One call from the first attempt plus chown and the failing chmod from the second.
    EXPECT_EQ(sudoCalls(), 3);
    // The core now belongs to root but lacks the set-user-id bit, so half a grant does not count.
    EXPECT_FALSE(run(system_.checkIsAdmin()));
}

TEST_F(SystemTest, MissingSudoReachesTheCaller) {
    // PATH is replaced by an empty directory, so neither the fake nor a real sudo can be found.
    // The fixture's destructor restores it.
    fs::create_directory(dir_ / "empty");
    ::setenv("PATH", (dir_ / "empty").c_str(), 1);
    dialog_->answer = "secret";
    auto authorizing = system_.authorizeCore();
    async::runUntilCompleted(authorizing);
    // A program that cannot be started surfaces as an exception, unlike a sudo that ran and
    // failed, which gives AuthorizeCode::error.
    EXPECT_THROW(authorizing.value(), services::ProcessStartError);
}

TEST_F(SystemTest, PlatformAnswersAndWindowOperations) {
    EXPECT_EQ(run(system_.version()), 0);
    EXPECT_FALSE(system_.isAndroidTV());
    auto first = system_.setMacOSDns(false);
    auto second = system_.setMacOSDns(true);
    // Only the second future is waited for, yet the first must be complete by then too.
    async::runUntilCompleted(second);
    EXPECT_TRUE(first.hasValue());
    EXPECT_TRUE(second.hasValue());
    std::vector<std::string> calls;
    // The callbacks refer to a local list while system_ outlives the test body, so they may run
    // only within this test.
    system_.setWindowOperations([&calls] { calls.push_back("close"); },
                                [&calls] { calls.push_back("hide"); });
    system_.back();
    system_.exit();
    // back() hides the window and exit() closes it, although the close callback is passed first.
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "close"}));
}

}  // namespace
}  // namespace vostrel
