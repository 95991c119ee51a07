#pragma once
// Handing freed heap memory back to the system. A large document (a 10,000-proxy profile, its
// runtime configuration, the core's proxy list) passes through the heap in pieces of every size
// and on worker threads with heaps of their own; once it is freed, the allocator keeps most of
// those pages as free memory of the process. After such work the client asks for them to be
// returned, so its resident size follows what it holds, not the largest thing it once did.
//
// Safe from any thread; costs a walk over the heaps (milliseconds), so it is called after large
// operations, never per call.

namespace vostrel {

void releaseFreedMemory() noexcept;

}  // namespace vostrel
