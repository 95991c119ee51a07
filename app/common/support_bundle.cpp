/*
 * Collects the tails of one day's log files and of a list of in-app lines into a single text under
 * a byte budget. build() fills the in-app part first and hands what that leaves to the file part,
 * then writes them in the opposite order, files before in-app lines. Both parts go through the
 * same _tailLines loop, which pulls lines newest first from a small cursor class and puts them
 * back in reading order. The cursors only refer to the vectors they walk, so those vectors must
 * outlive them.
 */
#include "app/common/support_bundle.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/common/log_redaction.h"
#include "app/common/string_ext.h"

namespace vostrel {

namespace {

namespace fs = std::filesystem;

std::string localDate(const DateTime& now) {
    auto millis = now.millisecondsSinceEpoch();
    // Rounds down rather than towards zero, as division alone would: -1 ms gives 0 - 1 = -1, the
    // second before the epoch, while -1000 ms gives -1 - 0 = -1.
    auto seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0));
    std::tm fields{};
    localtime_r(&seconds, &fields);
    return fmt::format("{:04}-{:02}-{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                       fields.tm_mday);
}

// The index of a file of the day: 0 for "vostrel_<date>.log", n for "vostrel_<date>_<n>.log";
// nothing for any other name.
std::optional<unsigned long> todayIndex(std::string_view name, std::string_view date) {
    std::string prefix = "vostrel_" + std::string(date);
    if (!name.starts_with(prefix) || !name.ends_with(".log")) {
        return std::nullopt;
    }
    // The 4 is the length of ".log": "vostrel_<date>_12.log" leaves "_12" here, and the unnumbered
    // file leaves nothing.
    auto middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (middle.empty()) {
        return 0;
    }
    if (middle.size() < 2 || middle[0] != '_') {
        return std::nullopt;
    }
    auto digits = middle.substr(1);
    unsigned long index = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The number must fill the whole rest, so "_2b" is refused, as is a value too large for
    // unsigned long, which from_chars reports as an error.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return index;
}

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (!in || error) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.bad()) {
        return std::nullopt;
    }
    // The file may have shrunk since its size was taken. A short read does not set badbit, so the
    // text is cut to the bytes that arrived; bytes appended after the size was taken are not read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Walks the lines of texts from the newest (the end of the last text) backwards. Lines end at
// "\n", "\r\n" or "\r"; a final line break does not start an empty line. Only the lines asked
// for are looked at, so a day of logs costs its reading and the tail, not a split of every line.
class NewestLines {
  public:
    explicit NewestLines(const std::vector<std::string>& texts) : texts_(texts) {
        text_ = texts_.size();
    }
    std::optional<std::string_view> next() {
        // Opens the next older text on the first call and again once the oldest line of the
        // current text has been given. Empty texts hold no line and are passed over.
        while (!started_ || done_) {
            if (text_ == 0) {
                return std::nullopt;
            }
            std::string_view text = texts_[--text_];
            if (text.empty()) {
                continue;
            }
            current_ = text;
            end_ = text.size();
            if (text.ends_with("\r\n")) {
                end_ -= 2;
            } else if (text.back() == '\n' || text.back() == '\r') {
                end_ -= 1;
            }
            started_ = true;
            done_ = false;
        }
        std::size_t p = end_;
        while (p > 0 && current_[p - 1] != '\n' && current_[p - 1] != '\r') {
            --p;
        }
        std::string_view line = current_.substr(p, end_ - p);
        if (p == 0) {
            done_ = true;
        } else {
            end_ = p - 1;
            // Steps over both bytes of "\r\n" so that the pair counts as one break. In "a\r\nb"
            // the line "b" starts at 3, end_ becomes 2 and then 1, and the next line is "a".
            if (current_[end_] == '\n' && end_ > 0 && current_[end_ - 1] == '\r') {
                --end_;
            }
        }
        return line;
    }

  private:
    const std::vector<std::string>& texts_;
    // Counts down from the number of texts, so 0 means that no older text is left to open.
    std::size_t text_ = 0;
    std::string_view current_;
    std::size_t end_ = 0;
    bool started_ = false;
    bool done_ = false;
};

class NewestOfList {
  public:
    explicit NewestOfList(const std::vector<std::string>& lines)
        : lines_(lines), at_(lines.size()) {}
    std::optional<std::string_view> next() {
        if (at_ == 0) {
            return std::nullopt;
        }
        return lines_[--at_];
    }

  private:
    const std::vector<std::string>& lines_;
    std::size_t at_;
};

std::string lenientUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    // GLib returns a newly allocated string that the caller owns, hence the copy and the g_free.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

SupportBundleBuilder::SupportBundleBuilder(std::string logsDirectory)
    : logsDirectory_(std::move(logsDirectory)) {}

std::string SupportBundleBuilder::build(std::string_view appVersion,
                                        const std::vector<std::string>& inAppLines,
                                        const std::optional<std::string>& phase) const {
    const DateTime now = DateTime::now();
    std::string header =
        fmt::format("vostrel diagnostics / {} / {} / linux / phase: {}",
                    now.toLocal().toIso8601String(), appVersion, _phaseLabel(phase));
    constexpr std::string_view fileSection = "---- file tail ----";
    constexpr std::string_view inAppSection = "---- in-app tail ----";
    std::size_t overhead = header.size() + 1 + fileSection.size() + 1 + inAppSection.size();
    // Clamped because the sizes are unsigned and a long version or phase could push the header
    // past the total. With an 80-byte header the overhead is 80 + 1 + 19 + 1 + 21 = 122, which
    // leaves 32646; a full in-app part of 8192 then leaves 24454 for the files.
    std::size_t remaining = overhead >= kTotalBudget ? 0 : kTotalBudget - overhead;

    auto inAppTail = _tailLines(NewestOfList(inAppLines), std::min(remaining, kInAppBudget));
    std::size_t inAppCost = _lineContributionBytes(inAppTail);
    std::size_t fileBudget =
        std::min(kFileBudget, remaining > inAppCost ? remaining - inAppCost : 0);
    auto todayFiles = _readTodayFiles(now);
    auto fileTail = _tailLines(NewestLines(todayFiles), fileBudget);

    std::string out = header;
    auto append = [&out](std::string_view line) {
        // The break goes before each line, so the text has no trailing one and each line costs its
        // size plus 1, exactly as the budget counts it.
        out += '\n';
        out.append(line);
    };
    append(fileSection);
    for (const auto& line : fileTail) {
        append(line);
    }
    append(inAppSection);
    for (const auto& line : inAppTail) {
        append(line);
    }
    // The kept lines are already redacted; this pass also covers the header, where the version and
    // phase come from the caller.
    return redactUrls(out);
}

std::vector<std::string> SupportBundleBuilder::_readTodayFiles(const DateTime& now) const {
    std::vector<std::string> files;
    std::error_code error;
    if (!fs::is_directory(logsDirectory_, error)) {
        return files;
    }
    auto date = localDate(now);
    // Sorted by number, since sorting by name would put "_10" before "_2". NewestLines takes the
    // last text as the newest, so this order decides which lines survive the budget.
    std::map<unsigned long, fs::path> byIndex;
    for (const auto& entry : fs::directory_iterator(logsDirectory_, error)) {
        std::error_code typeError;
        if (!entry.is_regular_file(typeError)) {
            continue;
        }
        if (auto index = todayIndex(entry.path().filename().string(), date)) {
            byIndex.emplace(*index, entry.path());
        }
    }
    for (const auto& [index, path] : byIndex) {
        if (auto bytes = readWhole(path)) {
            files.push_back(std::move(*bytes));
        }
    }
    return files;
}

template <class Source>
std::vector<std::string> SupportBundleBuilder::_tailLines(Source newestFirst, std::size_t budget) {
    std::vector<std::string> kept;
    std::size_t sum = 0;
    while (auto raw = newestFirst.next()) {
        // Redacted before it is measured, so the budget counts the bytes that are really written.
        std::string line = redactUrls(lenientUtf8(*raw));
        sum += line.size() + 1;
        // Stops at the first line that does not fit instead of trying older, shorter ones, so the
        // result is an unbroken tail. With a budget of 10 and sizes 4, 5 and 1 from the newest,
        // the sums are 5 and 11, and only the newest line is kept.
        if (sum > budget) {
            break;
        }
        kept.push_back(std::move(line));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::size_t SupportBundleBuilder::_lineContributionBytes(const std::vector<std::string>& lines) {
    std::size_t sum = 0;
    for (const auto& line : lines) {
        sum += line.size() + 1;
    }
    return sum;
}

std::string SupportBundleBuilder::_phaseLabel(const std::optional<std::string>& phase) {
    if (!phase) {
        return "unknown";
    }
    auto trimmed = trimAscii(*phase);
    return trimmed.empty() ? "unknown" : std::string(trimmed);
}

}  // namespace vostrel
