#pragma once
// The directories the stand-in core may read and write: the absolute entries of SAFE_PATHS
// (separated by ":"). A SAFE_PATHS that names no absolute directory allows nothing.
//
// A path is checked by its real path - symbolic links followed and ".." applied the way the kernel
// applies them when it opens the path - and the file that is opened is the real path the check
// gave, never the text that was asked about.
//
// A value type; checks touch the file system (to follow links) but change nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::standin {

class SafePaths {
  public:
    // `safePathsVariable` is the value of SAFE_PATHS (empty when unset).
    explicit SafePaths(std::string_view safePathsVariable);

    // The real path of `path` (absolute) when it lies inside an allowed directory (or is one);
    // nullopt otherwise. The part of the path that does not exist yet is kept as written, with
    // "." and ".." applied to it.
    std::optional<std::string> resolve(const std::string& path) const;
    bool allows(const std::string& path) const { return resolve(path).has_value(); }

    // The allowed directories, for messages.
    std::string describe() const;

  private:
    std::vector<std::string> roots_;
};

// True for a bare file name: not empty, not "." or "..", without "/" or NUL.
bool isPlainFileName(std::string_view name) noexcept;

// Reads a whole regular file. Anything else (a FIFO, a device, a directory) is refused without
// waiting on it. Throws std::runtime_error with the path and the reason.
std::string readWholeFile(const std::string& path);

}  // namespace vostrel::standin
