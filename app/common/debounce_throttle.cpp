/*
 * Creates the shared timer maps on first use and never destroys them.
 */
#include "app/common/debounce_throttle.h"

namespace vostrel {

Debouncer& debouncer() {
    static Debouncer* instance = new Debouncer();
    return *instance;
}

Throttler& throttler() {
    static Throttler* instance = new Throttler();
    return *instance;
}

}  // namespace vostrel
