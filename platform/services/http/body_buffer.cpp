/*
 * Holds a body in an anonymous private mapping that grows in whole 2 MiB steps. The mapping has
 * one owner at a time: the buffer until release(), then the GBytes, whose free function unmaps it.
 */
#include "platform/services/http/body_buffer.h"

#include <glib.h>
#include <sys/mman.h>

#include <algorithm>

namespace vostrel::http {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a body stays on ordinary pages: a huge page for a small reply would cost more
// resident memory than it saves in faults.
constexpr std::size_t kHugePagesFrom = std::size_t(8) << 20;

struct Mapping {
    void* data;
    std::size_t size;
};

}  // namespace

BodyBuffer::~BodyBuffer() {
    if (data_ != nullptr) {
        ::munmap(data_, capacity_);
    }
}

bool BodyBuffer::reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) {
        return true;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // At least doubling keeps remaps few when a body arrives in small pieces: with 2 MiB held, a
    // request for 3 MiB becomes 4 MiB.
    std::size_t wanted = std::max(capacity, capacity_ * 2);
    wanted = (wanted + kHugePage - 1) / kHugePage * kHugePage;
    wanted = (wanted + page - 1) / page * page;
    void* mapped = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, and the members are not yet touched, so the
    // bytes read so far stay usable.
    if (mapped == MAP_FAILED) {
        return false;
    }
    if (wanted >= kHugePagesFrom) {
        ::madvise(mapped, wanted, MADV_HUGEPAGE);
    }
    data_ = static_cast<char*>(mapped);
    capacity_ = wanted;
    return true;
}

GBytes* BodyBuffer::release(std::size_t size) noexcept {
    if (data_ == nullptr) {
        return g_bytes_new(nullptr, 0);
    }
    // Keeps the full mapped length for munmap, since the GBytes knows only `size`.
    auto* mapping = new Mapping{data_, capacity_};
    data_ = nullptr;
    capacity_ = 0;
    return g_bytes_new_with_free_func(
        mapping->data, size,
        [](gpointer owned) {
            auto* m = static_cast<Mapping*>(owned);
            ::munmap(m->data, m->size);
            delete m;
        },
        mapping);
}

}  // namespace vostrel::http
