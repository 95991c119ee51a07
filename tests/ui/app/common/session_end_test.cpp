// The session's end in a real GTK application: when the application shuts down the terminate
// request runs once and the loop keeps turning afterwards, so the exit path's later steps still
// run; a logout query from the session manager runs it too, and not a second time at shutdown.
// SIGTERM, SIGINT and SIGHUP run the same request instead of ending the process at once (a client
// killed by SIGTERM left the desktop's proxy pointing at a port nobody listened on).

#include "app/common/gtk/session_end.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vostrel {
namespace {

using namespace std::chrono_literals;

class SessionEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    SessionEndTest() : application_(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE)) {
        // Nothing holds it: the application quits right after its activation.
        g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}),
                         nullptr);
    }
    ~SessionEndTest() override { g_object_unref(application_); }

    // What the exit path does: a first step now, the next one later on the loop.
    void terminate() {
        steps_.push_back("terminate");
        g_timeout_add(
            20,
            [](gpointer steps) -> gboolean {
                static_cast<std::vector<std::string>*>(steps)->push_back("later step");
                return G_SOURCE_REMOVE;
            },
            &steps_);
    }
    std::unique_ptr<SessionEndHook> hook(std::chrono::milliseconds settle) {
        return std::make_unique<SessionEndHook>(
            G_APPLICATION(application_), [this] { terminate(); }, settle);
    }

    GtkApplication* application_;
    std::vector<std::string> steps_;
};

TEST_F(SessionEndTest, ShutdownRunsTheTerminateRequestAndKeepsTheLoopTurningForItsSteps) {
    auto ending = hook(200ms);
    EXPECT_EQ(g_application_run(G_APPLICATION(application_), 0, nullptr), 0);
    EXPECT_EQ(steps_, (std::vector<std::string>{"terminate", "later step"}));
}

TEST_F(SessionEndTest, ALogoutQueryRunsItOnceAndShutdownDoesNotRepeatIt) {
    auto ending = hook(100ms);
    g_signal_emit_by_name(application_, "query-end");
    EXPECT_EQ(steps_, std::vector<std::string>{"terminate"});
    g_application_run(G_APPLICATION(application_), 0, nullptr);
    EXPECT_EQ(steps_, (std::vector<std::string>{"terminate", "later step"}));
}

TEST_F(SessionEndTest, AHookThatIsGoneHearsNothing) {
    hook(100ms).reset();
    g_signal_emit_by_name(application_, "query-end");
    g_application_run(G_APPLICATION(application_), 0, nullptr);
    EXPECT_TRUE(steps_.empty());
}

struct SignalCase {
    const char* name;
    int first;
    int second;
};

class SessionEndSignalTest : public SessionEndTest,
                             public ::testing::WithParamInterface<SignalCase> {
  protected:
    // Turns the default context until the terminate request has run (the signal reaches the loop
    // through GLib's own wake-up, so a blocking iteration returns once it is there).
    void turnUntilTerminated() {
        for (int turns = 0; turns < 1000 && steps_.empty(); ++turns) {
            g_main_context_iteration(nullptr, TRUE);
        }
    }
};

TEST_P(SessionEndSignalTest, ASignalRunsTheTerminateRequestOnceAndTheProcessLivesOn) {
    const SignalCase& row = GetParam();
    auto ending = hook(100ms);
    ASSERT_EQ(kill(getpid(), row.first), 0);
    turnUntilTerminated();
    EXPECT_EQ(steps_, std::vector<std::string>{"terminate"});
    // A second signal while the exit path runs is absorbed: no second request, no sudden end.
    ASSERT_EQ(kill(getpid(), row.second), 0);
    while (steps_.size() < 2) {
        g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_EQ(steps_, (std::vector<std::string>{"terminate", "later step"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndSignalTest,
                         ::testing::Values(SignalCase{"term", SIGTERM, SIGTERM},
                                           SignalCase{"interrupt", SIGINT, SIGTERM},
                                           SignalCase{"hangUp", SIGHUP, SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace vostrel
