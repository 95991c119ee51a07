#pragma once
// What the developer page decides and gathers, without GTK: the adb broadcast line, the headers
// the headers viewer lists (redacted), the report's input read from the application's state, the
// suggested file name of a saved report and the path its toast names.
//
// Main thread only for diagnosticsInputOf (it reads the container); the rest is pure.

#include <optional>
#include <string>
#include <vector>

#include "app/common/diagnostics.h"
#include "app/models/profile.h"
#include "app/models/setup_snapshot.h"
#include "app/ports/screen_ports.h"
#include "platform/async/clock.h"

namespace vostrel {
namespace reactive {
class Container;
}
}  // namespace vostrel

namespace vostrel::pages::developer_page {

// "adb shell am broadcast -p P -a P.DEBUG --es cmd help".
std::string adbCommand(const std::string& packageName);

// The current profile's response headers in their order, each value redacted; empty without a
// profile.
DiagnosticsHeaders redactedHeadersOf(const std::optional<Profile>& profile);

// What the report takes beside the providers: the application's version and the last runtime
// configuration handed to the core, with when.
struct DiagnosticsFacts {
    AppFacts app;
    std::optional<SetupSnapshot> lastSetup;
    std::optional<async::WallTime> lastSetupTime;
};

// The report's input as the providers and `facts` stand now (version, last core configuration,
// groups, headers, logs, status).
DiagnosticsInput diagnosticsInputOf(reactive::Container& ref, const DiagnosticsFacts& facts,
                                    const DateTime& now);

// The part of `path` after its last "/".
std::string suggestedFileName(const std::string& path);
// The saved copy's path, or the report's own path when the save dialog was cancelled.
std::string writtenPathForToast(const std::string& reportPath,
                                const std::optional<std::string>& savedPath);

}  // namespace vostrel::pages::developer_page
