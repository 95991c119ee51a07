// The desktop proxy commands for GNOME and KDE, their failures, and the owner's serial chain with
// its rule for when a clear touches the desktop. Commands go to a recording runner.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/common/proxy.h"
#include "app/ports/core_errors.h"
#include "app/proxy/proxy.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/fakes/recording_proxy_platform.h"

namespace vostrel {
namespace {

using async::Future;
using services::CommandResult;
using Command = std::vector<std::string>;

// Starts no process. Each call stores its arguments and its options at the same index of the two
// vectors, and the answers are handed out from the front of the reply queue, one for each command.
struct RecordingRunner final : services::CommandRunner {
    std::vector<Command> ran;
    std::vector<services::RunOptions> options;
    std::deque<Future<CommandResult>> replies;
    Future<CommandResult> run(std::vector<std::string> argv, std::string,
                              services::RunOptions runOptions) override {
        ran.push_back(std::move(argv));
        options.push_back(runOptions);
        // With no reply queued, a command succeeds with exit status 0. A test therefore scripts
        // replies only as far as the command it wants to fail, and a command that wrongly ran
        // after that would succeed and show up in the recorded list.
        if (replies.empty()) {
            return Future<CommandResult>::ready(CommandResult{0, "", ""});
        }
        // The future is moved out before pop_front, because popping destroys the element that the
        // reference points to.
        auto reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
};

// Sets (or unsets, for null) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, since the pointer from getenv may stop being
        // valid once the variable is changed. A variable that was unset leaves old_ empty, and the
        // destructor then unsets it again.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the scope. String literals do.
    const char* name_;
    std::optional<std::string> old_;
};

Command gnome(const std::string& schema, const std::string& key, const std::string& value) {
    return {"gsettings", "set", schema, key, value};
}
// The file path is fixed to /home/u, so a test that compares with these commands has to set HOME
// to that directory first. The "--" ends the options, so a value that begins with a dash is still
// taken as a value.
Command kde(const std::string& key, const std::string& value) {
    return {"kwriteconfig5",
            "--file",
            "/home/u/.config/kioslaverc",
            "--group",
            "Proxy Settings",
            "--key",
            key,
            "--",
            value};
}

// KDE is chosen only when the desktop variable is exactly "KDE". A list such as "KDE:X-Generic" or
// the lower-case "kde" gets the gsettings commands, as does an unset variable.
TEST(DesktopProxy, OnlyAnExactKdeDesktopGetsKwriteconfigCommandsEveryOtherGetsGsettings) {
    ScopedEnv home("HOME", "/home/u");
    // The order counts, because the whole command list is compared. GNOME takes host and port as
    // separate keys for each of the three schemas, which makes eight commands, while KDE takes one
    // URL for each scheme and needs five in all.
    const std::vector<Command> gnomeStart = {
        gnome("org.gnome.system.proxy", "mode", "manual"),
        gnome("org.gnome.system.proxy", "ignore-hosts", "['localhost', '127.0.0.1']"),
        gnome("org.gnome.system.proxy.http", "host", "127.0.0.1"),
        gnome("org.gnome.system.proxy.http", "port", "7890"),
        gnome("org.gnome.system.proxy.https", "host", "127.0.0.1"),
        gnome("org.gnome.system.proxy.https", "port", "7890"),
        gnome("org.gnome.system.proxy.socks", "host", "127.0.0.1"),
        gnome("org.gnome.system.proxy.socks", "port", "7890"),
    };
    const std::vector<Command> kdeStart = {
        kde("ProxyType", "1"),
        kde("NoProxyFor", "localhost,127.0.0.1"),
        kde("httpProxy", "http://127.0.0.1:7890"),
        kde("httpsProxy", "https://127.0.0.1:7890"),
        kde("socksProxy", "socks://127.0.0.1:7890"),
    };
    struct Row {
        const char* name;
        const char* desktop;
        std::vector<Command> start;
        Command stop;
    };
    const Row rows[] = {
        {"unset", nullptr, gnomeStart, gnome("org.gnome.system.proxy", "mode", "none")},
        {"GNOME", "GNOME", gnomeStart, gnome("org.gnome.system.proxy", "mode", "none")},
        {"list containing KDE", "KDE:X-Generic", gnomeStart,
         gnome("org.gnome.system.proxy", "mode", "none")},
        {"lower case", "kde", gnomeStart, gnome("org.gnome.system.proxy", "mode", "none")},
        {"KDE", "KDE", kdeStart, kde("ProxyType", "0")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", row.desktop);
        async::TestLoop loop;
        auto runner = std::make_shared<RecordingRunner>();
        proxy::Proxy plugin(runner, [](std::string_view) {});
        // Both calls are made before the loop runs. The expected list is the start commands
        // followed by the one stop command, so the stop must not get ahead of any part of the
        // start.
        auto started = plugin.startProxy(7890, {"localhost", "127.0.0.1"});
        auto stopped = plugin.stopProxy();
        loop.runUntilIdle();
        EXPECT_TRUE(started.value());
        EXPECT_TRUE(stopped.value());
        auto expected = row.start;
        expected.push_back(row.stop);
        EXPECT_EQ(runner->ran, expected);
    }
}

// Quoting follows the content: an entry with a single quote is wrapped in double quotes, a double
// quote inside single quotes stays as it is, and a backslash is doubled. Commas and spaces inside
// an entry must not split it.
TEST(DesktopProxy, BypassListIsAValidGVariantStringArrayWhateverTheEntriesHold) {
    struct Row {
        const char* name;
        std::vector<std::string> entries;
        std::string gvariant;
    };
    const Row rows[] = {
        {"empty", {}, "[]"},
        {"plain", {"localhost", "*.lan"}, "['localhost', '*.lan']"},
        {"comma and space", {"a, b", " c"}, "['a, b', ' c']"},
        {"single quote", {"it's"}, "[\"it's\"]"},
        {"double quote and backslash", {"x\"y\\z"}, "['x\"y\\\\z']"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = proxy::Proxy::gvariantStringArray(row.entries);
        EXPECT_EQ(text, row.gvariant);
        // Comparing the text alone would not show that it can be read back, so GLib parses it as a
        // string array and the result must equal the entries that went in. The empty array is
        // checked by its text only.
        if (!row.entries.empty()) {
            GVariant* parsed = g_variant_parse(G_VARIANT_TYPE_STRING_ARRAY, text.c_str(), nullptr,
                                               nullptr, nullptr);
            ASSERT_NE(parsed, nullptr);
            gsize length = 0;
            // g_variant_get_strv allocates only the outer array; the strings still belong to the
            // variant. They are copied into the vector first, then the array is freed with g_free,
            // and the variant is released last.
            const gchar** strings = g_variant_get_strv(parsed, &length);
            std::vector<std::string> back(strings, strings + length);
            g_free(strings);
            g_variant_unref(parsed);
            EXPECT_EQ(back, row.entries);
        }
    }
}

// A non-UTF-8 entry crashed inside GLib's string-array builder.
TEST(DesktopProxy, ABypassEntryThatIsNotUtf8IsLeftOutWithALoggedError) {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    // The byte 0xff cannot occur in UTF-8. The third entry is built with an explicit length of 3,
    // because its embedded null byte would otherwise cut it down to "c". Both are dropped and only
    // 'a' is left.
    EXPECT_EQ(proxy::Proxy::gvariantStringArray({"a", "b\xff", std::string("c\0d", 3)}), "['a']");
    async::TestLoop loop;
    auto runner = std::make_shared<RecordingRunner>();
    std::vector<std::string> log;
    proxy::Proxy plugin(runner, [&log](std::string_view line) { log.emplace_back(line); });
    // The byte 0xc3 opens a two-byte sequence, and "(" cannot continue it, so this entry is
    // invalid in the middle of the text. The entries on both sides of it must survive, in their
    // order.
    auto started = plugin.startProxy(7890, {"localhost", "bad\xc3(", "*.lan"});
    loop.runUntilIdle();
    EXPECT_TRUE(started.value());
    // This has to stop the test when it fails, because the next check reads index 1. That is the
    // ignore-hosts command, which follows the mode command.
    ASSERT_GE(runner->ran.size(), 2u);
    EXPECT_EQ(runner->ran[1],
              gnome("org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.lan']"));
    EXPECT_EQ(log,
              std::vector<std::string>{"[proxy] a bypass entry is not UTF-8 text; it is left out"});
}

// The first failure ends the sequence. When the second command cannot start, two commands have run
// and the remaining six are not tried. Without HOME nothing runs at all, although the desktop here
// is GNOME.
TEST(DesktopProxy, AMissingHomeAFailedStartOrAFailingToolStopsTheCommandsAndAnswersFalse) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    struct Row {
        const char* name;
        const char* home;
        std::vector<Future<CommandResult>> replies;
        std::size_t commandsRun;
        std::string logged;
    };
    const Row rows[] = {
        {"no HOME", nullptr, {}, 0, "[proxy] HOME is not set; desktop proxy left unchanged"},
        {"second cannot start",
         "/home/u",
         {Future<CommandResult>::ready(CommandResult{0, "", ""}),
          Future<CommandResult>::failed(services::ProcessStartError("gsettings: not found"))},
         2,
         "[proxy] gsettings ignore-hosts failed: ProcessStartError: gsettings: not found"},
        {"first exits non-zero",
         "/home/u",
         {Future<CommandResult>::ready(CommandResult{1, "", "No such schema"})},
         1,
         "[proxy] gsettings mode failed: exited with status 1"},
        {"first hangs past its limit",
         "/home/u",
         {Future<CommandResult>::failed(
             services::CommandTimeoutError("gsettings did not finish within 5000 ms"))},
         1,
         "[proxy] gsettings mode failed: gsettings did not finish within 5000 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnv home("HOME", row.home);
        async::TestLoop loop;
        auto runner = std::make_shared<RecordingRunner>();
        runner->replies.assign(row.replies.begin(), row.replies.end());
        std::vector<std::string> logs;
        proxy::Proxy plugin(runner, [&logs](std::string_view line) { logs.emplace_back(line); });
        auto started = plugin.startProxy(7890, {});
        loop.runUntilIdle();
        EXPECT_FALSE(started.value());
        EXPECT_EQ(runner->ran.size(), row.commandsRun);
        // Exactly one line is expected, so a failure is reported once and the commands skipped
        // after it add no lines of their own.
        EXPECT_EQ(logs, std::vector<std::string>{row.logged});
        // Every desktop settings command runs under a time limit, so a hanging tool cannot hold
        // the connection's start or stop.
        for (const auto& options : runner->options) {
            EXPECT_EQ(options.timeLimit, std::chrono::seconds(5));
        }
    }
}

using fakes::RecordingProxyPlatform;

// The applied flag is raised by an apply, even one whose start answered false, and lowered only by
// a stop that answered true. In the last row the stop answers false, so the owner still counts the
// proxy as applied after the clear.
TEST(SystemProxyOwner, ClearTouchesTheDesktopOnlyWhenAppliedHereOrTheSettingIsOn) {
    struct Row {
        const char* name;
        bool applyFirst;
        bool stopAnswer;
        bool systemProxy;
        std::vector<std::string> calls;
        bool appliedAfter;
    };
    const Row rows[] = {
        {"never applied, setting off", false, true, false, {}, false},
        {"never applied, setting on", false, true, true, {"stop"}, false},
        {"applied, setting off", true, true, false, {"start 7890", "stop"}, false},
        {"applied, stop failed", true, false, false, {"start 7890", "stop"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        async::TestLoop loop;
        auto platform = std::make_shared<RecordingProxyPlatform>();
        SystemProxyOwner owner(platform);
        if (row.applyFirst) {
            // The replies are used in call order, so this false goes to the start and the one
            // pushed below goes to the stop. In the first row no command is sent, and the stop
            // reply is left unused.
            platform->replies.push_back(Future<bool>::ready(false));  // a failed start still counts
            async::spawn(owner.apply(7890, {}));
        }
        platform->replies.push_back(Future<bool>::ready(row.stopAnswer));
        auto cleared = owner.clear(row.systemProxy);
        loop.runUntilIdle();
        // The clear must complete even when it has nothing to do, as in the first row. The check
        // stops the test for that row before the recorded calls are compared.
        ASSERT_TRUE(cleared.isCompleted());
        EXPECT_EQ(platform->calls, row.calls);
        EXPECT_EQ(owner.applied(), row.appliedAfter);
    }
}

TEST(SystemProxyOwner, ApplyClearApplyRunInCallOrderEachAfterThePreviousCommandsFinished) {
    async::TestLoop loop;
    auto platform = std::make_shared<RecordingProxyPlatform>();
    // Keeps the first start open until the test completes it. While it is pending, the clear and
    // the second apply have been called but must not have reached the platform.
    async::Completer<bool> slowStart;
    platform->replies.push_back(slowStart.future());
    SystemProxyOwner owner(platform);
    auto first = owner.apply(1000, {});
    auto clear = owner.clear(false);
    auto second = owner.apply(2000, {});
    loop.runUntilIdle();
    EXPECT_EQ(platform->calls, std::vector<std::string>{"start 1000"});
    EXPECT_FALSE(clear.isCompleted());
    slowStart.complete(true);
    loop.runUntilIdle();
    // The stop runs although clear was given false, because the apply queued before it counts as
    // applied by then. The second start follows the stop, so the owner ends up applied again.
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"start 1000", "stop", "start 2000"}));
    EXPECT_TRUE(first.isCompleted() && clear.isCompleted() && second.isCompleted());
    EXPECT_TRUE(owner.applied());
}

TEST(SystemProxyOwner, AFailedStepReachesItsCallerAndDoesNotBlockTheNext) {
    async::TestLoop loop;
    auto platform = std::make_shared<RecordingProxyPlatform>();
    // The start fails with an error here, unlike a start that answers false. The error must come
    // out of this apply's own future only.
    platform->replies.push_back(Future<bool>::failed(std::runtime_error("broken")));
    SystemProxyOwner owner(platform);
    auto failed = owner.apply(1000, {});
    auto cleared = owner.clear(false);
    loop.runUntilIdle();
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(errorText(failed.error()), "broken");
    EXPECT_FALSE(cleared.hasError());
    // The stop is sent although the setting is off, so a start that ended in an error still counts
    // as applied, and the chain goes on to the next step after it.
    EXPECT_EQ(platform->calls, (std::vector<std::string>{"start 1000", "stop"}));
}

}  // namespace
}  // namespace vostrel
