/*
 * Turns the JSON plan of an automation run into typed steps, and turns step outcomes back into
 * redacted JSON documents on disk. Plan text enters through CiE2ePlan::parse, which stops at the
 * first broken rule and throws an exception that carries the result path and exitAfter if they
 * were readable, so that a failure can still be reported. Outcomes become step results, whose
 * toJson applies the redaction, and the JSON writers replace their target by a rename. The POSIX
 * helpers throw std::runtime_error naming the path, while the asynchronous writers deliver the
 * same errors as a failed future. Journal evaluation and the waitFile polling use the same JSON
 * type for their checks.
 */
#include "app/startup/ci_e2e_plan.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "platform/async/timer.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {

// The same alias as the records' (app/models/json_fwd.h), so either may come first in a batch.
using Json = CiE2eJson;

namespace {

// The order must match the CiE2eOperation enumerators: ciE2eOpName uses the enum value as an index
// and ciE2eOperationNamed casts the index back. For example, connect has value 1 and its name sits
// at index 1. An entry out of place would run the wrong operation.
constexpr std::array<std::string_view, 6> kOpNames = {
    "importUrl", "connect", "waitFile", "buildSupportBundle", "disconnect", "holdConnecting"};

// Seconds beyond this would overflow the nanosecond durations of the timers; a plan asking for
// more than thirty years is refused like any other bad number.
constexpr std::uint64_t kMaxSeconds = 1'000'000'000;

// Plan text, result paths and URL files are small; a bigger file is not one of ours.
constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Changes only A to Z, whatever the locale: 'H' (72) becomes 'h' (104). Bytes above 127, such as
// parts of UTF-8 characters, pass through unchanged.
std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return text;
}

// The type test must come first, because get_ref throws on a value that is not a string.
bool isAbsoluteText(const Json& value) {
    return value.is_string() && isCiE2eAbsolutePath(value.get_ref<const std::string&>());
}

// An integer greater than 0 (and small enough for a duration).
std::optional<std::uint64_t> positiveInteger(const Json& value) {
    // The JSON parser stores integers without a minus sign as unsigned, so 30 is handled here. A
    // value written 30.0 is a floating-point number and fails both type tests, so it is refused
    // although it is whole.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        return n > 0 && n <= kMaxSeconds ? std::optional(n) : std::nullopt;
    }
    // Signed values land here, such as -5 from a plan. The test for n > 0 comes before the cast,
    // which would turn a negative number into a huge one.
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n > 0 && static_cast<std::uint64_t>(n) <= kMaxSeconds
                   ? std::optional(static_cast<std::uint64_t>(n))
                   : std::nullopt;
    }
    return std::nullopt;
}

// The first key outside `allowed`, in code-unit order.
std::optional<std::string> firstUnknownKey(const Json& object,
                                           const std::vector<std::string_view>& allowed) {
    std::optional<std::string> first;
    for (const auto& [key, value] : object.items()) {
        (void)value;
        if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) {
            continue;
        }
        // Keeps the smallest unknown key rather than the first one met, so the message does not
        // depend on how the plan orders its keys: with "zeta" before "alpha", "alpha" is reported.
        if (!first || key < *first) {
            first = key;
        }
    }
    return first;
}

// Returns a shared null for a missing key, so callers cannot tell a missing key from an explicit
// null and need only one type check. The result refers into `object`, which must stay alive and
// unchanged while it is used.
const Json& member(const Json& object, const char* key) {
    static const Json kAbsent;
    auto it = object.find(key);
    return it == object.end() ? kAbsent : *it;
}

// Carries what parse has learned so far, so that each failure raised through it also says where a
// report could go and whether to exit.
struct PlanContext {
    std::optional<std::string> resultPath;
    std::optional<bool> exitAfter;

    // Being [[noreturn]], it lets callers dereference an optional or read a typed value right
    // after the check that calls it.
    [[noreturn]] void fail(std::string message) const {
        throw CiE2ePlanException(std::move(message), resultPath, exitAfter);
    }
};

// These lists must stay in step with the keys parseStep reads: a parameter added there but not
// here would be refused as unknown. The views point at string literals, so they stay valid after
// the return.
std::vector<std::string_view> allowedKeys(CiE2eOperation op) {
    switch (op) {
        case CiE2eOperation::importUrl:
            return {"op", "urlFile", "expectHost"};
        case CiE2eOperation::connect:
            return {"op", "expectTun", "checkpointPath"};
        case CiE2eOperation::waitFile:
            return {"op", "path", "timeoutSeconds"};
        case CiE2eOperation::buildSupportBundle:
            return {"op", "outPath"};
        case CiE2eOperation::disconnect:
            return {"op"};
        case CiE2eOperation::holdConnecting:
            return {"op", "readyPath", "releasePath"};
    }
    return {"op"};
}

// Checks run in a fixed order: object, op, unknown keys, then parameters. The first broken rule
// decides the message, so reordering them changes what a harness sees. The index `i` in the
// messages counts from 0.
CiE2ePlanStep parseStep(const PlanContext& context, std::size_t i, const Json& element) {
    const std::string index = std::to_string(i);
    if (!element.is_object()) {
        context.fail("step " + index + " must be an object");
    }
    const Json& opValue = member(element, "op");
    std::optional<CiE2eOperation> op;
    if (opValue.is_string()) {
        op = ciE2eOperationNamed(opValue.get_ref<const std::string&>());
    }
    // A missing op, an op that is not a string and an unrecognized name all end here with the same
    // message.
    if (!op) {
        context.fail("step " + index + " has unknown op");
    }
    const std::string name(ciE2eOpName(*op));
    if (auto unknown = firstUnknownKey(element, allowedKeys(*op))) {
        context.fail("unknown " + name + " field: " + *unknown);
    }
    // Builds messages such as "waitFile.path must be an absolute path". Since fail throws, the
    // final get runs only on a string.
    auto absolutePath = [&](const char* key) {
        const Json& value = member(element, key);
        if (!isAbsoluteText(value)) {
            context.fail(name + "." + key + " must be an absolute path");
        }
        return value.get<std::string>();
    };

    CiE2ePlanStep step;
    step.op = *op;
    switch (*op) {
        case CiE2eOperation::importUrl: {
            step.urlFile = absolutePath("urlFile");
            const Json& host = member(element, "expectHost");
            if (!host.is_string() || host.get_ref<const std::string&>().empty()) {
                context.fail("importUrl.expectHost must be a non-empty string");
            }
            // Host names ignore case, so the expected one is stored in a single form:
            // "Host.Example" becomes "host.example".
            step.expectHost = asciiLower(host.get<std::string>());
            break;
        }
        case CiE2eOperation::connect: {
            const Json& tun = member(element, "expectTun");
            if (!tun.is_boolean()) {
                context.fail("connect.expectTun must be a boolean");
            }
            step.expectTun = tun.get<bool>();
            const Json& checkpoint = member(element, "checkpointPath");
            // The checkpoint is optional: missing or null leaves it unset, while any other value
            // must be an absolute path.
            if (!checkpoint.is_null()) {
                step.checkpointPath = absolutePath("checkpointPath");
            }
            break;
        }
        case CiE2eOperation::waitFile: {
            step.path = absolutePath("path");
            auto seconds = positiveInteger(member(element, "timeoutSeconds"));
            if (!seconds) {
                context.fail("waitFile.timeoutSeconds must be a positive integer");
            }
            // The cast cannot overflow, because positiveInteger has already limited the value to
            // kMaxSeconds.
            step.timeout = std::chrono::seconds(static_cast<std::int64_t>(*seconds));
            break;
        }
        case CiE2eOperation::buildSupportBundle:
            step.outPath = absolutePath("outPath");
            break;
        case CiE2eOperation::disconnect:
            break;
        case CiE2eOperation::holdConnecting:
            step.readyPath = absolutePath("readyPath");
            step.releasePath = absolutePath("releasePath");
            break;
    }
    return step;
}

// Callers pass errno as an argument, so it is captured before the string building here could
// change it. An error of 0 leaves the reason out; otherwise the text reads like "cannot open
// /data/x: Permission denied".
std::runtime_error pathError(const std::string& path, std::string_view what, int error) {
    std::string message = "cannot " + std::string(what) + " " + path;
    if (error != 0) {
        message += ": " + std::string(std::strerror(error));
    }
    return std::runtime_error(message);
}

// Refuses a link, FIFO, socket or device at `path`. A folder is left to the rename, which cannot
// replace it and fails; nothing there is fine.
void requireReplaceable(const std::string& path) {
    struct stat info {};
    // lstat examines the link itself; stat would follow it and report the file behind it, hiding
    // the case refused below.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw pathError(path, "inspect", errno);
    }
    if (S_ISLNK(info.st_mode)) {
        throw std::runtime_error("refusing to write " + path + ": it is a symbolic link");
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("refusing to write " + path + ": it is not a regular file");
    }
}

// A bare file name has no parent and needs nothing. Folders that already exist are not an error
// for create_directories.
void createParentDirectories(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        throw pathError(parent.string(), "create the folder", error.value());
    }
}

// One write may take only part of the text: if 4096 of 10000 bytes are accepted, the prefix is
// removed and the loop goes on with 5904. A call interrupted by a signal is simply repeated.
void writeAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw pathError(path, "write", errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data must reach the disk before writeAtomically renames the file; otherwise a crash
    // could leave the final name on incomplete content.
    if (::fsync(fd) != 0) {
        throw pathError(path, "flush", errno);
    }
}

// Sole owner of a descriptor, closing it on every way out, exceptions included. It cannot be
// copied, since two owners would close the same number twice. A negative value means there is
// nothing to close.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and reports the close's own error (the last chance to hear of a failed write).
    int close() {
        int result = ::close(fd_);
        // Cleared even when close failed, so the destructor does not close the number again after
        // it may have been given to another file.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// The target is checked before anything is written, and the new content is complete under its
// temporary name before the rename makes it visible. Readers of the target therefore see either
// the old document or the new one, never a part.
void writeAtomically(const std::string& target, const std::string& text) {
    createParentDirectories(target);
    requireReplaceable(target);
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    const std::string temporary =
        target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(wallMicrosecondsNow());
    try {
        // O_EXCL and O_NOFOLLOW: never reuse or follow something another process left there.
        FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            throw pathError(temporary, "create", errno);
        }
        writeAll(fd.get(), text, temporary);
        // Closed by hand before the rename, so that a write error reported only at close stops the
        // replacement.
        if (fd.close() != 0) {
            throw pathError(temporary, "close", errno);
        }
        // rename replaces the target in one step, so a failure here keeps the old file whole.
        // A link put at the target meanwhile is itself replaced, never written through.
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw pathError(target, "replace", errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::string renderStatus(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `first` receives the position
// of the first match, or npos if there is none. The needle must not be empty, since the search
// advances by its length and would never move on.
std::size_t countOf(std::string_view text, std::string_view needle, std::size_t& first) {
    std::size_t count = 0;
    first = std::string_view::npos;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        if (count == 0) {
            first = at;
        }
        ++count;
    }
    return count;
}

}  // namespace

std::string_view ciE2eOpName(CiE2eOperation op) {
    // at() throws std::out_of_range for a value outside the enumeration instead of reading past
    // the array.
    return kOpNames.at(static_cast<std::size_t>(op));
}

// The comparison is exact, so "Connect" does not name an operation.
std::optional<CiE2eOperation> ciE2eOperationNamed(std::string_view name) {
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        if (kOpNames[i] == name) {
            return static_cast<CiE2eOperation>(i);
        }
    }
    return std::nullopt;
}

std::string_view ciE2eStatusText(CiE2eStepStatus status) {
    return status == CiE2eStepStatus::pass ? "PASS" : "FAIL";
}

std::string_view ciE2eStatusText(CiE2eResultStatus status) {
    return status == CiE2eResultStatus::pass ? "PASS" : "FAIL";
}

// Judges the text alone, without asking the file system. "C:/x" passes, while "C:" and "C:x" do
// not, because a separator must follow the colon. The length test comes first and keeps the index
// reads within the text.
bool isCiE2eAbsolutePath(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    if (path.front() == '/' || path.front() == '\\') {
        return true;
    }
    return path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
}

std::optional<std::string> resolveCiE2ePlanPath(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) {
    auto flag = environment.find("VOSTREL_CI_E2E");
    // Only the exact text "1" switches automation on; values such as "true" or "01" leave it off,
    // and the arguments are then not looked at.
    if (flag == environment.end() || flag->second != "1") {
        return std::nullopt;
    }
    constexpr std::string_view kPrefix = "--ci-e2e-plan=";
    std::optional<std::string> candidate;
    // The search ends at the first argument that yields a candidate. If that one is not absolute,
    // the result is none, even when a later argument would be valid.
    for (std::size_t i = 0; i < arguments.size() && !candidate; ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with(kPrefix)) {
            candidate = argument.substr(kPrefix.size());
        } else if (argument == "--ci-e2e-plan" && i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like; another option in that place is
            // refused by the absolute path check below. The flag as the last argument has no value
            // and is passed over.
            candidate = arguments[i + 1];
        }
    }
    if (!candidate || !isCiE2eAbsolutePath(*candidate)) {
        return std::nullopt;
    }
    return candidate;
}

// Top-level rules are checked in a fixed order and the steps come last, so a plan with several
// mistakes always reports the same one.
CiE2ePlan CiE2ePlan::parse(std::string_view text) {
    Json value;
    // A number too large for a double is out_of_range, not parse_error: every JSON error, and
    // nesting past the common limit, is a plan that is not valid JSON.
    try {
        // Nesting is checked before the parser builds anything. The exception thrown here is not a
        // Json::exception, so the handler below lets it pass unchanged.
        if (!jsonWithinLimits(text)) {
            throw CiE2ePlanException("plan is not valid JSON", std::nullopt, std::nullopt);
        }
        value = Json::parse(text);
    } catch (const Json::exception&) {
        throw CiE2ePlanException("plan is not valid JSON", std::nullopt, std::nullopt);
    }
    if (!value.is_object()) {
        throw CiE2ePlanException("plan must be a JSON object", std::nullopt, std::nullopt);
    }
    PlanContext context;
    // resultPath and exitAfter are picked up before any rule is applied, so even an unknown field
    // or a wrong schema can be reported. Only the type has been checked at this point: an
    // exception may carry a result path that is not absolute, and whoever uses it must check that.
    const Json& resultPath = member(value, "resultPath");
    if (resultPath.is_string()) {
        context.resultPath = resultPath.get<std::string>();
    }
    const Json& exitAfter = member(value, "exitAfter");
    if (exitAfter.is_boolean()) {
        context.exitAfter = exitAfter.get<bool>();
    }
    if (auto unknown = firstUnknownKey(
            value, {"schema", "resultPath", "exitAfter", "stepTimeoutSeconds", "steps"})) {
        context.fail("unknown top-level field: " + *unknown);
    }
    const Json& schema = member(value, "schema");
    // Compared as a number, so 1 and 1.0 both pass, while "1" and true are refused.
    if (!schema.is_number() || schema.get<double>() != 1.0) {
        context.fail("schema must be 1");
    }
    if (!isAbsoluteText(resultPath)) {
        context.fail("resultPath must be an absolute path");
    }
    if (!exitAfter.is_boolean()) {
        context.fail("exitAfter must be a boolean");
    }
    auto seconds = positiveInteger(member(value, "stepTimeoutSeconds"));
    if (!seconds) {
        context.fail("stepTimeoutSeconds must be a positive integer");
    }
    const Json& steps = member(value, "steps");
    if (!steps.is_array()) {
        context.fail("steps must be an array");
    }
    CiE2ePlan plan;
    // Both dereferences hold because the checks above threw unless the values had the types that
    // filled the context.
    plan.resultPath = *context.resultPath;
    plan.exitAfter = *context.exitAfter;
    plan.stepTimeout = std::chrono::seconds(static_cast<std::int64_t>(*seconds));
    plan.steps.reserve(steps.size());
    // An empty array is accepted and gives a plan without steps. The first bad step ends the
    // parse, so no partial plan is returned.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        plan.steps.push_back(parseStep(context, i, steps[i]));
    }
    return plan;
}

CiE2eStepOutcome CiE2eStepOutcome::pass(CiE2eJson checks, std::optional<std::string> detail,
                                        CiE2ePorts ports) {
    CiE2eStepOutcome outcome;
    outcome.status = CiE2eStepStatus::pass;
    outcome.checks = std::move(checks);
    outcome.detail = std::move(detail);
    outcome.ports = std::move(ports);
    return outcome;
}

// Detail and failure code are required here, unlike in pass, so a failed outcome always carries a
// reason.
CiE2eStepOutcome CiE2eStepOutcome::fail(CiE2eJson checks, std::string detail,
                                        std::string failureCode, CiE2ePorts ports) {
    CiE2eStepOutcome outcome;
    outcome.status = CiE2eStepStatus::fail;
    outcome.failureCode = std::move(failureCode);
    outcome.checks = std::move(checks);
    outcome.detail = std::move(detail);
    outcome.ports = std::move(ports);
    return outcome;
}

std::optional<std::string> _safeDetail(const std::optional<std::string>& detail) {
    if (!detail) {
        return std::nullopt;
    }
    // Compiled once; raw bytes, so a detail that is not valid UTF-8 is still searched.
    static GRegex* const url =
        g_regex_new(R"(\b[a-zA-Z][a-zA-Z0-9+.-]*://\S+)",
                    static_cast<GRegexCompileFlags>(G_REGEX_RAW | G_REGEX_OPTIMIZE),
                    static_cast<GRegexMatchFlags>(0), nullptr);
    gchar* replaced =
        g_regex_replace_literal(url, detail->c_str(), static_cast<gssize>(detail->size()), 0,
                                "[REDACTED_URL]", static_cast<GRegexMatchFlags>(0), nullptr);
    if (replaced == nullptr) {
        // Nothing that could not be searched leaves here in clear.
        return std::string("[REDACTED_URL]");
    }
    std::string result(replaced);
    g_free(replaced);
    return result;
}

// Works from a list of allowed types, so a new kind of value is hidden by default. Arrays and
// objects are replaced whole, not searched. Keys go out unchanged and must therefore never hold
// private text.
CiE2eJson _safeMap(const CiE2eJson& checks) {
    Json copy = Json::object();
    for (const auto& [key, value] : checks.items()) {
        if (value.is_null() || value.is_boolean() || value.is_number()) {
            copy[key] = value;
        } else {
            copy[key] = "[REDACTED]";
        }
    }
    return copy;
}

// Redaction happens here, when the document is built; the struct itself still holds the raw checks
// and detail. Code that writes those fields by another route bypasses it.
CiE2eJson CiE2eStepResult::toJson() const {
    Json json = Json::object();
    json["op"] = op;
    json["status"] = ciE2eStatusText(status);
    json["durationMs"] = durationMs;
    json["checks"] = _safeMap(checks);
    auto safe = _safeDetail(detail);
    json["detail"] = safe ? Json(*safe) : Json(nullptr);
    return json;
}

namespace {

// Starts from an explicit object, so an empty set of ports is written as {} and not as null.
Json portsJson(const CiE2ePorts& ports) {
    Json json = Json::object();
    for (const auto& [name, port] : ports) {
        json[name] = port;
    }
    return json;
}

}  // namespace

CiE2eJson CiE2ePlanResult::toJson() const {
    Json json = Json::object();
    json["schema"] = schema;
    json["result"] = ciE2eStatusText(status);
    // The key is written even without a failure, as null, so the document has the same shape for
    // both results.
    json["firstFailure"] = firstFailure ? Json(*firstFailure) : Json(nullptr);
    Json stepList = Json::array();
    for (const auto& step : steps) {
        stepList.push_back(step.toJson());
    }
    json["steps"] = std::move(stepList);
    json["appVersion"] = appVersion;
    json["ports"] = portsJson(ports);
    return json;
}

CiE2eJson planInvalidResult(const CiE2ePlanException& error) {
    Json json = Json::object();
    json["schema"] = 1;
    json["result"] = "FAIL";
    json["firstFailure"] = "plan-invalid";
    // The dereference is valid because _safeDetail returns a value whenever it is given one. The
    // message can quote a key from the plan, which is why it is redacted as well.
    json["detail"] = *_safeDetail(error.message);
    return json;
}

CiE2eJson ciE2eConnectCheckpoint(const CiE2eStepOutcome& outcome) {
    // Goes through member, so a check the step never recorded becomes null instead of throwing.
    auto check = [&](const char* name) { return member(outcome.checks, name); };
    Json json = Json::object();
    json["status"] = renderStatus(outcome.status == CiE2eStepStatus::pass);
    json["ports"] = portsJson(outcome.ports);
    json["requestedTun"] = check("tunRequested");
    json["effectiveTunObserved"] = check("tunEffective");
    json["tunListenerFailed"] = check("tunListenerFailed");
    json["startCompleted"] = check("startCompleted");
    json["mixedListening"] = check("mixedListening");
    json["socksListening"] = check("socksListening");
    return json;
}

CiE2eJson ciE2eReadyMarker() {
    Json json = Json::object();
    json["status"] = "ready";
    return json;
}

// All the disk work is done before the function returns, on the calling thread. Errors are not
// thrown at the caller but stored in the returned future, so they surface when it is awaited.
async::Future<void> writeCiE2eJsonAtomically(std::string target, CiE2eJson document) {
    try {
        // With the replace handler, bytes that are not valid UTF-8 become the replacement
        // character; the default handler would throw and the document would be lost.
        writeAtomically(target, document.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
        return async::Future<void>::failed(std::current_exception());
    }
    return async::Future<void>::ready();
}

async::Future<void> writeCiE2eResultAtomically(std::string target, CiE2ePlanResult result) {
    return writeCiE2eJsonAtomically(std::move(target), result.toJson());
}

// Writes in place, unlike writeAtomically: a failure after the truncation leaves the file empty or
// partly written.
void writeCiE2ePlainFile(const std::string& path, std::string_view text) {
    createParentDirectories(path);
    // No O_TRUNC before the checks: a FIFO or device is refused untouched; O_NONBLOCK keeps a
    // FIFO without a reader from blocking the open.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // With O_NOFOLLOW, open reports a link at the last part of the path as ELOOP.
        if (errno == ELOOP) {
            throw std::runtime_error("refusing to write " + path + ": it is a symbolic link");
        }
        throw pathError(path, "open", errno);
    }
    struct stat info {};
    // Examines the open descriptor, not the path, so the file checked is the same one that is
    // truncated and written below.
    if (::fstat(fd.get(), &info) != 0) {
        throw pathError(path, "inspect", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("refusing to write " + path + ": it is not a regular file");
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        throw pathError(path, "truncate", errno);
    }
    writeAll(fd.get(), text, path);
    if (fd.close() != 0) {
        throw pathError(path, "close", errno);
    }
}

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
// refuses it.
std::string readCiE2eTextFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw pathError(path, "read", errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw pathError(path, "inspect", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("cannot read " + path + ": it is not a regular file");
    }
    std::string text;
    std::array<char, 8192> buffer{};
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw pathError(path, "read", errno);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
        // The limit is applied to the bytes actually read, not to the size reported by fstat, so a
        // file that grows during the read is still stopped. A file of exactly kMaxReadBytes is
        // accepted.
        if (text.size() > kMaxReadBytes) {
            throw std::runtime_error("cannot read " + path + ": it is too large");
        }
    }
    return text;
}

bool ciE2ePathExists(const std::string& path) {
    struct stat info {};
    // Every stat error counts as absent, including a folder on the way that may not be searched.
    return ::stat(path.c_str(), &info) == 0;
}

// Cuts the window between the markers, then expects each import stage exactly once and in the
// order validate, commit, apply. Without a start marker the window stays empty: the three stage
// checks are false, but noAddProfileFailed is true, so that check means little on its own.
CiE2eJson evaluateCiE2eImportJournal(std::string_view journal, std::string_view startMarker,
                                     std::string_view endMarker) {
    std::string_view window;
    const std::size_t start = journal.find(startMarker);
    const bool startFound = start != std::string_view::npos;
    bool endFound = false;
    if (startFound) {
        // The search starts behind the start marker, so an end marker left by an earlier run is
        // ignored. If none follows, the window runs to the end of the journal.
        const std::size_t end = journal.find(endMarker, start + startMarker.size());
        endFound = end != std::string_view::npos;
        // The window includes both markers: with start 10, end 50 and an end marker of 4
        // characters, its length is 44.
        window = endFound ? journal.substr(start, end + endMarker.size() - start)
                          : journal.substr(start);
    }
    std::size_t validateAt = 0;
    std::size_t commitAt = 0;
    std::size_t applyAt = 0;
    const bool validateOnce = countOf(window, "[import] validate", validateAt) == 1;
    const bool commitOnce = countOf(window, "[import] profile-commit", commitAt) == 1;
    const bool applyOnce = countOf(window, "[import] profile-apply", applyAt) == 1;
    const bool noFailure = window.find("Add Profile Failed") == std::string_view::npos;

    Json json = Json::object();
    json["journalMarkerFound"] = startFound;
    json["journalEndMarkerFound"] = endFound;
    json["validateOnce"] = validateOnce;
    json["profileCommitOnce"] = commitOnce;
    json["profileApplyOnce"] = applyOnce;
    // The positions mean something only when each stage was found, so the count checks come before
    // the comparisons.
    json["journalOrder"] = startFound && endFound && validateOnce && commitOnce && applyOnce &&
                           noFailure && validateAt < commitAt && commitAt < applyAt;
    json["noAddProfileFailed"] = noFailure;
    return json;
}

// The step is taken by value because the coroutine still needs its data after a pause, when the
// caller's copy may be gone.
async::Future<CiE2eStepOutcome> runCiE2eWaitFile(CiE2ePlanStep step, const async::Clock& clock,
                                                 async::Duration pollInterval) {
    // A step without a path becomes "", which never exists, and one without a time-out gets 0
    // seconds, which skips the loop and leaves the single look at the end.
    const std::string path = step.path.value_or("");
    const async::Duration limit = step.timeout.value_or(std::chrono::seconds(0));
    // Monotonic time, so setting the system clock neither shortens nor prolongs the wait.
    const MonotonicTime deadline = clock.monotonicNow() + limit;
    while (clock.monotonicNow() < deadline) {
        if (ciE2ePathExists(path)) {
            co_return CiE2eStepOutcome::pass(Json{{"fileAppeared", true}});
        }
        async::Future<void> pause = async::delay(pollInterval);
        co_await pause;
    }
    // Catches a file that appeared during the last pause. With a limit of 1 second and pauses of
    // 200 ms, the loop looks at about 0, 200, 400, 600 and 800 ms, and this is the look at the
    // deadline.
    if (ciE2ePathExists(path)) {
        co_return CiE2eStepOutcome::pass(Json{{"fileAppeared", true}});
    }
    co_return CiE2eStepOutcome::fail(Json{{"fileAppeared", false}}, "waitFile timed out",
                                     "file-timeout");
}

}  // namespace vostrel
