// The core's pushed events, fed through the environment's hub as the bridge feeds them, reach
// the in-app log, the log file, the toasts, the delay results, the connections and the providers
// as the settings say; the three watched values reach the core only when they change.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/clash/clash_message.h"
#include "app/common/debounce_throttle.h"
#include "app/common/file_logger.h"
#include "app/manager/clash_manager.h"
#include "app/models/core_reports.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "tests/support/controller/controller_fixture.h"
#include "tests/support/temp_files.h"

namespace vostrel::controller_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The address has a last path segment and a query, and redaction must replace both while keeping
// the host and the rest of the path.
constexpr const char* kSubscription = "https://sub.example.com/api/v1?token=s3cret";

// Wraps data in the envelope the core uses for its events: the type names the kind and the data
// carries its content.
Json event(const std::string& type, Json data) {
    return Json{{"type", type}, {"data", std::move(data)}};
}

Json logEvent(const std::string& level, const std::string& payload) {
    return event("log", Json{{"LogLevel", level}, {"Payload", payload}});
}

// The test address is the same for each result, so all delays land under one key of the delay
// store and are told apart by proxy name.
Json delayEvent(const std::string& name, std::int64_t value) {
    return event("delay", Json{{"name", name}, {"url", "http://test.example/"}, {"value", value}});
}

class ClashManagerTest : public ControllerTest {
  protected:
    // The current profile is set to "p1" before the start, so a later switch to another id is a
    // real change. The mapper given to the manager records the text it is handed and returns
    // whatever the test has put in mapped.
    void SetUp() override {
        Config config = accepted();
        config.currentProfileId = "p1";
        start(std::move(config));
        env_->markUiBindingReady();
        manager = std::make_unique<ClashManager>(ClashManager::Deps{
            *env_.environment, *state_, *container_, *controller_, [this](std::string_view raw) {
                mapperSaw.emplace_back(raw);
                return mapped;
            }});
        manager->start();
        loop_.runUntilIdle();
        core_->reply("getProxiesGroups", List<Group>{Group{.name = "GLOBAL"}});
    }
    void TearDown() override { manager.reset(); }

    // Running until idle finishes the queued work without moving the virtual clock. Effects that
    // are not debounced can be checked right after this call, while debounced ones still need
    // loop_.advance.
    void deliver(const Json& data) {
        env_->coreEvents().add(data);
        loop_.runUntilIdle();
    }
    // Goes through the settings provider, so everything that watches the settings reacts too,
    // including the update parameters and the core state.
    void setOpenLogs(bool on) {
        container_->read(providers::appSettingProvider.notifier())
            .updateState([on](AppSettingProps props) {
                props.openLogs = on;
                return props;
            });
        loop_.runUntilIdle();
    }
    std::vector<Log> inAppLog() {
        std::vector<Log> lines;
        for (const Log& log : container_->read(providers::logsProvider)->list()) {
            lines.push_back(log);
        }
        return lines;
    }
    // What the log file holds once the queued lines are written.
    std::string logFile() {
        // An empty task is queued behind the pending writes. Once the loop is idle the task has
        // had its turn, and so have the lines queued before it.
        auto drained = env_->fileLogger().serialize([] { return async::Future<void>::ready(); });
        loop_.runUntilIdle();
        auto path = env_->fileLogger().currentPath();
        // Without a current file the result is empty, so a check that some text is absent passes
        // and a check that it is present fails.
        return path ? test_support::readFile(*path) : std::string();
    }
    // Counts the recorded core calls by operation name alone and ignores their arguments.
    std::size_t calls(const std::string& operation) const {
        std::size_t count = 0;
        for (const auto& call : core_->calls()) {
            count += call.operation == operation ? 1 : 0;
        }
        return count;
    }

    // While this is empty the mapper has no sentence to offer, and the toast falls back to the log
    // text.
    std::optional<std::string> mapped;
    std::vector<std::string> mapperSaw;
    std::unique_ptr<ClashManager> manager;
};

TEST_F(ClashManagerTest, LogLinesReachTheInAppLogTheFileAndTheToastsAsTheSettingAndLevelSay) {
    struct Row {
        const char* name;
        bool openLogs;
        const char* level;
        const char* payload;
        bool inApp;
        const char* fileLine;  // null: not written
        bool toast;
    };
    // The three targets follow different rules. The in-app log depends on the setting alone. The
    // file also takes errors while logs are off. A toast needs an error that does not mention
    // ICMP: "write IcMp echo: refused" with logs off reaches the file but neither the in-app log
    // nor a toast.
    const Row rows[] = {
        {"info with logs off leaves no trace", false, "info", "quiet info", false, nullptr, false},
        {"info with logs on", true, "info", "loud info", true, "] [INFO] loud info\n", false},
        {"warning with logs on", true, "warning", "a warning", true, "] [WARNING] a warning\n",
         false},
        {"error with logs off", false, "error", "dial failed", false, "] [ERROR] dial failed\n",
         true},
        {"icmp error in capitals", true, "error", "ICMP relay broke", true,
         "] [ERROR] ICMP relay broke\n", false},
        {"icmp error in mixed case, logs off", false, "error", "write IcMp echo: refused", false,
         "] [ERROR] write IcMp echo: refused\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setOpenLogs(row.openLogs);
        // The log and the notices pile up over the rows, so each row is judged by how much they
        // grew.
        const std::size_t inAppBefore = inAppLog().size();
        const std::size_t toastsBefore = env_.dialogs.notices.size();

        deliver(logEvent(row.level, row.payload));

        const std::vector<Log> lines = inAppLog();
        // Being fatal, this check also protects lines.back() below from an empty list.
        ASSERT_EQ(lines.size(), inAppBefore + (row.inApp ? 1 : 0));
        if (row.inApp) {
            EXPECT_EQ(lines.back().payload, row.payload);
            EXPECT_EQ(enumName(lines.back().logLevel), row.level);
        }
        const std::string file = logFile();
        if (row.fileLine != nullptr) {
            // The expected text starts at the bracket that closes the preceding field and runs to
            // the line break, so nothing may stand between the level and the payload or after it.
            EXPECT_NE(file.find(row.fileLine), std::string::npos) << file;
        } else {
            // The file is shared by all the rows, so this search works only because each row has a
            // payload of its own.
            EXPECT_EQ(file.find(row.payload), std::string::npos) << file;
        }
        EXPECT_EQ(env_.dialogs.notices.size(), toastsBefore + (row.toast ? 1 : 0));
    }
    // The core's lines never carry the client's own prefix.
    EXPECT_EQ(logFile().find("[vostrel] [ERROR]"), std::string::npos);
}

TEST_F(ClashManagerTest, AnErrorIsStoredRedactedWhileTheMapperSeesTheUnredactedText) {
    setOpenLogs(true);
    const std::string payload = std::string("update failed for ") + kSubscription;
    const std::string redacted =
        "update failed for https://sub.example.com/api/[REDACTED]?[REDACTED]";

    mapped = "The subscription could not be updated.";
    deliver(logEvent("error", payload));
    // The mapper gets the raw text, since it may need the parts that redaction removes. Only what
    // is stored or shown is redacted.
    ASSERT_EQ(mapperSaw, std::vector<std::string>{payload});
    ASSERT_FALSE(inAppLog().empty());
    EXPECT_EQ(inAppLog().back().payload, redacted);
    const std::string file = logFile();
    // The whole file is searched for the token, not just the last line, so a second, unredacted
    // copy would be caught.
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    EXPECT_NE(file.find("] [ERROR] " + redacted + "\n"), std::string::npos) << file;
    // The whole list is compared, so one error must give exactly one toast, and it must hold the
    // mapper's sentence.
    EXPECT_EQ(env_.dialogs.notices, std::vector<std::string>{*mapped});

    // Without a sentence of the mapper the toast shows the redacted text.
    mapped.reset();
    // The same error comes again, now with no sentence available, and the toast must still not
    // show the raw address.
    deliver(logEvent("error", payload));
    EXPECT_EQ(env_.dialogs.notices.back(), redacted);
}

TEST_F(ClashManagerTest,
       ABurstOfDelaysInTheForegroundEndsInOneGroupRefreshFiveSecondsAfterItsLast) {
    // The results are 200 ms apart, far less than the 5 s debounce, so each one restarts the wait.
    // Values run from 100 for proxy-0 to 109 for proxy-9.
    for (int i = 0; i < 10; ++i) {
        deliver(delayEvent("proxy-" + std::to_string(i), 100 + i));
        loop_.advance(200ms);
    }
    const auto delays = container_->read(providers::delayDataSourceProvider);
    const auto* byProxy = delays.find("http://test.example/");
    // The lookup gives a null pointer for an unknown address, so it is checked fatally before it
    // is dereferenced.
    ASSERT_NE(byProxy, nullptr);
    EXPECT_EQ(byProxy->size(), 10u);
    ASSERT_NE(byProxy->find("proxy-9"), nullptr);
    EXPECT_EQ(*byProxy->find("proxy-9"), std::optional<std::int64_t>(109));

    // 5 s after the last result, then the refresh's own 600 ms debounce.
    loop_.advance(ClashManager::kDelayRefreshDebounce - 200ms + kDefaultDebounceDuration - 1ms);
    EXPECT_EQ(calls("getProxiesGroups"), 0u);
    // The burst ended with a 200 ms advance, so the step above moved 5000 - 200 + 600 - 1 = 5399
    // ms, to 5599 ms after the last result. This last millisecond completes the 5600 ms.
    loop_.advance(1ms);
    EXPECT_EQ(calls("getProxiesGroups"), 1u);
    // A long quiet stretch shows that the refresh happens once and does not repeat.
    loop_.advance(30s);
    EXPECT_EQ(calls("getProxiesGroups"), 1u);
}

TEST_F(ClashManagerTest, DelaysInTheBackgroundAreStoredWithoutAGroupRefresh) {
    // The background is entered before the first result, so no refresh can have been scheduled
    // while in the foreground.
    state_->setForeground(false);
    for (int i = 0; i < 10; ++i) {
        deliver(delayEvent("proxy-" + std::to_string(i), -1));
        loop_.advance(200ms);
    }
    // Thirty seconds is well beyond the 5.6 s a refresh needs in the foreground, so a late one
    // would be seen.
    loop_.advance(30s);
    EXPECT_EQ(calls("getProxiesGroups"), 0u);
    const auto delays = container_->read(providers::delayDataSourceProvider);
    const auto* byProxy = delays.find("http://test.example/");
    ASSERT_NE(byProxy, nullptr);
    ASSERT_NE(byProxy->find("proxy-0"), nullptr);
    // A negative delay is stored as it came. It is neither dropped nor turned into an empty value.
    EXPECT_EQ(*byProxy->find("proxy-0"), std::optional<std::int64_t>(-1));
}

TEST_F(ClashManagerTest, ConnectionsAreAppendedNewestLast) {
    for (const char* id : {"c1", "c2"}) {
        Connection connection;
        connection.id = id;
        // The connection is written by its own serialiser and parsed again, so the event has the
        // shape the model itself produces.
        deliver(event("request", Json::parse(connection.toJsonText())));
    }
    const auto requests = container_->read(providers::requestsProvider)->list();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].id, "c1");
    EXPECT_EQ(requests[1].id, "c2");
}

TEST_F(ClashManagerTest, ALoadedProviderReplacesItsEntryAndRefreshesTheGroups) {
    ExternalProvider old{.name = "subs", .type = "Proxy", .count = 1};
    ExternalProvider other{.name = "rules", .type = "Rule", .count = 7};
    // Two providers are listed, so the test can tell the replacement of one entry from a rewrite
    // of the whole list.
    container_->read(providers::providersProvider.notifier())
        .setState(List<ExternalProvider>{old, other});
    // Only the count differs from the old entry. The name stays the same, as it is what the loaded
    // event refers to.
    ExternalProvider fresh = old;
    fresh.count = 42;
    core_->reply("getExternalProvider", std::optional<ExternalProvider>(fresh));

    deliver(event("loaded", "subs"));
    // The group refresh is debounced, so the clock has to move before its call can be counted.
    loop_.advance(kDefaultDebounceDuration);

    const auto listed = container_->read(providers::providersProvider);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], fresh);
    EXPECT_EQ(listed[1], other);
    // The first call must ask for the provider by the name in the event, ahead of the group
    // refresh.
    EXPECT_EQ(core_->calls().front(), (fakes::FakeCore::Call{"getExternalProvider", "subs"}));
    EXPECT_EQ(calls("getProxiesGroups"), 1u);

    // A provider the core no longer knows changes nothing.
    deliver(event("loaded", "gone"));
    EXPECT_EQ(container_->read(providers::providersProvider), listed);
}

TEST_F(ClashManagerTest, TunNoticesCompleteTheAcknowledgementOrAreLoggedAsUnexpected) {
    struct Row {
        Json notice;
        const char* line;
    };
    // An error notice without a message is completed with the text "tun error", while one with a
    // message keeps its own. An unknown status and an empty object are both logged together with
    // their payload.
    const Row rows[] = {
        {Json{{"status", "ready"}},
         "[ack] complete outcome=ready hasWaiter=false disposition=IGNORED_NO_WAITER"},
        {Json{{"status", "error"}}, "[ack] complete outcome=error=\"tun error\" hasWaiter=false"},
        {Json{{"status", "error"}, {"message", "no permission"}},
         "[ack] complete outcome=error=\"no permission\""},
        {Json{{"status", "starting"}},
         "onTun: unexpected status payload: {\"status\":\"starting\"}"},
        {Json::object(), "onTun: unexpected status payload: {}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.notice.dump());
        // The console is emptied for each row, since a line from an earlier row could otherwise
        // satisfy the search.
        env_.console.clear();
        deliver(event("tun", row.notice));
        EXPECT_TRUE(logged(row.line)) << (env_.console.empty() ? "" : env_.console.back());
    }
}

TEST_F(ClashManagerTest, AProfileChangeReappliesUnlessAProfileIsBeingAdded) {
    // The stored delay serves as a probe: it survives as long as no re-apply has begun.
    const auto delayStored = [this] {
        return container_->read(providers::delayDataSourceProvider)
            .contains("http://test.example/");
    };
    deliver(delayEvent("proxy", 80));
    // The flag is raised before the profile id changes, because the change is handled as soon as
    // the loop runs.
    state_->setAddingProfile(true);
    container_->read(providers::currentProfileIdProvider.notifier()).setState(std::string("p2"));
    loop_.runUntilIdle();
    // A re-apply starts by forgetting the delay results.
    EXPECT_TRUE(delayStored());

    state_->setAddingProfile(false);
    // A third id is needed here: setting "p2" again would be no change and would trigger nothing.
    container_->read(providers::currentProfileIdProvider.notifier()).setState(std::string("p3"));
    loop_.runUntilIdle();
    EXPECT_FALSE(delayStored());
}

TEST_F(ClashManagerTest, OnlyACoreStateThatDiffersByValueIsSentToTheCore) {
    // Read by the core state, but the state stays equal.
    setOpenLogs(true);
    EXPECT_EQ(calls("setState"), 0u);

    // Flipping the value guarantees a difference from the current one, so the core state really
    // changes whatever the default is.
    container_->read(providers::vpnSettingProvider.notifier()).updateState([](VpnProps props) {
        props.ipv6 = !props.ipv6;
        return props;
    });
    loop_.runUntilIdle();
    // Exactly one call is required, and being fatal the check keeps back() below from being used
    // on an empty list.
    ASSERT_EQ(calls("setState"), 1u);
    const CoreState sent =
        CoreState::fromJson(nlohmann::ordered_json::parse(core_->calls().back().argument));
    // The JSON the core received is parsed back and compared by value with the provider, so a
    // field lost on the way would show as a difference.
    EXPECT_EQ(sent, container_->read(providers::coreStateProvider));
    EXPECT_EQ(sent.vpnProps.ipv6, state_->config().vpnProps.ipv6);
}

TEST_F(ClashManagerTest, NewUpdateParametersAskForTheDebouncedLiveUpdate) {
    // Checked first, so that the pending state seen below can only come from the setting changed
    // in between.
    EXPECT_FALSE(env_->debouncer().isPending(FunctionTag::updateClashConfig));
    // The log level the core is told follows the logs setting.
    setOpenLogs(true);
    // The clock is not advanced, so the debounced update is still waiting and only its being
    // scheduled is tested.
    EXPECT_TRUE(env_->debouncer().isPending(FunctionTag::updateClashConfig));
}

TEST_F(ClashManagerTest, AfterStopEventsAndChangesReachNothing) {
    manager->stop();
    // Logs are switched on so that an event still heard after stop() would reach the in-app log,
    // the most open case.
    setOpenLogs(true);
    deliver(logEvent("error", "dial failed"));
    deliver(delayEvent("proxy", 80));
    container_->read(providers::vpnSettingProvider.notifier()).updateState([](VpnProps props) {
        props.ipv6 = !props.ipv6;
        return props;
    });
    // Debounced work needs time to show itself, and thirty seconds covers the delay refresh and
    // the shorter debounces.
    loop_.advance(30s);
    EXPECT_TRUE(inAppLog().empty());
    EXPECT_TRUE(env_.dialogs.notices.empty());
    EXPECT_TRUE(container_->read(providers::delayDataSourceProvider).empty());
    EXPECT_EQ(calls("setState"), 0u);
    EXPECT_EQ(calls("getProxiesGroups"), 0u);
}

TEST(ClashManagerIcmp, IcmpIsFoundInAnyCaseAnywhere) {
    // These cover the word alone, at the start, in the middle and at the end, each in a different
    // mix of cases.
    for (const char* text : {"icmp", "ICMP echo", "relay IcMp: x", "x-iCMP"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ClashManager::isIcmpRelayNoise(text));
    }
    // Near misses: the empty text, the word split by a space, an unrelated message and the word
    // cut short by one letter.
    for (const char* text : {"", "icm p", "tcp dial", "icm"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ClashManager::isIcmpRelayNoise(text));
    }
}

}  // namespace
}  // namespace vostrel::controller_test
