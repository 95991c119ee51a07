// The client's application root torn down at a random moment while its work is in flight: the
// real root over the stand-in core and a loopback provider starts an import, an update that
// fails, a delay test of 200 proxies, an account refresh and an update check, and goes after a
// random number of main-loop iterations (half the rounds run the exit first, half drop the root
// as it is). Nothing that ends after the root may reach what the root freed (the address
// sanitizer stops the run on such a read), and what was saved before the teardown stays saved.
//
// The rounds are seeded; VOSTREL_TEARDOWN_SEED repeats a run, VOSTREL_TEARDOWN_ROUNDS changes
// their number. The seed is printed when a round fails, also when the sanitizer ends the process.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/models/core_reports.h"
#include "app/pages/subscription/delay_test.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/account/account_store.h"
#include "app/startup/app_screen_ports.h"
#include "app/startup/root_services.h"
#include "platform/async/future.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/sanitizer.h"
#include "tests/support/temp_files.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/ui_harness.h"

#if VOSTREL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using test_support::ProviderReply;

constexpr int kProxies = 200;
// The teardown comes after 0 to so many iterations of the main loop from the start of the update
// and the delay test (most rounds), of the first flows, or of the root's construction; a round
// whose work all ends earlier is torn down when it has. The delay test of every proxy alone runs
// for tens of iterations, so most teardowns land while work is in flight.
constexpr int kUpdateIterations = 30;
constexpr int kMaxIterations = 100;
constexpr int kStartIterations = 300;

// The seed of the round in progress, for the sanitizer's report.
std::uint64_t currentSeed = 0;

void printSeed() {
    std::fprintf(stderr, "root teardown stress: failing round's seed %llu\n",
                 static_cast<unsigned long long>(currentSeed));
}

// The stand-in subscription with `kProxies` proxies in one group, the account's API and the
// update manifest named by its headers.
std::string subscription(std::uint16_t mixedPort) {
    std::string yaml = "mixed-port: " + std::to_string(mixedPort) + "\nmode: rule\nproxies:\n";
    std::string names;
    for (int i = 0; i < kProxies; ++i) {
        const std::string name = "Node" + std::to_string(i);
        yaml += "  - name: " + name +
                "\n    type: ss\n    server: 127.0.0.1\n    port: " + std::to_string(9000 + i) +
                "\n    cipher: aes-128-gcm\n    password: \"stress\"\n";
        names += (names.empty() ? "" : ", ") + name;
    }
    yaml += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies: [" + names +
            ", DIRECT]\nrules:\n  - MATCH,DIRECT\n";
    return yaml;
}

std::vector<Proxy> delayTargets() {
    std::vector<Proxy> proxies;
    for (int i = 0; i < kProxies; ++i) {
        proxies.push_back(Proxy{.name = "Node" + std::to_string(i), .type = "Shadowsocks"});
    }
    return proxies;
}

// One round's state: which flows have started, what the root had saved.
struct Round {
    bool mounted = false;
    bool flowsStarted = false;
    bool updateStarted = false;
    std::vector<async::Future<void>> flows;
    std::vector<async::Future<bool>> checks;

    bool settled() const {
        if (!updateStarted) {
            return false;
        }
        for (const auto& flow : flows) {
            if (!flow.isCompleted()) {
                return false;
            }
        }
        for (const auto& check : checks) {
            if (!check.isCompleted()) {
                return false;
            }
        }
        return true;
    }
};

class RootTeardownStressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
#if VOSTREL_ASAN
        __sanitizer_set_death_callback(&printSeed);
#endif
    }

    void SetUp() override {
        mixedPort_ = harness::freeLoopbackPort();
        server_.serve("/sub", ProviderReply{200,
                                            subscription(mixedPort_),
                                            {{"Content-Type", "text/yaml"},
                                             {"pumvale-account", server_.url("/account")},
                                             {"pumvale-update-url", server_.url("/manifest")}}});
        server_.serve("/broken", ProviderReply{503, "down for maintenance", {}});
        server_.serve("/manifest", ProviderReply{200,
                                                 R"({"version":"99.0.0","build":"1"})",
                                                 {{"Content-Type", "application/json"}}});
        window_.set_default_size(450, 720);
        window_.show_all();
    }

    // Runs one iteration of the main loop; a wake-up source keeps a loop with nothing to do
    // from blocking for good.
    static void iterate() {
        const guint wake = g_timeout_add(
            50, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (GSource* source = g_main_context_find_source_by_id(nullptr, wake)) {
            g_source_destroy(source);
        }
    }

    // Starts the flows that need the ready controller: the import, the account's refresh of
    // its stored sign-in, the update check.
    void startFlows(uitest::ClientRoot& client, Round& round) {
        AppController* controller = client.state().appController();
        RootServices* services = client.root().rootServices();
        ASSERT_NE(controller, nullptr);
        ASSERT_NE(services, nullptr);
        reactive::Container& ref = client.ref();
        round.flows.push_back(controller->addProfileFormURL(server_.url("/sub")));
        round.flows.push_back(ref.read(services->account().accountProvider.notifier()).restore());
        round.checks.push_back(
            ref.read(services->appUpdate().appUpdateProvider.notifier()).check(true));
        round.flowsStarted = true;
    }

    // Once the import stored the profile: an update of it that fails (its address now answers
    // 503) and a delay test of every proxy.
    void startUpdateAndDelays(uitest::ClientRoot& client, Round& round) {
        AppController* controller = client.state().appController();
        const auto profiles = client.ref().read(providers::profilesProvider);
        ASSERT_FALSE(profiles.empty());
        Profile broken = profiles.front();
        broken.url = server_.url("/broken");
        round.flows.push_back(controller->updateProfile(broken));
        // The screens' ports, as the window gives them; kept to the test's end, past the root,
        // as a flow torn down with the root may still hold them.
        ports_.push_back(std::make_unique<AppScreenPorts>(*client.environment(), client.state()));
        round.flows.push_back(
            pages::delayTest(pages::DelayTestDeps{*controller, *ports_.back()}, delayTargets()));
        round.updateStarted = true;
    }

    // One round; returns the iterations it counted before the teardown.
    int runRound(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        // Most teardowns come while every flow runs, counted from the update's start (how soon
        // the import ends depends on the machine's speed, so a count from the first flow would
        // land after the work on a fast machine); some while the first flows run, counted from
        // their start; some during the root's own start, counted from its construction.
        const double phasePick = std::uniform_real_distribution<double>(0, 1)(random);
        const bool duringStart = phasePick < 0.1;
        const bool duringFirstFlows = !duringStart && phasePick < 0.4;
        const int teardownAt =
            std::uniform_int_distribution<int>(0, duringStart        ? kStartIterations
                                                  : duringFirstFlows ? kMaxIterations
                                                                     : kUpdateIterations)(random);
        const bool exitFirst = std::bernoulli_distribution(0.5)(random);

        auto client = std::make_unique<uitest::ClientRoot>(window_);
        // A stored sign-in whose refresh goes to the loopback account API.
        async::spawn(client->environment().secrets->write(AccountStore::kRefreshToken, "r-1"));
        async::spawn(
            client->environment().secrets->write(AccountStore::kApiBases, server_.url("/account")));
        if (!exitFirst) {
            client->skipExitOnTeardown();
        }
        Round round;
        int counted = 0;
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (counted < teardownAt && !round.settled()) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the round did not reach its teardown within a minute\n"
                              << client->consoleText();
                break;
            }
            iterate();
            if (duringStart || (duringFirstFlows && round.flowsStarted) || round.updateStarted) {
                ++counted;
            }
            if (!round.mounted && client->started().isCompleted()) {
                if (client->started().hasError()) {
                    ADD_FAILURE() << "the start failed\n" << client->consoleText();
                    break;
                }
                client->mount();
                round.mounted = true;
            }
            if (round.mounted && !round.flowsStarted && client->ready()) {
                startFlows(*client, round);
            }
            if (round.flowsStarted && !round.updateStarted && client->hasProfile()) {
                startUpdateAndDelays(*client, round);
            }
        }
        const int iterations = counted;
        if (round.updateStarted && !round.settled()) {
            ++inFlightTeardowns_;
        }
        for (auto& flow : round.flows) {
            async::spawn(flow);
        }

        // What the root had saved before the teardown: the files of the stored profiles (an
        // import still in flight may take its own file back).
        std::map<std::filesystem::path, std::string> saved;
        if (round.mounted) {
            const std::filesystem::path dir = client->environment().home.path() / "profiles";
            for (const Profile& profile : client->ref().read(providers::profilesProvider)) {
                const std::filesystem::path file = dir / (profile.id + ".yaml");
                if (std::filesystem::is_regular_file(file)) {
                    saved[file] = test_support::readFile(file);
                }
            }
        }
        // What the root left queued runs out inside the teardown and after it (late replies,
        // cancelled requests, timers already due); none of it may touch the root.
        client->dropRoot();
        for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        for (const auto& [path, text] : saved) {
            const std::string after = test_support::readFile(path);
            EXPECT_TRUE(after == text)
                << path << " changed or went with the teardown (" << text.size()
                << " bytes before, " << after.size() << " after)";
        }
        client.reset();
        return iterations;
    }

    test_support::SubscriptionServer server_;
    std::uint16_t mixedPort_ = 0;
    // Rounds torn down after every flow had started and before all had ended.
    int inFlightTeardowns_ = 0;
    Gtk::Window window_;
    std::vector<std::unique_ptr<AppScreenPorts>> ports_;
};

TEST_F(RootTeardownStressTest, ATeardownAtAnyMomentReachesNothingFreedAndLosesNothingSaved) {
    const char* seedText = std::getenv("VOSTREL_TEARDOWN_SEED");
    const char* roundsText = std::getenv("VOSTREL_TEARDOWN_ROUNDS");
    const std::uint64_t base =
        seedText != nullptr ? std::strtoull(seedText, nullptr, 10) : std::random_device{}();
    const int rounds = roundsText != nullptr ? std::atoi(roundsText) : 200;
    std::fprintf(stderr, "root teardown stress: seed %llu, %d rounds\n",
                 static_cast<unsigned long long>(base), rounds);
    const auto start = std::chrono::steady_clock::now();
    long long allIterations = 0;
    for (int i = 0; i < rounds; ++i) {
        currentSeed = base + static_cast<std::uint64_t>(i);
        SCOPED_TRACE("seed " + std::to_string(currentSeed) + " (VOSTREL_TEARDOWN_SEED=" +
                     std::to_string(currentSeed) + " VOSTREL_TEARDOWN_ROUNDS=1 repeats it)");
        const int ran = runRound(currentSeed);
        allIterations += ran;
        if (HasFailure()) {
            printSeed();
            break;
        }
    }
    std::fprintf(stderr,
                 "root teardown stress: %d rounds in %.1f s, %lld iterations, %d torn down after "
                 "every flow started and before all ended\n",
                 rounds,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 allIterations, inFlightTeardowns_);
    // The rounds must reach the moments that matter: most teardowns come while work is in
    // flight, not after it all ended.
    if (rounds >= 20) {
        EXPECT_GT(inFlightTeardowns_, rounds / 4);
    }
}

}  // namespace
}  // namespace vostrel
