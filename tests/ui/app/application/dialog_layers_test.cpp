// The desktop's dialog host in a real window: the message dialog's buttons and answers, the
// barrier that dismisses only a dismissible dialog, the error dialog's "Copy logs" that keeps it
// open, stacked dialogs that answer on their own, and loadingRun on the home scaffold.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application/dialog_layers.h"
#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "platform/async/future.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel {
namespace {

using async::Future;

// Puts a real window around an overlay whose base child is the home scaffold. Dialogs join the
// overlay as further children, so one child means no dialog is open and the last child is the
// newest dialog; the helpers below rest on that. The callbacks handed to the scaffold and to the
// dialogs write into the vectors, which the tests then compare.
class DialogLayersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        // The font configuration is found from the source tree, so the variable must be set. The
        // assertion leaves this function before a null pointer could reach std::string.
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    // The callbacks capture this and write into the fixture's vectors. Both option structs are
    // filled completely before they are moved into the object that uses them.
    DialogLayersTest() {
        widgets::CommonScaffoldOptions options;
        options.effects.log = [this](const std::string& line) { logs.push_back(line); };
        // Joins title and text into one string, so a test can look for either part in a single
        // entry.
        options.effects.showError = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + ": " + text);
        };
        options.effects.errorTitle = [] { return std::string("Error"); };
        options.effects.genericErrorMessage = [] { return std::string("Something went wrong"); };
        options.effects.mapError = [](const std::string&) { return std::optional<std::string>(); };
        // A managed widget belongs to the container it is added to, here the overlay, so home is a
        // plain pointer that must not be deleted.
        home = Gtk::make_managed<widgets::CommonScaffold>(Gtk::make_managed<Gtk::Box>(),
                                                          std::move(options));
        overlay.add(*home);
        window.set_default_size(450, 720);
        window.add(overlay);

        DialogLayers::Effects effects;
        // The texts are filled by position, so their order matters: "tip" is the title of a
        // message without its own, and "Error" that of an error dialog without one. Swapping two
        // entries still compiles but puts the wrong words on the dialogs.
        effects.texts = {
            [] { return std::string("tip"); },       [] { return std::string("Confirm"); },
            [] { return std::string("Cancel"); },    [] { return std::string("Error"); },
            [] { return std::string("Copy logs"); }, [] { return std::string("OK"); },
        };
        effects.copyLogs = [this](std::optional<std::string> phase) {
            copies.push_back(phase.value_or("<none>"));
        };
        effects.notice = [this](const std::string& text) { notices.push_back(text); };
        dialogs = std::make_unique<DialogLayers>(overlay, *home, std::move(effects));
        window.show_all();
        // Clicks are aimed at allocated positions, so the window must be laid out before a test
        // starts; the width of 450 is the default size set above. EXPECT is used because
        // googletest's fatal assertions cannot be used in a constructor.
        EXPECT_TRUE(uitest::runUntil([&] { return overlay.get_allocated_width() == 450; }));
    }

    // The texts of the top dialog's title, body and buttons, in order.
    std::vector<std::string> shown() {
        // Pending events are handled first, so the texts are read from a dialog that has been
        // built and laid out.
        uitest::settle();
        std::vector<std::string> texts;
        auto layers = overlay.get_children();
        if (layers.size() < 2) {
            return texts;
        }
        Gtk::Widget& top = *layers.back();
        // The title may be absent, but the body is required and throws when missing. With a title,
        // the body is at index 1 and the buttons start at index 2.
        if (auto* title = uitest::findByName(top, "dialog_title")) {
            texts.push_back(uitest::textOf(*title));
        }
        texts.push_back(uitest::textOf(uitest::require<Gtk::Label>(top, "dialog_text")));
        // Buttons are numbered from 0 without gaps; the first missing number ends the loop.
        for (int i = 0;; ++i) {
            auto* button = uitest::findByName(top, "dialog_action_" + std::to_string(i));
            if (button == nullptr) {
                break;
            }
            auto* bin = dynamic_cast<Gtk::Bin*>(button);
            // The words are read from the button's child. Without a child an empty string is
            // added, so the buttons after it keep their positions.
            texts.push_back(bin != nullptr && bin->get_child() != nullptr
                                ? uitest::textOf(*bin->get_child())
                                : std::string());
        }
        return texts;
    }

    // Looks in the newest dialog alone, so with stacked dialogs an index never reaches a lower
    // one. Throws when that dialog has no such button.
    Gtk::Button& button(int index) {
        auto layers = overlay.get_children();
        return uitest::require<Gtk::Button>(*layers.back(),
                                            "dialog_action_" + std::to_string(index));
    }

    // Runs the main loop until the future completes and answers false after the harness's
    // ten-second limit. Tests check this before they read value().
    template <class T>
    bool settled(const Future<T>& future) {
        return uitest::runUntil([&] { return future.isCompleted(); });
    }

    // Waits until every closing dialog has left the overlay.
    bool layersGone(std::size_t remaining = 0) {
        // The extra one is the home scaffold: layersGone(1) waits for two children, the scaffold
        // and one dialog.
        return uitest::runUntil([&] { return overlay.get_children().size() == remaining + 1; });
    }

    Gtk::Window window;
    Gtk::Overlay overlay;
    widgets::CommonScaffold* home = nullptr;
    // Declared after the overlay and the home pointer it was built with, so it is destroyed before
    // the overlay.
    std::unique_ptr<DialogLayers> dialogs;
    std::vector<std::string> logs;
    std::vector<std::string> errors;
    std::vector<std::string> copies;
    std::vector<std::string> notices;
};

TEST_F(DialogLayersTest, AMessageShowsItsTextsAndAnswersWithTheButtonPressed) {
    struct Row {
        const char* name;
        MessageRequest request;
        std::vector<std::string> texts;
        // An index among the buttons shown, not a fixed role: Confirm is 1 beside Cancel, but the
        // confirming button becomes 0 when the dialog is not cancelable, as in the last row.
        int press;
        std::optional<bool> answer;
    };
    const std::vector<Row> rows = {
        {"defaults, confirmed",
         {"Delete it?"},
         {"tip", "Delete it?", "Cancel", "Confirm"},
         1,
         true},
        {"defaults, cancelled",
         {"Delete it?"},
         {"tip", "Delete it?", "Cancel", "Confirm"},
         0,
         false},
        {"own title and confirm, not cancelable",
         {"https://example.org/page", std::string("External link"), std::string("Go"), false},
         {"External link", "https://example.org/page", "Go"},
         0,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto answer = dialogs->showMessage(row.request);
        EXPECT_EQ(shown(), row.texts);
        // Saved for a person to look at, not compared. The row's distance from the start of the
        // table numbers the images 0 to 2.
        uitest::saveArtefact(uitest::renderWidget(overlay, 0xFF000000),
                             std::string("dialog_message_") + std::to_string(&row - rows.data()));
        uitest::click(button(row.press));
        ASSERT_TRUE(settled(answer));
        EXPECT_EQ(answer.value(), row.answer);
        // The rows share one dialog host, so each waits until its layer has left before the next
        // message is shown.
        EXPECT_TRUE(layersGone());
    }
}

TEST_F(DialogLayersTest, AMessageThatWrapsIsShownWholeNotCutAfterItsFirstLine) {
    const std::string text =
        "This text is long enough to wrap onto several lines of the dialog card, which must grow "
        "to hold every one of them instead of the height of a single line.";
    auto answer = dialogs->showMessage(MessageRequest{text});
    uitest::settle();
    auto layers = overlay.get_children();
    ASSERT_EQ(layers.size(), 2u);
    auto& label = uitest::require<Gtk::Label>(*layers.back(), "dialog_text");
    auto& content = uitest::require<Gtk::ScrolledWindow>(*layers.back(), "dialog_content");
    int oneLine = 0;
    int unused = 0;
    // The minimum height asked for without a width stands for a single line; the natural height at
    // the label's real width, taken next, is what the whole text needs.
    label.get_preferred_height(oneLine, unused);
    int wrapped = 0;
    label.get_preferred_height_for_width(label.get_allocated_width(), unused, wrapped);
    // Proves that the text really wraps, without which the check below would show nothing. If one
    // line were 20 px, the text would have to need at least 41.
    ASSERT_GT(wrapped, 2 * oneLine);
    EXPECT_TRUE(uitest::runUntil([&] { return content.get_allocated_height() >= wrapped; }))
        << content.get_allocated_height() << " px shown of " << wrapped;
    uitest::click(button(1));
    ASSERT_TRUE(settled(answer));
}

TEST_F(DialogLayersTest, ATapOnTheBarrierDismissesWithNoAnswerNotFalse) {
    auto answer = dialogs->showMessage(MessageRequest{"Sure?"});
    uitest::settle();
    auto layers = overlay.get_children();
    ASSERT_EQ(layers.size(), 2u);
    // The barrier's top-left corner lies outside the centred card.
    GdkWindow* barrier = layers.back()->get_window()->gobj();
    // The press alone must dismiss the dialog, as no release is sent.
    uitest::sendButton(GDK_BUTTON_PRESS, barrier, 5, 5, 5, 5);
    ASSERT_TRUE(settled(answer));
    // nullopt means dismissed without a choice, while false is the answer of the Cancel button.
    EXPECT_EQ(answer.value(), std::nullopt);
    EXPECT_TRUE(layersGone());
}

TEST_F(DialogLayersTest, CopyLogsKeepsTheErrorDialogOpenAndOkClosesIt) {
    // No title is given, so the default "Error" is expected. The last argument is the phase that
    // comes back through copyLogs.
    auto closed =
        dialogs->showErrorMessage("The core did not start", std::nullopt, std::string("spawning"));
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"Error", "The core did not start", "Copy logs", "OK"}));
    // Pressed twice to show that the button still works after its first use and reports the same
    // phase again.
    uitest::click(button(0));
    uitest::click(button(0));
    // Lets anything queued by the clicks run first, so that a dialog about to close would be
    // noticed by the checks that follow.
    uitest::settle();
    EXPECT_EQ(copies, (std::vector<std::string>{"spawning", "spawning"}));
    EXPECT_FALSE(closed.isCompleted());
    EXPECT_EQ(dialogs->openCount(), 1u);
    uitest::click(button(1));
    EXPECT_TRUE(settled(closed));
    EXPECT_TRUE(layersGone());
}

TEST_F(DialogLayersTest, StackedDialogsAnswerOnTheirOwnNewestOnTop) {
    auto first = dialogs->showMessage(MessageRequest{"First"});
    auto second = dialogs->showMessage(MessageRequest{"Second"});
    EXPECT_EQ(shown()[1], "Second");
    EXPECT_EQ(dialogs->openCount(), 2u);
    uitest::click(button(1));
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(second.value(), std::optional<bool>(true));
    EXPECT_FALSE(first.isCompleted());
    // The answered dialog may stay in the overlay for a while after its future completes. Reading
    // the texts before it has left could still find "Second" on top.
    ASSERT_TRUE(layersGone(1));
    EXPECT_EQ(shown()[1], "First");
    // Dismissing from code gives the same empty answer as a tap on the barrier.
    EXPECT_TRUE(dialogs->dismissTop());
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(first.value(), std::nullopt);
}

TEST_F(DialogLayersTest, LoadingRunAnswersWhetherTheTaskSucceededAndShowsAFailure) {
    auto ok = dialogs->loadingRun([] { return Future<void>::ready(); }, std::nullopt);
    ASSERT_TRUE(settled(ok));
    EXPECT_TRUE(ok.value());

    auto failing = dialogs->loadingRun(
        [] { return Future<void>::failed(std::make_exception_ptr(std::runtime_error("boom"))); },
        std::string("Import"));
    // A failed task still completes this future normally, with false; the exception goes to the
    // scaffold's showError instead.
    ASSERT_TRUE(settled(failing));
    EXPECT_FALSE(failing.value());
    // Exactly one entry also shows that the successful run before it reported no error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Import"), std::string::npos) << errors[0];

    auto ready = dialogs->homeReady();
    EXPECT_TRUE(ready.isCompleted());
    // An empty text must produce no notice, so "Saved" is the sole entry expected.
    dialogs->showNotifier("");
    dialogs->showNotifier("Saved");
    EXPECT_EQ(notices, std::vector<std::string>{"Saved"});
}

}  // namespace
}  // namespace vostrel
