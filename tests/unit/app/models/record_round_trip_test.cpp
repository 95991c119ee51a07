// The stored configuration's records through the round trip and the table order check.

#include "tests/support/models/record_round_trip.h"
#include "app/models/config.h"

namespace vostrel::testing {
namespace {

using ConfigRecords =
    ::testing::Types<Config, AppSettingProps, NetworkProps, VpnProps, AccessControl, ThemeProps,
                     TextScale, ProxiesStyle, WindowProps, ScriptProps, Script, HotKeyAction,
                     ClashConfig, Tun, GeoXUrl, ProxyGroup, Rule, Dns, FallbackFilter, Profile,
                     SubscriptionInfo, OverrideData, OverrideRule>;
// The typed suite runs once for each type in the list, so a record left out of ConfigRecords
// compiles but gets no round trip here.
INSTANTIATE_TYPED_TEST_SUITE_P(ConfigRecords, RecordRoundTripTest, ConfigRecords);

using ConfigRecordTables =
    ::testing::Types<Config, AppSettingProps, NetworkProps, VpnProps, AccessControl, ThemeProps,
                     TextScale, ProxiesStyle, WindowProps, ScriptProps, Script, HotKeyAction,
                     ClashConfig, Tun, GeoXUrl, ProxyGroup, Rule, Dns, FallbackFilter, Profile,
                     SubscriptionInfo, OverrideData, OverrideRule>;
// This list names the same types as ConfigRecords. A new stored record has to be added to both, or
// one of the two suites silently passes it by.
INSTANTIATE_TYPED_TEST_SUITE_P(ConfigRecordTables, RecordTableTest, ConfigRecordTables);

}  // namespace
}  // namespace vostrel::testing
