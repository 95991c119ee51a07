#pragma once
// The automation plan: what an outside test harness hands the client and what it gets back.
//
// A harness starts the client with VOSTREL_CI_E2E=1 and "--ci-e2e-plan <absolute path>"; the plan
// is a JSON file of steps (import a subscription, connect, wait for a file, build a support
// bundle, disconnect, hold the connecting state). This header holds everything the harness sees
// apart from running the steps (ci_e2e_runner.h): finding the plan on the command line, parsing
// and validating it with its fixed messages, the result documents and their redaction, the side
// files (connect checkpoint, ready marker), the atomic write of all of them, the import journal
// evaluation and the waitFile step.
//
// Plans are outside input. Parsing never touches the file system; the writes refuse a target
// that is a symbolic link, a FIFO or anything else that is not a regular file, so a plan can
// never make the client write through a link.
//
// Threading: main thread (runCiE2eWaitFile uses the current scheduler).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

enum class CiE2eOperation {
    importUrl,
    connect,
    waitFile,
    buildSupportBundle,
    disconnect,
    holdConnecting
};

// The op name of a step: the value's name.
std::string_view ciE2eOpName(CiE2eOperation op);
// The operation of an op name; none for any other text.
std::optional<CiE2eOperation> ciE2eOperationNamed(std::string_view name);

enum class CiE2eStepStatus { pass, fail };
enum class CiE2eResultStatus { pass, fail };

// "PASS" or "FAIL".
std::string_view ciE2eStatusText(CiE2eStepStatus status);
std::string_view ciE2eStatusText(CiE2eResultStatus status);

// Checks and result documents keep the order in which their keys were recorded.
using CiE2eJson = nlohmann::ordered_json;
// Ports by name; a later assignment to a name replaces the value and keeps its place.
using CiE2ePorts = nlohmann::ordered_map<std::string, std::int64_t>;

struct CiE2ePlanStep {
    CiE2eOperation op = CiE2eOperation::disconnect;
    // Each parameter is present only for its operation.
    std::optional<std::string> urlFile;
    // Lower-cased.
    std::optional<std::string> expectHost;
    std::optional<bool> expectTun;
    std::optional<std::string> checkpointPath;
    std::optional<std::string> path;
    std::optional<std::chrono::seconds> timeout;
    std::optional<std::string> outPath;
    std::optional<std::string> readyPath;
    std::optional<std::string> releasePath;
};

// A plan that failed validation: the message of the first rule it broke, and the result path and
// exitAfter where they were already known.
class CiE2ePlanException : public std::runtime_error {
  public:
    CiE2ePlanException(std::string text, std::optional<std::string> knownResultPath,
                       std::optional<bool> knownExitAfter)
        : std::runtime_error(text),
          message(std::move(text)),
          resultPath(std::move(knownResultPath)),
          exitAfter(knownExitAfter) {}

    std::string message;
    std::optional<std::string> resultPath;
    std::optional<bool> exitAfter;
};

struct CiE2ePlan {
    // Absolute.
    std::string resultPath;
    bool exitAfter = false;
    // Whole seconds, at least 1.
    std::chrono::seconds stepTimeout{1};
    std::vector<CiE2ePlanStep> steps;

    // Parses and validates the plan text; throws CiE2ePlanException with the first rule broken.
    static CiE2ePlan parse(std::string_view text);
};

// What a step function returns.
struct CiE2eStepOutcome {
    CiE2eStepStatus status = CiE2eStepStatus::pass;
    // Only on failure.
    std::optional<std::string> failureCode;
    // An object, in the order the checks were recorded.
    CiE2eJson checks = CiE2eJson::object();
    CiE2ePorts ports;
    std::optional<std::string> detail;

    static CiE2eStepOutcome pass(CiE2eJson checks, std::optional<std::string> detail = std::nullopt,
                                 CiE2ePorts ports = {});
    static CiE2eStepOutcome fail(CiE2eJson checks, std::string detail, std::string failureCode,
                                 CiE2ePorts ports = {});
};

struct CiE2eStepResult {
    std::string op;
    CiE2eStepStatus status = CiE2eStepStatus::pass;
    std::int64_t durationMs = 0;
    CiE2eJson checks = CiE2eJson::object();
    std::optional<std::string> detail;

    // {"op", "status", "durationMs", "checks" (redacted), "detail" (redacted or null)}.
    CiE2eJson toJson() const;
};

struct CiE2ePlanResult {
    static constexpr int schema = 1;
    CiE2eResultStatus status = CiE2eResultStatus::pass;
    std::optional<std::string> firstFailure;
    std::vector<CiE2eStepResult> steps;
    // "<version>+<build number>".
    std::string appVersion;
    CiE2ePorts ports;

    // {"schema", "result", "firstFailure", "steps", "appVersion", "ports"}.
    CiE2eJson toJson() const;
};

// The plan path when VOSTREL_CI_E2E is exactly "1" and the first "--ci-e2e-plan=<path>" or
// "--ci-e2e-plan <path>" argument names an absolute path; none otherwise, silently.
std::optional<std::string> resolveCiE2ePlanPath(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment);

// A non-empty text that is absolute by POSIX rules ("/...") or by Windows rules ("C:\...",
// "C:/...",
// "\...").
bool isCiE2eAbsolutePath(std::string_view path);

// {"schema": 1, "result": "FAIL", "firstFailure": "plan-invalid", "detail": <redacted message>}.
CiE2eJson planInvalidResult(const CiE2ePlanException& error);

// Every URL ("scheme://" up to the next white space) replaced by "[REDACTED_URL]".
std::optional<std::string> _safeDetail(const std::optional<std::string>& detail);
// A copy in which every value that is not null, a boolean or a number is "[REDACTED]".
CiE2eJson _safeMap(const CiE2eJson& checks);

// The connect checkpoint of a connect step's outcome: {"status", "ports", "requestedTun",
// "effectiveTunObserved", "tunListenerFailed", "startCompleted", "mixedListening",
// "socksListening"}; a check the outcome lacks is null.
CiE2eJson ciE2eConnectCheckpoint(const CiE2eStepOutcome& outcome);
// {"status": "ready"}.
CiE2eJson ciE2eReadyMarker();

// Writes `document` as compact JSON to a temporary file beside `target` (named "<target>.tmp-
// <pid>-<microseconds>"), flushed to disk, then renamed over the target, creating missing parent
// directories first. The target is never deleted first: a failed write or rename removes the
// temporary file and keeps whatever the target held. A target that is a symbolic link, a FIFO, a
// socket or a device is refused (std::runtime_error naming the path); a folder fails at the
// rename. Completes when the file is in place.
async::Future<void> writeCiE2eJsonAtomically(std::string target, CiE2eJson document);
async::Future<void> writeCiE2eResultAtomically(std::string target, CiE2ePlanResult result);

// Opens `path` for writing as a regular file that is not a link (created, or truncated when it
// exists) and writes `text` with a flush; creates missing parent directories first. Throws
// std::runtime_error naming the path and the reason.
void writeCiE2ePlainFile(const std::string& path, std::string_view text);
// The whole content of the regular file `path` (a link to one is followed). Throws
// std::runtime_error naming the path for anything else (missing, a FIFO, a directory).
std::string readCiE2eTextFile(const std::string& path);
// True when something exists at `path` (a dangling link counts as nothing).
bool ciE2ePathExists(const std::string& path);

// The import checks over the part of `journal` between the start and the end marker:
// {"journalMarkerFound", "journalEndMarkerFound", "validateOnce", "profileCommitOnce",
// "profileApplyOnce", "journalOrder", "noAddProfileFailed"}, all booleans.
CiE2eJson evaluateCiE2eImportJournal(std::string_view journal, std::string_view startMarker,
                                     std::string_view endMarker);

// The waitFile step: polls for the step's path every `pollInterval` until its own time-out has
// passed on `clock` (which outlives the step), then looks once more. Pass {"fileAppeared": true},
// or failure "file-timeout".
async::Future<CiE2eStepOutcome> runCiE2eWaitFile(
    CiE2ePlanStep step, const async::Clock& clock,
    async::Duration pollInterval = std::chrono::milliseconds(200));

}  // namespace vostrel
