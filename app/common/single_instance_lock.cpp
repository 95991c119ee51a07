#include "app/common/single_instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "app/common/app_path.h"
#include "app/common/print.h"

namespace vostrel {

SingleInstanceLock::SingleInstanceLock(const AppPath& paths, CommonPrint& print)
    : paths_(paths), print_(print) {}

async::Future<bool> SingleInstanceLock::acquire() {
    if (!result_) {
        result_ = lock(this);
    }
    return *result_;
}

void SingleInstanceLock::release() {
    if (handle_ < 0) {
        return;
    }
    ::close(handle_);
    handle_ = -1;
    result_ = async::Future<bool>::ready(false);
}

// The object lives for the process (or, in tests, beyond the await), so the pointer stays valid.
async::Future<bool> SingleInstanceLock::lock(SingleInstanceLock* self) {
    std::string path;
    try {
        async::Future<std::string> pending = self->paths_.lockFilePath();
        path = co_await pending;
    } catch (const std::exception& error) {
        self->print_.log(std::string("[boot] single-instance lock unavailable: ") + error.what());
        co_return false;
    }
    // Created when missing; its directory is home, which makeDesktopAppPath creates. A link is not
    // followed (it would truncate whatever it points at) and nothing waits (a FIFO would hold
    // start-up for ever); only a regular file is taken.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        int code = errno;
        std::string reason = code == ELOOP   ? std::string("it is a symbolic link")
                             : code == ENXIO ? std::string("it is not a regular file")
                                             : std::string(std::strerror(code));
        self->print_.log("[boot] single-instance lock unavailable: cannot open " + path + ": " +
                         reason);
        co_return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        self->print_.log("[boot] single-instance lock unavailable: cannot open " + path +
                         ": it is not a regular file");
        co_return false;
    }
    self->handle_ = fd;
    // An open-file-description lock over the whole file, growing with it; refused at once when
    // another process holds one.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
        int code = errno;
        if (code != EAGAIN && code != EACCES) {
            self->print_.log("[boot] single-instance lock unavailable: cannot lock " + path + ": " +
                             std::strerror(code));
        }
        co_return false;
    }
    // Emptied only once it is ours, so a running instance's file is left alone.
    if (::ftruncate(fd, 0) != 0) {
        int code = errno;
        self->print_.log("[boot] single-instance lock: cannot empty " + path + ": " +
                         std::strerror(code));
    }
    co_return true;
}

}  // namespace vostrel
