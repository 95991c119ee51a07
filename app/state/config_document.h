#pragma once
// ConfigDocument: a profile's configuration as the core parsed it, read by several steps of an
// apply (the network settings, the geodata check, the country reconcile, the assembly) and by the
// workers they hand it to. Ten thousand proxies take a main-loop frame many times over to copy or
// to free, so the document is held once, immutable, and shared: passing it on costs a reference
// count. A step that changes it works on a copy of its own, made on a worker (ownConfigOf).
//
// The last holder lets the tree go. When that is the thread that shared it (the main thread), a
// worker frees it, so letting go never holds the main loop either.
//
// Threading: shared on the main thread; read, passed on and let go on any thread.

#include <memory>

#include "app/models/json_fwd.h"

namespace vostrel {

using ConfigDocument = std::shared_ptr<const Json>;

// `document`, moved into a shared one (never copied).
ConfigDocument shareConfigDocument(Json document);

// A tree of the caller's own to change: the shared one itself, moved out, when `document` was its
// last holder (nobody else can see it any more), else a copy. Made on a worker: it may copy ten
// thousand proxies. A null document gives null.
Json ownConfigOf(ConfigDocument document);

}  // namespace vostrel
