// The core protocol's records, its parameters and reports through the round trip and the
// table order check.

#include "app/models/action_params.h"
#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "tests/support/models/record_round_trip.h"

namespace vostrel::testing {
namespace {

using ProtocolRecords =
    ::testing::Types<Action, ActionResult, AppMessage, InitParams, SetupParams, UpdateParams,
                     ChangeProxyParams, UpdateGeoDataParams, CoreState, Group, Proxy, Delay, Log,
                     Metadata, Connection, ExternalProvider>;
INSTANTIATE_TYPED_TEST_SUITE_P(ProtocolRecords, RecordRoundTripTest, ProtocolRecords);

using ProtocolRecordTables =
    ::testing::Types<Action, ActionResult, AppMessage, InitParams, SetupParams, UpdateParams,
                     ChangeProxyParams, UpdateGeoDataParams, CoreState, Group, Proxy, Delay, Log,
                     Metadata, Connection, ExternalProvider>;
INSTANTIATE_TYPED_TEST_SUITE_P(ProtocolRecordTables, RecordTableTest, ProtocolRecordTables);

}  // namespace
}  // namespace vostrel::testing
