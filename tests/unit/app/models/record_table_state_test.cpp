// The runtime state's and the screens' records (no JSON form) through the table order check.

#include <cstdint>
#include <string>
#include "app/models/app_state.h"
#include "app/models/app_update.h"
#include "app/models/result.h"
#include "app/models/selectors.h"
#include "tests/support/models/record_round_trip.h"

namespace vostrel::testing {
namespace {

using StateRecordTables =
    ::testing::Types<AppState, ViewSize, Package, TrafficValueShow, Result<bool>, AppUpdateInfo,
                     AppUpdateState, StartButtonSelectorState, ProfilesSelectorState,
                     NetworkDetectionState, TrayState, NavigationItem, HomeState, GroupsState,
                     NavigationItemsState, MoreToolsSelectorState, ProxyState, DashboardState,
                     ProxyCardState, VM2<std::int64_t, bool>, VM3<std::string, bool, double>,
                     VM4<std::int64_t, bool, std::string, double>,
                     VM5<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>,
                     CommonMessage, AppBarState, Field>;
// Only the table suite is instantiated, since a round trip needs a JSON form to write and read
// back. Templates such as Result and VM2 to VM5 are checked just for the arguments spelled out
// above, because a typed suite works on concrete types; another set of arguments needs its own
// entry in the list.
INSTANTIATE_TYPED_TEST_SUITE_P(StateRecordTables, RecordTableTest, StateRecordTables);

}  // namespace
}  // namespace vostrel::testing
