/*
 * Generates ProxiesStyle's equality, hash, text and JSON functions from its field table.
 */
#include "app/models/proxies_style.h"

#include "app/models/record_impl.h"

namespace vostrel {

VOSTREL_DEFINE_RECORD(ProxiesStyle)

}  // namespace vostrel
