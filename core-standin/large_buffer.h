#pragma once
// Buffers of megabytes that are filled once and freed soon after (a request line, the tree of a
// configuration being checked). They are backed by transparent huge pages where the system offers
// them on request, so filling one costs a page fault per 2 MB instead of one per 4 KB; freeing
// one still gives its memory back to the system.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vostrel::standin {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Asks for huge pages under the whole 2 MB blocks of [data, data + bytes); smaller ranges and
// systems without huge pages are left as they are.
inline void adviseHugePages(const void* data, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

// Reserves room for `count` elements in `buffer` (a vector or string), on huge pages when large.
template <class Buffer>
void reserveLarge(Buffer& buffer, std::size_t count) {
    buffer.reserve(count);
    adviseHugePages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
}

}  // namespace vostrel::standin
