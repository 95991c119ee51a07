// The pure parts of the bridge: the hello check, the reply conversions, the event hub and the
// geodata installer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/core_bridge_hello.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/ports/core_errors.h"
#include "platform/async/microtask.h"
#include "platform/async/test_loop.h"
#include "tests/support/recording_listener.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using async::Future;

// Tests several independent pieces of the core bridge, mostly as tables of inputs with the exact
// error text expected. thrownText makes that possible: it returns the what() of the exception an
// action throws, or "(nothing thrown)", so success and failure compare as plain strings. The event
// hub delivers from microtasks, so its test must drain them before it looks at the listeners. The
// installer returns futures, and its fixture runs the test loop until idle before a test reads the
// result.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(HelloCheck, RefusesEachFaultWithItsReason) {
    auto attempt = std::make_shared<const CoreBootAttempt>(CoreBootAttempt{1, 1});
    // Holds the same numbers as attempt but is a separate object. The stale row passes it as the
    // current attempt and must be refused, which shows that attempts are compared by identity and
    // not by value.
    auto other = std::make_shared<const CoreBootAttempt>(CoreBootAttempt{1, 1});
    const CoreBridgeExpectation expectation{"t0ken", 42};
    // Matches the expectation in token and pid. The later rows each spoil one thing in it, so the
    // reason they get can be traced to that one change.
    const std::string good =
        R"({"type":"pumvale-core-hello","protocol":1,"runToken":"t0ken","corePid":42,"coreCreationTime100ns":7})";
    struct Case {
        const char* name;
        AttemptRef current;
        std::string line;
        // Null means the hello is admitted.
        const char* reason;
    };
    // The rows also fix which reason wins. A pid of 0 differs from the expected 42 as well, yet it
    // is reported as malformed and not as a mismatch, so the form of the fields is judged before
    // they are compared. Text nested 100000 deep must end in the ordinary "not JSON" refusal.
    const Case cases[] = {
        {"accepted", attempt, good, nullptr},
        {"stale attempt (equal numbers, other identity)", other, good, "stale boot attempt"},
        {"not JSON", attempt, "hello", "first frame is not JSON"},
        {"too deep", attempt, std::string(100000, '[') + std::string(100000, ']'),
         "first frame is not JSON"},
        {"not an object", attempt, "[1]", "first frame is not a core hello"},
        {"protocol 2", attempt,
         R"({"type":"pumvale-core-hello","protocol":2,"runToken":"t0ken","corePid":42,"coreCreationTime100ns":7})",
         "first frame is not a core hello"},
        {"type in another case", attempt,
         R"({"type":"Pumvale-Core-Hello","protocol":1,"runToken":"t0ken","corePid":42,"coreCreationTime100ns":7})",
         "first frame is not a core hello"},
        {"pid 0", attempt,
         R"({"type":"pumvale-core-hello","protocol":1,"runToken":"t0ken","corePid":0,"coreCreationTime100ns":7})",
         "hello identity is malformed"},
        {"pid as text", attempt,
         R"({"type":"pumvale-core-hello","protocol":1,"runToken":"t0ken","corePid":"42","coreCreationTime100ns":7})",
         "hello identity is malformed"},
        {"no creation time", attempt,
         R"({"type":"pumvale-core-hello","protocol":1,"runToken":"t0ken","corePid":42})",
         "hello identity is malformed"},
        {"other token", attempt,
         R"({"type":"pumvale-core-hello","protocol":1,"runToken":"x","corePid":42,"coreCreationTime100ns":7})",
         "hello identity mismatch"},
        {"other pid", attempt,
         R"({"type":"pumvale-core-hello","protocol":1,"runToken":"t0ken","corePid":43,"coreCreationTime100ns":7})",
         "hello identity mismatch"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string text = thrownText(
            [&] { (void)admitCoreBridgeHello(attempt, row.current, expectation, row.line); });
        if (row.reason == nullptr) {
            EXPECT_EQ(text, "(nothing thrown)");
        } else {
            EXPECT_EQ(text, std::string("core bridge handshake failed: ") + row.reason);
        }
    }
}

TEST(SecureIdentities, SocketPathAndRunTokenHaveTheirForms) {
    const std::string& path = unixSocketPath();
    // A second call must give the same path; the path is settled once per process, unlike the
    // token below, which is new on each call.
    EXPECT_EQ(path, unixSocketPath());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind("/tmp/vostrelSocket_", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 5), ".sock");
    const std::string token = generateCoreRunToken();
    EXPECT_EQ(token.size(), 32u);
    // npos means that no character falls outside the lower-case hex digits.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, generateCoreRunToken());
}

TEST(CorePeer, OnlyTheSpawnedProcessOfThisUserOrRootIsTrusted) {
    using Peer = std::optional<std::pair<pid_t, uid_t>>;
    struct Row {
        const char* what;
        Peer peer;
        // Without a pid only the user is compared: {7, own} passes and {7, 1001} does not.
        std::optional<pid_t> expectedPid;
        bool trusted;
    };
    // The user id is an argument of admitCorePeer, so the table does not depend on the account
    // that runs the tests. Root, uid 0, is accepted beside it.
    const uid_t own = 1000;
    const Row rows[] = {
        {"the spawned process of this user", Peer{{42, own}}, 42, true},
        {"the spawned process run by root", Peer{{42, 0}}, 42, true},
        {"this user's process, pid not known yet", Peer{{7, own}}, std::nullopt, true},
        {"another process of this user", Peer{{43, own}}, 42, false},
        {"the right pid under another user", Peer{{42, 1001}}, 42, false},
        {"another user, pid not known", Peer{{7, 1001}}, std::nullopt, false},
        {"no peer credentials", std::nullopt, 42, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.trusted) {
            EXPECT_NO_THROW(admitCorePeer(row.peer, row.expectedPid, own));
        } else {
            // A try block instead of EXPECT_THROW, so that the message can be compared too. The
            // text is the same for a wrong pid, a wrong user and missing credentials.
            try {
                admitCorePeer(row.peer, row.expectedPid, own);
                ADD_FAILURE() << "trusted";
            } catch (const CoreBridgeHandshakeException& error) {
                EXPECT_EQ(std::string(error.what()),
                          "core bridge handshake failed: peer credentials mismatch");
            }
        }
    }
}

TEST(CoreProcessEnvironment, InheritsAllButSafePathsWhichNamesTheHomeAlone) {
    // Named strings, because the environment array takes writable char pointers, and these point
    // into the strings for as long as the array is used.
    std::string entries[] = {"PATH=/usr/bin", "SAFE_PATHS=/etc:/root", "HOME=/home/u",
                             "SAFE_PATHS_EXTRA=kept", "SAFE_PATHS=/again"};
    char* inherited[] = {entries[0].data(), entries[1].data(), entries[2].data(),
                         entries[3].data(), entries[4].data(), nullptr};
    // Both SAFE_PATHS entries go, also the repeated one, and a single new one is appended at the
    // end. SAFE_PATHS_EXTRA stays, so the whole name up to the equals sign has to match and not
    // just its beginning.
    EXPECT_EQ(coreProcessEnvironment(inherited, "/home/u/.local/share/vostrel"),
              (std::vector<std::string>{"PATH=/usr/bin", "HOME=/home/u", "SAFE_PATHS_EXTRA=kept",
                                        "SAFE_PATHS=/home/u/.local/share/vostrel"}));
    // A null environment counts as an empty one.
    EXPECT_EQ(coreProcessEnvironment(nullptr, "/h"), (std::vector<std::string>{"SAFE_PATHS=/h"}));
}

// An entry without an "all" list, which the conversion treats as a plain proxy and not as a group.
Json proxy(const char* name, const char* type) {
    return Json{{"name", name}, {"type", type}};
}

TEST(ProxiesGroups, GlobalComesFirstAndUnknownMembersAreDropped) {
    Json reply{
        {"a", proxy("a", "Shadowsocks")},
        {"Auto", Json{{"name", "Auto"}, {"type", "URLTest"}, {"all", {"a", "ghost"}}}},
        {"Pick", Json{{"name", "Pick"}, {"type", "Selector"}, {"all", {"Auto", "a"}}}},
        {"GLOBAL",
         Json{{"name", "GLOBAL"}, {"type", "Selector"}, {"all", {"Pick", "a", "Auto", "nope"}}}},
    };
    // The order after GLOBAL comes from GLOBAL's own "all" list: Pick, a, Auto, nope. Dropping the
    // plain proxy a and the unknown nope leaves Pick, then Auto. Neither the alphabet nor the
    // order in which the reply was written would put Pick first.
    List<Group> groups = proxiesGroupsFromReply(reply);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "GLOBAL");
    EXPECT_EQ(groups[1].name, "Pick");
    EXPECT_EQ(groups[2].name, "Auto");
    ASSERT_EQ(groups[2].all.size(), 1u);
    EXPECT_EQ(groups[2].all[0].name, "a");
    // Members may be groups or plain proxies: Pick, a and Auto remain, and only nope is gone.
    EXPECT_EQ(groups[0].all.size(), 3u);

    // No GLOBAL, a GLOBAL without members and a GLOBAL that is no object all give an empty list
    // instead of an exception.
    for (const Json& empty :
         {Json::object(), Json{{"GLOBAL", {{"name", "GLOBAL"}}}}, Json{{"GLOBAL", "x"}}}) {
        SCOPED_TRACE(empty.dump());
        EXPECT_TRUE(proxiesGroupsFromReply(empty).empty());
    }
}

TEST(StartListenerReply, ReadsEachOutcomeAndRefusesTheRest) {
    EXPECT_EQ(startListenerOutcomeFromReply(R"({"ok":true})"),
              StartListenerOutcome(StartListenerOk{}));
    // An explicit null counts as no tun error.
    EXPECT_EQ(startListenerOutcomeFromReply(R"({"ok":true,"tunError":null})"),
              StartListenerOutcome(StartListenerOk{}));
    EXPECT_EQ(startListenerOutcomeFromReply(R"({"ok":false,"tunError":"no tun"})"),
              StartListenerOutcome(StartListenerTunError{"no tun"}));
    // The outcome and its cause must agree: a success may not carry a tun error, and a failure
    // must name one that is not empty.
    const std::pair<const char*, const char*> refused[] = {
        {"nope", "payload is not JSON"},
        {"[1]", "payload is not a result object"},
        {"{}", "payload is not a result object"},
        {R"({"ok":"yes"})", "ok is not a boolean"},
        {R"({"ok":true,"tunError":"x"})", "ok result carries a tun error"},
        {R"({"ok":false})", "failure result has no tun cause"},
        {R"({"ok":false,"tunError":""})", "failure result has no tun cause"},
    };
    for (const auto& [text, reason] : refused) {
        // A plain pointer for the lambda below to capture; a structured binding can be captured
        // only from C++20 on.
        const char* payload = text;
        SCOPED_TRACE(payload);
        EXPECT_EQ(thrownText([payload] { (void)startListenerOutcomeFromReply(payload); }),
                  std::string("start listener protocol error: ") + reason);
    }
}

TEST(SmallReplies, MemoryTrafficAndProviders) {
    EXPECT_EQ(memoryFromReply(""), 0);
    EXPECT_EQ(memoryFromReply("1234"), 1234);
    // The whole text must be a number; the leading 12 is not taken on its own.
    EXPECT_NE(thrownText([] { (void)memoryFromReply("12x"); }), "(nothing thrown)");
    EXPECT_EQ(trafficFromReply("").up().value(), 0);
    EXPECT_EQ(trafficFromReply(R"({"up":5,"down":7})").down().value(), 7);
    // An empty reply is a valid answer here: an empty list, or no provider in the next line.
    EXPECT_TRUE(externalProvidersFromReply("").empty());
    EXPECT_FALSE(externalProviderFromReply("").has_value());
}

using test_support::RecordingListener;

// Fails on the loaded event only; the other events still reach the recording base class. It is
// registered first, so the test shows that its exception does not stop the listeners after it.
struct ThrowingListener : RecordingListener {
    void onLoaded(const std::string&) override { throw std::runtime_error("listener broke"); }
};

TEST(EventHub, DeliversLaterInOrderAndDropsMalformedEvents) {
    std::vector<std::string> logged;
    ClashMessage hub([&](std::string_view line) { logged.emplace_back(line); });
    ThrowingListener broken;
    RecordingListener first;
    hub.addListener(&broken);
    hub.addListener(&first);
    // Registering a listener twice is allowed and gives it each event twice.
    hub.addListener(&first);

    hub.add(Json{{"type", "loaded"}, {"data", "p1"}});
    // An event without a type is dropped and adds nothing to the malformed count checked below.
    hub.add(Json::object());
    hub.add(Json{{"type", "tun"}, {"data", "x"}});
    hub.add(Json{{"type", "unknown"}, {"data", 1}});
    hub.add(Json{{"type", "delay"}, {"data", Json::object()}});
    hub.add(Json{{"type", "tun"}, {"data", {{"state", "up"}}}});
    EXPECT_TRUE(first.seen.empty());  // never delivered inside add()
    async::drainMicrotasks();

    // Events keep the order they were added in, and both registrations get one event before the
    // next event follows.
    EXPECT_EQ(first.seen,
              (std::vector<std::string>{"loaded:p1", "loaded:p1", R"(tun:{"state":"up"})",
                                        R"(tun:{"state":"up"})"}));
    // One line for three registrations: the tun data is checked once, before the event is handed
    // to the listeners.
    ASSERT_EQ(std::count(logged.begin(), logged.end(),
                         "[ffi] dropped malformed tun message: data is not a Map"),
              1);
    auto malformed = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.rfind("[ffi] dropped malformed core message: ", 0) == 0;
    });
    // The throwing listener once, the unknown type once, the empty delay once per listener (3).
    EXPECT_EQ(malformed, 5);

    hub.removeListener(&first);
    hub.add(Json{{"type", "loaded"}, {"data", "p2"}});
    async::drainMicrotasks();
    EXPECT_EQ(first.seen.back(), "loaded:p2");
    // Four earlier entries plus one. Removal takes away a single registration, so p2 arrives once
    // and not twice.
    EXPECT_EQ(first.seen.size(), 5u);
}

class GeoInstallerTest : public ::testing::Test {
  protected:
    async::TestLoop loop;
    test_support::TempDir dir;
    // The fixture does not create "sub"; the installer has to make the directory itself.
    std::string target = (dir.path() / "sub" / "GeoIP.dat").string();
    // Ten bytes long; the expected lengths 10 and 11 in the tests refer to this.
    std::string asset = "0123456789";
    // Declared after asset, and the loader reads asset through the fixture each time it is called.
    GeoAssetInstaller installer{
        [this](const std::string&) { return Future<std::string>::ready(asset); }};

    // The future is already started when it comes in as an argument. Running the loop until idle
    // settles it, so the tests can read value() or error() straight away.
    template <class T>
    Future<T> run(Future<T> future) {
        loop.runUntilIdle();
        return future;
    }
};

TEST_F(GeoInstallerTest, InstallsOnceThroughATemporaryFile) {
    auto first = run(installer.ensureInstalled("GeoIP.dat", target, 10));
    EXPECT_TRUE(first.value());
    EXPECT_EQ(test_support::readFile(target), asset);
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    // False means nothing was written, because a target of the expected length is already there.
    auto second = run(installer.ensureInstalled("GeoIP.dat", target, 10));
    EXPECT_FALSE(second.value());
}

TEST_F(GeoInstallerTest, RefusesWrongLengthsAndKeepsTheTarget) {
    auto empty = run(installer.ensureInstalled("GeoIP.dat", target, 0));
    EXPECT_EQ(errorText(empty.error()),
              "Invalid argument (expectedLength): must be > 0 — refusing to (over)write a geo "
              "seed with an empty asset");
    // The asset itself has 10 bytes, so a declared length of 11 is refused before the target is
    // touched.
    auto declared = run(installer.ensureInstalled("GeoIP.dat", target, 11));
    EXPECT_EQ(errorText(declared.error()),
              "Bad state: Bundled asset GeoIP.dat length 10 != declared 11 — update "
              "geoAssetExpectedLengths");

    // The second argument replaces the function that writes the file. This one reports success
    // after writing 5 bytes, which only a check of the file on disk can notice: 5 != 10.
    GeoAssetInstaller shortWriter(
        [this](const std::string&) { return Future<std::string>::ready(asset); },
        [](const std::string& path, const std::string&) {
            // The temporary stream closes at the end of this statement, so the bytes are on disk
            // before the future is returned as ready.
            std::ofstream(path) << "short";
            return Future<void>::ready();
        });
    auto truncated = run(shortWriter.ensureInstalled("GeoIP.dat", target, 10));
    EXPECT_EQ(errorText(truncated.error()), "Geo temp validation failed for GeoIP.dat: 5 != 10");
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

    // A rename that fails (the target is a non-empty directory) leaves the target as it was.
    std::filesystem::create_directories(target + "/keep");
    auto blocked = run(installer.ensureInstalled("GeoIP.dat", target, 10));
    EXPECT_TRUE(blocked.hasError());
    EXPECT_TRUE(std::filesystem::exists(target + "/keep"));
}

}  // namespace
}  // namespace vostrel
