/*
 * Asks glibc to return free heap pages; elsewhere does nothing.
 */
#include "platform/common/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vostrel {

void releaseFreedMemory() noexcept {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace vostrel
