// The connect trace's marks measured from the latest tap on the virtual clock, and the VPN consent:
// always given on the desktop, stored under its key when marked.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/connect_trace.h"
#include "app/common/print.h"
#include "app/common/vpn_consent.h"
#include "app/models/core_reports.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/key_value_store.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using std::chrono::milliseconds;

// Runs the connect trace and the VPN consent on a TestLoop, so elapsed times are exact numbers and
// asynchronous results are ready once the loop has run idle. The trace hands its lines to a
// callback that collects them, and the whole list is compared at the end. Consent results are read
// in a fixed order: run the loop, assert completion, then take the value. A real file in a
// temporary directory stands behind the store.
TEST(ConnectTrace, MarksNothingBeforeTheFirstTapThenMeasuresFromTheLatestTap) {
    async::TestLoop loop;
    std::vector<std::string> lines;
    ConnectTrace trace([&lines](std::string_view line) { lines.emplace_back(line); }, loop.clock());

    trace.mark("updateStatus");
    EXPECT_TRUE(lines.empty());

    trace.start();
    loop.advance(milliseconds(250));
    trace.mark("updateStatus");
    // A mark counts from the tap and not from the mark before it: 250 ms + 1499 ms gives +1749ms.
    loop.advance(milliseconds(1499));
    trace.mark("startListener.done");
    // A second tap moves the origin, so the next mark reads +7ms and not +1756ms.
    trace.start();
    loop.advance(milliseconds(7));
    trace.mark("startVpn.done");

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[trace] connect tap",
                         "[trace] updateStatus +250ms",
                         "[trace] startListener.done +1749ms",
                         "[trace] connect tap",
                         "[trace] startVpn.done +7ms",
                     }));
}

TEST(VpnConsent, IsAlwaysGivenAndMarkingStoresItOrReportsAFailedWrite) {
    async::TestLoop loop;
    auto accepted = VpnConsent::isAccepted();
    loop.runUntilIdle();
    ASSERT_TRUE(accepted.isCompleted());
    EXPECT_TRUE(accepted.value());

    test_support::TempDir dir;
    struct Row {
        const char* name;
        std::string path;
        bool stored;
    };
    {
        // A regular file named "file" makes any path below it impossible to create, which forces
        // the write to fail. The inner scope closes the stream before the rows are used.
        std::ofstream blocker(dir.path() / "file");
        blocker << "x";
    }
    const Row rows[] = {
        {"writable", (dir.path() / "prefs.json").string(), true},
        {"directory is a file", (dir.path() / "file" / "prefs.json").string(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto opened = services::openJsonFileStore(row.path);
        loop.runUntilIdle();
        ASSERT_TRUE(opened.isCompleted());
        auto store = opened.value();
        auto marked = VpnConsent::markAccepted(*store);
        loop.runUntilIdle();
        ASSERT_TRUE(marked.isCompleted());
        // Opening succeeds in both rows. The blocked path shows up only here, as a completed
        // result holding false.
        EXPECT_EQ(marked.value(), row.stored);
        if (row.stored) {
            EXPECT_EQ(store->getBool("vpn_disclosure_accepted_v1"), true);
            EXPECT_NE(test_support::readFile(row.path).find("\"vpn_disclosure_accepted_v1\""),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vostrel
