// The application environment built from fakes alone carries a controller-shaped operation from
// end to end: no display, no core process, no network, no keyring.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/render.h"
#include "app/common/request.h"
#include "app/models/action_params.h"
#include "app/models/config.h"
#include "app/models/core_reports.h"
#include "app/models/profile.h"
#include "app/ports/core_api.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/fake_environment.h"

namespace vostrel {
namespace {

using async::Future;

// Shaped as the controller's import: inside the home page's loading run, download the
// subscription, let the core validate it, store the profile, tell the user.
Future<void> importProfile(AppEnvironment* environment, std::string url) {
    // Declared outside the block so that the response outlives the download future, which is
    // destroyed at the closing brace.
    FileResponse downloaded;
    {
        Future<FileResponse> downloading = environment->request().getFileResponseForUrl(url);
        downloaded = co_await downloading;
    }
    std::string body(downloaded.body.view());
    Future<std::string> validating = environment->core().validateConfig(body);
    std::string refusal = co_await validating;
    // An empty answer means that the core accepted the body; other text is the reason for refusal.
    // Throwing it ends the import before the save, and loadingRun shows the text as an error.
    if (!refusal.empty()) {
        throw std::runtime_error(refusal);
    }
    Config config;
    config.profiles = List<Profile>{Profile::normal(std::string("Home"), url)};
    Future<bool> saving = environment->preferences().saveConfig(config);
    bool saved = co_await saving;
    // A save that reports false is turned into an exception, so it takes the same way out as a
    // refusal and the success notice below is not reached.
    if (!saved) {
        throw std::runtime_error("save failed");
    }
    environment->print().log("[import] profile added");
    environment->dialogs().showNotifier("Profile added");
}

Future<bool> addProfileFromUrl(AppEnvironment* environment, std::string url) {
    // The url is captured by value, so the run does not depend on this function's argument. The
    // environment is captured as a bare pointer and must outlive the returned future. That future
    // gives true when the import finishes and false when it throws.
    return environment->dialogs().loadingRun(
        [environment, url] { return importProfile(environment, url); }, std::nullopt);
}

// Gives each test an environment with a scripted HTTP reply for one link and a fake core. The
// member order matters: the loop comes first, so it exists before the environment and is destroyed
// after it.
class EnvironmentTest : public ::testing::Test {
  protected:
    EnvironmentTest() {
        environment->bindHttpState({.userAgent = [] { return std::string("vostrel/test"); }});
        fakes::FakeHttpReply reply;
        reply.body = "proxies: []\n";
        environment.http.reply(kUrl, reply);
    }

    static constexpr const char* kUrl = "https://sub.example/profile?token=s3cret";
    async::TestLoop loop;
    // Borrowed, since the environment owns the core. It is declared before the environment because
    // the factory below writes to it while the environment is being built; declared later, its own
    // initialiser would reset it to null.
    fakes::FakeCore* core = nullptr;
    fakes::FakeEnvironment environment{[this](AppEnvironment&) {
        auto made = std::make_unique<fakes::FakeCore>();
        core = made.get();
        return made;
    }};
};

TEST_F(EnvironmentTest, AnImportRunsThroughTheFakesAndKeepsTheLinkOutOfTheStoredConfiguration) {
    auto added = addProfileFromUrl(environment.environment.get(), kUrl);
    async::runUntilIdle();
    ASSERT_TRUE(added.isCompleted());
    EXPECT_TRUE(added.value());

    ASSERT_EQ(environment.http.sent.size(), 1u);
    EXPECT_EQ(environment.http.sent[0].request.headers.first("User-Agent"), "vostrel/test")
        << "the HTTP hook reads the state bound after the clients were made";
    // The whole call list is compared, so any further call to the core would fail, as would a body
    // altered on its way from the download.
    const std::vector<fakes::FakeCore::Call> expected{{"validateConfig", "proxies: []\n"}};
    EXPECT_EQ(core->calls(), expected);
    EXPECT_EQ(environment.dialogs.notices, std::vector<std::string>{"Profile added"});
    EXPECT_TRUE(environment.dialogs.errors.empty());

    // Reads the raw stored text rather than a loaded Config, so a link left anywhere in it is
    // found.
    auto stored = environment.preferenceStore->getString("config");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->find("s3cret"), std::string::npos) << *stored;
    bool secretKept = false;
    // Looks through the stored values and not the keys, so the test does not depend on the key the
    // link is filed under.
    for (const auto& [key, value] : environment.secrets->values()) {
        secretKept = secretKept || value == kUrl;
    }
    EXPECT_TRUE(secretKept) << "the link lives in secure storage";
    ASSERT_FALSE(environment.console.empty());
    EXPECT_EQ(environment.console.back(), "[vostrel] [import] profile added");
}

TEST_F(EnvironmentTest, ACoreRefusalIsShownAsAnErrorAndStoresNothing) {
    // Set before the import starts, because the download and the validation both run within the
    // single drain below.
    core->reply("validateConfig", std::string("yaml: line 1: did not find expected key"));
    auto added = addProfileFromUrl(environment.environment.get(), kUrl);
    async::runUntilIdle();
    ASSERT_TRUE(added.isCompleted());
    EXPECT_FALSE(added.value());
    ASSERT_EQ(environment.dialogs.errors.size(), 1u);
    EXPECT_EQ(environment.dialogs.errors[0].text, "yaml: line 1: did not find expected key");
    // The import validates before it saves, so a refusal must leave both the preferences and the
    // secret store untouched.
    EXPECT_FALSE(environment.preferenceStore->containsKey("config"));
    EXPECT_TRUE(environment.secrets->values().empty());
    EXPECT_TRUE(environment.dialogs.notices.empty());
}

TEST_F(EnvironmentTest, TheDebouncerRunsOnTheTestClock) {
    int saves = 0;
    environment->debouncer().call(FunctionTag::savePreferences, [&saves] { ++saves; });
    environment->debouncer().call(FunctionTag::savePreferences, [&saves] { ++saves; });
    // Both calls use one tag at time 0, so the second replaces the first. At 599 ms nothing has
    // run; the next millisecond reaches 600 and runs one save, not two.
    loop.advance(std::chrono::milliseconds(599));
    EXPECT_EQ(saves, 0);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(saves, 1);
}

TEST_F(EnvironmentTest, ItsServicesShareTheOneDebouncerAndThrottler) {
    // The render pause schedules on the environment's throttler, not on one of its own.
    environment->render().pause();
    EXPECT_TRUE(environment->throttler().isPending(FunctionTag::renderPause));
    environment->render().resume();
    EXPECT_FALSE(environment->throttler().isPending(FunctionTag::renderPause));
}

TEST(EnvironmentPortsTest, AMissingRequiredPortIsNamedAndAbsentPartsFailWhenAskedFor) {
    async::TestLoop loop;
    AppEnvironment::Ports ports;
    try {
        // The ports are all left unset, so the constructor has to throw, and its message must name
        // the missing port.
        AppEnvironment environment(std::move(ports));
        ADD_FAILURE() << "an environment without its stores is refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("secrets"), std::string::npos) << error.what();
    }

    // A missing core does not stop the environment from being built; the error comes only when the
    // core is asked for. The dialogs behave the same way once their host is null.
    fakes::FakeEnvironment withoutCore;
    EXPECT_THROW(withoutCore->core(), std::logic_error);
    withoutCore->bindDialogHost(nullptr);
    EXPECT_THROW(withoutCore->dialogs(), std::logic_error);
    EXPECT_EQ(withoutCore->desktop().window, &withoutCore.window);
}

TEST(EnvironmentPortsTest, ADeferredCoreIsMadeOnlyWhenAskedForAndOnlyOnce) {
    async::TestLoop loop;
    int made = 0;
    // The last argument defers the core: the factory is kept but not run, so made stays 0 and
    // core() throws until makeDeferredCore is called.
    fakes::FakeEnvironment environment(
        [&made](AppEnvironment&) {
            ++made;
            return std::make_unique<fakes::FakeCore>();
        },
        {}, true);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(environment->hasCore());
    EXPECT_THROW(environment->core(), std::logic_error);

    environment->makeDeferredCore();
    // The repeated call must do nothing. A second core would raise made to 2 and could replace one
    // already in use.
    environment->makeDeferredCore();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(environment->hasCore());
    EXPECT_NO_THROW(environment->core());
}

}  // namespace
}  // namespace vostrel
