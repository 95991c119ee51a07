// The session's end in a real GTK application: when the application shuts down the terminate
// request runs once and the loop keeps turning afterwards, so the exit path's later steps still
// run; a logout query from the session manager runs it too, and not a second time at shutdown.

#include "app/common/gtk/session_end.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

}  // namespace
}  // namespace vostrel
