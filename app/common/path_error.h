#pragma once
// A file-system step of the client's own layout failed (a directory that cannot be created, a lock
// file that cannot be opened). what() names the path and the reason; code() is the errno.

#include <stdexcept>
#include <string>

namespace vostrel {

class PathError : public std::runtime_error {
  public:
    PathError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace vostrel
