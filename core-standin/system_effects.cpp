#include "core-standin/system_effects.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core-standin/http_message.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace vostrel::standin {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kPartSuffix = ".part-";
// mkostemp requires exactly six "X" at the end of its pattern, and removeLeftovers relies on the
// same count to recognise the names.
constexpr std::size_t kPartRandomChars = 6;

// The temporary files of downloads in progress, removed at exit.
std::set<std::string>& unfinishedDownloads() {
    // The set has no lock, so it must be used from one thread at a time.
    static std::set<std::string> paths;
    return paths;
}

// Removes what earlier runs of the core left of downloads to `destination` (a crash or a kill
// gives no chance to clean up).
void removeLeftovers(const std::string& destination) {
    // For "/data/geo.dat" the directory is "/data" and the prefix "geo.dat.part-"; only names of
    // that prefix plus six characters are removed. A slash at position 0 is kept, so that
    // "/geo.dat" searches "/" and not an empty path.
    std::string_view whole(destination);
    auto slash = whole.rfind('/');
    std::string directory(whole.substr(0, slash == 0 ? 1 : slash));
    std::string prefix = std::string(whole.substr(slash + 1)) + std::string(kPartSuffix);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.size() == prefix.size() + kPartRandomChars &&
            name.substr(0, prefix.size()) == prefix) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// The mode the downloaded file gets: the replaced file's, or what a new file gets under the
// process's umask (mkstemp alone would make it 0600).
mode_t modeFor(const std::string& destination) {
    struct stat info {};
    if (::stat(destination.c_str(), &info) == 0) {
        return info.st_mode & 07777;
    }
    // The mask can only be read by replacing it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A file written next to its destination and renamed over it only when complete, so a failed
// download never leaves a half-written geodata file behind.
class TempFile {
  public:
    explicit TempFile(const std::string& destination) : destination_(destination) {
        removeLeftovers(destination);
        std::string pattern =
            destination + std::string(kPartSuffix) + std::string(kPartRandomChars, 'X');
        // mkostemp writes the chosen name into its argument, which therefore has to be a mutable
        // buffer ending in NUL.
        path_.assign(pattern.begin(), pattern.end());
        path_.push_back('\0');
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error(fmt::format("cannot create a file next to {}: {}", destination,
                                                 std::strerror(errno)));
        }
        unfinishedDownloads().insert(path_.data());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Every way out except a successful commit removes the temporary file, so an exception during
    // a download needs no cleanup of its own.
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(path_.data());
        }
        unfinishedDownloads().erase(path_.data());
    }
    // write may take only part of the bytes or be interrupted by a signal; the loop goes on with
    // what is left until all of it is written.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::runtime_error(
                    fmt::format("cannot write {}: {}", destination_, std::strerror(errno)));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void commit() {
        // The mode is read while the old file still stands at the destination. The data is synced
        // before the rename, so that the final name is not given to content the disk may not hold
        // yet.
        if (::fchmod(fd_, modeFor(destination_)) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw std::runtime_error(
                fmt::format("cannot write {}: {}", destination_, std::strerror(errno)));
        }
        // The descriptor is closed now; -1 keeps the destructor from closing a number that may
        // already belong to something else.
        fd_ = -1;
        if (::rename(path_.data(), destination_.c_str()) != 0) {
            throw std::runtime_error(
                fmt::format("cannot replace {}: {}", destination_, std::strerror(errno)));
        }
        committed_ = true;
    }

  private:
    std::string destination_;
    std::vector<char> path_;
    int fd_ = -1;
    bool committed_ = false;
};

struct Deadline {
    GRef<GCancellable> cancel{g_cancellable_new()};
    bool expired = false;
};

// Times a bare TCP connect, without TLS, in whole milliseconds. A refused connection, an unknown
// host and a timeout all end as -1, never as an exception from the connect.
async::Future<int> measure(std::string host, std::uint16_t port, int timeoutMs) {
    auto deadline = std::make_shared<Deadline>();
    async::Timer timer = async::Timer::oneShot(milliseconds(timeoutMs), [deadline] {
        // Set before the cancel, so that code resumed by the cancelled operation already sees the
        // reason. The lambda shares ownership of the deadline, which thus lives as long as the
        // timer's callback does.
        deadline->expired = true;
        g_cancellable_cancel(deadline->cancel.get());
    });
    auto start = async::currentClock().monotonicNow();
    int value = -1;
    try {
        auto connecting = connectTcp(host, port, false, deadline->cancel.get());
        GRef<GSocketConnection> connection = co_await connecting;
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                           async::currentClock().monotonicNow() - start)
                           .count();
        // Rounded up, and never 0: a client takes 0 for "test still running".
        value = static_cast<int>(std::max<std::int64_t>(1, (elapsed + 999) / 1000));
        // The connect can finish just before the timer runs, or be rounded past the limit: 100.2
        // ms under a limit of 100 becomes 101 and counts as a timeout.
        if (value > timeoutMs) {
            value = -1;
        }
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    } catch (const std::exception&) {
        value = -1;
    }
    timer.cancel();
    co_return value;
}

// Fetches url into destination, following redirects, and touches the destination only in the final
// commit. The parameters are taken by value because the coroutine uses them after it has been
// suspended. The one timer covers all hops together, so redirects do not extend the time allowed.
async::Future<void> fetchInto(HttpUrl url, std::string destination, DownloadLimits limits) {
    auto deadline = std::make_shared<Deadline>();
    async::Timer timer = async::Timer::oneShot(milliseconds(limits.timeoutMs), [deadline] {
        deadline->expired = true;
        g_cancellable_cancel(deadline->cancel.get());
    });
    GCancellable* cancel = deadline->cancel.get();
    std::vector<char> buffer(64 * 1024);

    for (int hop = 0;; ++hop) {
        GRef<GSocketConnection> connection;
        std::string failure;
        try {
            auto connecting = connectTcp(url.host, url.port, url.tls, cancel);
            connection = co_await connecting;
        } catch (const std::exception& e) {
            // The text is kept instead of thrown on, so that the check below can report a timeout
            // as such and not as the cancelled operation it caused.
            failure = e.what();
        }
        if (!connection) {
            throw std::runtime_error(deadline->expired ? std::string("download timed out")
                                                       : fmt::format("cannot connect to {}: {}",
                                                                     url.authority, failure));
        }
        // Both streams belong to the connection and hold no reference of their own here, so
        // connection has to outlive their use.
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
        std::string request = fmt::format(
            "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: VostrelCore\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n",
            url.target, url.authority);
        std::string received;
        std::optional<ResponseHead> head;
        std::size_t headBytes = 0;
        try {
            auto sending = writeAll(out, std::move(request), cancel);
            co_await sending;
            // headLength gives 0 until the head is complete. Giving up at more than 64 KiB or at
            // the end of the stream leaves headBytes at 0, which is reported below as no HTTP
            // response.
            while ((headBytes = headLength(received)) == 0) {
                if (received.size() > 64 * 1024) {
                    break;
                }
                auto reading = readSome(in, buffer.data(), buffer.size(), cancel);
                std::size_t n = co_await reading;
                if (n == 0) {
                    break;
                }
                received.append(buffer.data(), n);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (deadline->expired) {
            throw std::runtime_error("download timed out");
        }
        if (!failure.empty()) {
            throw std::runtime_error(fmt::format("{}: {}", url.authority, failure));
        }
        if (headBytes > 0) {
            head = parseResponseHead(std::string_view(received).substr(0, headBytes));
        }
        if (!head) {
            throw std::runtime_error(
                fmt::format("{} did not answer with an HTTP response", url.authority));
        }
        int status = head->status;
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            auto location = findHeader(head->headers, "location");
            // hop counts the redirects already followed. With maxRedirects at 2, the answers of
            // hops 0 and 1 may redirect and that of hop 2 may not.
            if (!location || hop >= limits.maxRedirects) {
                throw std::runtime_error(
                    fmt::format("too many or broken redirects from {}", url.authority));
            }
            auto next = resolveRedirect(url, *location);
            if (!next) {
                throw std::runtime_error(
                    fmt::format("{} redirects to an unusable address", url.authority));
            }
            url = *next;
            continue;
        }
        if (status != 200) {
            throw std::runtime_error(
                fmt::format("HTTP {} {} from {}", status, head->reason, url.authority));
        }

        auto transfer = findHeader(head->headers, "transfer-encoding");
        bool chunked = transfer && transfer->find("chunked") != std::string::npos;
        std::optional<std::uint64_t> length;
        // Chunked encoding wins over a declared length, which is then ignored. With neither, the
        // body runs until the server closes the connection, as the request asked it to.
        if (auto declared = findHeader(head->headers, "content-length"); declared && !chunked) {
            try {
                length = std::stoull(*declared);
            } catch (const std::exception&) {
                throw std::runtime_error(fmt::format("bad Content-Length from {}", url.authority));
            }
            if (*length > limits.maxBytes) {
                throw std::runtime_error(
                    fmt::format("the file is larger than {} bytes", limits.maxBytes));
            }
        }

        // Created only once the answer is known to be a 200 of acceptable declared size, so
        // redirects and error pages leave no file. Any throw from here on removes it again.
        TempFile file(destination);
        ChunkedDecoder decoder;
        std::uint64_t written = 0;
        bool ended = false;
        std::string body;
        // Passes one piece of the body to the file, decoded if it is chunked. With a declared
        // length, surplus bytes are cut off: length 10 with 8 written keeps 2 of the next 5. The
        // size limit is checked again here, before writing, because a chunked or undeclared body
        // shows its size only as it arrives.
        auto take = [&](std::string_view bytes) {
            if (chunked) {
                body.clear();
                ended = decoder.feed(bytes, body);
                bytes = body;
            } else if (length) {
                bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                            bytes.size(), *length - written)));
                ended = written + bytes.size() == *length;
            }
            written += bytes.size();
            if (written > limits.maxBytes) {
                throw std::runtime_error(
                    fmt::format("the file is larger than {} bytes", limits.maxBytes));
            }
            file.write(bytes);
        };
        // The last read of the head may already have brought the start of the body, or all of it,
        // in which case the loop below does not run.
        take(std::string_view(received).substr(headBytes));
        try {
            while (!ended) {
                auto reading = readSome(in, buffer.data(), buffer.size(), cancel);
                std::size_t n = co_await reading;
                if (n == 0) {
                    break;
                }
                take(std::string_view(buffer.data(), n));
            }
        } catch (const GioError& e) {
            failure = e.what();
        }
        if (deadline->expired) {
            throw std::runtime_error("download timed out");
        }
        if (!failure.empty()) {
            throw std::runtime_error(fmt::format("{}: {}", url.authority, failure));
        }
        if ((chunked && !decoder.done()) || (length && written != *length)) {
            throw std::runtime_error(
                fmt::format("the download from {} ended early", url.authority));
        }
        // An empty body counts as a failure even when Content-Length is 0, so an existing file is
        // not replaced by an empty one.
        if (written == 0) {
            throw std::runtime_error(fmt::format("{} sent an empty file", url.authority));
        }
        file.commit();
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        timer.cancel();
        co_return;
    }
}

}  // namespace

// A download still running after this fails in commit, since rename no longer finds its source.
void removeUnfinishedDownloads() {
    for (const auto& path : unfinishedDownloads()) {
        ::unlink(path.c_str());
    }
    unfinishedDownloads().clear();
}

// The first two fields of statm are the total and the resident size in pages, so 2500 pages of
// 4096 bytes give 10240000. Returns 0 when they cannot be read.
std::int64_t processResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

namespace {

// As many relayed connections as the descriptor limit holds (each takes two sockets and two
// pipes), keeping some for everything else.
RelayLimits relayLimits() {
    rlimit files{};
    RelayLimits limits;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // Six descriptors for each connection after setting 64 aside: a limit of 1024 allows (1024
        // - 64) / 6 = 160. Limits of 128 or less get a fixed 8, which also keeps the subtraction
        // from wrapping below 64. The result can only lower the default, never raise it.
        auto fit = files.rlim_cur > 128 ? (files.rlim_cur - 64) / 6 : 8;
        limits.maxConnections = std::min<std::size_t>(limits.maxConnections, fit);
    }
    return limits;
}

}  // namespace

SystemEffects::SystemEffects(CoreLog& log, DownloadLimits limits)
    : relay_(log, relayLimits()), limits_(limits) {}

async::Future<int> SystemEffects::measureConnect(std::string host, std::uint16_t port,
                                                 int timeoutMs) {
    return measure(std::move(host), port, timeoutMs);
}

void SystemEffects::startListeners(std::uint16_t mixedPort, std::uint16_t socksPort) {
    relay_.start(mixedPort, socksPort);
}

void SystemEffects::stopListeners() {
    relay_.stop();
}

bool SystemEffects::listening() const {
    return relay_.listening();
}

TrafficTotals SystemEffects::trafficTotals() const {
    return relay_.totals();
}

std::size_t SystemEffects::closeConnections() {
    return relay_.closeAll();
}

std::int64_t SystemEffects::residentBytes() const {
    return processResidentBytes();
}

void SystemEffects::releaseMemory() {
    ::malloc_trim(0);
}

async::Future<void> SystemEffects::download(HttpUrl url, std::string destination) {
    return fetchInto(std::move(url), std::move(destination), limits_);
}

// abort runs no destructors and no exit handlers, so a download in progress leaves its temporary
// file, which removeLeftovers deletes at the next download to the same destination.
void SystemEffects::crash() {
    std::abort();
}

}  // namespace vostrel::standin
