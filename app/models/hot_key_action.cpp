/*
 * Defines the HotKeyAction record's shared functions through the common macro.
 */
#include "app/models/hot_key_action.h"

#include "app/models/record_impl.h"

namespace vostrel {

VOSTREL_DEFINE_RECORD(HotKeyAction)

}  // namespace vostrel
