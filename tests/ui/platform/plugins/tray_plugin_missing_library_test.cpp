// The tray without a usable indicator library: the test runs with a stand-in library of the
// indicator's name that lacks its functions, found first on LD_LIBRARY_PATH. A host that appears
// gets no item, the log says why once, and the port's question whether a host shows the icon
// answers no, so minimise-on-exit minimises instead of hiding the window.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/plugins/tray_plugin.h"
#include "tests/support/ui/main_loop.h"
#include "tests/support/ui/status_notifier_host.h"

namespace vostrel::plugins {
namespace {

using engine::testing::runLoopUntil;
using test_support::WatcherStandIn;

TEST(TrayPluginMissingLibraryTest, NoItemIsMadeAndTheReasonIsLoggedOnce) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WatcherStandIn watcher;
    ASSERT_TRUE(runLoopUntil([&watcher] { return watcher.ready() || !watcher.failure().empty(); }));
    ASSERT_TRUE(watcher.ready()) << watcher.failure();

    std::vector<std::string> lines;
    TrayPlugin tray(std::filesystem::path(std::getenv("VOSTREL_SOURCE_DIR")) / "assets" / "images");
    tray.setLog([&lines](std::string_view line) { lines.emplace_back(line); });
    const auto menu = trayMenu(false, false, [](std::string_view key) { return std::string(key); });
    tray.update(menu);
    ASSERT_TRUE(runLoopUntil([&lines] { return !lines.empty(); }));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("[tray] the tray icon cannot be shown: ", 0), 0U) << lines[0];
    EXPECT_FALSE(tray.canShowIcon());

    tray.update(menu);
    // A turn of the loop for anything the update started.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(lines.size(), 1U) << "the reason was logged again";
    EXPECT_TRUE(watcher.registrations().empty());
}

}  // namespace
}  // namespace vostrel::plugins
