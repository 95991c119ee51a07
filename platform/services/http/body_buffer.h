#pragma once
// BodyBuffer: the bytes of one response body as they stream in. It lives in a mapping of its own
// that grows without copying (mremap), asks for huge pages once it is large (a 50 MB body then
// costs a few hundred page faults instead of thousands), and hands its bytes to a GBytes without
// a copy. Only the bytes written are resident; the reserved rest is address space.
//
// Threading: one owner at a time.

#include <cstddef>

typedef struct _GBytes GBytes;

namespace vostrel::http {

class BodyBuffer {
  public:
    BodyBuffer() = default;
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;
    ~BodyBuffer();

    // Makes room for `capacity` bytes in all; false when the memory cannot be had.
    bool reserve(std::size_t capacity) noexcept;
    char* data() noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Hands the first `size` bytes over; the buffer is empty afterwards.
    GBytes* release(std::size_t size) noexcept;

  private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace vostrel::http
