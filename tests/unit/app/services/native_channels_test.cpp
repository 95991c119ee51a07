// The cues and the host's calls without a native side: a cue plays its built-in fallback unless
// the host played it, the host's getText answers from the message tables, and the host's
// terminate request reaches every window listener in registration order.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/l10n.h"
#include "app/services/native_channels.h"
#include "platform/async/test_loop.h"
#include "tests/support/async/handler_guard.h"

namespace vostrel {
namespace {

using async::Future;

// A host that answers every cue the same way: a value, none (no such method) or a failure.
class ScriptedHost final : public AppCueHost {
  public:
    // Both cue methods ignore which cue they are given and count the request before answering, so
    // a test can see that the host was asked even when the answer is a failure.
    Future<std::optional<bool>> performHapticFeedback(VostrelHapticCue) override {
        ++asked;
        return answer();
    }
    Future<std::optional<bool>> playUiSound(VostrelSoundCue) override {
        ++asked;
        return answer();
    }
    Future<std::optional<bool>> answer() {
        // A set failure wins, and the reply is then not looked at. An empty reply still travels as
        // a completed future, so "no such method" and a failed channel reach the app in two
        // different ways.
        if (failure) {
            return Future<std::optional<bool>>::failed(failure);
        }
        return Future<std::optional<bool>>::ready(reply);
    }

    std::optional<bool> reply;
    std::exception_ptr failure;
    int asked = 0;
};

// The haptics are kept in the order they played. The click callback takes no argument, so a count
// is all there is to record for it.
struct Played {
    std::vector<BuiltInHaptic> haptics;
    int clicks = 0;
};

// Both callbacks hold a reference to `played`, so it must outlive the App. The tests declare it
// before the App for that reason.
AppCueFallbacks recordingInto(Played& played) {
    return AppCueFallbacks{
        .haptic = [&played](BuiltInHaptic haptic) { played.haptics.push_back(haptic); },
        .clickSound = [&played] { ++played.clicks; },
    };
}

// Three haptics and five sounds make eight requests. The 5 and 8 expected by the tests come from
// these two lists and must change with them.
void playEveryCue(App& app) {
    for (auto cue :
         {VostrelHapticCue::gestureStart, VostrelHapticCue::confirm, VostrelHapticCue::success}) {
        app.performHapticFeedback(cue);
    }
    for (auto cue :
         {VostrelSoundCue::importSuccess, VostrelSoundCue::importError, VostrelSoundCue::powerOn,
          VostrelSoundCue::powerOff, VostrelSoundCue::subscriptionRefresh}) {
        app.playUiSound(cue);
    }
}

// The order follows the haptic loop of playEveryCue: gestureStart gives selectionClick, confirm
// gives mediumImpact and success gives lightImpact. A swapped pair fails the comparison just as a
// missing one does.
const std::vector<BuiltInHaptic> kEveryFallbackHaptic{
    BuiltInHaptic::selectionClick, BuiltInHaptic::mediumImpact, BuiltInHaptic::lightImpact};

TEST(AppCues, WithoutANativeSideEveryCueEndsInItsBuiltInFallbackByPosition) {
    // Declared first and so destroyed last, after the App whose cues ran on it.
    async::TestLoop loop;
    async::ReportedErrors reported;
    Played played;
    App app(nullptr, recordingInto(played));
    playEveryCue(app);
    loop.runUntilIdle();
    EXPECT_EQ(played.haptics, kEveryFallbackHaptic);
    EXPECT_EQ(played.clicks, 5);
    EXPECT_TRUE(reported.texts().empty());
}

// Only an answer of true silences the fallback without a report. An error other than
// AppChannelError silences it too, but has to be reported.
TEST(AppCues, TheHostsAnswerDecidesWhetherTheFallbackPlays) {
    struct Row {
        const char* name;
        std::optional<bool> reply;
        std::exception_ptr failure;
        bool fallback;
        bool reportedFailure;
    };
    // The last two rows both leave the reply empty and differ in the exception type alone, which
    // decides between falling back and reporting.
    const Row rows[] = {
        {"the host played it", true, nullptr, false, false},
        {"the host answered false", false, nullptr, true, false},
        {"the host has no such method", std::nullopt, nullptr, true, false},
        {"the channel failed", std::nullopt,
         std::make_exception_ptr(AppChannelError("channel closed")), true, false},
        {"any other failure", std::nullopt, std::make_exception_ptr(std::logic_error("bug")), false,
         true},
    };
    // Each row gets its own loop, host, record and app, so the counts start from zero.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        async::TestLoop loop;
        async::ReportedErrors reported;
        ScriptedHost host;
        host.reply = row.reply;
        host.failure = row.failure;
        Played played;
        App app(&host, recordingInto(played));
        playEveryCue(app);
        loop.runUntilIdle();
        // 3 haptics + 5 sounds: the host is asked about each cue, and an earlier failure does not
        // stop later requests.
        EXPECT_EQ(host.asked, 8);
        EXPECT_EQ(played.haptics,
                  row.fallback ? kEveryFallbackHaptic : std::vector<BuiltInHaptic>{});
        EXPECT_EQ(played.clicks, row.fallback ? 5 : 0);
        // One report for each cue, so the last row yields 8 and the others none.
        EXPECT_EQ(reported.texts().size(), row.reportedFailure ? 8u : 0u);
    }
}

TEST(AppCues, ADesktopWithoutHapticsPlaysNothingAndFailsNothing) {
    async::TestLoop loop;
    async::ReportedErrors reported;
    int clicks = 0;
    // With no haptic callback the three haptic cues must end without a report, while the five
    // sounds still click.
    App app(nullptr, AppCueFallbacks{.haptic = {}, .clickSound = [&clicks] { ++clicks; }});
    playEveryCue(app);
    loop.runUntilIdle();
    EXPECT_EQ(clicks, 5);
    EXPECT_TRUE(reported.texts().empty());
}

TEST(AppCalls, GetTextAnswersTheKeysTextTheKeyItselfOrNothing) {
    // The tables must be loaded before getText is called, and "Dashboard" below is the English
    // text.
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    App app(nullptr, {});
    // There is neither host nor fallback here, and exit() has to return, because the lookups below
    // use the same App.
    app.exit();
    EXPECT_EQ(app.getText("dashboard"), "Dashboard");
    EXPECT_EQ(app.getText("noSuchMessageKey"), "noSuchMessageKey");
    // An argument that is not a string gives an empty text, unlike an unknown string key, which
    // comes back unchanged.
    EXPECT_EQ(app.getText(42), "");
    EXPECT_EQ(app.getText(nlohmann::json::object()), "");
}

// The listeners share one log by reference, which makes the order between them visible. Only
// onShouldTerminate writes to it.
struct RecordingListener final : WindowExtListener {
    RecordingListener(std::vector<std::string>& into, std::string called)
        : log(into), name(std::move(called)) {}
    void onShouldTerminate() override { log.push_back(name); }
    std::vector<std::string>& log;
    std::string name;
};

TEST(WindowExt, ShouldTerminateTellsEveryListenerInOrderAndOtherCallsNobody) {
    std::vector<std::string> told;
    RecordingListener first(told, "first");
    RecordingListener second(told, "second");
    RecordingListener gone(told, "gone");
    WindowExtManager manager;
    manager.addListener(&first);
    // Registered between the other two, so its removal has to close a gap in the middle without
    // disturbing their order.
    manager.addListener(&gone);
    manager.addListener(&second);
    manager.removeListener(&gone);

    manager.handleCall("taskbarCreated");
    manager.handleCall("somethingElse");
    EXPECT_TRUE(told.empty());
    manager.handleCall("shouldTerminate");
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace vostrel
