#pragma once
// The support bundle: a short text for the clipboard or a chat message with a header line, the
// newest lines of today's log files and the newest in-app lines, redacted and at most 32768 bytes
// of UTF-8 before the final redaction. FileLogger::buildSupportBundle reaches it on the logger's
// serial chain so the files hold every line logged before the request.
//
// A log file that is not valid UTF-8 is read leniently (each malformed sequence becomes U+FFFD);
// a file that cannot be read is skipped. Main thread only (the clock is the current async clock).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/date_time.h"

namespace vostrel {

class SupportBundleBuilder {
  public:
    static constexpr std::size_t kTotalBudget = 32768;
    static constexpr std::size_t kInAppBudget = 8192;
    static constexpr std::size_t kFileBudget = 24576;

    explicit SupportBundleBuilder(std::string logsDirectory);

    std::string build(std::string_view appVersion, const std::vector<std::string>& inAppLines,
                      const std::optional<std::string>& phase) const;

    // Today's log files ("vostrel_<yyyy-MM-dd>[_<n>].log") read whole, ordered by index; a file
    // that cannot be read is left out.
    std::vector<std::string> _readTodayFiles(const DateTime& now) const;
    // The newest lines of `newestFirst` (anything with next() -> optional line, newest first),
    // made valid UTF-8 and redacted, whose costs fit in `budget`; oldest first.
    template <class Source>
    static std::vector<std::string> _tailLines(Source newestFirst, std::size_t budget);
    // Sum of UTF-8 bytes + 1 per line.
    static std::size_t _lineContributionBytes(const std::vector<std::string>& lines);
    static std::string _phaseLabel(const std::optional<std::string>& phase);

  private:
    std::string logsDirectory_;
};

}  // namespace vostrel
