// Each fake keeps what its interface promises, so a test built on it sees the product's rules.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_desktop.h"
#include "tests/support/fakes/fake_dialog_host.h"
#include "tests/support/fakes/fake_http.h"
#include "tests/support/fakes/fake_screen_ports.h"
#include "tests/support/fakes/fake_script_evaluator.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/fake_store.h"
#include "tests/support/fakes/recording_command_runner.h"

namespace vostrel::fakes {
namespace {

using async::Future;
using Json = nlohmann::ordered_json;

// Runs the loop and hands the future back, leaving the caller to look at its value or its error.
// The completion check is not fatal, so an open future is reported here and the test goes on.
template <class T>
auto settle(const Future<T>& future) {
    async::runUntilIdle();
    EXPECT_TRUE(future.isCompleted());
    return future;
}

// The text of the error a settled future failed with; "" when it did not fail.
template <class T>
std::string failureOf(const Future<T>& future) {
    async::runUntilIdle();
    if (!future.hasError()) {
        return "";
    }
    // value() rethrows the stored error, which is how its message is reached. An exception not
    // derived from std::exception would pass this handler and fail the test.
    try {
        future.value();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class FakesTest : public ::testing::Test {
  protected:
    // Built before the test body and destroyed after the body's locals, so fakes and futures in a
    // test always have a loop around them.
    async::TestLoop loop;
};

TEST_F(FakesTest, DialogHostAnswersQuestionsInTheScriptedOrderAndConfirmsWithoutAScript) {
    FakeDialogHost host;
    // Two scripted answers for three questions. The nullopt is an answer in its own right, a
    // question closed without a choice, and does not end the script; only the third question falls
    // back to true.
    host.answers = {false, std::nullopt};
    std::vector<std::optional<bool>> seen;
    for (int i = 0; i < 3; ++i) {
        seen.push_back(settle(host.showMessage({"question " + std::to_string(i)})).value());
    }
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, std::nullopt, true}));
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[1].text, "question 1");
}

TEST_F(FakesTest, DialogHostPressesScriptedButtonsAndKeepsAnUndismissibleDialogOpen) {
    struct Row {
        const char* name;
        std::vector<std::string> presses;
        bool dismissible;
        // What the dialog answers once closed; not looked at in a row where it stays open.
        std::optional<bool> answer;
        bool stillOpen;
        int helpRuns;
    };
    const std::vector<Row> rows = {
        {"a button that does not close, then one that does",
         {"Help", "Yes"},
         false,
         true,
         false,
         1},
        {"no closing press: a dismissible dialog is dismissed",
         {"Help"},
         true,
         std::nullopt,
         false,
         1},
        {"no press: an undismissible dialog stays open", {}, false, std::nullopt, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDialogHost host;
        int helpRuns = 0;
        CommonDialogRequest request;
        request.title = "Question";
        // A button without a result runs its callback and leaves the dialog open. "Yes" is the
        // opposite case: no callback, but a result, which closes the dialog with true.
        request.actions.push_back(DialogAction{"Help", [&helpRuns] { ++helpRuns; }, std::nullopt});
        request.actions.push_back(DialogAction{"Yes", {}, true});
        request.dismissible = row.dismissible;
        // One list of button labels for each dialog shown, pressed in order. With {"Help", "Yes"}
        // the callback runs once and the dialog then closes with true; with {"Help"} alone the
        // presses run out, and `dismissible` decides whether it closes with nullopt.
        host.presses.push_back(row.presses);
        auto shown = host.showCommonDialog(request);
        async::runUntilIdle();
        EXPECT_EQ(helpRuns, row.helpRuns);
        EXPECT_EQ(host.openDialogs(), row.stillOpen ? 1u : 0u);
        EXPECT_EQ(shown.isCompleted(), !row.stillOpen);
        // An open dialog has an unsettled future, so there is no value to compare.
        if (!row.stillOpen) {
            EXPECT_EQ(shown.value(), row.answer);
        }
        ASSERT_EQ(host.commonDialogs.size(), 1u);
        EXPECT_EQ(host.commonDialogs[0].title, "Question");
    }
}

TEST_F(FakesTest, DialogHostIgnoresAnEmptyNotice) {
    FakeDialogHost host;
    // An empty text is dropped before it is recorded, so only the second notice is kept.
    host.showNotifier("");
    host.showNotifier("Logs copied");
    EXPECT_EQ(host.notices, std::vector<std::string>{"Logs copied"});
}

TEST_F(FakesTest, DialogHostLoadingRunShowsAFailureInsteadOfPassingItOn) {
    struct Row {
        const char* name;
        bool fails;
        bool expected;
        std::size_t errorsShown;
    };
    for (const Row& row : {Row{"success", false, true, 0}, Row{"failure", true, false, 1}}) {
        SCOPED_TRACE(row.name);
        FakeDialogHost host;
        bool ran = false;
        // `fails` is copied into the task while `ran` is shared by reference, so the test can tell
        // that the task really ran and was not just answered for.
        auto done = host.loadingRun(
            [&ran, fails = row.fails]() -> Future<void> {
                ran = true;
                if (fails) {
                    return Future<void>::failed(std::runtime_error("core refused"));
                }
                return Future<void>::ready();
            },
            std::string("Apply"));
        // The failure has become a plain false: the future itself succeeds in both rows, and
        // reading its value does not throw.
        EXPECT_EQ(settle(done).value(), row.expected);
        EXPECT_TRUE(ran);
        EXPECT_EQ(host.loadingRuns, std::vector<std::string>{"Apply"});
        ASSERT_EQ(host.errors.size(), row.errorsShown);
        if (row.errorsShown == 1) {
            // The message comes from the exception and the title from the name given to the
            // loading run.
            EXPECT_EQ(host.errors[0].text, "core refused");
            EXPECT_EQ(host.errors[0].title, "Apply");
        }
    }
}

TEST_F(FakesTest, DialogHostHomeReadyWaitsUntilTheHomeIsMarkedUp) {
    FakeDialogHost host;
    // Asked for before the home is up, to show that a waiter already in line is released by the
    // mark.
    auto early = host.homeReady();
    async::runUntilIdle();
    EXPECT_FALSE(early.isCompleted());
    host.setHomeReady();
    host.setHomeReady();  // marking twice is harmless
    async::runUntilIdle();
    EXPECT_TRUE(early.isCompleted());
    // A request made after the mark is answered too; it does not wait for another one.
    EXPECT_TRUE(settle(host.homeReady()).hasValue());
}

TEST_F(FakesTest, ScreenPortsAnswerInTheScriptedOrderAndIgnoreAnEmptyNotice) {
    FakeScreenPorts ports;
    // Messages and common dialogs draw on the same queue: false goes to the first message, nullopt
    // to the dialog, and the second message finds the queue empty and gets true.
    ports.answers = {false, std::nullopt};
    EXPECT_EQ(settle(ports.showMessage(MessageRequest{"a"})).value(), std::optional<bool>(false));
    EXPECT_EQ(settle(ports.showCommonDialog(CommonDialogRequest{})).value(), std::nullopt);
    EXPECT_EQ(settle(ports.showMessage(MessageRequest{"b"})).value(), std::optional<bool>(true));
    ports.showNotifier("");
    ports.showNotifier("saved");
    EXPECT_EQ(ports.notices, std::vector<std::string>{"saved"});
    // Three questions but two messages, because the common dialog is not recorded among them. "b"
    // is therefore at index 1.
    ASSERT_EQ(ports.messages.size(), 2u);
    EXPECT_EQ(ports.messages[1].text, "b");
}

TEST_F(FakesTest, ScreenPortsSafeRunLogsAndNoticesAFailureInsteadOfPassingItOn) {
    FakeScreenPorts ports;
    auto running =
        ports.safeRun([] { return Future<void>::failed(std::runtime_error("disk full")); });
    // An empty text means that the future did not fail: safeRun has absorbed the error. The log
    // line carries the "[safeRun]" prefix, while the notice shows the bare message.
    EXPECT_EQ(failureOf(running), "");
    EXPECT_EQ(ports.logs, std::vector<std::string>{"[safeRun] disk full"});
    EXPECT_EQ(ports.notices, std::vector<std::string>{"disk full"});
}

TEST_F(FakesTest, ScreenPortsWithoutACoreRefuseADelayTestAndReadNoMemory) {
    FakeScreenPorts ports;
    ports.memory = 4096;
    ports.delay = 120;
    const Delay reply = settle(ports.testDelay("http://t", "A")).value();
    EXPECT_EQ(reply.value, std::optional<std::int64_t>(120));
    EXPECT_EQ(settle(ports.coreMemory()).value(), 4096);
    // The scripted delay and memory stay set from here on, so the changed answers below come from
    // the missing core alone.
    ports.core = false;
    EXPECT_NE(failureOf(ports.testDelay("http://t", "B")), "");
    // Missing memory reads as 0 rather than as an error, unlike the delay test, which fails.
    EXPECT_EQ(settle(ports.coreMemory()).value(), 0);
    ports.requestCoreGc();
    ports.crashCore();
    // Neither request is counted without a core; the sum checks both counters at once.
    EXPECT_EQ(ports.gcRequests + ports.crashes, 0);
    // The refused test of "B" is not recorded, only the one that reached a core.
    EXPECT_EQ(ports.delayTests, std::vector<std::string>{"http://t A"});
}

TEST_F(FakesTest, WindowHandsACloseRequestToItsListenerAndReportsMissingKeepAbove) {
    FakeWindow window;
    window.requestClose();
    EXPECT_TRUE(window.closed) << "without a listener the request closes the window";

    FakeWindow listened;
    int requests = 0;
    listened.setCloseRequestListener([&requests] { ++requests; });
    // With a listener the decision is the listener's: it is told once, and the window stays open
    // unless something else closes it.
    listened.requestClose();
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(listened.closed);

    listened.keepAboveSupported = false;
    // The refusal is reported by the return value and leaves keptAbove unset, yet the attempt is
    // still recorded in `calls`. Close requests do not appear there, hence the single entry.
    EXPECT_FALSE(listened.setKeepAbove(true));
    EXPECT_FALSE(listened.keptAbove);
    EXPECT_EQ(listened.calls, std::vector<std::string>{"keepAbove:true"});
}

TEST_F(FakesTest, TrayDeliversOnlyClicksOnItemsOfTheShownMenu) {
    FakeTray tray;
    std::vector<plugins::TrayAction> heard;
    tray.setListener([&heard](plugins::TrayAction action) { heard.push_back(action); });
    // The listener is already set, so the refusal is due to the missing menu and not to nobody
    // listening.
    EXPECT_FALSE(tray.click(plugins::TrayAction::show)) << "no menu shown yet";
    plugins::TrayMenu menu;
    menu.items.push_back(
        {plugins::TrayMenuItem::Kind::normal, "Show", false, plugins::TrayAction::show});
    tray.update(menu);
    EXPECT_TRUE(tray.click(plugins::TrayAction::show));
    // The menu holds only the "show" item. A click on anything else answers false and does not
    // reach the listener, so `heard` keeps one entry.
    EXPECT_FALSE(tray.click(plugins::TrayAction::handleExit));
    EXPECT_EQ(heard, std::vector<plugins::TrayAction>{plugins::TrayAction::show});
}

TEST_F(FakesTest, LifecycleTellsListenersOfChangesOnlyWhileTheyListen) {
    FakeLifecycle lifecycle;
    std::vector<AppLifecycleState> heard;
    auto handle = lifecycle.addListener({[&heard](AppLifecycleState s) { heard.push_back(s); }});
    // The fake starts out as resumed, so setting that state again must not be announced.
    lifecycle.setState(AppLifecycleState::resumed);  // no change
    lifecycle.setState(AppLifecycleState::hidden);
    lifecycle.setBrightness(PlatformBrightness::dark);  // this listener has no brightness part
    lifecycle.removeListener(handle);
    // The state still changes after the listener has gone, as the check of state() shows; it is
    // just no longer announced to it.
    lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_EQ(heard, std::vector<AppLifecycleState>{AppLifecycleState::hidden});
    EXPECT_EQ(lifecycle.state(), AppLifecycleState::resumed);
    EXPECT_EQ(lifecycle.brightness(), PlatformBrightness::dark);
}

TEST_F(FakesTest, ConnectivityTakesTheFirstListAsTheStartAndReportsRealChangesOnly) {
    FakeConnectivity connectivity;
    std::vector<std::vector<ConnectivityKind>> heard;
    connectivity.listen([&heard](const auto& kinds) { heard.push_back(kinds); });
    // Before the first report the kinds are unknown, which is different from an empty list.
    EXPECT_EQ(connectivity.current(), std::nullopt);
    // The first {wifi} becomes the starting point and is not announced, the second equals it, and
    // only {wifi, vpn} differs. Three reports thus give one call to the listener, with the
    // complete new list and not just the added kind.
    connectivity.report({ConnectivityKind::wifi});
    connectivity.report({ConnectivityKind::wifi});
    connectivity.report({ConnectivityKind::wifi, ConnectivityKind::vpn});
    EXPECT_EQ(heard, (std::vector<std::vector<ConnectivityKind>>{
                         {ConnectivityKind::wifi, ConnectivityKind::vpn}}));
}

TEST_F(FakesTest, LinkSourceKeepsLinksUntilSomebodyListens) {
    FakeLinkSource links;
    // Nobody listens yet, so this link is held back and handed over on listen(), ahead of the one
    // delivered afterwards.
    links.deliver("vostrel://install-config?url=https://a.example/1");
    std::vector<std::string> heard;
    auto handle = links.listen([&heard](const std::string& link) { heard.push_back(link); });
    links.deliver("clash://install-config?url=https://a.example/2");
    links.cancel(handle);
    // The cancelled listener must not hear this one, so the list below ends with the second link.
    links.deliver("pumvale://install-config?url=https://a.example/3");
    EXPECT_EQ(heard, (std::vector<std::string>{"vostrel://install-config?url=https://a.example/1",
                                               "clash://install-config?url=https://a.example/2"}));
}

TEST_F(FakesTest, UrlOpenerOpensOnlyHttpAndHttpsUrls) {
    struct Row {
        const char* url;
        bool opens;
    };
    FakeUrlOpener urls;
    for (const Row& row : {Row{"https://example.com/cabinet", true},
                           Row{"http://example.com/", true}, Row{"file:///etc/passwd", false},
                           Row{"javascript:alert(1)", false}, Row{"not a url", false}}) {
        SCOPED_TRACE(row.url);
        auto opened = urls.openUrl(row.url);
        // A refused URL comes back as a failed future with a message, so an empty text stands for
        // "opened".
        EXPECT_EQ(failureOf(opened).empty(), row.opens);
    }
    EXPECT_EQ(urls.opened,
              (std::vector<std::string>{"https://example.com/cabinet", "http://example.com/"}));
    // From now on even a well-formed https URL fails, as it would on a desktop that cannot open
    // it.
    urls.refuse = true;
    EXPECT_NE(failureOf(urls.openUrl("https://example.com/")), "");
}

TEST_F(FakesTest, ClipboardReadsWhatWasWritten) {
    FakeClipboard clipboard;
    // A clipboard never written to reads as nullopt, not as an empty string.
    EXPECT_EQ(settle(clipboard.readText()).value(), std::nullopt);
    clipboard.writeText("vostrel://install-config?url=https://a.example/");
    EXPECT_EQ(settle(clipboard.readText()).value(),
              "vostrel://install-config?url=https://a.example/");
}

TEST_F(FakesTest, HttpAnswersFromItsTableAndKeepsTheBodyLimit) {
    FakeHttp http;
    FakeHttpReply reply;
    // Stored in mixed case and looked up below in lower case: header names are matched without
    // regard to case.
    reply.headers.add("Content-Type", "text/plain");
    // Ten bytes, so that the limits of 10 and 9 used below fall on either side of the edge.
    reply.body = "0123456789";
    http.reply("https://sub.example/a", reply);
    // The last field is an error: a request for this URL fails with it instead of getting a
    // response.
    http.reply("https://sub.example/slow",
               {0, {}, {}, http::HttpClientError(http::HttpErrorKind::receiveTimeout, "slow")});
    http::HttpClientOptions options;
    // The client asks this function for the proxy of a request, and the fake keeps the answer with
    // each request sent.
    options.findProxy = [](const std::string&) { return std::string("PROXY localhost:7890"); };
    auto client = http.makeClient(options);

    struct Row {
        const char* url;
        std::optional<http::HttpErrorKind> error;
    };
    // One row for each way a request can end: an answer from the table, a URL the table does not
    // know, a scripted error, and a scheme that is not accepted.
    for (const Row& row : {Row{"https://sub.example/a", std::nullopt},
                           Row{"https://sub.example/unknown", http::HttpErrorKind::connectionError},
                           Row{"https://sub.example/slow", http::HttpErrorKind::receiveTimeout},
                           Row{"ftp://sub.example/a", http::HttpErrorKind::badUrl}}) {
        SCOPED_TRACE(row.url);
        http::HttpRequest request;
        request.url = row.url;
        auto sent = settle(client->send(request));
        // Fatal, so that a request that unexpectedly succeeded is not searched for an error kind,
        // nor the other way round.
        ASSERT_EQ(sent.hasError(), row.error.has_value());
        if (row.error) {
            try {
                sent.value();
            } catch (const http::HttpClientError& error) {
                EXPECT_EQ(error.kind(), *row.error);
            }
        }
    }
    // Of the four requests the ftp one is missing. The unknown URL does count: it was sent and
    // only then failed to connect.
    ASSERT_EQ(http.sent.size(), 3u) << "a malformed URL is refused before it is sent";
    EXPECT_EQ(http.sent[0].proxy, "PROXY localhost:7890");

    http::HttpRequest request;
    request.url = "https://sub.example/a";
    auto response = settle(client->send(request)).value();
    EXPECT_EQ(response->headers().first("content-type"), "text/plain");
    // The limit is inclusive: ten bytes pass at 10 and are refused at 9. Both reads use the same
    // response, so the first one does not use up the body.
    EXPECT_EQ(settle(response->readBody(10)).value().view(), "0123456789");
    auto tooLarge = response->readBody(9);
    async::runUntilIdle();
    try {
        tooLarge.value();
        // Reached only when value() did not throw; without it an oversized body would slip through
        // the test unnoticed.
        ADD_FAILURE() << "a body over the limit is not read";
    } catch (const http::HttpClientError& error) {
        EXPECT_EQ(error.kind(), http::HttpErrorKind::bodyTooLarge);
        // The error tells how much was read, which must be more than the limit that it broke.
        EXPECT_GT(error.bytesRead(), 9u);
    }
}

TEST_F(FakesTest, KeyValueStoreLosesNothingWhenAWriteFails) {
    FakeKeyValueStore store;
    EXPECT_TRUE(settle(store.setString("config", "{}")).value());
    EXPECT_TRUE(settle(store.setInt("socks_port", 7891)).value());
    store.failWrites(true);
    // As with the file store, a failed write answers false through a successful future, and the
    // old values stay readable.
    EXPECT_FALSE(settle(store.setString("config", "{\"x\":1}")).value());
    EXPECT_FALSE(settle(store.remove("socks_port")).value());
    EXPECT_FALSE(settle(store.clear()).value());
    EXPECT_EQ(store.getString("config"), "{}");
    EXPECT_EQ(store.getInt("socks_port"), 7891);
    EXPECT_EQ(store.getBool("socks_port"), std::nullopt) << "a value is read only as its own type";
}

TEST_F(FakesTest, SecretStoreFailsLikeAnAbsentServiceWhenToldTo) {
    MemorySecretStore store;
    EXPECT_EQ(failureOf(store.write("url:1", "https://sub.example/a")), "");
    EXPECT_EQ(settle(store.read("url:1")).value(), "https://sub.example/a");
    EXPECT_EQ(failureOf(store.remove("never-written")), "") << "removing a missing key succeeds";
    store.fail(true);
    // Each operation is tried once while the service is down, and each must fail with the same
    // kind of error.
    for (const std::string& failure :
         {failureOf(store.read("url:1")), failureOf(store.write("url:1", "x")),
          failureOf(store.remove("url:1"))}) {
        // rfind with position 0 can match only at the start, so this is a test for the prefix; the
        // rest of the message is left open.
        EXPECT_EQ(failure.rfind("SecretStoreError: ", 0), 0u) << failure;
    }
    // values() shows the stored entries even while the operations fail. The refused write of "x"
    // and the refused removal have both left the first value alone.
    EXPECT_EQ(store.values().at("url:1"), "https://sub.example/a");
}

TEST_F(FakesTest, CommandRunnerRecordsEveryRunAndFailsForAnUnknownProgram) {
    RecordingCommandRunner runner;
    // Answers are looked up by program name alone, so this one serves "stat" with whatever
    // arguments follow.
    runner.answer("stat", {0, "0 4000\n", ""});
    auto known = settle(runner.run({"stat", "-c", "%u %a", "/opt/VostrelCore"}));
    EXPECT_EQ(known.value().standardOutput, "0 4000\n");
    // No answer was set for sudo, so the run fails as if the program could not be started. It is
    // still recorded, together with the text given as its input, so a test can check what would
    // have been run.
    auto unknown = runner.run({"sudo", "-S", "chmod", "+sx", "/opt/VostrelCore"}, "secret\n");
    EXPECT_EQ(failureOf(unknown).rfind("ProcessStartError: ", 0), 0u);
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[1].argv.front(), "sudo");
    EXPECT_EQ(runner.calls[1].input, "secret\n");
}

TEST_F(FakesTest, ScriptEvaluatorTurnsAFailingScriptIntoAnEvaluationError) {
    FakeScriptEvaluator scripts;
    // The inner pair of a string and a value makes this the object {"mixed-port": 7890} and not a
    // nested array.
    Json config = {{"mixed-port", 7890}};
    // Without a transform the script text has no effect and the configuration comes back
    // unchanged.
    EXPECT_EQ(settle(scripts.evaluate("main", config)).value(), config);
    // The return type must be spelled out: a body that only throws would be deduced as void and
    // would not fit a function returning Json.
    scripts.transform = [](const std::string&, const Json&) -> Json {
        throw std::runtime_error("script evaluation timed out (10s)");
    };
    auto failed = scripts.evaluate("while(true){}", config);
    async::runUntilIdle();
    try {
        failed.value();
        ADD_FAILURE() << "a failing script fails the evaluation";
    } catch (const ScriptEvaluationError& error) {
        // The kind of exception changes but the message is carried over word for word, with no
        // prefix added.
        EXPECT_STREQ(error.what(), "script evaluation timed out (10s)");
    }
    // A script is recorded before its outcome is known to the caller, so the failing one is listed
    // as well.
    EXPECT_EQ(scripts.scripts, (std::vector<std::string>{"main", "while(true){}"}));
}

}  // namespace
}  // namespace vostrel::fakes
