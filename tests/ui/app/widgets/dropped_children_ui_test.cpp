// The containers that replace their children (the scaffold's actions, the content switchers, the
// gesture detector's content) and the grid deleted from code: a managed child they are done with
// is destroyed, one they take again stays. Gtk::Container::remove kept every replaced child
// alive, with all it held, until the process ended.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/grid.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "platform/animation/ticker.h"
#include "tests/support/ui/finalize_watch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using uitest::FinalizeWatch;

// Runs a table of scenes in which a container takes watched children and lets some go, then
// compares which were finalized and which still live. Each scene returns an owner that stays in
// scope during the comparison; otherwise the container's end would destroy its remaining managed
// children and hide the difference. Children are GTK-managed, except for one grid item that the
// caller owns. The switcher scenes also depend on whether their ticker lets a change finish.
class DroppedChildrenUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::initUiTest(); }
};

// A managed box belongs to the container it is put into, so the test holds no reference that could
// keep it alive. The label is the name looked for in `gone` and `alive`.
Gtk::Widget* child(FinalizeWatch& watch, const std::string& label) {
    return watch.watch(Gtk::make_managed<Gtk::Box>(), label);
}

// One way of replacing or leaving children. `run` builds the container, puts the watched
// children in and takes some out; what it returns keeps the container alive while the watch is
// read.
struct Case {
    const char* name;
    // shared_ptr<void> lets scenes return different types and still runs the right destructor for
    // each.
    std::function<std::shared_ptr<void>(FinalizeWatch&)> run;
    // Compared as whole vectors, so a missing name, an extra one or another order fails the row.
    std::vector<std::string> gone;
    std::vector<std::string> alive;
};

// The box uses the tickers through a pointer, so they are declared first and outlive it. One
// struct lets a scene return both together.
struct Switcher {
    animation::FakeTickerProvider tickers;
    FadeThroughBox box{0, 0.5, &tickers};
};

TEST_F(DroppedChildrenUiTest, ChildrenLeftBehindAreDestroyedAndReusedOnesStay) {
    const std::vector<Case> cases{
        {"scaffold actions replaced by others",
         [](FinalizeWatch& watch) {
             auto scaffold = std::make_shared<CommonScaffold>(Gtk::make_managed<Gtk::Box>(),
                                                              CommonScaffoldOptions{});
             Gtk::Widget* kept = child(watch, "kept");
             scaffold->state().setActions({child(watch, "first"), kept});
             // `kept` is in both lists and must survive the exchange; only "first" is left out of
             // the new one.
             scaffold->state().setActions({child(watch, "second"), kept});
             return scaffold;
         },
         {"first"},
         {"kept", "second"}},
        {"scaffold actions cleared by a new title",
         [](FinalizeWatch& watch) {
             auto scaffold = std::make_shared<CommonScaffold>(Gtk::make_managed<Gtk::Box>(),
                                                              CommonScaffoldOptions{});
             scaffold->state().setActions({child(watch, "action")});
             // No second setActions call follows: the new title alone has to drop the action.
             scaffold->setTitle(std::string("Another page"));
             return scaffold;
         },
         {"action"},
         {}},
        {"switcher children once the next took over",
         [](FinalizeWatch& watch) {
             auto switcher = std::make_shared<Switcher>();
             // With animations off, each change ends without a tick, so the child before it is
             // already gone when the lists are read.
             switcher->tickers.setAnimationsEnabled(false);
             for (const char* label : {"first", "second", "third"}) {
                 switcher->box.setChild(*child(watch, label));
             }
             return switcher;
         },
         {"first", "second"},
         {"third"}},
        {"switcher child given back on its way out",
         [](FinalizeWatch& watch) {
             auto switcher = std::make_shared<Switcher>();
             Gtk::Widget* first = child(watch, "first");
             switcher->box.setChild(*first);
             switcher->box.setChild(*child(watch, "second"));
             // Animations stay on here and no tick is given, so "first" is still leaving when it
             // is asked for again. "second" then starts to leave and is alive for the same reason.
             switcher->box.setChild(*first);
             return switcher;
         },
         {},
         {"first", "second"}},
        {"gesture detector content replaced",
         [](FinalizeWatch& watch) {
             auto detector = std::make_shared<EffectGestureDetector>();
             detector->setContent(*child(watch, "first"));
             detector->setContent(*child(watch, "second"));
             return detector;
         },
         {"first"},
         {"second"}},
        {"grid deleted from code",
         [](FinalizeWatch& watch) {
             // Held by a shared_ptr and not managed, so the grid may let go of it but must not
             // destroy it.
             auto owned = std::make_shared<GridItem>(1);
             watch.watch(owned.get(), "caller's item");
             auto grid = std::make_unique<Grid>(2);
             grid->add(*watch.watch(Gtk::make_managed<GridItem>(*child(watch, "content"), 1),
                                    "managed item"));
             grid->add(*owned);
             // The grid goes while both items are still inside: the managed one must go with it,
             // along with its content.
             grid.reset();
             // A parent pointer left behind would point at the destroyed grid.
             EXPECT_EQ(owned->get_parent(), nullptr);
             return owned;
         },
         {"content", "managed item"},
         {"caller's item"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Declared before the scene, so it is still there when the scene's remaining children are
        // finalized at the end of the row.
        FinalizeWatch watch;
        std::shared_ptr<void> scene = row.run(watch);
        EXPECT_EQ(watch.gone(), row.gone);
        EXPECT_EQ(watch.alive(), row.alive);
    }
}

}  // namespace
}  // namespace vostrel::widgets
