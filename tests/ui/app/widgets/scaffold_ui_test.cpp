// The page scaffold on the offscreen screen: its look at rest and while loading, its action
// row, the state's actions and loadingRun, the settings-row form and awkward titles; when its
// mesh moves (covered or not, ticks that move an orb or not).

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/animation/ticker.h"
#include "platform/async/clock.h"
#include "platform/async/test_loop.h"
#include "platform/drawing/paint.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// The desktop's animation setting turned on for a test (the harness turns it off).
class AnimationsOn {
  public:
    AnimationsOn() { Gtk::Settings::get_default()->property_gtk_enable_animations() = true; }
    ~AnimationsOn() { Gtk::Settings::get_default()->property_gtk_enable_animations() = false; }
    AnimationsOn(const AnimationsOn&) = delete;
    AnimationsOn& operator=(const AnimationsOn&) = delete;
};

class ScaffoldUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    static unsigned pixel(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
        image->flush();
        return reinterpret_cast<const unsigned*>(image->get_data() + y * image->get_stride())[x];
    }

    // Allocation of `widget` in the coordinates of `root`.
    static Gdk::Rectangle boxIn(Gtk::Widget& widget, Gtk::Widget& root) {
        int x = 0;
        int y = 0;
        widget.translate_coordinates(root, 0, 0, x, y);
        return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
    }
};

TEST_F(ScaffoldUiTest, DarkPageAtRestAndWhileLoadingMatchesItsGoldens) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    window.set_default_size(225, 180);
    CommonScaffoldOptions options;
    options.actions = {Gtk::make_managed<Swatch>(0xFF4CAF50, 24, 24),
                       Gtk::make_managed<Swatch>(0xFFFFC107, 24, 24)};
    options.tickers = &tickers;
    options.effects.log = [](const std::string&) {};
    CommonScaffold scaffold(Gtk::make_managed<Swatch>(0x00000000), std::move(options));
    scaffold.setMeshTheme(MeshTheme{true, {0xFF7C4DFF, 0xFF00BFA5}, 4.0, std::nullopt});
    window.add(scaffold);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return scaffold.get_allocated_width() == 225; }));
    uitest::settle();

    auto rest = uitest::renderWidget(scaffold);
    uitest::saveArtefact(rest, "scaffold_dark_rest");
    // An opaque page tinted by the orbs (the plain page colour is checked without the mesh below).
    const unsigned corner = pixel(rest, 2, 177);
    EXPECT_EQ(corner >> 24, 0xFFu);
    EXPECT_NE(corner, 0xFF030305u);
    EXPECT_TRUE(uitest::compareWithGolden(rest, "scaffold_dark_rest", 2, 0.002).matches);

    async::TestLoop loop;
    async::Completer<int> task;
    auto result = scaffold.state().loadingRun<int>([task] { return task.future(); }, "Import");
    ASSERT_TRUE(uitest::runUntil([&] {
        return scaffold.loadingBar().active() && scaffold.loadingBar().get_mapped() &&
               scaffold.loadingBar().get_allocated_height() == 4;
    }));
    EXPECT_EQ(boxIn(scaffold.loadingBar(), scaffold).get_y(), 52);
    EXPECT_EQ(scaffold.loadingBar().get_allocated_height(), 4);
    const char* points[] = {"scaffold_loading_early", "scaffold_loading_late"};
    tickers.frame();
    for (const char* point : points) {
        tickers.advance(milliseconds(450));
        uitest::settle();
        auto image = uitest::renderWidget(scaffold);
        uitest::saveArtefact(image, point);
        SCOPED_TRACE(point);
        EXPECT_TRUE(uitest::compareWithGolden(image, point, 2, 0.002).matches);
    }

    task.complete(3);
    loop.runUntilIdle();
    EXPECT_EQ(result.value(), std::optional<int>(3));
    EXPECT_FALSE(scaffold.loadingBar().active());
}

TEST_F(ScaffoldUiTest, InstalledActionsReplaceTheDefaultsUntilTheTitleChanges) {
    Gtk::OffscreenWindow window;
    window.set_default_size(300, 200);
    CommonScaffoldOptions options;
    options.title = "Network";
    auto* fallback = Gtk::make_managed<Swatch>(0xFF4CAF50, 24, 24);
    fallback->set_name("fallback_action");
    options.actions = {fallback};
    CommonScaffold scaffold(Gtk::make_managed<Swatch>(0x00000000), std::move(options));
    window.add(scaffold);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return scaffold.get_allocated_width() == 300; }));
    EXPECT_TRUE(fallback->get_mapped());

    auto* reset = Gtk::make_managed<Swatch>(0xFFFF0000, 24, 24);
    auto* more = Gtk::make_managed<Swatch>(0xFF0000FF, 20, 20);
    scaffold.state().setActions({reset, more});
    ASSERT_TRUE(
        uitest::runUntil([&] { return more->get_mapped() && more->get_allocated_width() == 20; }));
    EXPECT_FALSE(fallback->get_mapped());
    // reset, a 4-wide gap, more, then the closing 8-wide gap at the bar's end.
    Gdk::Rectangle first = boxIn(*reset, scaffold);
    Gdk::Rectangle second = boxIn(*more, scaffold);
    EXPECT_EQ(second.get_x(), first.get_x() + 24 + 4);
    EXPECT_EQ(second.get_x() + 20, 300 - 8);
    // Both centred on the 56 px bar.
    EXPECT_EQ(first.get_y(), (56 - 24) / 2);
    EXPECT_EQ(scaffold.appBar().get_allocated_height(), 56);
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(scaffold, "common_scaffold_title")),
              "Network");

    // Another page: the previous page's actions are gone before the new one installs its own.
    scaffold.setTitle(std::string("DNS"));
    EXPECT_EQ(scaffold.state().installedActionCount(), 0u);
    ASSERT_TRUE(uitest::runUntil([&] { return fallback->get_mapped(); }));
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(scaffold, "common_scaffold_title")),
              "DNS");
}

TEST_F(ScaffoldUiTest, PagesFindTheStateOfTheScaffoldTheyLieIn) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto* deep = Gtk::make_managed<Swatch>(0xFF000000, 10, 10);
    column->add(*deep);
    CommonScaffold scaffold(column, {});
    EXPECT_EQ(commonScaffoldStateOf(*deep), &scaffold.state());
    Swatch outside(0xFF000000, 10, 10);
    EXPECT_EQ(commonScaffoldStateOf(outside), nullptr);
}

TEST_F(ScaffoldUiTest, PageOpenedFromASettingsRowHasABackButtonAndNoMesh) {
    Gtk::OffscreenWindow window;
    window.set_default_size(300, 200);
    int backs = 0;
    auto* content = Gtk::make_managed<Swatch>(0x00000000);
    CommonScaffold* page = CommonScaffold::open(content, "General", {}, [&] { ++backs; });
    window.add(*page);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return page->get_allocated_width() == 300; }));
    EXPECT_EQ(uitest::findByName(*page, "common_scaffold_mesh"), nullptr);
    EXPECT_FALSE(page->look().mesh);
    auto& back = uitest::require<Gtk::Button>(*page, "common_scaffold_back");
    back.clicked();
    EXPECT_EQ(backs, 1);
    // The body lies behind the transparent bar in the dark theme: it starts at the top.
    EXPECT_EQ(boxIn(*page->body(), *page).get_y(), 0);
    // What the page shows starts below the bar all the same.
    EXPECT_EQ(boxIn(*content, *page).get_y(), static_cast<int>(kAppBarHeight));
    // Still the dark page colour, without orbs.
    auto image = uitest::renderWidget(*page);
    EXPECT_EQ(pixel(image, 150, 150), 0xFF030305u);
    EXPECT_EQ(pixel(image, 299, 199), 0xFF030305u);
}

// A failed task on a pushed page (the update check of the settings sheet, a developer action)
// once showed no error and wrote no log line: those scaffolds were made without effects.
TEST_F(ScaffoldUiTest, PushedPagesReportFailuresThroughTheRootScaffold) {
    Gtk::OffscreenWindow window;
    window.set_default_size(300, 240);
    std::vector<std::string> log;
    std::vector<std::string> shown;
    CommonScaffoldOptions options;
    options.effects.log = [&](const std::string& line) { log.push_back(line); };
    options.effects.showError = [&](const std::string& title, const std::string& message) {
        shown.push_back(title + " | " + message);
    };
    options.effects.errorTitle = [] { return std::string("Error"); };
    options.effects.genericErrorMessage = [] { return std::string("Something went wrong"); };
    options.effects.mapError = [](const std::string&) { return std::optional<std::string>(); };
    auto* home = Gtk::make_managed<CommonScaffold>(Gtk::make_managed<Swatch>(0x00000000),
                                                   std::move(options));
    Navigator navigator(*home);
    window.add(navigator);
    window.show_all();

    struct Row {
        const char* name;
        std::function<Gtk::Widget*(Gtk::Widget* body)> page;
    };
    const Row rows[] = {
        {"page from a settings row",
         [](Gtk::Widget* body) { return CommonScaffold::open(body, "About", {}, [] {}); }},
        {"page-form sheet", [](Gtk::Widget* body) -> Gtk::Widget* {
             AdaptiveSheetScaffoldOptions sheet;
             sheet.type = SheetType::page;
             sheet.body = body;
             sheet.title = "Tools";
             return Gtk::make_managed<AdaptiveSheetScaffold>(std::move(sheet));
         }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        shown.clear();
        auto* body = Gtk::make_managed<Swatch>(0xFF2962FF, 40, 40);
        auto pushed = navigator.push<int>(row.page(body));
        CommonScaffoldState* state = commonScaffoldStateOf(*body);
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state, &home->state());
        std::function<async::Future<int>()> failing = [] {
            return async::Future<int>::failed(std::runtime_error("boom"));
        };
        auto result = state->loadingRun<int>(failing);
        ASSERT_TRUE(uitest::runUntil([&] { return result.isCompleted(); }));
        EXPECT_EQ(result.value(), std::nullopt);
        EXPECT_EQ(log,
                  (std::vector<std::string>{"[loadingRun] start: loadingRun",
                                            "[loadingRun] error/timeout: loadingRun -> boom"}));
        EXPECT_EQ(shown, std::vector<std::string>{"Error | Something went wrong"});
        EXPECT_FALSE(home->state().loading());
        ASSERT_TRUE(navigator.pop());
        ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().size() == 0; }));
    }
}

TEST_F(ScaffoldUiTest, AwkwardTitlesKeepTheBarInsideThePage) {
    struct Row {
        const char* name;
        std::string title;
    };
    const Row rows[] = {
        {"ten thousand characters", std::string(10000, 'W')},
        {"emoji sequences", "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1E6 x40"},
        {"right to left", "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Gtk::OffscreenWindow window;
        window.set_default_size(300, 200);
        CommonScaffoldOptions options;
        options.title = row.title;
        options.actions = {Gtk::make_managed<Swatch>(0xFF4CAF50, 24, 24)};
        CommonScaffold scaffold(Gtk::make_managed<Swatch>(0x00000000), std::move(options));
        window.add(scaffold);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return scaffold.get_allocated_width() > 0; }));
        uitest::settle();
        EXPECT_EQ(scaffold.get_allocated_width(), 300);
        EXPECT_EQ(scaffold.appBar().get_allocated_width(), 300);
        EXPECT_EQ(scaffold.shownTitle(), row.title);
        auto image = uitest::renderWidget(scaffold);
        EXPECT_EQ(image->get_width(), 300);
    }
}

// While a dialog, a sheet or a pushed page lies over the navigator's first page, the page's
// mesh stands still: its timer stops. It moves again as soon as the layer starts closing, and
// once a popped page has zoomed away.
TEST_F(ScaffoldUiTest, TheFirstPagesMeshStandsStillWhileSomethingCoversIt) {
    AnimationsOn animations;
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    window.set_default_size(240, 320);
    CommonScaffoldOptions options;
    options.tickers = &tickers;
    options.effects.log = [](const std::string&) {};
    auto* home = Gtk::make_managed<CommonScaffold>(Gtk::make_managed<Swatch>(0x00000000),
                                                   std::move(options));
    home->setMeshTheme(MeshTheme{true, {0xFF7C4DFF, 0xFF00BFA5}, 4.0, 0xFF030305});
    Navigator navigator(*home, &tickers);
    Gtk::Overlay root;
    root.add(navigator);
    ModalOverlayLayers layers(root, &tickers);
    FirstPageRouteWatch watch(*home, navigator, layers);
    window.add(root);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return home->get_mapped(); }));
    MeshBackground* mesh = home->mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->isAnimating());

    struct Row {
        const char* name;
        std::function<async::Future<std::optional<int>>()> open;
    };
    const Row rows[] = {
        {"dialog",
         [&] { return layers.showDialog<int>(Gtk::make_managed<Swatch>(0xFF00C853, 80, 60)); }},
        {"sheet", [&] {
             return layers.showSheet<int>(
                 [](SheetType) { return Gtk::make_managed<Swatch>(0xFF2962FF, 200, 80); });
         }}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto closed = row.open();
        EXPECT_FALSE(mesh->isAnimating());
        tickers.advance(milliseconds(300));  // fully in
        uitest::settle();
        EXPECT_FALSE(mesh->isAnimating());
        ASSERT_TRUE(layers.dismissTop());
        EXPECT_TRUE(mesh->isAnimating());
        tickers.advance(milliseconds(300));
        ASSERT_TRUE(uitest::runUntil([&] { return layers.topLayer() == nullptr; }));
    }

    auto* page = Gtk::make_managed<Swatch>(0xFF2962FF);
    auto pushed = navigator.push<int>(page);
    EXPECT_FALSE(mesh->isAnimating());
    ASSERT_TRUE(uitest::runUntil([&] {
        PageZoomTransition* zoom = navigator.transitionOf(*page);
        return zoom != nullptr && zoom->isTransitioning();
    }));
    tickers.advance(milliseconds(600));  // past the zoom
    EXPECT_FALSE(mesh->isAnimating());
    ASSERT_TRUE(navigator.pop());
    EXPECT_FALSE(mesh->isAnimating()) << "the popped page still zooms out above it";
    tickers.advance(milliseconds(600));
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().size() == 0; }));
    EXPECT_TRUE(mesh->isAnimating());
}

// Each frame of the mesh is a frame of the whole page. Orb strengths move in steps of 1/255, and
// over a 14 s cycle most 80 ms ticks move one of them; a tick asks for a frame only once the orbs
// have moved a visible step from those last asked for, so the shown orbs never lag by that much.
TEST_F(ScaffoldUiTest, TheMeshAsksForAFrameOnlyOnceTheOrbsMovedAVisibleStep) {
    AnimationsOn animations;
    async::VirtualClock clock;
    async::ScopedTimeOverride time(clock);
    const MeshColors colors{0xFF7C4DFF, 0xFF00BFA5};
    Gtk::OffscreenWindow window;
    window.set_default_size(90, 144);
    MeshBackground mesh(MeshTheme{true, colors, 4.0, 0xFF030305});
    window.add(mesh);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return mesh.get_mapped() && mesh.isAnimating(); }));
    uitest::settle();

    const int first = mesh.redrawRequests();
    std::array<MeshOrb, 3> shown = meshOrbs(colors, mesh.phase());
    // A frame drawn between ticks shows the orbs of the phase it was drawn at.
    sigc::connection drawn = mesh.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            shown = meshOrbs(colors, mesh.phase());
            return false;
        },
        false);
    std::array<MeshOrb, 3> previous = shown;
    int moved = 0;
    int asked = 0;
    constexpr int kTicks = 14000 / 80;
    for (int tick = 0; tick < kTicks; ++tick) {
        clock.advance(milliseconds(80));
        const std::array<MeshOrb, 3> now = meshOrbs(colors, mesh.phase());
        if (now != previous) {
            ++moved;
        }
        previous = now;
        // A frame asked for shows this tick's orbs. Frames drawn between ticks (when the loaded
        // machine lets the frame clock run) move what is shown as well, so which tick asks is not
        // fixed; that the shown orbs never lag by a visible step, and how often frames are asked
        // for, are.
        if (mesh.redrawRequests() - first > asked) {
            asked = mesh.redrawRequests() - first;
            shown = now;
        }
        ASSERT_LT(meshChangeLevels(shown, now), kMeshVisibleLevels) << "tick " << tick;
    }
    drawn.disconnect();
    EXPECT_GT(moved, kTicks / 2);
    EXPECT_GT(asked, 14) << "the orbs still breathe";
    EXPECT_LT(asked, moved / 2) << "at most half the frames of one per step";
}

}  // namespace
}  // namespace vostrel::widgets
