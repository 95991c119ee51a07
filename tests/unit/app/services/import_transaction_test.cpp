// The order of an import's steps, its quiet ends and failing steps, and the subscription URL
// found in clipboard text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/clipboard_subscription.h"
#include "app/services/profile_import_transaction.h"
#include "platform/async/lifeline.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using async::Future;

// Records every step and log line in one journal; a step named in `failing` throws.
struct Journal {
    // Steps are entered by name, log lines with the prefix "log " and handled errors with "onError
    // ", so one vector shows how they interleave.
    std::vector<std::string> entries;
    // Compared with the full entry, including the profile, so it has to be "commit profile-1" and
    // not "commit". An empty string matches no step.
    std::string failing;
    bool coreReady = true;
    bool validated = true;

    // The name is entered before the failure is decided, so a failing step still appears in the
    // journal. The failure arrives as a failed future, not as an exception from the call.
    Future<void> step(const std::string& name) {
        entries.push_back(name);
        if (name == failing) {
            return Future<void>::failed(std::runtime_error(name + " broke"));
        }
        return Future<void>::ready();
    }

    // The callbacks capture this, so the journal must outlive the transaction that receives them;
    // the tests declare it first for that reason.
    ProfileImportTransaction<std::string>::Steps steps() {
        ProfileImportTransaction<std::string>::Steps s;
        s.prepare = [this] { return step("prepare"); };
        s.ensureCore = [this] {
            entries.push_back("ensureCore");
            return Future<bool>::ready(coreReady);
        };
        s.validate = [this] {
            entries.push_back("validate");
            if (failing == "validate") {
                return Future<std::optional<std::string>>::failed(
                    std::runtime_error("validate broke"));
            }
            // An empty optional means validation ended without an error but produced no profile,
            // which is a different outcome from the failed future above.
            return Future<std::optional<std::string>>::ready(
                validated ? std::optional<std::string>("profile-1") : std::nullopt);
        };
        s.commit = [this](std::string p) { return step("commit " + p); };
        s.headerSettings = [this](std::string p) { return step("headerSettings " + p); };
        s.hwid = [this](std::string p) { return step("hwid " + p); };
        s.apply = [this](std::string p) { return step("apply " + p); };
        s.onSuccess = [this](std::string p) { return step("onSuccess " + p); };
        s.onError = [this](std::exception_ptr error) {
            // An exception_ptr can't be read directly; rethrowing it is the way to get at the
            // message.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                entries.push_back(std::string("onError ") + e.what());
            }
            return Future<void>::ready();
        };
        s.log = [this](const std::string& line) { entries.push_back("log " + line); };
        return s;
    }
};

TEST(ProfileImportTransaction, StepsRunInTheirFixedOrder) {
    async::TestLoop loop;
    Journal journal;
    ProfileImportTransaction<std::string> transaction(journal.steps());
    auto done = transaction.run();
    loop.runUntilIdle();
    ASSERT_TRUE(done.isCompleted());
    EXPECT_FALSE(done.hasError());
    // Besides the order, this pins that validate and apply are the two steps announced in the log,
    // and that the profile returned by validate is what the later steps receive.
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"prepare", "ensureCore", "log [import] validate",
                                        "validate", "commit profile-1", "headerSettings profile-1",
                                        "hwid profile-1", "log [import] profile-apply",
                                        "apply profile-1", "onSuccess profile-1"}));
}

TEST(ProfileImportTransaction, QuietEndsAndFailingSteps) {
    struct Row {
        const char* name;
        std::string failing;
        bool coreReady;
        bool validated;
        std::vector<std::string> entries;
    };
    // The rows cover three kinds of outcome. No core or no profile ends the run early without
    // onError. A failure in hwid or headerSettings is logged and the next step still runs. A
    // failure in prepare, validate, commit or apply goes to onError and skips the rest, so
    // onSuccess is missing from those journals.
    const std::vector<Row> rows = {
        {"core not ready: nothing logged, nothing else runs",
         "",
         false,
         true,
         {"prepare", "ensureCore"}},
        {"no profile from validation",
         "",
         true,
         false,
         {"prepare", "ensureCore", "log [import] validate", "validate",
          "log Add Profile Failed: validation returned no profile"}},
        {"hwid failing is logged and the import goes on",
         "hwid profile-1",
         true,
         true,
         {"prepare", "ensureCore", "log [import] validate", "validate", "commit profile-1",
          "headerSettings profile-1", "hwid profile-1",
          "log [import] hwid failed: hwid profile-1 broke", "log [import] profile-apply",
          "apply profile-1", "onSuccess profile-1"}},
        {"header settings failing is logged",
         "headerSettings profile-1",
         true,
         true,
         {"prepare", "ensureCore", "log [import] validate", "validate", "commit profile-1",
          "headerSettings profile-1",
          "log [import] header-settings failed: headerSettings profile-1 broke", "hwid profile-1",
          "log [import] profile-apply", "apply profile-1", "onSuccess profile-1"}},
        {"apply failing goes to onError, onSuccess never runs",
         "apply profile-1",
         true,
         true,
         {"prepare", "ensureCore", "log [import] validate", "validate", "commit profile-1",
          "headerSettings profile-1", "hwid profile-1", "log [import] profile-apply",
          "apply profile-1", "onError apply profile-1 broke"}},
        {"prepare failing", "prepare", true, true, {"prepare", "onError prepare broke"}},
        {"validate failing",
         "validate",
         true,
         true,
         {"prepare", "ensureCore", "log [import] validate", "validate", "onError validate broke"}},
        {"commit failing",
         "commit profile-1",
         true,
         true,
         {"prepare", "ensureCore", "log [import] validate", "validate", "commit profile-1",
          "onError commit profile-1 broke"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        async::TestLoop loop;
        Journal journal;
        journal.failing = row.failing;
        journal.coreReady = row.coreReady;
        journal.validated = row.validated;
        ProfileImportTransaction<std::string> transaction(journal.steps());
        auto done = transaction.run();
        loop.runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        // Holds for the failing rows as well: once onError has dealt with a failure, the run
        // itself completes normally.
        EXPECT_FALSE(done.hasError());
        EXPECT_EQ(journal.entries, row.entries);
    }
}

TEST(ProfileImportTransaction, FailingErrorHandlerFailsTheRun) {
    async::TestLoop loop;
    Journal journal;
    journal.failing = "prepare";
    auto steps = journal.steps();
    // Replaces the journal's handler with one that fails itself. Nothing is left to handle that
    // second failure, so it comes out through the future of run().
    steps.onError = [](std::exception_ptr) {
        return Future<void>::failed(std::runtime_error("dialog broke"));
    };
    ProfileImportTransaction<std::string> transaction(std::move(steps));
    auto done = transaction.run();
    loop.runUntilIdle();
    ASSERT_TRUE(done.hasError());
    // Running again runs every step again.
    journal.failing.clear();
    journal.entries.clear();
    // The first set of steps was moved away and carried the failing handler, so a new set is taken
    // from the journal.
    ProfileImportTransaction<std::string> again(journal.steps());
    auto first = again.run();
    loop.runUntilIdle();
    auto second = again.run();
    loop.runUntilIdle();
    // Both runs go through the same transaction object, the second after the first has finished,
    // so two commits show that it keeps its steps and no finished state.
    EXPECT_EQ(std::count(journal.entries.begin(), journal.entries.end(), "commit profile-1"), 2);
}

TEST(ProfileImportTransaction, AnOwnerGoneDuringAWaitEndsTheSequenceQuietly) {
    // The owner goes while the named step waits; that step then ends (or fails), and nothing
    // after it runs: no later step, no log line, no onError.
    struct Row {
        std::string waiting;
        bool fails;
    };
    // For hwid and headerSettings only the failing case is listed. Their failures are normally
    // logged and the import goes on, so here the missing log line is what matters.
    const std::vector<Row> rows = {
        {"prepare", false}, {"prepare", true}, {"commit", false}, {"commit", true},
        {"apply", false},   {"apply", true},   {"hwid", true},    {"headerSettings", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.waiting + (row.fails ? " fails" : " ends"));
        async::TestLoop loop;
        Journal journal;
        async::Lifeline owner;
        async::Completer<void> pending;
        auto steps = journal.steps();
        // Stands in for a step that stays open until pending is completed. It enters the bare
        // name, "commit" rather than "commit profile-1", which is what row.waiting is compared
        // with below.
        auto waitOn = [&journal, &pending](const std::string& name) {
            journal.entries.push_back(name);
            return pending.future();
        };
        if (row.waiting == "prepare") {
            steps.prepare = [waitOn] { return waitOn("prepare"); };
        } else if (row.waiting == "commit") {
            steps.commit = [waitOn](std::string) { return waitOn("commit"); };
        } else if (row.waiting == "apply") {
            steps.apply = [waitOn](std::string) { return waitOn("apply"); };
        } else if (row.waiting == "hwid") {
            steps.hwid = [waitOn](std::string) { return waitOn("hwid"); };
        } else {
            steps.headerSettings = [waitOn](std::string) { return waitOn("headerSettings"); };
        }
        // The transaction gets only a watch on the owner; the Lifeline stays with the test, which
        // can revoke it during the run.
        steps.owner = owner.watch();
        ProfileImportTransaction<std::string> transaction(std::move(steps));
        auto done = transaction.run();
        loop.runUntilIdle();
        // Makes sure the run really is stopped at the named step; otherwise the revocation below
        // would test a different moment.
        ASSERT_FALSE(done.isCompleted());
        ASSERT_EQ(journal.entries.back(), row.waiting);
        const std::vector<std::string> before = journal.entries;
        // Revoked before the step ends, so the transaction finds the owner gone when it wakes up.
        // In the other order the next steps could run first.
        owner.revoke();
        if (row.fails) {
            pending.completeError(std::make_exception_ptr(std::runtime_error("late")));
        } else {
            pending.complete();
        }
        loop.runUntilIdle();
        ASSERT_TRUE(done.isCompleted());
        // A late failure is dropped too: it reaches neither onError nor the future of the run.
        EXPECT_FALSE(done.hasError());
        EXPECT_EQ(journal.entries, before);
    }
}

TEST(ClipboardSubscription, SubscriptionUrlsAndWrappedLinks) {
    struct Row {
        std::optional<std::string> text;
        std::optional<std::string> url;
    };
    const std::vector<Row> rows = {
        {"  https://sub.example/api?token=1  ", "https://sub.example/api?token=1"},
        {"HTTP://sub.example/x", "HTTP://sub.example/x"},
        {"subscription", std::nullopt},
        {"https:///nohost", std::nullopt},
        {"https:relative", std::nullopt},
        {"ftp://files.example/sub", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"data:text/plain,https://x", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"pumvale://install-config?url=https%3A%2F%2Fsub.example%2Fa%3Fb%3D1",
         "https://sub.example/a?b=1"},
        {"clash://install-config?name=x&url=https://sub.example/c", "https://sub.example/c"},
        {"VOSTREL://install-config?url="
         "pumvale%3A%2F%2Finstall-config%3Furl%3Dhttps%253A%252F%252Fdeep.example%252Fs",
         "https://deep.example/s"},
        {"pumvale://install-config?url=%20%20", std::nullopt},
        {"pumvale://install-config?name=x", std::nullopt},
        {"pumvale://other-host?url=https://sub.example/a", std::nullopt},
        {"pumvale://install-config?url=ftp://x/y", std::nullopt},
        {"pumvale://install-config?url=%ZZ", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.value_or("(none)"));
        EXPECT_EQ(extractSubscriptionUrl(row.text), row.url);
    }
    // A link wrapped in itself without end stops at a bounded depth.
    std::string link = "https://inner.example/s";
    // Wraps the valid inner link 40 times, escaping the previous link anew in each round, so a
    // percent sign from the last round becomes %25.
    for (int i = 0; i < 40; ++i) {
        std::string encoded;
        for (char c : link) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char may hold.
            if (std::isalnum(static_cast<unsigned char>(c))) {
                encoded += c;
            } else {
                // Room for the percent sign, two hex digits and the terminating null; a colon, for
                // example, becomes %3A.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                encoded += hex;
            }
        }
        link = "pumvale://install-config?url=" + encoded;
    }
    // Past the depth limit the result is no URL at all, neither the innermost link nor a partly
    // unwrapped one.
    EXPECT_EQ(extractSubscriptionUrl(link), std::nullopt);
}

}  // namespace
}  // namespace vostrel
