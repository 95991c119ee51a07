// The script evaluator over the real vostrel-script helper: results, promises, fetch against a
// loopback server, the script's errors, answers that are not a configuration, and the time,
// memory and output limits. Time runs on the virtual clock; the helper's I/O on the real loop.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services/helper_script_evaluator.h"
#include "platform/async/test_loop.h"
#include "tests/support/http/test_servers.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Without VOSTREL_BUNDLE_DIR the helper is looked for in the working directory, as
// ./vostrel-script.
std::string helperPath() {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    return std::string(bundle != nullptr ? bundle : ".") + "/vostrel-script";
}

HelperScriptEvaluatorOptions defaults() {
    return HelperScriptEvaluatorOptions{.helperPath = helperPath()};
}

// The configuration the script returned, or the evaluation's error text.
using Outcome = std::variant<Json, std::string>;

// Only ScriptEvaluationError becomes a text outcome; another exception passes through and fails
// the test, so it cannot pass for a script failure.
Outcome outcomeOf(const async::Future<Json>& future) {
    async::runUntilCompleted(future, 60s);
    try {
        return future.value();
    } catch (const ScriptEvaluationError& error) {
        return std::string(error.what());
    }
}

Outcome evaluate(const std::string& script, const Json& config,
                 HelperScriptEvaluatorOptions options = defaults()) {
    // The evaluator has to live until the future settles, because destroying it fails a running
    // evaluation with a shut-down error. outcomeOf() waits before this function returns, which
    // keeps that order.
    HelperScriptEvaluator evaluator(std::move(options));
    return outcomeOf(evaluator.evaluate(script, config));
}

std::string errorOf(const Outcome& outcome) {
    if (const auto* text = std::get_if<std::string>(&outcome)) {
        return *text;
    }
    // ADD_FAILURE records the failure without leaving the test, so a table loop still goes through
    // its other rows. The empty text returned then matches none of the expected errors.
    ADD_FAILURE() << "evaluation succeeded with " << std::get<Json>(outcome).dump();
    return {};
}

Json valueOf(const Outcome& outcome) {
    if (const auto* value = std::get_if<Json>(&outcome)) {
        return *value;
    }
    // The counterpart of errorOf(): an unexpected error is recorded with its text, and the caller
    // goes on with a null value.
    ADD_FAILURE() << "evaluation failed: " << std::get<std::string>(outcome);
    return {};
}

const Json kConfig = Json::parse(R"({"mode":"rule","proxies":[{"name":"a"},{"name":"b"}],
                                     "rules":["MATCH,DIRECT"]})");

class HelperScriptEvaluatorTest : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so each one starts with its own loop and virtual
    // clock.
    async::TestLoop loop;
};

TEST_F(HelperScriptEvaluatorTest, MainsResultOrSettledPromiseIsTheNewConfiguration) {
    struct Row {
        const char* name;
        const char* script;
        Json expected;
    };
    const std::vector<Row> rows{
        {"a plain function changes the configuration",
         "function main(config) {\n  config.mode = 'global';\n  return config;\n}",
         Json::parse(R"({"mode":"global","proxies":[{"name":"a"},{"name":"b"}],
                         "rules":["MATCH,DIRECT"]})")},
        {"an async main awaits before it answers",
         "const main = async (config) => {\n  await Promise.resolve();\n"
         "  return { count: config.proxies.length, names: config.proxies.map((p) => p.name) };\n}",
         Json::parse(R"({"count":2,"names":["a","b"]})")},
        {"a thenable that is not a promise is awaited",
         "function main(config) {\n  return { then(resolve) { resolve({ rules: config.rules }); } "
         "};\n}",
         Json::parse(R"({"rules":["MATCH,DIRECT"]})")},
        {"texts outside ASCII survive the round trip",
         "function main(config) { config.label = '\u00e9t\u00e9 \u4ee3\u7406'; return config; }",
         Json::parse(R"({"mode":"rule","proxies":[{"name":"a"},{"name":"b"}],
                         "rules":["MATCH,DIRECT"],"label":"\u00e9t\u00e9 \u4ee3\u7406"})")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Json is an ordered_json, whose objects compare with their keys in order. An expected
        // text therefore lists its keys as the script leaves them, for example label after rules,
        // since it was added last.
        EXPECT_EQ(valueOf(evaluate(row.script, kConfig)), row.expected);
    }
}

TEST_F(HelperScriptEvaluatorTest, FetchReachesALoopbackServerAndReadsItsAnswer) {
    testing::TestServer server;
    server.serve("/rules",
                 testing::Reply{
                     200, R"({"extra":["DOMAIN,example.com,PROXY"]})", {{"X-Source", "loopback"}}});
    // An HTTP error status must not reject the fetch: the script still gets a response, with
    // status 404, ok false and a readable body. Only a request that cannot be made rejects, as a
    // row of the next test shows.
    server.serve("/missing", testing::Reply{404, "gone"});
    // The script reads the header as x-source although the server sends X-Source, so the helper
    // has to offer header names in lower case.
    const std::string script =
        "async function main(config) {\n"
        "  const response = await fetch('" +
        server.url("/rules") +
        "', { method: 'POST', headers: { 'X-Token': 't1' },"
        " body: 'hello' });\n"
        "  const body = await response.json();\n"
        "  const missing = await fetch('" +
        server.url("/missing") +
        "');\n"
        "  return { status: response.status, ok: response.ok,\n"
        "           source: response.headers['x-source'],\n"
        "           rules: body.extra.concat(config.rules),\n"
        "           missing: [missing.status, missing.ok,"
        " await missing.text()] };\n"
        "}";
    const Json result = valueOf(evaluate(script, kConfig));
    EXPECT_EQ(result, Json::parse(R"({"status":200,"ok":true,"source":"loopback",
                                      "rules":["DOMAIN,example.com,PROXY","MATCH,DIRECT"],
                                      "missing":[404,false,"gone"]})"));
    // The server's own record shows that method, body and header really left the helper, which the
    // script's result alone could not prove.
    const auto requests = server.requests("/rules");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at(":method"), "POST");
    EXPECT_EQ(requests[0].at(":body"), "hello");
    EXPECT_EQ(requests[0].at("x-token"), "t1");
}

TEST_F(HelperScriptEvaluatorTest, ScriptFailuresAndAnswersThatAreNotAConfigurationFail) {
    struct Row {
        const char* name;
        std::string script;
        std::string error;
    };
    const std::vector<Row> rows{
        {"a throw carries the script's error and line",
         "function main(config) {\n  throw new Error('no proxies here');\n}",
         "Error: no proxies here (line 2)"},
        {"a rejection carries its error",
         "async function main(config) {\n  await null;\n  throw new TypeError('late');\n}",
         "TypeError: late (line 3)"},
        {"a syntax error is reported", "function main(config) {", "SyntaxError"},
        {"a script without main", "function mian(config) { return config; }",
         "the script defines no function main"},
        {"an array is not a configuration", "function main(config) { return config.rules; }",
         "main must return a configuration object, not an array"},
        {"a number is not a configuration", "function main() { return 42; }",
         "main must return a configuration object, not number"},
        {"undefined has no JSON form", "function main() {}",
         "main's result cannot be written as JSON"},
        {"a promise that can never settle", "function main() { return new Promise(() => {}); }",
         "the promise main returned never settles"},
        {"a fetch that cannot connect rejects",
         "async function main() { await fetch('http://127.0.0.1:1/'); return {}; }",
         "TypeError: fetch failed: Could not connect"},
        // These reached libsoup and failed with its assertion text.
        {"a fetch of a local file is refused",
         "async function main() { await fetch('file:///etc/passwd'); return {}; }",
         "TypeError: fetch failed: only http and https URLs can be fetched: file:///etc/passwd"},
        {"a fetch of a resource is refused",
         "async function main() { await fetch('resource:///org/gtk/x'); return {}; }",
         "TypeError: fetch failed: only http and https URLs can be fetched: resource:///org/gtk/x"},
        {"a fetch without a scheme is refused",
         "async function main() { await fetch('/etc/passwd'); return {}; }",
         "TypeError: fetch failed: only http and https URLs can be fetched: /etc/passwd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected text may be just a part of the message, so the syntax error row can name
        // the error class and leave the engine's wording open.
        EXPECT_THAT(errorOf(evaluate(row.script, kConfig)), HasSubstr(row.error));
    }
}

// A stand-in for the helper that answers what a broken helper could: a shell script fixture.
std::string writeHelper(const test_support::TempDir& dir, const std::string& name,
                        const std::string& body) {
    const auto path = dir.path() / name;
    // The script reads its whole input before it answers, so the evaluator's write does not hit a
    // closed pipe. The stream is a temporary that closes at the end of this statement, so the file
    // is complete before it is run.
    std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
}

// A file holding {"a":{"a":...1...}} with `depth` objects; its path.
std::string nestedAnswer(const test_support::TempDir& dir, const std::string& name,
                         std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    // One closing brace for each opened object: a depth of 2 gives {"a":{"a":1}}.
    text += "1" + std::string(depth, '}');
    const auto path = dir.path() / name;
    std::ofstream(path) << text;
    return path.string();
}

TEST_F(HelperScriptEvaluatorTest, AnAnswerAtTheNestingLimitIsTaken) {
    test_support::TempDir dir;
    // The script is empty because this helper throws its input away and prints the prepared file.
    // A depth of 63 is the last one accepted; the next test shows 64 being refused.
    const Outcome outcome = evaluate(
        "", kConfig,
        HelperScriptEvaluatorOptions{
            .helperPath = writeHelper(dir, "limit", "cat " + nestedAnswer(dir, "at.json", 63))});
    Json inner = valueOf(outcome);
    std::size_t depth = 0;
    while (inner.is_object()) {
        // The inner value is copied into a temporary first, because at() refers into the very
        // object that the assignment replaces.
        inner = Json(inner.at("a"));
        ++depth;
    }
    EXPECT_EQ(depth, 63u);
}

TEST_F(HelperScriptEvaluatorTest, GarbageFloodsAndAMissingHelperFailWithAClearError) {
    test_support::TempDir dir;
    struct Row {
        const char* name;
        HelperScriptEvaluatorOptions options;
        std::string script;
        std::string error;
    };
    // The defaults are 64 MiB of output and 64 KiB, or 65536 bytes, of error output. A row passes
    // a smaller output limit only where it means to reach it quickly.
    auto with = [](std::string path, std::size_t outputLimit = std::size_t(64) << 20,
                   std::size_t errorLimit = std::size_t(64) << 10) {
        return HelperScriptEvaluatorOptions{
            .helperPath = std::move(path), .outputLimit = outputLimit, .errorLimit = errorLimit};
    };
    // The flooding helpers use exec, so yes replaces the shell and is itself the process the
    // evaluator started. In the row with the real helper, the padding is 3 << 20 characters, or 3
    // MiB, three times the 1 MiB that row allows.
    const std::vector<Row> rows{
        {"an answer that is not JSON", with(writeHelper(dir, "garbage", "printf 'ok{]'")), "",
         "the script's answer is not JSON"},
        {"a helper that fails without a word", with(writeHelper(dir, "silent", "exit 7")), "",
         "the script failed (exit status 7)"},
        {"a helper that floods its output for ever",
         with(writeHelper(dir, "yes", "exec yes"), 1 << 20), "",
         "the script's output exceeds the limit of 1 MiB"},
        {"a helper that floods its error output", with(writeHelper(dir, "noisy", "exec yes >&2")),
         "", "the script's error output exceeds the limit of 65536 bytes"},
        {"a result larger than the output limit", with(helperPath(), 1 << 20),
         "function main(config) { config.padding = 'x'.repeat(3 << 20); return config; }",
         "the script's output exceeds the limit of 1 MiB"},
        {"no helper program", with((dir.path() / "absent").string()), "",
         "the script helper could not be started"},
        // An answer 20,000 levels deep overflowed the stack while it was copied.
        {"an answer nested 20,000 levels deep",
         with(writeHelper(dir, "deep", "cat " + nestedAnswer(dir, "deep.json", 20000))), "",
         "the script's answer is nested deeper than 63 levels"},
        {"an answer one level beyond the limit",
         with(writeHelper(dir, "deeper", "cat " + nestedAnswer(dir, "deeper.json", 64))), "",
         "the script's answer is nested deeper than 63 levels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(errorOf(evaluate(row.script, kConfig, row.options)), HasSubstr(row.error));
    }
}

// The helper alone, fed `input`: its exit status and its error output.
std::pair<int, std::string> runHelperOn(const std::string& input) {
    GError* error = nullptr;
    // No evaluator is involved here, so the test passes the memory cap itself.
    const std::string memory = "--memory-limit-mib=1024";
    const std::string path = helperPath();
    // The array only points into the two strings above, which must stay alive until the process is
    // started, and it ends with the null pointer that GLib requires.
    const char* argv[] = {path.c_str(), memory.c_str(), nullptr};
    GSubprocess* process =
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_PIPE),
                          &error);
    // GLib returns null and sets the error when the program cannot be started. The -1 returned
    // then matches no expected status.
    if (process == nullptr) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return {-1, ""};
    }
    GBytes* in = g_bytes_new(input.data(), input.size());
    GBytes* err = nullptr;
    // Writes the input, closes the helper's stdin, and blocks until its error output ends and it
    // has exited. No stdout is asked for, because that stream is silenced.
    EXPECT_TRUE(g_subprocess_communicate(process, in, nullptr, nullptr, &err, &error));
    g_clear_error(&error);
    std::pair<int, std::string> result{-1, ""};
    // An exit status exists only after a normal exit. A helper that aborts ends by signal, so it
    // is reported here and keeps the status -1.
    if (g_subprocess_get_if_exited(process)) {
        result.first = g_subprocess_get_exit_status(process);
    } else {
        ADD_FAILURE() << "the helper ended by signal " << g_subprocess_get_term_sig(process);
    }
    if (err != nullptr) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(err, &size));
        // GBytes data has no terminating zero, so the size has to go along with the pointer.
        result.second.assign(data, size);
        g_bytes_unref(err);
    }
    g_bytes_unref(in);
    g_object_unref(process);
    return result;
}

// A length line of 12 or 19 digits aborted the helper (an uncaught allocation failure).
TEST_F(HelperScriptEvaluatorTest, TheHelperRefusesAMalformedOrOversizedInputWithItsStatus) {
    struct Row {
        const char* name;
        std::string input;
        const char* error;
    };
    // The input is the configuration's length in decimal, a line break, that many bytes of
    // configuration, and then the script. Lengths of 12 and 19 digits are read as numbers but ask
    // for more bytes than follow; with 20 digits the line is no longer accepted as a length.
    const std::vector<Row> rows{
        {"a length of 12 digits", "999999999999\n{}function main(c) { return c; }",
         "the input ends inside the configuration"},
        {"a length of 19 digits", "9999999999999999999\n{}function main(c) { return c; }",
         "the input ends inside the configuration"},
        {"a length of 20 digits", "99999999999999999999\n{}",
         "the input must start with the configuration's length"},
        {"a length that is not a number", "12x\n{}", "the configuration's length is not a number"},
        {"no length line at all", "", "the input must start with the configuration's length"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [status, errors] = runHelperOn(row.input);
        // Status 2 shows that the helper refused the input in an orderly way, whereas an abort
        // would have come back as -1.
        EXPECT_EQ(status, 2);
        EXPECT_THAT(errors, HasSubstr(row.error));
    }
    // The framing itself still works when the length is right.
    const auto [status, errors] = runHelperOn("2\n{}function main(c) { return {ok: true}; }");
    EXPECT_EQ(status, 0) << errors;
}

TEST_F(HelperScriptEvaluatorTest, AScriptThatNeverEndsIsKilledAtTheTimeLimit) {
    struct Row {
        const char* name;
        async::Duration limit;
        const char* error;
    };
    const std::vector<Row> rows{
        {"the default limit", 10s, "script evaluation timed out (10s)"},
        {"a shortened limit", 2s, "script evaluation timed out (2s)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto options = defaults();
        options.timeLimit = row.limit;
        HelperScriptEvaluator evaluator(options);
        auto future = evaluator.evaluate("function main() { for (;;) {} }", kConfig);
        // One millisecond before the limit, at 9,999 ms for the 10 second row, the evaluation must
        // still be running; the next millisecond has to end it. No real waiting is involved, as
        // the limit runs on the virtual clock.
        loop.advance(row.limit - 1ms);
        EXPECT_FALSE(future.isCompleted());
        loop.advance(1ms);
        EXPECT_EQ(errorOf(outcomeOf(future)), row.error);
    }
}

// The evaluation only fails once the helper is reaped, so a helper stuck past the limit is no
// longer running when its caller hears of the time-out.
TEST_F(HelperScriptEvaluatorTest, AHelperStuckPastTheTimeLimitIsGoneWhenTheEvaluationFails) {
    test_support::TempDir dir;
    const auto pidFile = dir.path() / "pid";
    auto options = HelperScriptEvaluatorOptions{
        .helperPath =
            writeHelper(dir, "stuck", "echo $$ > " + pidFile.string() + "\nexec sleep 600")};
    options.timeLimit = 3s;
    HelperScriptEvaluator evaluator(options);
    auto future = evaluator.evaluate("function main() { for (;;) {} }", kConfig);
    pid_t pid = 0;
    // Until the file exists and holds the number, the read leaves pid at 0 and the polling goes
    // on.
    async::runUntil([&] {
        std::ifstream(pidFile) >> pid;
        return pid > 0;
    });
    // This has to stop the test before kill() is reached, since a pid of 0 there would address the
    // test's own process group. Signal 0 sends nothing and only asks whether the process exists.
    ASSERT_GT(pid, 0) << "the stand-in helper never started";
    ASSERT_EQ(::kill(pid, 0), 0) << "the helper is running before the limit";

    loop.advance(3s);
    EXPECT_EQ(errorOf(outcomeOf(future)), "script evaluation timed out (3s)");
    // Reset so that ESRCH can only come from the kill() below. A process that has ended but was
    // not reaped still counts as existing, so ESRCH proves both that it ended and that it was
    // reaped.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the helper still runs (or was never reaped)";
}

TEST_F(HelperScriptEvaluatorTest, DestroyingTheEvaluatorEndsTheHelpersStillRunning) {
    // Held by pointer so that it can be destroyed while the future lives on. The pending future
    // must then settle with an error instead of staying open, and the virtual clock is not
    // advanced, so no time-out is at work.
    auto evaluator = std::make_unique<HelperScriptEvaluator>(defaults());
    auto future = evaluator->evaluate("function main() { for (;;) {} }", kConfig);
    evaluator.reset();
    EXPECT_EQ(errorOf(outcomeOf(future)), "the script evaluator was shut down");
}

// The allocation below succeeds when the helper runs without its cap (2 GiB resident).
TEST_F(HelperScriptEvaluatorTest, AScriptThatAllocatesTwoGibibytesFailsAtTheMemoryCap) {
    // Each block holds 6,250,000 numbers, about 50 MB at 8 bytes each, so 40 blocks come to about
    // 2 GB and the 1024 MiB cap is crossed at around the 22nd. Every slot is written so that the
    // memory is really used and not just reserved.
    const std::string script =
        "function main(config) {\n"
        "  const blocks = [];\n"
        "  for (let i = 0; i < 40; i++) {\n"
        "    const block = new Array(6250000);\n"
        "    for (let j = 0; j < block.length; j++) block[j] = j + 0.5;\n"
        "    blocks.push(block);\n"
        "  }\n"
        "  return { blocks: blocks.length };\n"
        "}";
    // Either ending is accepted: the script engine may report the lack of memory as an error of
    // its own, or the evaluation fails with the text that names the limit.
    EXPECT_THAT(errorOf(evaluate(script, kConfig)),
                AnyOf(HasSubstr("RangeError: Out of memory"),
                      HasSubstr("its memory is limited to 1024 MiB")));
}

}  // namespace
}  // namespace vostrel
