#pragma once
// The directories the stand-in core may read and write: the entries of SAFE_PATHS (separated by
// ":"), and, when SAFE_PATHS names none, the home directory given by initClash. A path is allowed
// when, after "." and ".." are resolved and symbolic links of its existing part are followed, it
// lies inside one of them.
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

    // Sets the home directory; it only widens the allowed set when SAFE_PATHS named nothing.
    void setHome(std::string home);

    // True when `path` (absolute) lies inside an allowed directory (or is one).
    bool allows(const std::string& path) const;

    // The allowed directories, for messages.
    std::string describe() const;

    bool restrictedBySafePaths() const noexcept { return !roots_.empty(); }

  private:
    std::vector<std::string> roots_;
    std::optional<std::string> home_;
};

// True for a bare file name: not empty, not "." or "..", without "/" or NUL.
bool isPlainFileName(std::string_view name) noexcept;

// Reads a whole file. Throws std::runtime_error with the path and the system's reason.
std::string readWholeFile(const std::string& path);

}  // namespace vostrel::standin
