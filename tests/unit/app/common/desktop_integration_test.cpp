// Desktop integration logic without a display: the render pause on the virtual clock, the
// autostart entry in a private directory, deep links through a fake link source, the connectivity
// rule and the developer-mode tap counter.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/auto_launch.h"
#include "app/common/connectivity.h"
#include "app/common/debounce_throttle.h"
#include "app/common/dev_unlock_counter.h"
#include "app/common/file_logger.h"
#include "app/common/link_manager.h"
#include "app/common/print.h"
#include "app/common/render.h"
#include "app/common/window_placement.h"
#include "app/models/core_reports.h"
#include "platform/async/combinators.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_desktop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;

// A log entry point of its own (redaction included) whose in-app payloads it collects; sink()
// is what the classes under test log through.
class LogCapture {
  public:
    // The callback holds this object's address, and so does the function from sink(). A copy would
    // go on writing to the original's lines, which is why copying is deleted below.
    LogCapture() {
        print_.setInAppLog([this](const Log& log) { lines.push_back(log.payload); });
    }
    // The returned function must not be called after this object is gone. RenderTest keeps to that
    // by declaring logs_ before render_.
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) { print_.log(line); };
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Counts the lines that contain the text, not its occurrences: a line that has it twice adds
    // one.
    int count(std::string_view needle) const {
        int n = 0;
        for (const auto& line : lines) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> lines;

  private:
    // Must stay above print_: members are initialised in declaration order, and print_ is built
    // with this logger.
    FileLogger files_{
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock()};
    CommonPrint print_{files_, [](std::string_view) {}};
};

// The counters show repeated calls that the running flag would hide, such as a second stop of
// frames that already stand still.
class FakeFrames final : public FrameSource {
  public:
    void stopFrames() override { running = false, ++stops; }
    void restartFrames() override { running = true, ++restarts; }
    bool running = true;
    int stops = 0;
    int restarts = 0;
};

// The member order matters: loop_ comes first so that the virtual clock is there before the
// throttler and the renderer and outlives both. The destructor detaches frames_ before any member
// is destroyed.
class RenderTest : public ::testing::Test {
  protected:
    RenderTest() { render_.setFrameSource(&frames_); }
    ~RenderTest() override { render_.setFrameSource(nullptr); }

    async::TestLoop loop_;
    LogCapture logs_;
    FakeFrames frames_;
    Throttler throttler_;
    Render render_{throttler_, logs_.sink()};
};

TEST_F(RenderTest, PausesFiveSecondsAfterTheFirstRequest) {
    render_.pause();
    loop_.advance(3s);
    render_.pause();  // keeps the first schedule
    // The first request at 0 s is due at 5 s. Had the second one at 3 s restarted the delay,
    // frames would run until 8 s; instead they still run at 4.999 s and stop one millisecond
    // later.
    loop_.advance(1999ms);
    EXPECT_TRUE(frames_.running);
    loop_.advance(1ms);
    EXPECT_FALSE(frames_.running);
    EXPECT_TRUE(render_.isPaused());
    loop_.advance(10s);
    // Ten more seconds bring no second stop, so the delay fires once per schedule.
    EXPECT_EQ(frames_.stops, 1);
    EXPECT_EQ(logs_.count("pause"), 1);

    render_.resume();
    EXPECT_TRUE(frames_.running);
    EXPECT_EQ(logs_.count("resume"), 1);
    render_.resume();  // not paused: nothing more
    EXPECT_EQ(frames_.restarts, 1);
}

TEST_F(RenderTest, ResumeWithinTheDelayCancelsThePause) {
    render_.pause();
    loop_.advance(4s);
    render_.resume();
    // The pause was due one second after the resume; ten seconds go well past that point. As
    // frames never stopped, neither a pause nor a resume is logged.
    loop_.advance(10s);
    EXPECT_EQ(frames_.stops, 0);
    EXPECT_EQ(logs_.count("pause"), 0);
    EXPECT_EQ(logs_.count("resume"), 0);
}

TEST_F(RenderTest, ActiveBringsFramesBackAndPausesAgainLater) {
    render_.pause();
    loop_.advance(5s);
    ASSERT_FALSE(frames_.running);
    // Does two things at once: it restarts the frames immediately and schedules a new pause, which
    // brings the second stop 5 s later.
    render_.active();
    EXPECT_TRUE(frames_.running);
    loop_.advance(5s);
    EXPECT_FALSE(frames_.running);
    EXPECT_EQ(frames_.stops, 2);
}

// A tray action on a shown window stopped its frames 5 s later until a minimise or a focus
// change: the pause follows the window's visibility, not the last caller.
TEST_F(RenderTest, AWindowOnScreenIsNeverPausedWhateverAskedForThePause) {
    render_.setWindowShown(true);
    render_.active();  // what every tray menu item ends with
    render_.pause();
    // Far longer than the 5 s delay, so a schedule left over from either request would have shown
    // itself.
    loop_.advance(30s);
    EXPECT_TRUE(frames_.running);
    EXPECT_EQ(frames_.stops, 0);
    EXPECT_EQ(logs_.count("pause"), 0);

    // Hidden: the pause comes 5 s later.
    render_.setWindowShown(false);
    // Nobody asks for a pause after the window is hidden. The full delay is counted from the hide,
    // not from the requests made 30 s earlier.
    loop_.advance(4999ms);
    EXPECT_TRUE(frames_.running);
    loop_.advance(1ms);
    EXPECT_FALSE(frames_.running);

    // Shown again: frames at once, and a tray action keeps them.
    render_.setWindowShown(true);
    EXPECT_TRUE(frames_.running);
    // Showing the window logs a resume here because the frames had really stopped; the first time
    // it was shown they were running.
    EXPECT_EQ(logs_.count("resume"), 1);
    render_.active();
    loop_.advance(30s);
    EXPECT_TRUE(frames_.running);
    EXPECT_EQ(frames_.stops, 1);
}

TEST_F(RenderTest, APauseAskedForBeforeTheWindowCameOnScreenDoesNotStopIt) {
    render_.pause();
    loop_.advance(2s);
    render_.setWindowShown(true);
    // The request made at 0 s was due at 5 s and the window appeared at 2 s. The clock ends at 12
    // s, so the old schedule must have been dropped or ignored.
    loop_.advance(10s);
    EXPECT_TRUE(frames_.running);
    EXPECT_EQ(logs_.count("pause"), 0);
}

TEST(AutostartEntry, ExecValueQuotesReservedCharacters) {
    struct Row {
        const char* name;
        std::string path;
        std::string exec;
    };
    // Two layers of escaping add up. Quoting for Exec puts a backslash before a quote, dollar or
    // backslash, and the string escaping of desktop entries then doubles each backslash: a dollar
    // ends up behind two of them, and a single backslash becomes four. A percent sign is doubled
    // because it would otherwise start a field code, but that alone calls for no quotes.
    const Row rows[] = {
        {"plain", "/opt/vostrel/vostrel", "/opt/vostrel/vostrel"},
        {"blank", "/opt/my apps/vostrel", "\"/opt/my apps/vostrel\""},
        {"quote and dollar", "/opt/a\"b$c/v", "\"/opt/a\\\\\"b\\\\$c/v\""},
        {"backslash", "/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
        {"percent", "/opt/100%/v", "/opt/100%%/v"},
        {"percent and blank", "/opt/100 %/v", "\"/opt/100 %%/v\""},
        {"line feed", "/opt/a\nb/v", "\"/opt/a\\nb/v\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktopExecValue(row.path), row.exec);
    }
    // The whole text is compared, so the order of the keys and the final line feed count too.
    EXPECT_EQ(autostartEntryText("Vostrel", "/opt/vostrel/vostrel"),
              "[Desktop Entry]\nType=Application\nName=Vostrel\nComment=Vostrel startup script\n"
              "Exec=/opt/vostrel/vostrel\nStartupNotify=false\nTerminal=false\n");
}

class AutostartTest : public ::testing::Test {
  protected:
    AutoLaunch make(const fs::path& dir) {
        return AutoLaunch(
            AutoLaunch::Options{"Vostrel", "/opt/v/vostrel", dir.string(), logs_.sink()});
    }
    TempDir temp_;
    // Built from temp_, which must therefore be declared first. The fixture creates neither of the
    // two levels, so enabling has to work on a missing directory.
    fs::path dir_ = temp_.path() / ".config" / "autostart";
    LogCapture logs_;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    auto launch = make(dir_);
    EXPECT_FALSE(launch.isEnable());
    launch.updateStatus(true);
    EXPECT_TRUE(launch.isEnable());
    EXPECT_EQ(readFile(dir_ / "Vostrel.desktop"), autostartEntryText("Vostrel", "/opt/v/vostrel"));

    // Already enabled: the entry is not rewritten.
    std::ofstream(dir_ / "Vostrel.desktop") << "marker";
    launch.updateStatus(true);
    // The marker would be gone if updateStatus(true) wrote the entry without asking isEnable()
    // first.
    EXPECT_EQ(readFile(dir_ / "Vostrel.desktop"), "marker");

    launch.updateStatus(false);
    EXPECT_FALSE(fs::exists(dir_ / "Vostrel.desktop"));
    EXPECT_TRUE(launch.disable());  // nothing to delete is not a failure
    // None of the successful steps logs anything, and neither does the removal of an entry that is
    // already gone.
    EXPECT_TRUE(logs_.lines.empty());
}

TEST_F(AutostartTest, UnwritableDirectoryIsLoggedAndAnsweredFalse) {
    // A file where the directory should be.
    std::ofstream(temp_.path() / "blocked") << "x";
    // A path component that is a regular file blocks the creation of directories for root as well,
    // so this part can run before the check of the user.
    EXPECT_FALSE(make(temp_.path() / "blocked" / "autostart").enable());
    EXPECT_EQ(logs_.count("[autolaunch] enable failed: "), 1);

    // Permission bits don't hold root back, so the read-only directory below would not make the
    // write fail.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes anywhere";
    }
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0500);
    auto launch = make(dir_);
    EXPECT_FALSE(launch.enable());
    EXPECT_FALSE(launch.isEnable());
    launch.updateStatus(true);
    // One line from the blocked path, one from the direct enable() and one from
    // updateStatus(true), which tries again because the entry still doesn't exist.
    EXPECT_EQ(logs_.count("[autolaunch] enable failed: "), 3);
    ::chmod(dir_.c_str(), 0700);
}

TEST(DeepLinks, InstallConfigUrlRules) {
    // One mebibyte of text for the last row, which expects the address back whole: a length limit
    // or a cut would fail there.
    std::string big(1 << 20, 'a');
    struct Row {
        const char* name;
        std::string link;
        std::optional<std::string> url;
    };
    // A link yields an address only with a known scheme, the host install-config and a url
    // parameter; other parameters are passed over. The value is judged after percent-decoding, so
    // "https%3A%2F%2F" is accepted as a web address, while an encoded file address or a nested
    // link is refused. Each refusal is an empty optional, not an empty string.
    const Row rows[] = {
        {"vostrel scheme",
         "vostrel://install-config?url=https%3A%2F%2Fs.example%2Fsub%3Fa%3D1%26b%3D2",
         "https://s.example/sub?a=1&b=2"},
        {"clash scheme", "clash://install-config?name=x&url=http://s.example/a",
         "http://s.example/a"},
        {"other host", "vostrel://other?url=https://s.example", std::nullopt},
        {"no url", "vostrel://install-config?name=x", std::nullopt},
        {"no query", "vostrel://install-config", std::nullopt},
        {"file url", "vostrel://install-config?url=file%3A%2F%2F%2Fetc%2Fpasswd", std::nullopt},
        {"nested link",
         "vostrel://install-config?url=vostrel%3A%2F%2Finstall-config%3Furl%3Dhttps%3A%2F%2Fx",
         std::nullopt},
        {"malformed escape", "vostrel://install-config?url=https%3A%2F%2Fx%zz", std::nullopt},
        {"not a link", "install-config?url=https://x", std::nullopt},
        // The decoded value must be a web address with a host and nothing that breaks a line.
        {"no host after decoding", "vostrel://install-config?url=http%3A%2Fetc%2Fpasswd",
         std::nullopt},
        {"no slashes", "vostrel://install-config?url=http:etc/passwd", std::nullopt},
        {"decoded line feed", "vostrel://install-config?url=https://h/a%0A[vostrel] fake",
         std::nullopt},
        {"decoded carriage return", "vostrel://install-config?url=https://h/a%0Db", std::nullopt},
        {"decoded tab", "vostrel://install-config?url=https://h/a%09b", std::nullopt},
        {"decoded delete", "vostrel://install-config?url=https://h/a%7Fb", std::nullopt},
        {"decoded escape", "vostrel://install-config?url=https://h/%1B[31m", std::nullopt},
        {"huge url", "pumvale://install-config?url=https://s.example/" + big,
         "https://s.example/" + big},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(installConfigUrl(row.link), row.url);
    }
}

using fakes::FakeLinkSource;

TEST(DeepLinks, ManagerLogsEveryLinkAndCallsBackForInstallConfig) {
    LogCapture logs;
    FakeLinkSource source;
    LinkManager manager(logs.sink());
    manager.setSource(&source);
    std::vector<std::string> installed;
    manager.initAppLinksListen([&](const std::string& url) { installed.push_back(url); });
    // The "2:" prefix shows which callback ran; a surviving first subscription would add an entry
    // without it.
    manager.initAppLinksListen([&](const std::string& url) { installed.push_back("2:" + url); });
    EXPECT_EQ(source.listening(), 1u);  // the first subscription is replaced
    source.deliver("vostrel://install-config?url=https%3A%2F%2Fs.example%2Fp%3Ftoken%3Dsecret");
    source.deliver("vostrel://install-config");
    source.deliver("vostrel://open");
    // Of the three links only the first has both the right host and a url. The callback gets the
    // address with its token, because the download needs it, while the log lines below must not
    // contain it.
    EXPECT_EQ(installed, (std::vector<std::string>{"2:https://s.example/p?token=secret"}));
    EXPECT_EQ(logs.count("initAppLinksListen"), 2);
    EXPECT_EQ(logs.count("onAppLink: "), 4);  // three links and one ignored install-config
    for (const auto& line : logs.lines) {
        EXPECT_EQ(line.find("token=secret"), std::string::npos) << line;
    }
    manager.destroy();
    // destroy() has to cancel the subscription at the source, which otherwise would keep a
    // callback into the manager.
    EXPECT_EQ(source.listening(), 0u);
}

TEST(Connectivity, VpnKeepsConnectionsButStillRefreshes) {
    async::TestLoop loop;
    struct Row {
        const char* name;
        std::vector<ConnectivityKind> kinds;
        bool closes;
    };
    // An empty list closes connections just as "none" does. A single vpn entry prevents it,
    // whatever else is in the list.
    const Row rows[] = {
        {"wifi", {ConnectivityKind::wifi}, true},
        {"none", {ConnectivityKind::none}, true},
        {"empty", {}, true},
        {"wifi and vpn", {ConnectivityKind::wifi, ConnectivityKind::vpn}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shouldCloseConnectionsForConnectivity(row.kinds), row.closes);
        std::vector<std::string> steps;
        // Holds the close open until the test completes it, which makes the waiting visible; a
        // close that finished at once would hide a wrong order.
        async::Completer<void> closing;
        auto done = handleConnectivityChanged(
            row.kinds,
            [&] {
                steps.push_back("close");
                return closing.future();
            },
            [&] { steps.push_back("localIp"); }, [&] { steps.push_back("ipCheck"); });
        loop.runUntilIdle();
        if (row.closes) {
            // The refreshes wait for the close to finish.
            EXPECT_EQ(steps, (std::vector<std::string>{"close"}));
            closing.complete();
            loop.runUntilIdle();
        }
        // Without a close, the first idle run already finishes the work. With one, the future
        // completes only after closing has been completed and the loop has run again.
        EXPECT_TRUE(done.isCompleted());
        auto expected = row.closes ? std::vector<std::string>{"close", "localIp", "ipCheck"}
                                   : std::vector<std::string>{"localIp", "ipCheck"};
        EXPECT_EQ(steps, expected);
    }
}

TEST(DevUnlock, FiveTapsWithoutAGapOverThreeSeconds) {
    struct Row {
        const char* name;
        std::vector<std::chrono::milliseconds> taps;
        std::vector<bool> answers;
    };
    // In the second row the gap from 2 s to 5.5 s is 3.5 s, so the count starts over and the last
    // two taps are only the first and second. A gap of exactly 3 s still counts. After an unlock
    // the count starts from zero, so the next one comes with the tenth tap.
    const Row rows[] = {
        {"steady", {0ms, 1s, 2s, 3s, 4s}, {false, false, false, false, true}},
        {"gap restarts", {0ms, 1s, 2s, 5500ms, 6s}, {false, false, false, false, false}},
        {"gap of exactly three seconds",
         {0ms, 3s, 6s, 9s, 12s},
         {false, false, false, false, true}},
        {"again after unlock",
         {0ms, 1s, 2s, 3s, 4s, 5s, 6s, 7s, 8s, 9s},
         {false, false, false, false, true, false, false, false, false, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        async::VirtualClock clock;
        DevUnlockCounter counter;
        auto start = clock.now();
        std::vector<bool> answers;
        for (auto at : row.taps) {
            // Row times are counted from the start but the clock moves by steps: after the tap at
            // 2 s, the one at 5500 ms advances it by 3500 ms.
            clock.advance(
                at - std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
            answers.push_back(counter.registerTap(clock.now()));
        }
        EXPECT_EQ(answers, row.answers);
    }
}

TEST(WindowPlacementRule, SavedCornersAgainstTheDisplays) {
    const std::vector<DisplayArea> twoDisplays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Row {
        const char* name;
        SavedWindowGeometry saved;
        std::vector<DisplayArea> displays;
        WindowPlacement expected;
    };
    // Saved values are width, height, top and left, while the move takes left before top: top 100
    // and left 2000 give {2000, 100}. One corner on a display is enough: left -300 and top -600
    // with 450 by 720 put the bottom-right corner at (150, 120). The second display covers 1920 up
    // to but not including 1920 + 1280 = 3200, so a window of no size at 3200 is on no display.
    const Row rows[] = {
        {"both zero centres", {450, 720, 0.0, 0.0}, twoDisplays, CenterWindow{}},
        {"absent centres", {450, 720, std::nullopt, std::nullopt}, twoDisplays, CenterWindow{}},
        {"on the second display", {450, 720, 100.0, 2000.0}, twoDisplays, MoveWindowTo{2000, 100}},
        {"top-left on a removed display, bottom-right on another",
         {450, 720, -600.0, -300.0},
         {{0, 0, 1920, 1080}},
         MoveWindowTo{-300, -600}},
        {"on no display", {450, 720, 5000.0, 5000.0}, twoDisplays, LeaveWindowWhereItIs{}},
        {"right edge is outside", {0, 0, 10.0, 3200.0}, twoDisplays, LeaveWindowWhereItIs{}},
        {"no displays", {450, 720, 10.0, 10.0}, {}, LeaveWindowWhereItIs{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(initialWindowPlacement(row.saved, row.displays) == row.expected);
    }
}

}  // namespace
}  // namespace vostrel
