#pragma once
// Date-times and durations of records.
//
// DateTime is an instant with microsecond resolution plus a flag that tells UTC from local time;
// two date-times are equal when both the instant and the flag are equal. Local date-times are
// shown and written in the process's time zone. Durations are std::chrono::microseconds.
//
// Text forms (logs): "2024-05-01 12:30:00.250" (three more digits when the microseconds are not
// zero, a trailing "Z" for UTC); durations "24:00:00.000000", "-00:00:01.500000".
// JSON form: ISO-8601 "2024-05-01T12:30:00.250417", "…Z" for UTC, never an offset.
//
// Values; safe to share between threads.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel {

using Duration = std::chrono::microseconds;

struct DateTime {
    std::int64_t microsecondsSinceEpoch = 0;
    bool isUtc = false;

    static DateTime now();
    static DateTime fromMicroseconds(std::int64_t microseconds, bool utc) {
        return {microseconds, utc};
    }
    // Local or UTC calendar components; out-of-range components are normalised.
    static DateTime fromComponents(bool utc, int year, int month = 1, int day = 1, int hour = 0,
                                   int minute = 0, int second = 0, int millisecond = 0,
                                   int microsecond = 0);
    // The ISO-8601 forms the readers accept: the writer's form, a blank in place of the T, a date
    // alone, an optional fraction of up to six digits (further digits are ignored), and a trailing
    // Z or a zone offset (+hh, +hhmm, +hh:mm), which give a UTC date-time. Throws ModelError
    // (format) on anything else, including impossible calendar values.
    static DateTime parse(std::string_view text);

    std::int64_t millisecondsSinceEpoch() const;
    DateTime toUtc() const { return {microsecondsSinceEpoch, true}; }
    DateTime toLocal() const { return {microsecondsSinceEpoch, false}; }

    std::string toString() const;
    std::string toIso8601String() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

void appendDurationText(std::string& out, Duration duration);
std::string durationText(Duration duration);

}  // namespace vostrel
