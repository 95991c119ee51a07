#pragma once
// One include for the records of the core protocol, the core's reports, the runtime state, the
// app-update check and the screens' selections, with their record types listed for tests that
// walk every record.
//
// Compile-time lists only; nothing here runs.

#include <tuple>

#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/models/app_update.h"
#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "app/models/result.h"
#include "app/models/selectors.h"

namespace vostrel {

// Records with a JSON form that reads back equal to what was written.
using RuntimeJsonRecords = std::tuple<Action, ActionResult, AppMessage, InitParams, SetupParams,
                                      UpdateParams, ChangeProxyParams, UpdateGeoDataParams,
                                      CoreState, Group, Proxy, Delay, Metadata, Connection>;

// Records with a JSON form whose read-back departs by design: a Log takes the time of reading,
// an ExternalProvider reads its usage from the core's capitalised keys but writes lower-case ones.
using RuntimeJsonRecordsDeparting = std::tuple<Log, ExternalProvider>;

// Records without a JSON form (some hold interface elements, functions or shared lists).
using RuntimeValueRecords =
    std::tuple<Result<AnyValue>, ViewSize, Package, TrafficValueShow, AppState, AppUpdateInfo,
               AppUpdateState, StartButtonSelectorState, ProfilesSelectorState,
               NetworkDetectionState, TrayState, HomeState, GroupsState, NavigationItemsState,
               MoreToolsSelectorState, ProxyState, DashboardState, ProxyCardState, CommonMessage,
               AppBarState, NavigationItem, Field>;

}  // namespace vostrel
