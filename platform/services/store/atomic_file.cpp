/*
 * Creates the temporary file, writes and flushes it, closes it and only then renames it, so the
 * target changes in one step. Once the temporary file exists, each failing step removes it before
 * throwing. The system error carries the errno of the step that failed.
 */
#include "platform/services/store/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vostrel::services {

namespace {

[[noreturn]] void fail(int code, const std::string& step, const std::string& path) {
    throw std::system_error(code, std::generic_category(), step + " " + path);
}

}  // namespace

void writeAllBytes(int fd, std::string_view bytes, const std::string& what) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), what);
        }
        // After a short write the loop goes on with the rest: if 4 of 10 bytes were taken, 6 are
        // left.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeFileAtomically(const std::string& path, std::string_view bytes, int mode) {
    const std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) {
        fail(errno, "cannot create", temporary);
    }
    auto abandon = [&](const std::string& step) {
        // Saved first, as close and unlink may overwrite errno.
        int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(code, step, temporary);
    };
    try {
        writeAllBytes(fd, bytes, "cannot write " + temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::fsync(fd) != 0) {
        abandon("cannot flush");
    }
    if (::close(fd) != 0) {
        // abandon would close the descriptor again; Linux releases it even when close fails, and
        // another thread may already have reused the number.
        int code = errno;
        ::unlink(temporary.c_str());
        fail(code, "cannot close", temporary);
    }
    // On Linux a failed rename leaves the target as it was.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        fail(code, "cannot replace", path);
    }
}

}  // namespace vostrel::services
