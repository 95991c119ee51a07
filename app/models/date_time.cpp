/*
 * Converts between microsecond counts since 1970 and calendar dates, in both directions, and
 * prints durations. For output, civilOf shifts a local instant by its zone offset, splits it into
 * days and time of day, and format prints the parts. For input, parse and fromComponents first
 * count the components as if they were UTC, then take off the written offset or, for local times,
 * the zone offset found by localToEpochMicros. Local results therefore depend on the process's
 * time zone at the moment of the call.
 */
#include "app/models/date_time.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "app/enum/model_error.h"
#include "platform/common/clock.h"

namespace vostrel {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Rounds towards minus infinity, where C++ division rounds towards zero: floorDiv(-1500, 1000) is
// -2, not -1. Instants before 1970 are negative and need this to land in the right second or day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no later month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 May has month index 2, giving (306 + 2) / 5 = 61, the
    // days of March and April. Adding -3 to an unsigned month wraps round to the right value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days; 719468 moves day zero from 1 March of year 0 to 1
    // January 1970.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second, millisecond, microsecond;
};

// Inverse of daysFromCivil, with the time of day split alongside. microsOfDay must lie in
// 0..kMicrosPerDay - 1, or the clock fields leave their ranges.
Civil civilFromDays(std::int64_t z, std::int64_t microsOfDay) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the last day of an era (146096) becomes
    // 145999 and gives year 399 rather than 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    Civil c{};
    c.year = y + (m <= 2);
    c.month = static_cast<int>(m);
    c.day = static_cast<int>(d);
    std::int64_t secs = microsOfDay / kMicrosPerSecond;
    std::int64_t micros = microsOfDay % kMicrosPerSecond;
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    // The fraction is kept in two fields: 250417 microseconds become 250 and 417.
    c.millisecond = static_cast<int>(micros / 1000);
    c.microsecond = static_cast<int>(micros % 1000);
    return c;
}

// Offset of local time from UTC at the given instant, in seconds.
std::int64_t localOffsetAt(std::int64_t epochSeconds) {
    auto t = static_cast<std::time_t>(epochSeconds);
    std::tm tm{};
    // An instant that the C library cannot convert is treated as having no offset, so it reads as
    // UTC.
    if (localtime_r(&t, &tm) == nullptr)
        return 0;
    return tm.tm_gmtoff;
}

Civil civilOf(const DateTime& dt) {
    std::int64_t micros = dt.microsecondsSinceEpoch;
    if (!dt.isUtc) {
        // With the offset added, plain UTC arithmetic yields the local clock reading. The offset
        // is looked up at this very instant, since it changes with daylight saving.
        micros += localOffsetAt(floorDiv(micros, kMicrosPerSecond)) * kMicrosPerSecond;
    }
    // Flooring keeps the remainder non-negative: -1 gives day -1 and 86399999999 microseconds,
    // which is 1969-12-31 23:59:59.999999.
    std::int64_t days = floorDiv(micros, kMicrosPerDay);
    return civilFromDays(days, micros - days * kMicrosPerDay);
}

std::string yearText(std::int64_t year, bool iso) {
    // Four digits inside 0..9999; the ISO form uses a sign and six digits outside that range.
    if (iso && (year < 0 || year > 9999)) {
        // Year 12345 gives "+012345" and year -5 gives "-000005"; the plain form below prints them
        // as "12345" and "-0005".
        return fmt::format("{}{:06}", year < 0 ? '-' : '+', std::llabs(year));
    }
    if (year < 0)
        return fmt::format("-{:04}", -year);
    return fmt::format("{:04}", year);
}

std::string format(const DateTime& dt, char separator, bool iso) {
    Civil c = civilOf(dt);
    std::string out =
        fmt::format("{}-{:02}-{:02}{}{:02}:{:02}:{:02}.{:03}", yearText(c.year, iso), c.month,
                    c.day, separator, c.hour, c.minute, c.second, c.millisecond);
    if (c.microsecond != 0)
        out += fmt::format("{:03}", c.microsecond);
    // Local times carry no mark, so parse reads them back as local in whatever zone the reading
    // process has.
    if (dt.isUtc)
        out += 'Z';
    return out;
}

// The month indexes the table and must be 1..12; callers have to check it first.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Instant of local calendar components: guess with the offset at the UTC reading, then correct
// once with the offset at the guess (exact except inside a daylight-saving gap or overlap).
std::int64_t localToEpochMicros(std::int64_t asUtcMicros) {
    std::int64_t guess =
        asUtcMicros - localOffsetAt(floorDiv(asUtcMicros, kMicrosPerSecond)) * kMicrosPerSecond;
    // The second offset is taken from the original reading, not from the guess, which already has
    // one offset removed.
    return asUtcMicros - localOffsetAt(floorDiv(guess, kMicrosPerSecond)) * kMicrosPerSecond;
}

// Forward-only cursor over a text it does not own, so the text must outlive it. A failed take or
// digits leaves the position alone, which lets parse try optional parts one after another.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (!atEnd() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<char> peek() const {
        if (atEnd())
            return std::nullopt;
        return text_[pos_];
    }
    // Exactly n digits.
    std::optional<int> digits(std::size_t n) {
        if (pos_ + n > text_.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += n;
        return value;
    }
    std::size_t digitRun() const {
        std::size_t n = 0;
        while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9')
            ++n;
        return n;
    }
    // n must not exceed what is left, which a count from digitRun ensures: substr would shorten
    // the view, but pos_ would still pass the end and atEnd tests for equality.
    std::string_view takeRaw(std::size_t n) {
        auto s = text_.substr(pos_, n);
        pos_ += n;
        return s;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Never returns, which is why parse may dereference an optional right after testing it.
[[noreturn]] void invalid(std::string_view text) {
    throw ModelError::format(fmt::format("Invalid date format: {}", text));
}

}  // namespace

DateTime DateTime::now() {
    // The process's clock, so stamps follow a test's virtual time like its timers do.
    return {wallMicrosecondsNow(), false};
}

DateTime DateTime::fromComponents(bool utc, int year, int month, int day, int hour, int minute,
                                  int second, int millisecond, int microsecond) {
    // Normalise the month first so daysFromCivil gets 1..12; days and below carry linearly.
    std::int64_t y = year + floorDiv(month - 1, 12);
    // Month 14 of 2023 becomes month 2 of 2024, and month 0 becomes month 12 of the year before.
    int m = static_cast<int>(month - 1 - floorDiv(month - 1, 12) * 12) + 1;
    // Counting from the first of the month lets any day number carry: day 0 is the last day of the
    // previous month.
    std::int64_t days = daysFromCivil(y, static_cast<unsigned>(m), 1) + (day - 1);
    std::int64_t micros =
        days * kMicrosPerDay +
        ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * kMicrosPerSecond +
        static_cast<std::int64_t>(millisecond) * 1000 + microsecond;
    return {utc ? micros : localToEpochMicros(micros), utc};
}

// Reads left to right, taking separators where present, and checks calendar ranges only once the
// whole text has been consumed. Without a zone the result is local; with Z or an offset it is UTC.
DateTime DateTime::parse(std::string_view text) {
    Scanner s(text);
    bool negativeYear = false;
    if (s.take('-')) {
        negativeYear = true;
    } else {
        s.take('+');
    }
    std::size_t yearDigits = s.digitRun();
    // The compact form runs year, month and day together ("20240501").
    if (yearDigits >= 8 && yearDigits <= 10)
        yearDigits -= 4;
    // Runs of 8 to 10 digits have already lost their month and day here, so a year of 4 to 6
    // digits remains.
    if (yearDigits < 4 || yearDigits > 6)
        invalid(text);
    // The copy supplies the terminating null that atoll needs, and six digits at most cannot
    // overflow.
    std::int64_t year = std::atoll(std::string(s.takeRaw(yearDigits)).c_str());
    if (negativeYear)
        year = -year;
    s.take('-');
    auto month = s.digits(2);
    if (!month)
        invalid(text);
    s.take('-');
    auto day = s.digits(2);
    if (!day)
        invalid(text);
    int hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    bool utc = false;
    std::int64_t offsetMinutes = 0;
    // A date alone keeps the zero time and means local midnight.
    if (!s.atEnd()) {
        if (!s.take('T') && !s.take(' '))
            invalid(text);
        auto h = s.digits(2);
        if (!h)
            invalid(text);
        hour = *h;
        s.take(':');
        // Minutes and seconds may be left out, and the colons too: "12", "1230" and "12:30:05" all
        // read.
        if (auto mi = s.digits(2)) {
            minute = *mi;
            s.take(':');
            if (auto se = s.digits(2)) {
                second = *se;
                if (s.take('.') || s.take(',')) {
                    std::size_t n = s.digitRun();
                    if (n == 0)
                        invalid(text);
                    std::string_view raw = s.takeRaw(n);
                    // Pads or cuts the fraction to six digits: "25" gives 250000 and "1234567"
                    // gives 123456.
                    for (std::size_t i = 0; i < 6; ++i) {
                        fraction = fraction * 10 + (i < raw.size() ? raw[i] - '0' : 0);
                    }
                }
            }
        }
        s.take(' ');
        if (s.take('Z') || s.take('z')) {
            utc = true;
        } else if (auto sign = s.peek(); sign && (*sign == '+' || *sign == '-')) {
            s.take(*sign);
            auto oh = s.digits(2);
            if (!oh)
                invalid(text);
            s.take(':');
            int om = 0;
            if (auto m2 = s.digits(2))
                om = *m2;
            if (*oh > 23 || om > 59)
                invalid(text);
            // "+05:30" gives 330 and "-08" gives -480.
            offsetMinutes = (*oh * 60 + om) * (*sign == '-' ? -1 : 1);
            utc = true;
        }
    }
    if (!s.atEnd())
        invalid(text);
    // The month test must come before daysInMonth, which would otherwise index outside its table.
    // Hour 24 and second 60 are refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(year, *month) || hour > 23 ||
        minute > 59 || second > 59) {
        invalid(text);
    }
    std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    std::int64_t micros =
        days * kMicrosPerDay +
        ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * kMicrosPerSecond +
        fraction;
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 becomes 10:00Z.
    if (utc)
        return {micros - offsetMinutes * 60 * kMicrosPerSecond, true};
    return {localToEpochMicros(micros), false};
}

std::int64_t DateTime::millisecondsSinceEpoch() const {
    // Floors, so one microsecond before 1970 is millisecond -1, not 0.
    return floorDiv(microsecondsSinceEpoch, 1000);
}

std::string DateTime::toString() const {
    return format(*this, ' ', false);
}

std::string DateTime::toIso8601String() const {
    return format(*this, 'T', true);
}

void appendDurationText(std::string& out, Duration duration) {
    std::int64_t micros = duration.count();
    if (micros < 0)
        out += '-';
    // Magnitude as unsigned so the most negative duration prints too.
    std::uint64_t m =
        micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    // Hours do not roll over into days: 90061.5 seconds print as "25:01:01.500000".
    std::uint64_t seconds = m / 1000000;
    out += fmt::format("{:02}:{:02}:{:02}.{:06}", seconds / 3600, seconds / 60 % 60, seconds % 60,
                       m % 1000000);
}

std::string durationText(Duration duration) {
    std::string out;
    appendDurationText(out, duration);
    return out;
}

}  // namespace vostrel
