// The automation plan: finding it, its validation messages, the result documents and their
// redaction, the atomic write, the journal evaluation and the waitFile step.

#include "app/startup/ci_e2e_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::readFile;
using test_support::TempDir;

// Checks the automation plan's building blocks one at a time: the path lookup, the parser, the
// result documents, the file writers, the journal check and the file wait. Tables of rows cover
// the refusals, and the documents are compared as dumped text, so the order of keys counts as much
// as the values. The file tests work on real files in a TempDir and look afterwards at what stood
// there before; this helper finds temporary files that a write left directly in one folder. The
// wait runs on a TestLoop, whose clock the test moves by hand.
std::vector<std::string> tmpLeftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The mark is looked for in the file name and not in the whole path, so a parent folder
        // with such a name does not count.
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST(CiE2ePlanPath, IsFoundOnlyWithTheSwitchOnAndAnAbsolutePath) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        // nullopt leaves the variable out of the environment, while an empty text sets it to
        // nothing; the rows cover both, as they are different inputs.
        std::optional<std::string> flag;
        std::optional<std::string> expected;
    };
    // Two rows show that the lookup does not search on. With "--ci-e2e-plan=rel" first, the
    // relative value ends it, although a good path follows. With the bare option first, the next
    // argument is its value even if it is an option itself: "--ci-e2e-plan=/tmp/b.json" does not
    // start as an absolute path, so the result is empty. A drive letter such as "C:\" does count
    // as absolute.
    const std::vector<Row> rows = {
        {"equals form", {"--ci-e2e-plan=/tmp/p.json"}, "1", "/tmp/p.json"},
        {"separate argument", {"-v", "--ci-e2e-plan", "/tmp/p.json"}, "1", "/tmp/p.json"},
        {"windows path", {"--ci-e2e-plan=C:\\plans\\p.json"}, "1", "C:\\plans\\p.json"},
        {"switch is the word true", {"--ci-e2e-plan=/tmp/p.json"}, "true", std::nullopt},
        {"switch empty", {"--ci-e2e-plan=/tmp/p.json"}, "", std::nullopt},
        {"switch absent", {"--ci-e2e-plan=/tmp/p.json"}, std::nullopt, std::nullopt},
        {"relative after equals", {"--ci-e2e-plan=plans/p.json"}, "1", std::nullopt},
        {"nothing after equals", {"--ci-e2e-plan="}, "1", std::nullopt},
        {"option last", {"--ci-e2e-plan"}, "1", std::nullopt},
        {"first option decides",
         {"--ci-e2e-plan=rel", "--ci-e2e-plan=/tmp/b.json"},
         "1",
         std::nullopt},
        {"next argument taken whatever it looks like",
         {"--ci-e2e-plan", "--ci-e2e-plan=/tmp/b.json"},
         "1",
         std::nullopt},
        {"no option", {"--other", "/tmp/p.json"}, "1", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built per row and passed in, so the environment of the test process plays no part.
        std::map<std::string, std::string> environment;
        if (row.flag) {
            environment["VOSTREL_CI_E2E"] = *row.flag;
        }
        EXPECT_EQ(resolveCiE2ePlanPath(row.arguments, environment), row.expected);
    }
}

TEST(CiE2ePlanParse, ReportsTheFirstBrokenRuleWithItsMessage) {
    struct Row {
        const char* name;
        std::string plan;
        std::string message;
        // What the parser could still read before it gave up. A relative "r.json" is reported as
        // it stands, while a value of the wrong type, such as 3, gives nullopt. The same holds for
        // exitAfter below, where nullopt means unknown and is not the same as false.
        std::optional<std::string> resultPath;
        std::optional<bool> exitAfter;
    };
    // Ends with a comma so that more fields can follow. Rows for a later rule start from these
    // valid fields; otherwise an earlier rule would fail first and hide the one under test.
    const std::string head = R"("schema":1,"resultPath":"/r.json","exitAfter":true,)";
    const std::string ok = head + R"("stepTimeoutSeconds":5,)";
    // Wraps step texts into a plan that is valid in its other fields: step("7") gives
    // {"schema":1,...,"steps":[7]}, so the message must come from the step.
    auto step = [&](const std::string& body) { return "{" + ok + R"("steps":[)" + body + "]}"; };
    // The rows also fix which rule wins. A plan with schema 2 and the unknown keys zeta and beta
    // reports "beta": unknown keys are checked before the schema, and the first in sorted order is
    // named, not the first written. The step keys "z" and "a" give "a" in the same way. Steps are
    // numbered from 0, so the 7 after a valid disconnect is "step 1".
    const std::vector<Row> rows = {
        {"not json", "{", "plan is not valid JSON", std::nullopt, std::nullopt},
        // A number past a double's range escaped the parse as another exception and ended the
        // run instead of failing the plan.
        {"number out of range", R"({"schema":1,"stepTimeoutSeconds":1E400})",
         "plan is not valid JSON", std::nullopt, std::nullopt},
        {"nested past the limit", std::string(200, '[') + std::string(200, ']'),
         "plan is not valid JSON", std::nullopt, std::nullopt},
        {"not an object", "[1]", "plan must be a JSON object", std::nullopt, std::nullopt},
        {"unknown key before a wrong schema", R"({"schema":2,"zeta":1,"beta":2,"resultPath":"/r"})",
         "unknown top-level field: beta", "/r", std::nullopt},
        {"wrong schema", R"({"schema":2,"resultPath":"/r.json","exitAfter":false})",
         "schema must be 1", "/r.json", false},
        {"relative result path", R"({"schema":1,"resultPath":"r.json","exitAfter":false})",
         "resultPath must be an absolute path", "r.json", false},
        {"result path not a text", R"({"schema":1,"resultPath":3,"exitAfter":true})",
         "resultPath must be an absolute path", std::nullopt, true},
        {"exitAfter not a boolean", R"({"schema":1,"resultPath":"/r.json","exitAfter":"yes"})",
         "exitAfter must be a boolean", "/r.json", std::nullopt},
        {"time-out zero", "{" + head + R"("stepTimeoutSeconds":0,"steps":[]})",
         "stepTimeoutSeconds must be a positive integer", "/r.json", true},
        {"time-out negative", "{" + head + R"("stepTimeoutSeconds":-3,"steps":[]})",
         "stepTimeoutSeconds must be a positive integer", "/r.json", true},
        {"time-out fraction", "{" + head + R"("stepTimeoutSeconds":1.5,"steps":[]})",
         "stepTimeoutSeconds must be a positive integer", "/r.json", true},
        {"steps not an array", "{" + ok + R"("steps":{}})", "steps must be an array", "/r.json",
         true},
        {"step not an object", step(R"({"op":"disconnect"},7)"), "step 1 must be an object",
         "/r.json", true},
        {"unknown op", step(R"({"op":"reboot"})"), "step 0 has unknown op", "/r.json", true},
        {"unknown step keys sorted", step(R"({"op":"disconnect","z":1,"a":2})"),
         "unknown disconnect field: a", "/r.json", true},
        {"import url file relative",
         step(R"({"op":"importUrl","urlFile":"u.txt","expectHost":"h"})"),
         "importUrl.urlFile must be an absolute path", "/r.json", true},
        {"import host empty", step(R"({"op":"importUrl","urlFile":"/u.txt","expectHost":""})"),
         "importUrl.expectHost must be a non-empty string", "/r.json", true},
        {"connect tun missing", step(R"({"op":"connect"})"), "connect.expectTun must be a boolean",
         "/r.json", true},
        {"connect checkpoint a number",
         step(R"({"op":"connect","expectTun":false,"checkpointPath":4})"),
         "connect.checkpointPath must be an absolute path", "/r.json", true},
        {"wait path relative", step(R"({"op":"waitFile","path":"x","timeoutSeconds":1})"),
         "waitFile.path must be an absolute path", "/r.json", true},
        {"wait time-out zero", step(R"({"op":"waitFile","path":"/x","timeoutSeconds":0})"),
         "waitFile.timeoutSeconds must be a positive integer", "/r.json", true},
        {"bundle path empty", step(R"({"op":"buildSupportBundle","outPath":""})"),
         "buildSupportBundle.outPath must be an absolute path", "/r.json", true},
        {"hold ready relative",
         step(R"({"op":"holdConnecting","readyPath":"r","releasePath":"/x"})"),
         "holdConnecting.readyPath must be an absolute path", "/r.json", true},
        {"hold release missing", step(R"({"op":"holdConnecting","readyPath":"/r"})"),
         "holdConnecting.releasePath must be an absolute path", "/r.json", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A plan that parses is reported and the loop goes on with the next row. An exception of
        // another type is not caught here and fails the test, so the parser has to turn the JSON
        // library's own errors into CiE2ePlanException.
        try {
            (void)CiE2ePlan::parse(row.plan);
            ADD_FAILURE() << "parsed";
        } catch (const CiE2ePlanException& error) {
            EXPECT_EQ(error.message, row.message);
            // These two decide how a run with a broken plan ends: where the failure can be written
            // and whether the application should exit. They are therefore checked as strictly as
            // the message.
            EXPECT_EQ(error.resultPath, row.resultPath);
            EXPECT_EQ(error.exitAfter, row.exitAfter);
        }
    }
}

TEST(CiE2ePlanParse, KeepsEveryStepWithItsParameters) {
    const CiE2ePlan plan = CiE2ePlan::parse(R"({
      "schema": 1, "resultPath": "/out/result.json", "exitAfter": false, "stepTimeoutSeconds": 30,
      "steps": [
        {"op": "importUrl", "urlFile": "/in/url.txt", "expectHost": "Sub.Example.TEST"},
        {"op": "connect", "expectTun": true, "checkpointPath": null},
        {"op": "connect", "expectTun": false, "checkpointPath": "/out/cp.json"},
        {"op": "waitFile", "path": "/in/go", "timeoutSeconds": 7},
        {"op": "buildSupportBundle", "outPath": "/out/bundle.txt"},
        {"op": "disconnect"},
        {"op": "holdConnecting", "readyPath": "/out/ready", "releasePath": "/in/release"}
      ]})");
    EXPECT_EQ(plan.resultPath, "/out/result.json");
    EXPECT_FALSE(plan.exitAfter);
    EXPECT_EQ(plan.stepTimeout, 30s);
    ASSERT_EQ(plan.steps.size(), 7u);
    EXPECT_EQ(plan.steps[0].op, CiE2eOperation::importUrl);
    EXPECT_EQ(plan.steps[0].urlFile, "/in/url.txt");
    // The plan spells it "Sub.Example.TEST"; the parser stores it in lower case, so later
    // comparisons need not care how the plan was written.
    EXPECT_EQ(plan.steps[0].expectHost, "sub.example.test");
    EXPECT_EQ(plan.steps[1].expectTun, true);
    // An explicit null is taken like a missing path. A value of another type is refused, as the
    // row with the number 4 in the table above shows.
    EXPECT_EQ(plan.steps[1].checkpointPath, std::nullopt);
    EXPECT_EQ(plan.steps[2].checkpointPath, "/out/cp.json");
    EXPECT_EQ(plan.steps[3].path, "/in/go");
    EXPECT_EQ(plan.steps[3].timeout, 7s);
    EXPECT_EQ(plan.steps[4].outPath, "/out/bundle.txt");
    EXPECT_EQ(plan.steps[5].op, CiE2eOperation::disconnect);
    EXPECT_EQ(plan.steps[6].readyPath, "/out/ready");
    EXPECT_EQ(plan.steps[6].releasePath, "/in/release");

    // No steps at all is a valid plan, unlike a "steps" value that is not an array.
    const CiE2ePlan empty = CiE2ePlan::parse(
        R"({"schema":1,"resultPath":"/r","exitAfter":true,"stepTimeoutSeconds":1,"steps":[]})");
    EXPECT_TRUE(empty.steps.empty());
}

TEST(CiE2eResult, WritesKeysInOrderAndRedactsChecksAndDetails) {
    CiE2ePlanResult result;
    result.status = CiE2eResultStatus::fail;
    result.firstFailure = "importUrl:subscriptionHostMatches";
    result.appVersion = "1.2.3+45";
    result.ports["mixed"] = 7890;
    result.ports["socks"] = 0;
    // Replaces the number and adds no second entry: the dump has "mixed" once, with 7891.
    result.ports["mixed"] = 7891;
    CiE2eStepResult step;
    step.op = "importUrl";
    step.status = CiE2eStepStatus::fail;
    step.durationMs = 12;
    step.checks = CiE2eJson::object();
    // One check per kind of value. Booleans, numbers and null reach the document as they are, but
    // a text is replaced as a whole, whatever it says, so a step cannot carry a host name out
    // through its checks.
    step.checks["ok"] = true;
    step.checks["count"] = 2;
    step.checks["host"] = "secret.example";
    step.checks["none"] = nullptr;
    // A detail keeps its words and loses its addresses: both the https and the vless one go up to
    // the next space, query and user part included, and " failed;" and " too" stay.
    step.detail = "fetch https://sub.example/x?token=abc failed; vless://u@h:1 too";
    result.steps.push_back(step);
    // Left at its defaults apart from the name, which shows them in the dump: PASS, 0 ms, an empty
    // checks object and a null detail.
    CiE2eStepResult plain;
    plain.op = "disconnect";
    result.steps.push_back(plain);

    EXPECT_EQ(result.toJson().dump(),
              R"({"schema":1,"result":"FAIL","firstFailure":"importUrl:subscriptionHostMatches",)"
              R"("steps":[{"op":"importUrl","status":"FAIL","durationMs":12,)"
              R"("checks":{"ok":true,"count":2,"host":"[REDACTED]","none":null},)"
              R"("detail":"fetch [REDACTED_URL] failed; [REDACTED_URL] too"},)"
              R"({"op":"disconnect","status":"PASS","durationMs":0,"checks":{},"detail":null}],)"
              R"("appVersion":"1.2.3+45","ports":{"mixed":7891,"socks":0}})");

    // An untouched result is a pass, and its firstFailure is written as null instead of being left
    // out.
    CiE2ePlanResult passed;
    EXPECT_EQ(passed.toJson()["firstFailure"], nullptr);
    EXPECT_EQ(passed.toJson()["result"], "PASS");
}

TEST(CiE2eResult, InvalidPlanResultAndSideFilesHaveTheirFixedShape) {
    // The message quotes a key of the plan, and that key may itself be an address, so the detail
    // of an invalid plan is redacted too. The document has no steps or ports, and the result path
    // held by the exception is not copied into it.
    const CiE2ePlanException error("unknown top-level field: http://h/x?k=1", "/r", std::nullopt);
    EXPECT_EQ(planInvalidResult(error).dump(),
              R"({"schema":1,"result":"FAIL","firstFailure":"plan-invalid",)"
              R"("detail":"unknown top-level field: [REDACTED_URL]"})");

    // The checkpoint renames and picks: tunRequested becomes requestedTun, tunEffective becomes
    // effectiveTunObserved, and expectTun and the detail "seen" are left out. The values differ
    // between neighbouring checks, so swapped fields would show.
    CiE2eJson checks = CiE2eJson::object();
    checks["expectTun"] = false;
    checks["tunRequested"] = true;
    checks["tunEffective"] = false;
    checks["tunListenerFailed"] = false;
    checks["startCompleted"] = true;
    checks["mixedListening"] = true;
    checks["socksListening"] = false;
    CiE2ePorts ports;
    ports["mixed"] = 7890;
    ports["socks"] = 0;
    const auto outcome = CiE2eStepOutcome::pass(checks, "seen", ports);
    EXPECT_EQ(ciE2eConnectCheckpoint(outcome).dump(),
              R"({"status":"PASS","ports":{"mixed":7890,"socks":0},"requestedTun":true,)"
              R"("effectiveTunObserved":false,"tunListenerFailed":false,"startCompleted":true,)"
              R"("mixedListening":true,"socksListening":false})");
    EXPECT_EQ(ciE2eReadyMarker().dump(), R"({"status":"ready"})");
    // No detail stays no detail; it must not turn into an empty text.
    EXPECT_EQ(_safeDetail(std::nullopt), std::nullopt);
}

TEST(CiE2eAtomicWrite, CreatesFoldersWritesCompactJsonAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir.path() / "a" / "b" / "result.json";
    fs::create_directories(target.parent_path());
    // The target exists with other content, so the write has to replace it and not just create it.
    std::ofstream(target) << "old";
    auto write = writeCiE2eJsonAtomically(target.string(), ciE2eReadyMarker());
    ASSERT_TRUE(write.hasValue());
    EXPECT_EQ(readFile(target), R"({"status":"ready"})");
    EXPECT_TRUE(tmpLeftovers(target.parent_path()).empty());
}

TEST(CiE2eAtomicWrite, RefusesTargetsItMustNotWriteThroughAndKeepsWhatWasThere) {
    TempDir dir;
    // Its content is the proof: a write that followed the link would change this file, although
    // the path it was given is another one.
    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "precious";
    const fs::path link = dir.path() / "link.json";
    fs::create_symlink(outside, link);
    const fs::path fifo = dir.path() / "fifo.json";
    // Opening a pipe for writing normally blocks until a reader comes. The writer must see what
    // the target is before that, or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir.path() / "folder.json";
    fs::create_directories(folder);
    // Gives the folder something to lose, so the check after the loop can tell that it was neither
    // emptied nor replaced.
    std::ofstream(folder / "inside") << "kept";
    // A plain file used as a parent further down: no folder can be created below it.
    const fs::path blocker = dir.path() / "plain-file";
    std::ofstream(blocker) << "x";

    struct Row {
        const char* name;
        fs::path target;
        // A part of the message is enough, which leaves the path and the system's own error text
        // free to vary.
        std::string expectedWords;
    };
    const std::vector<Row> rows = {
        {"symbolic link", link, "symbolic link"},
        {"fifo", fifo, "not a regular file"},
        // The rename itself fails here: a file cannot replace a folder.
        {"folder", folder, "cannot replace"},
        {"parent is a file", blocker / "result.json", "cannot create the folder"},
        {"unwritable system folder", "/proc/vostrel-test/result.json", "cannot create the folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto write = writeCiE2eJsonAtomically(row.target.string(), ciE2eReadyMarker());
        ASSERT_TRUE(write.hasError());
        // The error is held as an exception pointer, and its text can be read only after throwing
        // it again.
        try {
            std::rethrow_exception(write.error());
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.expectedWords), std::string::npos)
                << error.what();
        }
    }
    // Checked once after the loop, when the refused writes have all been tried.
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(readFile(folder / "inside"), "kept");
    // The search does not go into subfolders. The link, the pipe and the folder lie directly in
    // this one, so a temporary file left beside them would be found.
    EXPECT_TRUE(tmpLeftovers(dir.path()).empty());
}

TEST(CiE2ePlainWrite, WritesARegularFileAndRefusesLinksAndFifos) {
    TempDir dir;
    const fs::path bundle = dir.path() / "new" / "bundle.txt";
    // The first write also has to create "new". The second is shorter on purpose: without cutting
    // the old content, "long text" would become "shorttext".
    writeCiE2ePlainFile(bundle.string(), "long text");
    writeCiE2ePlainFile(bundle.string(), "short");
    EXPECT_EQ(readFile(bundle), "short");

    const fs::path outside = dir.path() / "outside.txt";
    std::ofstream(outside) << "precious";
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(outside, link);
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Unlike the JSON writer, which hands its error back, this one throws.
    EXPECT_THROW(writeCiE2ePlainFile(link.string(), "x"), std::runtime_error);
    EXPECT_THROW(writeCiE2ePlainFile(fifo.string(), "x"), std::runtime_error);
    EXPECT_EQ(readFile(outside), "precious");
    // Reading a pipe that has no writer could wait forever; the refusal must come before that.
    EXPECT_THROW((void)readCiE2eTextFile(fifo.string()), std::runtime_error);
    EXPECT_THROW((void)readCiE2eTextFile((dir.path() / "missing").string()), std::runtime_error);
}

TEST(CiE2eImportJournal, JudgesTheWindowBetweenTheMarkers) {
    const std::string start = "[ci-e2e] import-start 7";
    const std::string end = "[ci-e2e] import-end 7";
    // The three lines of one proper import in the order the check expects.
    const std::string good = "[import] validate\n[import] profile-commit\n[import] profile-apply\n";
    struct Row {
        const char* name;
        std::string journal;
        std::vector<bool> expected;  // in the result's key order
    };
    // Counting is limited to the window. In the first row "validate" occurs three times, but once
    // between the markers, so validateOnce holds. Without an end marker the window reaches to the
    // end of the text: the counts still hold, while the end and order checks fail. Without a start
    // marker there is no window, and just the "no failure" check is true. An end marker before the
    // start counts as missing. Two validations break the order check as well as validateOnce.
    const std::vector<Row> rows = {
        {"in order",
         "noise [import] validate\n" + start + "\n" + good + end + "\n[import] validate",
         {true, true, true, true, true, true, true}},
        {"no end marker", start + "\n" + good, {true, false, true, true, true, false, true}},
        {"no start marker", good + end, {false, false, false, false, false, false, true}},
        {"validated twice",
         start + "\n[import] validate\n" + good + end,
         {true, true, false, true, true, false, true}},
        {"apply before commit",
         start + "[import] validate [import] profile-apply [import] profile-commit" + end,
         {true, true, true, true, true, false, true}},
        {"a failure inside",
         start + good + "Add Profile Failed" + end,
         {true, true, true, true, true, false, false}},
        {"end marker only before start",
         end + start + good,
         {true, false, true, true, true, false, true}},
    };
    // The order is part of the contract: the rows above list their values by position, and the
    // loop compares the keys first.
    const std::vector<std::string> keys = {
        "journalMarkerFound", "journalEndMarkerFound", "validateOnce",      "profileCommitOnce",
        "profileApplyOnce",   "journalOrder",          "noAddProfileFailed"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CiE2eJson result = evaluateCiE2eImportJournal(row.journal, start, end);
        std::vector<std::string> seenKeys;
        std::vector<bool> seen;
        for (const auto& [key, value] : result.items()) {
            seenKeys.push_back(key);
            // A value that is not a boolean makes get throw, so the type is checked along the way.
            seen.push_back(value.get<bool>());
        }
        EXPECT_EQ(seenKeys, keys);
        EXPECT_EQ(seen, row.expected);
    }
}

TEST(CiE2eWaitFile, PassesWhenTheFileAppearsAndFailsAfterItsOwnTimeOut) {
    async::TestLoop loop;
    TempDir dir;
    CiE2ePlanStep step;
    step.op = CiE2eOperation::waitFile;
    step.path = (dir.path() / "go").string();
    step.timeout = 2s;

    auto waiting = runCiE2eWaitFile(step, loop.clock());
    loop.advance(500ms);
    EXPECT_FALSE(waiting.isCompleted());
    // An empty file will do; the wait looks for the file and not for content.
    std::ofstream(*step.path) << "";
    // The file is noticed at a later look and not at the moment it appears, so the clock has to
    // move on.
    loop.advance(200ms);
    ASSERT_TRUE(waiting.isCompleted());
    EXPECT_EQ(waiting.value().status, CiE2eStepStatus::pass);
    EXPECT_EQ(waiting.value().checks.dump(), R"({"fileAppeared":true})");

    // The first wait has finished, so the step can be pointed at another path for the second.
    step.path = (dir.path() / "never").string();
    auto timingOut = runCiE2eWaitFile(step, loop.clock());
    // 1900 ms and then 100 ms reach the step's 2 s; the result must not come before the second
    // advance.
    loop.advance(1900ms);
    EXPECT_FALSE(timingOut.isCompleted());
    loop.advance(100ms);
    ASSERT_TRUE(timingOut.isCompleted());
    EXPECT_EQ(timingOut.value().status, CiE2eStepStatus::fail);
    EXPECT_EQ(timingOut.value().failureCode, "file-timeout");
    EXPECT_EQ(timingOut.value().detail, "waitFile timed out");
    EXPECT_EQ(timingOut.value().checks.dump(), R"({"fileAppeared":false})");
}

}  // namespace
}  // namespace vostrel
