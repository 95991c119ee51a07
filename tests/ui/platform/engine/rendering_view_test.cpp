/*
 * Runs rendering views on a real GTK main loop and checks how a view starts the application
 * library, hands out plugin registrars and dispatches frames. A global environment initialises GTK
 * before the first test. A test that needs frames or a started application puts its view in a
 * shown window and turns the loop until the awaited effect appears. The application library
 * records its calls, which are compared with the count taken before the view was made.
 */
#include "platform/engine/rendering_view.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/engine/vostrel_engine.h"
#include "platform/plugins/vostrel_plugins.h"
#include "tests/support/engine/recording_app.h"
#include "tests/support/ui/main_loop.h"

namespace vostrel::engine {
namespace {

using testing::runLoopUntil;

class GtkEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // gtk_init_check reports a missing display instead of ending the process, and a fatal
        // failure here makes googletest skip the tests.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // GTK was initialised through its C API, so gtkmm's wrapper tables have to be set up
        // separately before a gtkmm widget is made.
        Gtk::Main::init_gtkmm_internals();
    }
};
const auto* const gtkEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

using testing::RecordingApp;

// A shown window holding a view; frames tick while it is mapped.
class ViewWindow {
  public:
    explicit ViewWindow(GtkWidget* view) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show_all(window_);
    }
    // GTK holds its own reference to a toplevel, so dropping the pointer would leave the window
    // open; the contained view is destroyed along with it.
    ~ViewWindow() { gtk_widget_destroy(window_); }

  private:
    GtkWidget* window_;
};

// Waits for `count` further frames of the widget's frame clock.
bool waitFrames(GtkWidget* widget, int count) {
    int seen = 0;
    // A tick callback keeps the frame clock running, so frames arrive even when the dispatcher has
    // asked for none.
    const guint id = gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget*, GdkFrameClock*, gpointer counter) -> gboolean {
            ++*static_cast<int*>(counter);
            return G_SOURCE_CONTINUE;
        },
        &seen, nullptr);
    const bool done = runLoopUntil([&] { return seen >= count; });
    // The callback points at the local counter, so it must be removed before returning, also when
    // the wait failed.
    gtk_widget_remove_tick_callback(widget, id);
    return done;
}

TEST(RenderingViewTest, ViewStartsTheApplicationWithACopyOfTheEntryArguments) {
    struct Row {
        const char* name;
        std::vector<const char*> arguments;  // NULL-terminated below; empty means NULL
    };
    // The second row has a blank inside one argument and an empty last one, so splitting or
    // dropping would show as a list other than the three given.
    const Row rows[] = {
        {"NULL vector", {}},
        {"three arguments", {"--a", "b c", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int callsBefore = RecordingApp(VOSTREL_TEST_VIEW_APP_PATH).calls();
        VostrelEngineProject* project = vostrel_engine_project_new();
        std::vector<std::string> expected;
        if (!row.arguments.empty()) {
            GStrvBuilder* builder = g_strv_builder_new();
            for (const char* argument : row.arguments) {
                g_strv_builder_add(builder, argument);
                expected.emplace_back(argument);
            }
            gchar** vector = g_strv_builder_end(builder);
            g_strv_builder_unref(builder);
            vostrel_engine_project_set_entry_arguments(project, vector);
            // The project keeps its own copy.
            g_strfreev(vector);
        } else {
            vostrel_engine_project_set_entry_arguments(project, nullptr);
        }
        VostrelEngineView* view = vostrel_engine_view_new(project);
        // Released before the view is used, so the checks below read a project that the view
        // itself keeps alive.
        vostrel_engine_project_release(project);
        ASSERT_NE(RenderingView::fromHandle(view), nullptr);
        EXPECT_EQ(RenderingView::fromHandle(view)->project().entryArguments(), expected);

        // Started from the main loop, not inside the call that created the view.
        EXPECT_EQ(RecordingApp(VOSTREL_TEST_VIEW_APP_PATH).calls(), callsBefore);
        ViewWindow window{GTK_WIDGET(view)};
        ASSERT_TRUE(runLoopUntil(
            [&] { return RecordingApp(VOSTREL_TEST_VIEW_APP_PATH).calls() > callsBefore; }));
        const RecordingApp app(VOSTREL_TEST_VIEW_APP_PATH);
        EXPECT_EQ(app.calls(), callsBefore + 1);
        EXPECT_EQ(app.view(), view);
        EXPECT_EQ(app.arguments(), expected);
    }
}

TEST(RenderingViewTest, RegistrarFromTheViewRegistersIntoItsRegistry) {
    VostrelEngineProject* project = vostrel_engine_project_new();
    VostrelEngineView* view = vostrel_engine_view_new(project);
    vostrel_engine_project_release(project);
    ViewWindow window{GTK_WIDGET(view)};
    auto* renderingView = RenderingView::fromHandle(view);
    ASSERT_NE(renderingView, nullptr);

    VostrelPluginRegistrar* registrar =
        vostrel_engine_view_get_registrar_for_plugin(view, VOSTREL_TRAY_PLUGIN);
    ASSERT_NE(registrar, nullptr);
    EXPECT_EQ(PluginRegistrar::fromHandle(registrar)->view(), renderingView);
    tray_plugin_register_with_registrar(registrar);
    vostrel_plugin_registrar_release(registrar);

    EXPECT_EQ(renderingView->pluginRegistry().registeredClassNames(),
              std::vector<std::string>{VOSTREL_TRAY_PLUGIN});

    // The cast hides the label's real type from the compiler, so a null result means fromHandle
    // checks the object at run time.
    GtkWidget* label = gtk_label_new("not a view");
    g_object_ref_sink(label);
    EXPECT_EQ(RenderingView::fromHandle(reinterpret_cast<VostrelEngineView*>(label)), nullptr);
    g_object_unref(label);
}

TEST(RenderingViewTest, RegistrarOutlivingItsViewRegistersNothing) {
    auto* view = new RenderingView(std::make_shared<Project>("/nonexistent"));
    auto registrar = view->registrarFor(VOSTREL_TRAY_PLUGIN);
    delete view;
    // The registrar is held apart from the view and must notice the deletion: its view turns null
    // instead of dangling.
    EXPECT_EQ(registrar->view(), nullptr);
    tray_plugin_register_with_registrar(registrar->handle());
    EXPECT_FALSE(registrar->registerPlugin(nullptr));
}

class FrameDispatcherTest : public ::testing::Test {
  protected:
    // view_ is declared before window_, so it exists when its widget is handed over. Gtk::manage
    // leaves its deletion to the container, which is why the fixture has no delete of its own.
    FrameDispatcherTest()
        : view_(Gtk::manage(new RenderingView(std::make_shared<Project>("/nonexistent")))),
          window_(GTK_WIDGET(view_->gobj())) {}

    FrameDispatcher::Callbacks recordingCallbacks() {
        return {[this](std::chrono::microseconds time) {
                    log_.push_back("begin");
                    times_.push_back(time);
                },
                [this] { log_.push_back("draw"); }};
    }

    RenderingView* view_;
    ViewWindow window_;
    std::vector<std::string> log_;
    std::vector<std::chrono::microseconds> times_;
};

TEST_F(FrameDispatcherTest, RequestsBeforeAFrameMergeIntoOneBeginAndOneDraw) {
    auto& frames = view_->frameDispatcher();
    frames.setCallbacks(recordingCallbacks());
    frames.requestFrame();
    frames.requestFrame();
    EXPECT_TRUE(frames.isFramePending());
    ASSERT_TRUE(runLoopUntil([&] { return !log_.empty() && log_.back() == "draw"; }));
    // Three more frames give a second, unmerged request the chance to show up in the log.
    ASSERT_TRUE(waitFrames(GTK_WIDGET(view_->gobj()), 3));
    EXPECT_EQ(log_, (std::vector<std::string>{"begin", "draw"}));
    EXPECT_FALSE(frames.isFramePending());
}

TEST_F(FrameDispatcherTest, RequestFromACallbackRunsTheNextFrame) {
    auto& frames = view_->frameDispatcher();
    auto callbacks = recordingCallbacks();
    callbacks.drawFrame = [&] {
        log_.push_back("draw");
        // Begin runs before draw, so times_ already counts the current frame: draws one and two
        // ask again, draw three sees a size of 3 and stops, leaving six log entries.
        if (times_.size() < 3) {
            frames.requestFrame();
        }
    };
    frames.setCallbacks(callbacks);
    frames.requestFrame();
    ASSERT_TRUE(runLoopUntil([&] { return log_.size() == 6; }));
    EXPECT_EQ(log_, (std::vector<std::string>{"begin", "draw", "begin", "draw", "begin", "draw"}));
    ASSERT_EQ(times_.size(), 3u);
    EXPECT_LT(times_[0], times_[1]);
    EXPECT_LT(times_[1], times_[2]);
}

TEST_F(FrameDispatcherTest, DetachedCallbacksGetNoFramesUntilTheyAreSetAgain) {
    auto& frames = view_->frameDispatcher();
    frames.setCallbacks(recordingCallbacks());
    frames.requestFrame();
    // Detaching drops the request made just before, and a request without callbacks is not
    // remembered either; the three frames waited for below would reveal one.
    auto saved = frames.detachCallbacks();
    EXPECT_FALSE(frames.hasCallbacks());
    EXPECT_FALSE(frames.isFramePending());
    frames.requestFrame();
    EXPECT_FALSE(frames.isFramePending());
    ASSERT_TRUE(waitFrames(GTK_WIDGET(view_->gobj()), 3));
    EXPECT_TRUE(log_.empty());

    frames.setCallbacks(std::move(saved));
    frames.requestFrame();
    ASSERT_TRUE(runLoopUntil([&] { return log_.size() == 2; }));
    EXPECT_EQ(log_, (std::vector<std::string>{"begin", "draw"}));
}

}  // namespace
}  // namespace vostrel::engine
