#pragma once
// Writes a whole file so that readers see either the old content or the new one: the bytes go to
// "<path>.tmp" in the same directory, are flushed to disk, and the temporary file is renamed over
// the target. On any failure the target is left as it was and the temporary file is removed.
//
// Blocking; callable from any thread.

#include <string>
#include <string_view>

namespace vostrel::services {

// Throws std::system_error naming the step and the path when a step fails.
void writeFileAtomically(const std::string& path, std::string_view bytes, int mode = 0600);

// Writes every byte to `fd`, going on after interruptions and short writes. Throws
// std::system_error (with `what`) on the first failure.
void writeAllBytes(int fd, std::string_view bytes, const std::string& what);

}  // namespace vostrel::services
