#include "app/common/file_logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/log_line.h"
#include "app/common/log_redaction.h"
#include "app/common/support_bundle.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/services/store/atomic_file.h"

namespace vostrel {

using async::Future;

namespace file_log_detail {

// The lines waiting to be written, one after another in one buffer. A burst of lines costs no
// allocation per line, and the short-lived texts of the redaction between them do not leave the
// heap fragmented around thousands of long-lived line strings (which made every allocation of a
// burst slow). A large buffer is given back once it has been written.
class PendingLines {
  public:
    bool empty() const { return ends_.empty(); }
    std::size_t bytes() const { return text_.size(); }
    void push(std::string_view line) {
        text_ += line;
        ends_.push_back(text_.size());
    }
    // Calls `each` with every line in order.
    template <class Each>
    void forEach(Each each) const {
        std::size_t begin = 0;
        for (std::size_t end : ends_) {
            each(std::string_view(text_).substr(begin, end - begin));
            begin = end;
        }
    }
    void clear() {
        constexpr std::size_t kKeptBytes = 64 * 1024;
        if (text_.capacity() > kKeptBytes) {
            std::string().swap(text_);
            std::vector<std::size_t>().swap(ends_);
        }
        text_.clear();
        ends_.clear();
    }

  private:
    std::string text_;
    // Where each line ends in text_.
    std::vector<std::size_t> ends_;
};

}  // namespace file_log_detail

struct FileLogger::State {
    State(Options opts, const async::Clock& time) : options(std::move(opts)), clock(time) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { closeSink(); }

    void closeSink() noexcept {
        if (sink >= 0) {
            ::close(sink);  // errors of the last flush are of no use to anybody here
            sink = -1;
        }
    }

    Options options;
    const async::Clock& clock;
    int sink = -1;
    std::optional<std::string> currentPath;
    std::optional<std::string> currentDate;
    file_log_detail::PendingLines queue;
    async::SerialQueue chain;
    bool writing = false;
    bool bindingReady = false;
    // A drain waits on the chain and has not started; it will take every line queued before it.
    bool drainQueued = false;
};

namespace {

using State = FileLogger::State;

// The local date and time `clock` tells.
std::tm localNow(const async::Clock& clock) {
    std::time_t time = std::chrono::system_clock::to_time_t(clock.now());
    std::tm fields{};
    localtime_r(&time, &fields);
    return fields;
}

// 2025-01-31
std::string dateText(const std::tm& tm) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return text;
}

// Appends "[2025-01-31 09:05:07.042] " stamps for the current time; the local-time conversion
// runs once per second, not once per line.
class Stamper {
  public:
    explicit Stamper(const async::Clock& clock) : clock_(clock) {}

    void append(std::string& out) {
        auto sinceEpoch = clock_.now().time_since_epoch();
        auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        if (seconds.count() != second_) {
            second_ = seconds.count();
            std::time_t time = static_cast<std::time_t>(second_);
            std::tm tm{};
            localtime_r(&time, &tm);
            int length = std::snprintf(prefix_, sizeof prefix_, "[%04d-%02d-%02d %02d:%02d:%02d.",
                                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                       tm.tm_min, tm.tm_sec);
            prefixLength_ = static_cast<std::size_t>(std::max(length, 0));
        }
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
        int ms = static_cast<int>(millis.count());
        const char tail[] = {static_cast<char>('0' + ms / 100),
                             static_cast<char>('0' + ms / 10 % 10),
                             static_cast<char>('0' + ms % 10), ']', ' '};
        out.append(prefix_, prefixLength_);
        out.append(tail, sizeof tail);
    }

  private:
    const async::Clock& clock_;
    std::int64_t second_ = -1;
    char prefix_[48] = {};
    std::size_t prefixLength_ = 0;
};

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Length of the file at `path`, or nothing when it does not exist (or cannot be looked at).
std::optional<std::uint64_t> fileLength(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool isFull(const std::optional<std::uint64_t>& length) {
    return length && *length >= FileLogger::kMaxFileBytes;
}

// Deletes the oldest ".log" files of `directory` until fewer than kMaxFiles remain. Best effort.
void applyRetention(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    struct Entry {
        std::string path;
        struct timespec modified;
    };
    std::vector<Entry> logs;
    while (const dirent* item = ::readdir(dir)) {
        std::string_view name = item->d_name;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".log") {
            continue;
        }
        std::string path = joinPath(directory, name);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            logs.push_back(Entry{std::move(path), info.st_mtim});
        }
    }
    ::closedir(dir);
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                      : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    for (std::size_t i = 0; logs.size() - i >= FileLogger::kMaxFiles; ++i) {
        ::unlink(logs[i].path.c_str());  // a failed deletion is skipped
    }
}

std::string fileNameFor(const std::string& date, int n) {
    return n == 0 ? "vostrel_" + date + ".log"
                  : "vostrel_" + date + "_" + std::to_string(n) + ".log";
}

// Picks today's first file that is missing or under the limit (applying retention on the first
// choice and after a date change) and opens it for appending.
void chooseAndOpen(State& state, const std::string& directory) {
    if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
        throwErrno("cannot create " + directory);
    }
    std::string today = dateText(localNow(state.clock));
    if (state.currentDate != today || !state.currentPath) {
        state.closeSink();
        state.currentDate = today;
        applyRetention(directory);
    }
    std::string path;
    for (int n = 0;; ++n) {
        path = joinPath(directory, fileNameFor(today, n));
        if (!isFull(fileLength(path))) {
            break;
        }
    }
    state.currentPath = path;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwErrno("cannot open " + path);
    }
    state.sink = fd;
}

// Keeps the open file while it is still there and under the limit; otherwise a file is chosen
// again. A file that has gone (its directory removed) is not written into: its lines would be
// lost with it.
bool sinkUsable(const State& state) {
    if (state.sink < 0 || !state.currentPath) {
        return false;
    }
    auto length = fileLength(*state.currentPath);
    return length && !isFull(length);
}

// Writes every queued line, each stamped with the time of writing and with its control
// characters escaped (log_line.h), in chunks.
void writeQueued(State& state) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::string buffer;
    buffer.reserve(kChunk + 256);
    Stamper stamper(state.clock);
    state.queue.forEach([&](std::string_view line) {
        stamper.append(buffer);
        appendLogLine(buffer, line);
        buffer += '\n';
        if (buffer.size() >= kChunk) {
            services::writeAllBytes(state.sink, buffer, "cannot write the log file");
            buffer.clear();
        }
    });
    services::writeAllBytes(state.sink, buffer, "cannot write the log file");
    state.queue.clear();
}

void scheduleDrain(const std::shared_ptr<State>& state);

// In the middle of a long burst: writes the queued lines at once, as the drain queued for them
// would when it ran, if that needs no waiting: the binding exists, nothing but that drain is on
// the chain (so lines and serialised tasks keep their order), and a file is open or the logs
// directory is known at once. Holding a burst whole until it ends costs memory and fresh pages
// for every line. False when the lines must wait for the drain.
bool writeWithoutWaiting(State& state) {
    if (state.writing || state.chain.pending() != (state.drainQueued ? 1u : 0u)) {
        return false;
    }
    if (!state.bindingReady) {
        if (!state.options.bindingReady || !state.options.bindingReady()) {
            return false;
        }
        state.bindingReady = true;
    }
    try {
        if (!sinkUsable(state)) {
            Future<std::string> directory = state.options.logsDirectory();
            if (!directory.isCompleted()) {
                // The drain asks again; an error of this request is of no use to anybody.
                directory.onComplete([directory] { static_cast<void>(directory.hasError()); });
                return false;
            }
            if (directory.hasError()) {
                return false;  // the drain meets the same error and drops the lines
            }
            state.closeSink();
            chooseAndOpen(state, directory.value());
        }
        writeQueued(state);
    } catch (...) {
        state.queue.clear();  // as in a drain: lost, and the next line tries again
    }
    return true;
}

Future<void> drain(std::shared_ptr<State> state) {
    if (state->writing || state->queue.empty()) {
        co_return;
    }
    if (!state->bindingReady) {
        if (!state->options.bindingReady || !state->options.bindingReady()) {
            co_return;  // lines wait for the first drain once the binding exists
        }
        state->bindingReady = true;
    }
    state->writing = true;
    bool failed = false;
    try {
        if (!sinkUsable(*state)) {
            state->closeSink();
            Future<std::string> pending = state->options.logsDirectory();
            std::string directory = co_await pending;
            chooseAndOpen(*state, directory);
        }
        writeQueued(*state);
    } catch (...) {
        state->queue.clear();  // lost, as any line that cannot be written; the next one retries
        failed = true;
    }
    state->writing = false;
    if (!failed && !state->queue.empty()) {
        scheduleDrain(state);
    }
}

Future<void> drainThen(std::shared_ptr<State> state, std::function<Future<void>()> task) {
    Future<void> drained = drain(state);
    co_await drained;
    Future<void> work = task();
    co_await work;
}

void scheduleDrain(const std::shared_ptr<State>& state) {
    if (state->drainQueued) {
        return;
    }
    state->drainQueued = true;
    async::spawn(state->chain.run([state] {
        state->drainQueued = false;
        return drain(state);
    }));
}

struct BundleRequest {
    std::string appVersion;
    std::vector<std::string> inAppLines;
    std::optional<std::string> phase;
};

Future<void> buildBundleInto(std::shared_ptr<State> state, std::shared_ptr<BundleRequest> request,
                             std::shared_ptr<std::string> bundle) {
    Future<std::string> directory = state->options.logsDirectory();
    std::string logsDirectory = co_await directory;
    *bundle = SupportBundleBuilder(std::move(logsDirectory))
                  .build(request->appVersion, request->inAppLines, request->phase);
}

Future<std::string> bundleWhenBuilt(Future<void> built, std::shared_ptr<std::string> bundle) {
    co_await built;
    co_return std::move(*bundle);
}

}  // namespace

FileLogger::FileLogger(Options options, const async::Clock& clock)
    : state_(std::make_shared<State>(std::move(options), clock)) {}

FileLogger::~FileLogger() = default;

void FileLogger::log(std::string_view line) {
    logRedacted(redactUrls(line));
}

void FileLogger::logRedacted(std::string_view line) {
    // A burst is written in pieces of this size when it can be, never held whole.
    constexpr std::size_t kBurstBytes = 64 * 1024;
    state_->queue.push(line);
    if (state_->queue.bytes() >= kBurstBytes && writeWithoutWaiting(*state_)) {
        return;
    }
    scheduleDrain(state_);
}

void FileLogger::flushPendingLogs() {
    if (state_->queue.empty()) {
        return;
    }
    if (state_->bindingReady || (state_->options.bindingReady && state_->options.bindingReady())) {
        scheduleDrain(state_);
    }
}

Future<void> FileLogger::dispose() {
    auto state = state_;
    return state->chain.run([state] {
        state->closeSink();
        state->queue.clear();
        return Future<void>::ready();
    });
}

Future<void> FileLogger::serialize(std::function<Future<void>()> task) {
    auto state = state_;
    return state->chain.run([state, task = std::move(task)] { return drainThen(state, task); });
}

Future<std::string> FileLogger::buildSupportBundle(std::string appVersion,
                                                   std::vector<std::string> inAppLines,
                                                   std::optional<std::string> phase) {
    auto request = std::make_shared<BundleRequest>(
        BundleRequest{std::move(appVersion), std::move(inAppLines), std::move(phase)});
    auto bundle = std::make_shared<std::string>();
    auto state = state_;
    Future<void> built =
        serialize([state, request, bundle] { return buildBundleInto(state, request, bundle); });
    return bundleWhenBuilt(std::move(built), bundle);
}

std::optional<std::string> FileLogger::currentPath() const {
    return state_->currentPath;
}

}  // namespace vostrel
