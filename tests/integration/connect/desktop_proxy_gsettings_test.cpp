// The GNOME proxy commands against the real gsettings and its dconf backend on the test's private
// session bus: the keys read back as written, the bypass list included, and a stop that turns
// the mode off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/proxy/proxy.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// gsettings prints values in GVariant text form, so strings come back with their quotes and only
// the trailing newlines are removed here. A failed run makes value() throw.
std::string readKey(services::CommandRunner& runner, const std::string& schema,
                    const std::string& key) {
    auto result = runner.run({"gsettings", "get", schema, key});
    async::runUntilCompleted(result, 20s);
    auto text = result.value().standardOutput;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

TEST(DesktopProxyOnGnome, WritesModeHostsPortsAndTheBypassListThatGsettingsReadsBack) {
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    auto runner = services::makeProcessCommandRunner();
    std::vector<std::string> logs;
    proxy::Proxy plugin(runner, [&logs](std::string_view line) { logs.emplace_back(line); });

    // The entries carry a single quote, a comma with a space, and a double quote, each of which
    // could break a list that is built as text.
    auto started = plugin.startProxy(7890, {"localhost", "it's", "a, b", "x\"y"});
    async::runUntilCompleted(started, 60s);
    ASSERT_TRUE(started.value()) << ::testing::PrintToString(logs);
    EXPECT_EQ(readKey(*runner, "org.gnome.system.proxy", "mode"), "'manual'");
    // GVariant text puts strings in single quotes and switches to double quotes when the string
    // holds a single quote, as "it's" does.
    EXPECT_EQ(readKey(*runner, "org.gnome.system.proxy", "ignore-hosts"),
              "['localhost', \"it's\", 'a, b', 'x\"y']");
    for (const char* kind : {"http", "https", "socks"}) {
        SCOPED_TRACE(kind);
        const std::string schema = std::string("org.gnome.system.proxy.") + kind;
        EXPECT_EQ(readKey(*runner, schema, "host"), "'127.0.0.1'");
        EXPECT_EQ(readKey(*runner, schema, "port"), "7890");
    }

    // A second start without a stop in between must replace the earlier list with an empty one.
    auto emptied = plugin.startProxy(7891, {});
    async::runUntilCompleted(emptied, 60s);
    ASSERT_TRUE(emptied.value()) << ::testing::PrintToString(logs);
    // An empty array has no element to show its type, so it is printed with the prefix @as, an
    // array of strings.
    EXPECT_EQ(readKey(*runner, "org.gnome.system.proxy", "ignore-hosts"), "@as []");

    auto stopped = plugin.stopProxy();
    async::runUntilCompleted(stopped, 60s);
    ASSERT_TRUE(stopped.value());
    EXPECT_EQ(readKey(*runner, "org.gnome.system.proxy", "mode"), "'none'");
    // Stopping changes the mode but leaves the port of the second start in place.
    EXPECT_EQ(readKey(*runner, "org.gnome.system.proxy.http", "port"), "7891");
    EXPECT_TRUE(logs.empty()) << ::testing::PrintToString(logs);
}

}  // namespace
}  // namespace vostrel
