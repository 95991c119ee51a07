#pragma once
// HelperScriptEvaluator: the ScriptEvaluator of the product. Each evaluation runs the
// vostrel-script helper (platform/services/script) as a child process from an argument vector
// (no shell), writes the configuration and the script to its standard input in the helper's
// framing, and reads its standard output and standard error on the GLib main loop, so the loop
// never waits for the script.
//
// Limits, each ending the helper (SIGKILL) and failing the evaluation with ScriptEvaluationError:
// - time: `timeLimit` (10 s: "script evaluation timed out (10s)"), on the current scheduler;
// - memory: the helper caps the address space its script may add at `memoryLimitMib`
//   (setrlimit RLIMIT_AS); a script beyond it fails with its out-of-memory error, or the helper
//   ends by a signal, which is reported with the limit;
// - output: more than `outputLimit` bytes on standard output or `errorLimit` on standard error.
// A script that throws or rejects fails with the script's error text; an answer that is not JSON
// or not a JSON object (a configuration), or nested deeper than the one nesting limit, fails with
// a text that says so.
//
// Lifetime: destroying the evaluator kills the helpers still running and fails their evaluations.
// Threading: main thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/ports/script_evaluator.h"
#include "platform/async/clock.h"

namespace vostrel {

struct HelperScriptEvaluatorOptions {
    // The vostrel-script executable.
    std::string helperPath;
    async::Duration timeLimit = std::chrono::seconds(10);
    // Address space the script may add on top of the engine's own.
    std::size_t memoryLimitMib = 1024;
    // Largest answer read (a 10,000-proxy configuration is a few MiB).
    std::size_t outputLimit = std::size_t(64) << 20;
    std::size_t errorLimit = std::size_t(64) << 10;
};

class HelperScriptEvaluator final : public ScriptEvaluator {
  public:
    explicit HelperScriptEvaluator(HelperScriptEvaluatorOptions options);
    ~HelperScriptEvaluator() override;
    HelperScriptEvaluator(const HelperScriptEvaluator&) = delete;
    HelperScriptEvaluator& operator=(const HelperScriptEvaluator&) = delete;

    async::Future<nlohmann::ordered_json> evaluate(std::string script,
                                                   nlohmann::ordered_json config) override;

  private:
    struct Run;
    HelperScriptEvaluatorOptions options_;
    // The evaluations started; they own themselves until they settle.
    std::vector<std::weak_ptr<Run>> runs_;
};

// The text of a time-out after `limit` ("script evaluation timed out (10s)" for 10 s).
std::string scriptTimeoutMessage(async::Duration limit);

// vostrel-script beside the running program (the bundle's directory).
std::string defaultScriptHelperPath();

}  // namespace vostrel
