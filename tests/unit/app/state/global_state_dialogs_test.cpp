// The global state's dialogs, notices and URL opening over a fake dialog host, URL opener and
// clipboard.

#include <stdexcept>
#include <string>
#include <vector>

#include "app/providers/app.h"
#include "tests/support/fakes/fake_desktop.h"
#include "tests/support/fakes/fake_dialog_host.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

// Lets the state show dialogs and notices and open links through fakes, then checks what reached
// them. startWithHost builds the state with the fake host, URL opener and clipboard, or with a
// host lookup that returns null. Answers and button presses are queued on the host before the
// call, since the dialogs take them from there while the loop runs. The support bundle is replaced
// by a function that puts its arguments into the text, so the clipboard shows what the state
// passed on.
class DialogsTest : public StateTest {
  protected:
    GlobalState& startWithHost(bool withHost = true) {
        GlobalStateDeps withDeps = deps();
        // The deps take a function and not a pointer, so the host is looked up on request; a null
        // result stands for an application without a frame.
        withDeps.dialogHost = [this, withHost]() -> DialogHost* {
            return withHost ? &host_ : nullptr;
        };
        withDeps.urls = &urls_;
        withDeps.clipboard = &clipboard_;
        withDeps.buildSupportBundle = [this](std::string version, std::vector<std::string> lines,
                                             std::optional<std::string> phase) {
            // Counted before the failure check, so failed attempts are included.
            ++bundles_;
            if (failBundle_) {
                return async::Future<std::string>::failed(std::runtime_error("disk gone"));
            }
            // Version and phase form the first line and each log line follows on its own, for
            // example "version 2.0.0+7 phase spawn"; a missing phase shows as "-".
            std::string text = "version " + version + " phase " + phase.value_or("-");
            for (const std::string& line : lines) {
                text += "\n" + line;
            }
            return async::Future<std::string>::ready(text);
        };
        return start(std::move(withDeps));
    }
    std::optional<std::string> clipboardText() {
        async::Future<std::optional<std::string>> reading = clipboard_.readText();
        // Reads the value without running the loop, which relies on the fake clipboard answering
        // at once.
        return reading.value();
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : lines_) {
            // Substring search, because the lines still carry the log's own prefix.
            if (l.find(line) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fakes::FakeDialogHost host_;
    fakes::FakeUrlOpener urls_;
    fakes::FakeClipboard clipboard_;
    int bundles_ = 0;
    // Makes the bundle future fail, which is how a copy is made to go wrong.
    bool failBundle_ = false;
};

// A link passes only with http or https, a host and no line break. The last web link has a proper
// scheme and host and is turned down for the line break alone.
TEST_F(DialogsTest, OpenUrlDirectOpensOnlyWebLinksWithAHost) {
    GlobalState& state = startWithHost();
    struct Row {
        const char* name;
        std::string url;
        bool opened;
    };
    const std::vector<Row> rows = {
        {"https link", "https://example.com/help", true},
        {"http link with port and query", "http://example.com:8080/a?b=c", true},
        {"file link", "file:///etc/passwd", false},
        {"custom scheme", "vostrel://install-config?url=https://x.example", false},
        {"javascript", "javascript:alert(1)", false},
        {"no host", "https:///path", false},
        {"not a url", "just some words", false},
        {"line break inside", "https://example.com/\nforged line", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The state and its fakes serve all rows, so the records of the previous row are emptied
        // first.
        urls_.opened.clear();
        lines_.clear();
        async::Future<void> opening = state.openUrlDirect(row.url);
        loop_.runUntilIdle();
        ASSERT_TRUE(opening.isCompleted());
        // Would rethrow a stored error, so a rejected link must also end as a normal completion.
        opening.value();
        EXPECT_EQ(urls_.opened,
                  row.opened ? std::vector<std::string>{row.url} : std::vector<std::string>{});
        // The log line appears exactly when the link was not opened, checked in both directions.
        EXPECT_EQ(logged("[openUrl] malformed url from provider header"), !row.opened);
        // The header link is opened without asking.
        EXPECT_TRUE(host_.messages.empty());
    }
}

// The link itself is fine here and the desktop turns it down; the caller learns of it only through
// the log.
TEST_F(DialogsTest, OpenUrlDirectLogsARefusedLaunchAndNeverFails) {
    GlobalState& state = startWithHost();
    urls_.refuse = true;
    async::Future<void> opening = state.openUrlDirect("https://example.com");
    loop_.runUntilIdle();
    ASSERT_TRUE(opening.isCompleted());
    EXPECT_NO_THROW(opening.value());
    EXPECT_TRUE(logged("[openUrl] launch failed: the desktop refused https://example.com"));
}

// Only an explicit yes opens the link. A dismissed dialog gives no value and is treated like
// Cancel.
TEST_F(DialogsTest, OpenUrlAsksFirstAndOpensOnlyWhenConfirmed) {
    GlobalState& state = startWithHost();
    struct Row {
        const char* name;
        std::optional<bool> answer;
        bool opened;
    };
    const std::vector<Row> rows = {
        {"Go", true, true}, {"Cancel", false, false}, {"dismissed", std::nullopt, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        urls_.opened.clear();
        host_.messages.clear();
        // Queued before the call, because the host hands it out when the question is shown.
        host_.answers.push_back(row.answer);
        async::Future<void> opening = state.openUrl("https://example.com/docs");
        loop_.runUntilIdle();
        ASSERT_TRUE(opening.isCompleted());
        // Exactly one question for each call; the messages of the previous row were cleared above.
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(host_.messages[0].text, "https://example.com/docs");
        EXPECT_EQ(host_.messages[0].title, std::optional<std::string>("External link"));
        EXPECT_EQ(host_.messages[0].confirmText, std::optional<std::string>("Go"));
        EXPECT_TRUE(host_.messages[0].cancelable);
        EXPECT_FALSE(host_.messages[0].destructive);
        EXPECT_EQ(urls_.opened.size(), row.opened ? 1u : 0u);
    }
}

TEST_F(DialogsTest, ShowMessageFillsTheLocalisedDefaultsAndFailsWithoutAFrame) {
    GlobalState& state = startWithHost();
    // Only the text is given, so the title and the button label seen by the host are the ones
    // filled in by the state.
    async::Future<std::optional<bool>> asked = state.showMessage(MessageRequest{.text = "Sure?"});
    loop_.runUntilIdle();
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].title, std::optional<std::string>("tip"));
    EXPECT_EQ(host_.messages[0].confirmText, std::optional<std::string>("Confirm"));
    // No answer was queued, so this is the fake host's own reply, handed through unchanged.
    EXPECT_EQ(asked.value(), std::optional<bool>(true));

    state_.reset();
    GlobalState& frameless = startWithHost(false);
    // The exception comes from the call itself and not through the returned future, which is why
    // value() is not needed here. The cast drops the unused result.
    EXPECT_THROW(static_cast<void>(frameless.showMessage(MessageRequest{.text = "x"})),
                 std::logic_error);
    EXPECT_THROW(static_cast<void>(frameless.showCommonDialog(CommonDialogRequest{})),
                 std::logic_error);
    // A notice with nowhere to go falls back to the notifier of the deps, never fails.
    frameless.showNotifier("hello");
    // The notice is in the fixture's list, not in the host's.
    EXPECT_EQ(notices_, std::vector<std::string>{"hello"});
}

TEST_F(DialogsTest, ShowNotifierIgnoresAnEmptyText) {
    GlobalState& state = startWithHost();
    // Must leave no trace; the host ends up with the second notice only.
    state.showNotifier("");
    state.showNotifier("Saved");
    EXPECT_EQ(host_.notices, std::vector<std::string>{"Saved"});
}

TEST_F(DialogsTest, ErrorDialogCopiesTheSupportBundleTwiceAndStaysOpenUntilOk) {
    GlobalState& state = startWithHost();
    // Put into the log store so that it can be found again in the copied bundle.
    container().read(providers::logsProvider.notifier()).addLog(Log::app("[boot] first line"));
    // Three presses for one dialog: the first two must leave it open, or the later ones would have
    // nothing to press.
    host_.presses.push_back({"Copy logs", "Copy logs", "OK"});
    // No title is given, so "Error" is filled in; "spawn" is the phase that must reach the bundle.
    async::Future<void> shown = state.showErrorMessage("Core did not start", std::nullopt, "spawn");
    loop_.runUntilIdle();
    ASSERT_TRUE(shown.isCompleted());
    shown.value();
    ASSERT_EQ(host_.commonDialogs.size(), 1u);
    const CommonDialogRequest& dialog = host_.commonDialogs[0];
    EXPECT_EQ(dialog.title, "Error");
    EXPECT_EQ(dialog.text, "Core did not start");
    ASSERT_EQ(dialog.actions.size(), 2u);
    EXPECT_EQ(dialog.actions[0].label, "Copy logs");
    // An action without a closing value keeps the dialog open when pressed.
    EXPECT_FALSE(dialog.actions[0].closesWith.has_value());
    EXPECT_EQ(dialog.actions[1].label, "OK");
    // The bundle is built anew for each press and not reused from the first one.
    EXPECT_EQ(bundles_, 2);
    const std::optional<std::string> copied = clipboardText();
    ASSERT_TRUE(copied.has_value());
    EXPECT_NE(copied->find("version 2.0.0+7 phase spawn"), std::string::npos) << *copied;
    EXPECT_NE(copied->find("[boot] first line"), std::string::npos) << *copied;
    EXPECT_EQ(host_.notices, (std::vector<std::string>{"Logs copied", "Logs copied"}));
}

TEST_F(DialogsTest, AFailedCopyIsLoggedAndShownAsANotice) {
    GlobalState& state = startWithHost();
    failBundle_ = true;
    // No "OK" follows, so the test makes no claim about the dialog's future and looks only at the
    // effects of the press.
    host_.presses.push_back({"Copy logs"});
    async::Future<void> shown = state.showErrorMessage("x", std::string("Boot"), std::nullopt);
    loop_.runUntilIdle();
    ASSERT_EQ(host_.commonDialogs.size(), 1u);
    EXPECT_EQ(host_.commonDialogs[0].title, "Boot");
    // The cause goes to the log, while the user sees a general notice without it.
    EXPECT_TRUE(logged("[diagnostics] copy failed: disk gone"));
    EXPECT_EQ(host_.notices, std::vector<std::string>{"Something went wrong. Please try again."});
    // A failed bundle leaves the clipboard empty, with no partial text.
    EXPECT_FALSE(clipboardText().has_value());
}

}  // namespace
}  // namespace vostrel::state_test
