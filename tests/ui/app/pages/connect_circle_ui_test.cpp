// The connect circle in a window over the real global state and application controller with the
// fake core: its drawing in each state at chosen animation values against golden images, a click
// on "pv_connect" that connects and disconnects through the controller, clicks while a
// connect is under way that start nothing, and, placed as the dashboard places it, a press that
// repaints the glow around its square.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "app/pages/home/connect_circle_motion.h"
#include "app/pages/home/connect_circle_paint.h"
#include "app/pages/home/gtk/connect_circle.h"
#include "app/pages/home/gtk/start_button.h"
#include "app/providers/app.h"
#include "platform/animation/ticker.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::pages {
namespace {

using std::chrono::milliseconds;

// The page colour behind the circle in the goldens.
constexpr std::uint32_t kPage = 0xFF0E0E12;

class ConnectCircleUiTest : public controller_test::ControllerTest {
  protected:
    static void SetUpTestSuite() { uitest::initUiTest(); }

    ~ConnectCircleUiTest() override {
        window.remove();
        window.hide();
    }

    // Starts the controller, with one profile unless `withProfile` is false, as initialised.
    void startInitialised(bool withProfile) {
        Config config = accepted();
        if (withProfile) {
            Profile profile = Profile::normal("Home", "http://127.0.0.1:9/sub");
            profile.id = "p1";
            config.profiles = List<Profile>{profile};
            config.currentProfileId = "p1";
        }
        start(std::move(config));
        container_->read(providers::initProvider.notifier()).setState(true);
    }

    // Starts the controller (with one profile unless `withProfile` is false) and shows a circle
    // of `size` with room for its glow around it.
    void show(double size = 156, bool withProfile = true) {
        startInitialised(withProfile);
        ConnectCircleDeps deps{*container_, *controller_, *screenPorts_,
                               [this](Gtk::Widget&) { ++addProfileOpened; }, &tickers};
        circle = Gtk::make_managed<ConnectCircle>(deps, size);
        circle->set_margin_top(48);
        circle->set_margin_bottom(48);
        circle->set_margin_start(48);
        circle->set_margin_end(48);
        box.pack_start(*circle, false, false);
        window.add(box);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return circle->get_allocated_width() > 1; }));
        settle();
    }

    // The circle as the dashboard places it: an overlay child given just its square (which
    // GTK puts in a window of that size), centred over `page`, whose drawn areas are recorded.
    void showInOverlay(double size = 128) {
        startInitialised(true);
        ConnectCircleDeps deps{*container_, *controller_, *screenPorts_, {}, &tickers};
        circle = Gtk::make_managed<ConnectCircle>(deps, size);
        page.set_size_request(400, 400);
        page.signal_draw().connect(
            [this](const Cairo::RefPtr<Cairo::Context>& cr) {
                double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                cr->get_clip_extents(x1, y1, x2, y2);
                pageDraws.push_back({x1, y1, x2, y2});
                cr->set_source_rgb(0.05, 0.05, 0.07);
                cr->paint();
                return true;
            },
            false);
        overlay.add(page);
        overlay.add_overlay(*circle);
        overlay.signal_get_child_position().connect(
            [this, size](Gtk::Widget* child, Gdk::Rectangle& allocation) {
                if (child != circle) {
                    return false;
                }
                const int side = static_cast<int>(size);
                allocation =
                    Gdk::Rectangle((overlay.get_allocated_width() - side) / 2,
                                   (overlay.get_allocated_height() - side) / 2, side, side);
                return true;
            },
            false);
        window.add(overlay);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return !pageDraws.empty(); }));
        settle();
    }

    // GTK's pending work, then the futures it started.
    void settle() {
        uitest::settle();
        async::runUntilIdle();
        uitest::settle();
    }

    // Steps the circle's clock by `by` (after the frame that starts what was just started).
    void step(milliseconds by) {
        tickers.frame();
        tickers.advance(by);
        settle();
    }

    StartButton& button() { return uitest::require<StartButton>(window, "pv_connect"); }

    void expectGolden(const std::string& name) {
        SCOPED_TRACE(name);
        auto image = uitest::renderWidget(box, kPage);
        uitest::saveArtefact(image, name);
        const auto result = uitest::compareWithGolden(image, name, 3, 0.002);
        EXPECT_TRUE(result.matches) << result.message;
    }

    int traceTaps() const {
        return static_cast<int>(
            std::count_if(env_.console.begin(), env_.console.end(), [](const std::string& line) {
                return line.find("[trace] connect tap") != std::string::npos;
            }));
    }
    int listenerStarts() const {
        const auto operations = core_->operations();
        return static_cast<int>(std::count(operations.begin(), operations.end(), "startListener"));
    }
    bool running() { return container_->read(providers::runTimeProvider).has_value(); }

    animation::FakeTickerProvider tickers{milliseconds(10)};
    Gtk::Window window;
    Gtk::Box box;
    Gtk::Overlay overlay;
    Gtk::DrawingArea page;
    // The clip extents (x1, y1, x2, y2) of each drawing of the page under the overlay.
    std::vector<std::array<double, 4>> pageDraws;
    ConnectCircle* circle = nullptr;
    int addProfileOpened = 0;
};

TEST_F(ConnectCircleUiTest, EachStateIsDrawnAsItsGolden) {
    show();
    expectGolden("connect_circle_stopped");

    state_->setConnecting(true);
    settle();
    step(milliseconds(650));
    ASSERT_EQ(circle->motion().iris(), 1);
    ASSERT_NEAR(circle->motion().aura(), 0.25, 1e-9);
    expectGolden("connect_circle_connecting_quarter");
    step(milliseconds(1040));
    ASSERT_NEAR(circle->motion().aura(), 0.65, 1e-9);
    expectGolden("connect_circle_connecting_later");

    container_->read(providers::runTimeProvider.notifier())
        .setState(std::optional<std::int64_t>(0));
    state_->setConnecting(false);
    settle();
    step(milliseconds(1400));
    ASSERT_EQ(circle->motion().aura(), 1);
    ASSERT_FALSE(circle->motion().isAnimating());
    expectGolden("connect_circle_running");
}

TEST_F(ConnectCircleUiTest, APressSquashesTheCircleAndLightsItUnderThePointer) {
    show();
    StartButton& start = button();
    GdkWindow* input = nullptr;
    // The button's own input window takes the press, as a real pointer's would.
    for (GList* child = gdk_window_peek_children(start.get_window()->gobj()); child;
         child = child->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(static_cast<GdkWindow*>(child->data), &owner);
        if (owner == start.gobj()) {
            input = static_cast<GdkWindow*>(child->data);
        }
    }
    ASSERT_NE(input, nullptr);
    int originX = 0, originY = 0;
    gdk_window_get_origin(input, &originX, &originY);
    // Left of the centre and above it, where the touch light then sits.
    uitest::sendButton(GDK_BUTTON_PRESS, input, 50, 60, originX + 50, originY + 60);
    settle();
    EXPECT_TRUE(circle->motion().pressed());
    step(milliseconds(180));
    EXPECT_EQ(circle->motion().press(), 1);
    EXPECT_GT(circle->motion().jelly(), 0.9);
    expectGolden("connect_circle_pressed");
    EXPECT_EQ(env_.cues.haptics, std::vector<VostrelHapticCue>{VostrelHapticCue::gestureStart});
    uitest::sendButton(GDK_BUTTON_RELEASE, input, 50, 60, originX + 50, originY + 60);
    settle();
    EXPECT_FALSE(circle->motion().pressed());
}

TEST_F(ConnectCircleUiTest, AClickConnectsThroughTheControllerAndAnotherDisconnects) {
    show();
    uitest::click(button());
    settle();
    EXPECT_EQ(traceTaps(), 1);
    EXPECT_EQ(listenerStarts(), 1);
    EXPECT_TRUE(running());
    EXPECT_FALSE(state_->isConnecting().value());
    // The arrival plays its cue once the run time is there.
    EXPECT_EQ(
        std::count(env_.cues.haptics.begin(), env_.cues.haptics.end(), VostrelHapticCue::success),
        1);
    EXPECT_TRUE(button().look().rim);

    uitest::click(button());
    settle();
    EXPECT_FALSE(running());
    EXPECT_EQ(env_.cues.sounds,
              (std::vector<VostrelSoundCue>{VostrelSoundCue::powerOn, VostrelSoundCue::powerOff}));
    EXPECT_EQ(traceTaps(), 1);
}

TEST_F(ConnectCircleUiTest, TenClicksInASecondStartOneConnect) {
    show();
    // The core holds its listener start, so the connect stays under way.
    async::Completer<StartListenerOutcome> held;
    core_->reply("startListener", held.future());
    uitest::click(button());
    settle();
    ASSERT_TRUE(state_->isConnecting().value());
    ASSERT_TRUE(button().look().disabled);
    const auto hapticsBefore = env_.cues.haptics.size();
    for (int i = 0; i < 9; ++i) {
        uitest::click(button());
        loop_.advance(milliseconds(100));
        settle();
    }
    EXPECT_EQ(traceTaps(), 1);
    EXPECT_EQ(listenerStarts(), 1);
    // A disabled button plays no gesture cue either.
    EXPECT_EQ(env_.cues.haptics.size(), hapticsBefore);
    EXPECT_EQ(env_.cues.sounds, std::vector<VostrelSoundCue>{VostrelSoundCue::powerOn});
    held.complete(StartListenerOutcome{});
    settle();
    EXPECT_FALSE(state_->isConnecting().value());
    EXPECT_FALSE(button().look().disabled);
}

TEST_F(ConnectCircleUiTest, WithoutAProfileTheButtonOpensTheAddSheetInstead) {
    show(128, false);
    EXPECT_EQ(button().look().glyph, StartGlyph::add);
    uitest::click(button());
    settle();
    EXPECT_EQ(addProfileOpened, 1);
    EXPECT_EQ(listenerStarts(), 0);
    EXPECT_TRUE(env_.cues.haptics.empty());
    expectGolden("connect_circle_no_profile");
}

TEST_F(ConnectCircleUiTest, APressInTheDashboardsOverlayRepaintsTheGlowAroundTheSquare) {
    showInOverlay(128);
    ASSERT_EQ(page.get_allocated_width(), 400);
    // The square lies at (136, 136) of the page; the glow and the shadows reach 64 further.
    const double reach = ConnectCirclePainter::kShadowReach;
    const std::array<double, 4> around{136 - reach, 136 - reach, 264 + reach, 264 + reach};
    // The pointer's arrival lights the button alone: only its square changes, and that repaint
    // is let through first.
    pageDraws.clear();
    uitest::movePointerAsUser(button());
    uitest::runUntil([&] { return !pageDraws.empty(); }, std::chrono::seconds(2));
    pageDraws.clear();
    uitest::leftButtonAsUser(true);
    ASSERT_TRUE(circle->motion().pressed());
    // Within the press's tween: the circle's glow changes in every one of these frames.
    for (int i = 0; i < 5; ++i) {
        step(milliseconds(30));
    }
    ASSERT_TRUE(uitest::runUntil([&] { return !pageDraws.empty(); }));
    uitest::leftButtonAsUser(false);
    // Every repaint the press made covers the whole reach: one cut to the square left the glow
    // of an older frame around it.
    for (const auto& draw : pageDraws) {
        SCOPED_TRACE(::testing::Message()
                     << draw[0] << "," << draw[1] << " " << draw[2] << "," << draw[3]);
        EXPECT_LE(draw[0], around[0]);
        EXPECT_LE(draw[1], around[1]);
        EXPECT_GE(draw[2], around[2]);
        EXPECT_GE(draw[3], around[3]);
    }
}

}  // namespace
}  // namespace vostrel::pages
