// An automation run's input dialog: the administrator-password question of the TUN mode is
// answered as dismissed at once, logged by its title, and nothing is run with sudo.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/system.h"
#include "app/enum/enum.h"
#include "app/startup/unattended_input_dialog.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/recording_command_runner.h"

namespace vostrel {
namespace {

TEST(UnattendedInputDialogTest, ThePasswordQuestionIsAnsweredAsDismissedAndNothingRuns) {
    async::TestLoop loop;
    std::vector<std::string> lines;
    auto runner = std::make_shared<fakes::RecordingCommandRunner>();
    System system(System::Dependencies{
        .runner = runner,
        .corePath = "/nonexistent/VostrelCore",
        .dialog = std::make_shared<UnattendedInputDialog>(
            [&lines](std::string_view line) { lines.emplace_back(line); }),
        .passwordTitle = {},
        .closeWindow = {},
        .hideWindow = {},
        .fileStatus =
            [](const std::string&) {
                return std::optional<System::FileStatus>(System::FileStatus{1000, 0100755});
            },
    });
    async::Future<AuthorizeCode> asking = system.authorizeCore();
    loop.runUntilIdle();
    ASSERT_TRUE(asking.isCompleted());
    EXPECT_EQ(asking.value(), AuthorizeCode::error);
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[ci-e2e] input dialog answered as cancelled: Please enter the admin "
                         "password"});
}

}  // namespace
}  // namespace vostrel
