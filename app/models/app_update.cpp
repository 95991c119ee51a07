/*
 * Generates the record functions for both update records.
 */
#include "app/models/app_update.h"

#include "app/models/record_impl.h"

namespace vostrel {

VOSTREL_DEFINE_RECORD(AppUpdateInfo)
VOSTREL_DEFINE_RECORD(AppUpdateState)

}  // namespace vostrel
