#include "core-standin/safe_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

namespace vostrel::standin {

namespace fs = std::filesystem;

namespace {

// The real path of the existing part (links followed, then ".." applied to what they lead to, as
// the kernel does), followed by the rest with "." and ".." applied. Normalising the text first
// would let "link/.." stand for the directory holding the link rather than the link's parent.
std::optional<fs::path> resolved(const std::string& text) {
    fs::path p(text);
    if (!p.is_absolute()) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path result = fs::weakly_canonical(p, ec);
    if (ec) {
        return std::nullopt;
    }
    return result;
}

bool inside(const fs::path& path, const fs::path& root) {
    auto pathIt = path.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++pathIt) {
        // A trailing separator of the root shows up as an empty last element.
        if (rootIt->empty()) {
            continue;
        }
        if (pathIt == path.end() || *pathIt != *rootIt) {
            return false;
        }
    }
    return true;
}

}  // namespace

SafePaths::SafePaths(std::string_view safePathsVariable) {
    std::size_t from = 0;
    while (from <= safePathsVariable.size()) {
        auto colon = safePathsVariable.find(':', from);
        if (colon == std::string_view::npos) {
            colon = safePathsVariable.size();
        }
        std::string entry(safePathsVariable.substr(from, colon - from));
        from = colon + 1;
        if (!entry.empty() && fs::path(entry).is_absolute()) {
            roots_.push_back(std::move(entry));
        }
    }
}

std::optional<std::string> SafePaths::resolve(const std::string& path) const {
    auto target = resolved(path);
    if (!target) {
        return std::nullopt;
    }
    for (const auto& root : roots_) {
        auto base = resolved(root);
        if (base && inside(*target, *base)) {
            return target->string();
        }
    }
    return std::nullopt;
}

std::string SafePaths::describe() const {
    if (roots_.empty()) {
        return "SAFE_PATHS names no absolute directory";
    }
    std::string out;
    for (const auto& root : roots_) {
        out += out.empty() ? root : ":" + root;
    }
    return out;
}

bool isPlainFileName(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string readWholeFile(const std::string& path) {
    auto failure = [&path](const char* reason) {
        return std::runtime_error(fmt::format("cannot read {}: {}", path, reason));
    };
    // Opened without blocking, so a FIFO without a writer cannot hold a worker; what is not a
    // regular file is refused before anything is read from it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw failure(std::strerror(errno));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw failure(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw failure("not a regular file");
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw failure(std::strerror(errno));
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace vostrel::standin
