// Widget bindings on real GTK widgets: runs coalesced to the next idle, and nothing more once
// the widget is destroyed. Needs an X display.

#include "platform/reactive/gtk_binding.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <memory>
#include <string>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::valueProvider;

class GtkBindingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // gtk_init_check sets up only the C library; gtkmm's wrapper types need this before the
        // first Gtk::Label is made.
        Gtk::Main::init_gtkmm_internals();
    }
    // Runs everything the main context has ready, without waiting.
    static void drainMainContext() {
        // FALSE keeps an iteration from blocking; the loop ends when one dispatches nothing.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

TEST_F(GtkBindingTest, ChangesReRunTheUpdateOnceOnTheNextIdle) {
    auto count = valueProvider<int>("countProvider", 0);
    // Puts a derived provider between the count and the widget, so a change has to pass through it
    // to reach the label.
    Provider<std::string> text{
        "textProvider", [&](Ref& ref) { return "count " + std::to_string(ref.watch(count)); }};
    Container container;
    Gtk::Label label;
    int runs = 0;
    bindWidget(label, container, [&](Ref& ref) {
        ++runs;
        label.set_text(ref.watch(text));
    });
    EXPECT_EQ(runs, 1) << "the first run is immediate";
    EXPECT_EQ(label.get_text(), "count 0");

    auto& notifier = container.read(count.notifier());
    notifier.setState(1);
    // Both changes land before the main loop turns, so the one pending run reads 2 and "count 1"
    // never reaches the label.
    notifier.setState(2);
    EXPECT_EQ(runs, 1) << "runs wait for the idle";
    drainMainContext();
    EXPECT_EQ(runs, 2) << "two changes, one run";
    EXPECT_EQ(label.get_text(), "count 2");

    drainMainContext();
    EXPECT_EQ(runs, 2) << "nothing changed since";
}

TEST_F(GtkBindingTest, DestroyedWidgetStopsWatchingAndCancelsAPendingRun) {
    auto count = valueProvider<int>("countProvider", 0);
    Container container;
    int runs = 0;
    auto box = std::make_unique<Gtk::Box>();
    auto* label = Gtk::manage(new Gtk::Label());
    box->add(*label);
    // The update holds a raw pointer to a label that the box owns, so a run after box.reset()
    // would use a freed widget.
    bindWidget(*label, container, [&](Ref& ref) {
        ++runs;
        label->set_text(std::to_string(ref.watch(count)));
    });
    container.read(count.notifier()).setState(1);  // a run is now pending

    box.reset();  // destroys the box and the managed label inside it
    drainMainContext();
    EXPECT_EQ(runs, 1) << "the pending run was cancelled";

    // With the binding gone nothing watches the count, so it can be disposed; a leftover
    // subscription would keep it alive. The read below then creates it anew.
    container.disposeUnused();
    EXPECT_FALSE(container.exists(count)) << "the binding no longer watches it";
    container.read(count.notifier()).setState(2);
    drainMainContext();
    EXPECT_EQ(runs, 1);
}

TEST_F(GtkBindingTest, WidgetOutlivingTheContainerIsHarmless) {
    auto count = valueProvider<int>("countProvider", 0);
    Gtk::Label label;
    int runs = 0;
    {
        // The container dies first, with a run still pending; a run in the later drain would raise
        // the counter to 2.
        Container container;
        bindWidget(label, container, [&](Ref& ref) {
            ++runs;
            label.set_text(std::to_string(ref.watch(count)));
        });
        container.read(count.notifier()).setState(1);
    }
    drainMainContext();
    EXPECT_EQ(runs, 1);
}

TEST_F(GtkBindingTest, FailingUpdateGoesToTheUncaughtHandlerAndKeepsWatching) {
    auto count = valueProvider<int>("countProvider", 0);
    int uncaught = 0;
    ContainerOptions options;
    options.onUncaughtError = [&](std::exception_ptr) { ++uncaught; };
    Container container(options);
    Gtk::Label label;
    bindWidget(label, container, [&](Ref& ref) {
        // The watch comes before the throw, so the dependency is recorded even though the run
        // fails: the first run sees 0 and throws, setState(3) schedules another, and that one
        // writes "3".
        int v = ref.watch(count);
        if (v == 0) {
            throw std::runtime_error("nothing to show");
        }
        label.set_text(std::to_string(v));
    });
    EXPECT_EQ(uncaught, 1);
    container.read(count.notifier()).setState(3);
    drainMainContext();
    EXPECT_EQ(label.get_text(), "3");
}

}  // namespace
}  // namespace vostrel::reactive
