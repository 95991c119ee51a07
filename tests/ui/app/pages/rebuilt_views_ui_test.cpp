// Views that build their widgets again, or go: what they built before is destroyed with them. A
// settings row built again, the dashboard's grid laid out again and the dashboard or the theme
// orbs going kept the widgets they had made (with their watches) alive until the process ended.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/pages/theme/gtk/theme_sections.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/color_scheme_box.h"
#include "app/widgets/gtk/reparent.h"
#include "platform/async/test_loop.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/ui/finalize_watch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::pages {
namespace {

using uitest::FinalizeWatch;

// The first widget of type W under `root` (root included), or nullptr.
template <class W>
W* firstOf(Gtk::Widget& root) {
    // The root is tested before its descendants, so a match at the root ends the search without
    // going down.
    if (auto* found = dynamic_cast<W*>(&root)) {
        return found;
    }
    W* found = nullptr;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        // forall visits a container's internal children as well and cannot be stopped early, so
        // once something is found the check inside skips the remaining siblings.
        container->forall([&](Gtk::Widget& child) {
            if (found == nullptr) {
                found = firstOf<W>(child);
            }
        });
    }
    return found;
}

// The helpers are public because the callbacks in a Case are plain functions and lambdas that
// receive the fixture as an argument and could not reach protected members.
class RebuiltViewsUiTest : public controller_test::ControllerTest {
  public:
    void settle() {
        // The UI is settled on both sides of the async loop, since tasks run there can leave new
        // work for the widgets.
        uitest::settle();
        async::runUntilIdle();
        uitest::settle();
    }

    void updateSettings(const std::function<void(AppSettingProps&)>& change) {
        // The updater edits its own copy of the settings and returns it. It holds `change` by
        // reference, so it has to run before this call returns.
        container_->read(providers::appSettingProvider.notifier())
            .updateState([&change](AppSettingProps props) {
                change(props);
                return props;
            });
        settle();
    }

    // Takes the view out of the window, leaving it to be destroyed.
    void takeAway(Gtk::Widget& view) {
        widgets::dropChild(holder, view);
        settle();
    }

  protected:
    // Runs once before the first fixture is constructed, so GTK is ready when the window and
    // holder members are created.
    static void SetUpTestSuite() { uitest::initUiTest(); }

    ~RebuiltViewsUiTest() override {
        // A destructor body runs before the members are destroyed, so the holder is detached while
        // both widgets still exist.
        window.remove();
        window.hide();
    }

    Gtk::Window window;
    Gtk::Box holder{Gtk::ORIENTATION_VERTICAL};
};

// One view: `build` makes it, `watch` picks what it built first, `change` builds it again or
// takes it away; then everything watched must be gone and the names in `rebuilt` found again.
struct Case {
    const char* name;
    // Returns a managed widget, which the holder then owns.
    std::function<Gtk::Widget*(const ScreenDeps&)> build;
    std::function<void(FinalizeWatch&, Gtk::Widget& view)> watch;
    std::function<void(RebuiltViewsUiTest&, Gtk::Widget& view)> change;
    // Empty means that `change` destroyed the view, so its pointer must not be used afterwards.
    std::vector<std::string> rebuilt;
};

std::function<void(FinalizeWatch&, Gtk::Widget&)> named(std::vector<std::string> names) {
    return [names](FinalizeWatch& watch, Gtk::Widget& view) {
        for (const std::string& name : names) {
            Gtk::Widget* found = uitest::findByName(view, name);
            // A failed assertion leaves just this callback; the test goes on to change the view.
            ASSERT_NE(found, nullptr) << name;
            watch.watch(found, name);
        }
    };
}

Gtk::Widget* dashboard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashboardView>(deps, DashboardView::Options{});
}

void takenAway(RebuiltViewsUiTest& test, Gtk::Widget& view) {
    test.takeAway(view);
}

TEST_F(RebuiltViewsUiTest, WhatAViewBuiltBeforeGoesWhenItIsBuiltAgainOrGoes) {
    Config config = accepted();
    Profile profile = Profile::normal("Home", "http://127.0.0.1:9/sub");
    profile.id = "p1";
    config.profiles = List<Profile>{profile};
    config.currentProfileId = "p1";
    // With metainfo as the sole tile, dashboard_tile_metainfo exists for the rows that watch it.
    config.appSetting.dashboardWidgets = List<DashboardWidget>{DashboardWidget::metainfo};
    config.appSetting.openLogs = false;
    start(std::move(config));
    container_->read(providers::initProvider.notifier()).setState(true);
    const ScreenDeps deps{*container_, *controller_, *screenPorts_, {}, {}};
    window.set_default_size(450, 720);
    window.add(holder);
    window.show_all();

    const std::vector<Case> cases{
        {"settings row built again",
         [](const ScreenDeps& at) {
             // The row watches openLogs alone through select, so flipping that setting is what
             // makes it build its switch again.
             return settings::boundRow(at, "open_logs", [](reactive::Ref& ref) -> Gtk::Widget* {
                 const bool on = ref.watch(providers::appSettingProvider.select(
                     [](const AppSettingProps& props) { return props.openLogs; }));
                 return settings::switchRow("open_logs", "Open logs", std::nullopt, on,
                                            [](bool) {});
             });
         },
         named({"open_logs_row"}),
         [](RebuiltViewsUiTest& test, Gtk::Widget&) {
             // Negating the current value guarantees a real change: false from the setup becomes
             // true here.
             test.updateSettings([](AppSettingProps& props) { props.openLogs = !props.openLogs; });
         },
         {"open_logs_row"}},
        {"dashboard laid out again",
         dashboard,
         named({"dashboard_grid", "dashboard_tile_metainfo", "dashboard_glass_menu"}),
         [](RebuiltViewsUiTest& test, Gtk::Widget&) {
             // Swapping the one tile from metainfo to trafficUsage forces a new layout: the old
             // grid, tile and menu must go, while a grid and the trafficUsage tile must be found.
             test.updateSettings([](AppSettingProps& props) {
                 props.dashboardWidgets = List<DashboardWidget>{DashboardWidget::trafficUsage};
             });
         },
         {"dashboard_grid", "dashboard_tile_trafficUsage"}},
        {"dashboard gone",
         dashboard,
         named({"dashboard_grid", "dashboard_tile_metainfo", "dashboard_glass_menu"}),
         takenAway,
         {}},
        {"theme orbs gone",
         [](const ScreenDeps& at) { return theme_page::orbsSection(at); },
         [](FinalizeWatch& watch, Gtk::Widget& view) {
             for (const char* slot : {"orb_one", "orb_two"}) {
                 Gtk::Widget* found = uitest::findByName(view, slot);
                 ASSERT_NE(found, nullptr) << slot;
                 // The colour box inside the slot is watched, not the slot itself, under a label
                 // such as "orb_one colour".
                 auto* box = firstOf<widgets::ColorSchemeBox>(*found);
                 ASSERT_NE(box, nullptr) << slot;
                 watch.watch(box, std::string(slot) + " colour");
             }
         },
         takenAway,
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FinalizeWatch watch;
        Gtk::Widget* view = row.build(deps);
        holder.pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
        view->show_all();
        settle();
        row.watch(watch, *view);
        row.change(*this, *view);
        // This has to come before the takeAway below: removing the view would destroy its children
        // too and hide widgets that outlived the rebuild. Comparing with an empty list makes a
        // failure print what is still alive.
        EXPECT_EQ(watch.alive(), std::vector<std::string>{});
        if (!row.rebuilt.empty()) {
            for (const std::string& name : row.rebuilt) {
                EXPECT_NE(uitest::findByName(*view, name), nullptr) << name;
            }
            takeAway(*view);
        }
        // Puts the metainfo tile back for the next row. After the trafficUsage row, "dashboard
        // gone" would otherwise not find dashboard_tile_metainfo.
        updateSettings([](AppSettingProps& props) {
            props.dashboardWidgets = List<DashboardWidget>{DashboardWidget::metainfo};
        });
    }
}

}  // namespace
}  // namespace vostrel::pages
