/*
 * Expands the record definitions of the core's parameter types, so action_params.h itself need not
 * include record_impl.h.
 */
#include "app/models/action_params.h"

#include "app/models/record_impl.h"

namespace vostrel {

VOSTREL_DEFINE_RECORD(InitParams)
VOSTREL_DEFINE_RECORD(SetupParams)
VOSTREL_DEFINE_RECORD(UpdateParams)
VOSTREL_DEFINE_RECORD(ChangeProxyParams)
VOSTREL_DEFINE_RECORD(UpdateGeoDataParams)
VOSTREL_DEFINE_RECORD(CoreState)

}  // namespace vostrel
