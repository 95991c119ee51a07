/*
 * Expands the record definition macro for the window's size and position.
 */
#include "app/models/window_props.h"

#include "app/models/record_impl.h"

namespace vostrel {

VOSTREL_DEFINE_RECORD(WindowProps)

}  // namespace vostrel
