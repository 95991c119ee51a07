// Every fault scenario of the stand-in core does what it names, seen from the client's side.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/async/line_stream.h"
#include "tests/support/core_standin/core_peer.h"
#include "tests/support/temp_files.h"

namespace vostrel::standin::testing {
namespace {

// Parsing runs with exceptions turned off, so bad text gives a discarded value instead of a throw.
// A bare value such as 12 also counts as JSON here, not just an object.
bool isJson(const std::string& text) {
    return !Json::parse(text, nullptr, false).is_discarded();
}

// A core killed by a signal fails at WIFEXITED, before WEXITSTATUS is read, because the exit code
// means something only after a normal exit. The ASSERTs leave this helper only, so the calling
// check goes on after a failure.
void expectExit(CorePeer& peer, int code) {
    auto status = peer.waitExit();
    ASSERT_TRUE(status) << "the core did not exit\n" << peer.output();
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), code);
}

// The scenario text is both the setting handed to the core and the trace name of the row.
struct ScenarioRow {
    const char* scenario;
    std::function<void(CorePeer&)> check;
};

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
bool processEnded(pid_t pid) {
    // A stat file that cannot be read counts as ended, since the kernel removes the entry once the
    // process has been reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain one. Searching from the right copes with that: in "12 (a) b) Z 1" the last
    // parenthesis is at index 8 and the state at index 10.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Stand-in cores stayed for an hour after their client had gone, re-parented and never
// connected. Here the client is a shell that starts a core which never connects back and then
// ends: at once, or once the core has started.
TEST(CoreStandinScenario, ACoreWhoseClientHasGoneEnds) {
    // VOSTREL_BUNDLE_DIR must be set, since the string is built straight from the result of
    // getenv.
    const std::string core = std::string(std::getenv("VOSTREL_BUNDLE_DIR")) + "/VostrelCore";
    // clientEnd is the last piece of the shell script. It decides how long the shell lives after
    // it has put the core in the background.
    struct Row {
        const char* name;
        const char* clientEnd;
    };
    const Row rows[] = {
        {"the client ends right after the start", "exit 0"},
        {"the client ends once the core runs",
         "while ! grep -q started \"$3\"; do sleep 0.01; done; exit 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test_support::TempDir dir;
        // Both files live in the row's own directory, so the grep for "started" cannot match the
        // log of an earlier row.
        const std::string pidFile = (dir.path() / "core.pid").string();
        const std::string log = (dir.path() / "core.log").string();
        // The paths reach the shell as $0 to $3 (core, directory, pid file, log) and are expanded
        // inside double quotes, so a space in a path does no harm. The pid is written before
        // clientEnd runs.
        const std::string script = std::string("VOSTREL_CORE_SCENARIO=connect=never \"$0\" ") +
                                   "\"$1/absent.sock\" --run-token " + CorePeer::kRunToken +
                                   " 2>\"$3\" & echo $! >\"$2\"; " + row.clientEnd;
        // The script is built before the fork, so the child has only to call execl. If that fails,
        // _exit leaves without running the test program's own cleanup, and code 127 fails the
        // status check below.
        const pid_t client = ::fork();
        ASSERT_GE(client, 0);
        if (client == 0) {
            ::execl("/bin/sh", "sh", "-c", script.c_str(), core.c_str(), dir.path().c_str(),
                    pidFile.c_str(), log.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // This reaps the shell only. The core was the shell's child, not this test's, so its end
        // has to be watched through /proc instead of waitpid.
        ASSERT_EQ(::waitpid(client, &status, 0), client);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream pidText(pidFile);
        pid_t corePid = 0;
        // The shell has ended by now and wrote the pid before that, so no waiting for the file is
        // needed.
        ASSERT_TRUE(pidText >> corePid);
        // A generous bound against a hung test; the core is expected to end within moments.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!processEnded(corePid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The verdict is taken before the kill, so a core that had to be killed still counts as
        // having outlived its client.
        const bool ended = processEnded(corePid);
        if (!ended) {
            ::kill(corePid, SIGKILL);
        }
        EXPECT_TRUE(ended) << "the core outlived its client";
    }
}

// Each row gets a new core, so the rows do not depend on their order. A failed ASSERT inside a
// check ends that check only, and the loop goes on to the next row.
TEST(CoreStandinScenario, EachScenarioDoesWhatItNames) {
    const ScenarioRow rows[] = {
        {"connect=never",
         [](CorePeer& peer) {
             EXPECT_FALSE(peer.accept(std::chrono::milliseconds(1500)));
             peer.signal(SIGTERM);
             expectExit(peer, 0);
         }},
        {"connect-delay=300",
         [](CorePeer& peer) {
             // Only the arrival of a correct hello is checked; the 300 is not measured.
             Json hello = peer.connectAndGreet();
             EXPECT_EQ(hello["runToken"], CorePeer::kRunToken);
         }},
        {"hello=wrong-token",
         [](CorePeer& peer) {
             Json hello = peer.connectAndGreet();
             EXPECT_NE(hello["runToken"], CorePeer::kRunToken);
             // The wrong token keeps the length of 32 and the pid stays right, so a client can
             // reject this hello only by comparing the token's value.
             EXPECT_EQ(hello["runToken"].get<std::string>().size(), 32u);
             EXPECT_EQ(hello["corePid"], peer.pid());
         }},
        {"hello=wrong-pid",
         [](CorePeer& peer) {
             Json hello = peer.connectAndGreet();
             EXPECT_EQ(hello["runToken"], CorePeer::kRunToken);
             EXPECT_EQ(hello["corePid"], peer.pid() + 1);
         }},
        {"hello=protocol-2",
         [](CorePeer& peer) {
             Json hello = peer.connectAndGreet();
             // The type stays correct, which leaves the protocol number as the reason to refuse.
             EXPECT_EQ(hello["type"], "pumvale-core-hello");
             EXPECT_EQ(hello["protocol"], 2);
         }},
        {"hello=not-json",
         [](CorePeer& peer) {
             ASSERT_TRUE(peer.accept());
             auto first = peer.readLine();
             ASSERT_TRUE(first);
             EXPECT_FALSE(isJson(*first)) << *first;
         }},
        {"hello=none",
         [](CorePeer& peer) {
             ASSERT_TRUE(peer.accept());
             EXPECT_FALSE(peer.readLine(std::chrono::milliseconds(1500)));
             // A missing line alone could also mean that the core had died. The zero wait asks for
             // the exit status at once and expects none.
             EXPECT_FALSE(peer.waitExit(std::chrono::milliseconds(0))) << "still running";
         }},
        {"hello=after-data",
         [](CorePeer& peer) {
             ASSERT_TRUE(peer.accept());
             auto first = peer.readLine();
             ASSERT_TRUE(first);
             EXPECT_FALSE(isJson(*first)) << *first;
             auto second = peer.readLine();
             ASSERT_TRUE(second);
             EXPECT_EQ(Json::parse(*second)["runToken"], CorePeer::kRunToken);
         }},
        {"delay-reply=getMemory:400",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             // Both requests go out before a reply is read, so the second can overtake the delayed
             // first. The ids show which reply is which.
             std::string slow = peer.send("getMemory");
             std::string fast = peer.send("getIsInit");
             EXPECT_EQ(peer.nextReply()["id"], fast);
             EXPECT_EQ(peer.nextReply()["id"], slow);
         }},
        {"drop-reply=getMemory",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             peer.send("getMemory");
             std::string next = peer.send("getIsInit");
             EXPECT_EQ(peer.nextReply()["id"], next);
             // A third request shows that the getMemory reply was dropped and not just late: it
             // would otherwise have come before this one.
             std::string last = peer.send("forceGc");
             EXPECT_EQ(peer.nextReply()["id"], last) << "no reply to getMemory in between";
         }},
        {"fail=getProxies:no groups: the core is tired",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             Json reply = peer.request("getProxies");
             EXPECT_EQ(reply["code"], -1);
             // Only the first colon separates the method from the message, so the colon inside the
             // message survives.
             EXPECT_EQ(reply["data"], "no groups: the core is tired");
         }},
        {"bad-line=getMemory:malformed",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             EXPECT_EQ(peer.request("getMemory")["code"], 0);
             // The bad line comes after a good reply to the same request and does not replace it.
             auto bad = peer.readLine();
             ASSERT_TRUE(bad);
             EXPECT_FALSE(isJson(*bad)) << *bad;
         }},
        {"bad-line=getMemory:empty",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             EXPECT_EQ(peer.request("getMemory")["code"], 0);
             // Comparing with an optional that holds "" tells an empty line from no line at all.
             EXPECT_EQ(peer.readLine(), std::optional<std::string>(""));
         }},
        {"exit=getMemory:3",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             peer.send("getMemory");
             EXPECT_TRUE(peer.waitForEnd()) << "no reply, the connection ends";
             expectExit(peer, 3);
         }},
        {"exit=start:4", [](CorePeer& peer) { expectExit(peer, 4); }},
        {"exit=connected:6",
         [](CorePeer& peer) {
             ASSERT_TRUE(peer.accept());
             EXPECT_FALSE(peer.readLine()) << "no hello";
             expectExit(peer, 6);
         }},
        {"exit=hello:5",
         [](CorePeer& peer) {
             // The hello still arrives complete here, unlike with exit=connected, where the
             // connection ends without one.
             Json hello = peer.connectAndGreet();
             EXPECT_EQ(hello["runToken"], CorePeer::kRunToken);
             expectExit(peer, 5);
         }},
        {"sigterm=ignore",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             peer.signal(SIGTERM);
             EXPECT_FALSE(peer.waitExit(std::chrono::milliseconds(1500)));
             EXPECT_EQ(peer.call("getIsInit"), false) << "still answering after SIGTERM";
         }},
        {"tun-error=operation not permitted",
         [](CorePeer& peer) {
             peer.connectAndGreet();
             // The reply's data is a string that itself holds JSON, hence the second parse.
             Json outcome = Json::parse(peer.call("startListener").get<std::string>());
             EXPECT_EQ(outcome,
                       Json::parse(R"({"ok":false,"tunError":"operation not permitted"})"));
         }},
        {"colour=blue",
         [](CorePeer& peer) {
             expectExit(peer, 2);
             EXPECT_NE(peer.output().find("unknown key \"colour\""), std::string::npos)
                 << peer.output();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scenario);
        CorePeer peer(row.scenario);
        row.check(peer);
    }
}

// Writes cut inside a UTF-8 sequence and between CR and LF reach the client as whole lines. The
// pause between the pieces is long, so each piece arrives on its own read.
TEST(CoreStandinScenario, SplitWritesCutInsideUtf8AndBetweenCrAndLf) {
    // Semicolons separate the settings and a comma the two cuts. The Cyrillic message gives the
    // reply multi-byte characters to cut.
    CorePeer peer("split=utf8,crlf;split-pause=700;fail=getMemory:сбой ядра");
    ASSERT_TRUE(peer.accept());
    auto readLine = [&peer] {
        std::vector<std::string> chunks;
        // Two cuts make three pieces for each line.
        for (int i = 0; i < 3; ++i) {
            chunks.push_back(peer.readChunk());
        }
        return chunks;
    };
    // One splitter takes both lines, so it must carry unfinished bytes from one piece to the next.
    // The lines vector also keeps growing, which is why its size is 1 and later 2.
    async::LineSplitter splitter;
    std::vector<std::string> lines;

    auto hello = readLine();
    EXPECT_EQ(hello[1].back(), '\r');
    EXPECT_EQ(hello[2], "\n");
    for (const auto& chunk : hello) {
        splitter.feed(chunk, lines);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["runToken"], CorePeer::kRunToken);

    peer.send("getMemory");
    auto reply = readLine();
    // Lead bytes of multi-byte sequences start at 0xC0, while ASCII and continuation bytes lie
    // below. The letter "с" is D1 81, so a cut inside it leaves D1 at the end. The cast is needed
    // because a signed char would make D1 negative.
    EXPECT_GE(static_cast<unsigned char>(reply[0].back()), 0xC0)
        << "the first piece ends with the lead byte of a UTF-8 sequence";
    EXPECT_EQ(reply[1].back(), '\r');
    EXPECT_EQ(reply[2], "\n");
    for (const auto& chunk : reply) {
        splitter.feed(chunk, lines);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Json::parse(lines[1])["data"], "сбой ядра");
}

}  // namespace
}  // namespace vostrel::standin::testing
