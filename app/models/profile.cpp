/*
 * Creates and finds profiles, chooses the name to show for one, picks the override rules in force
 * and computes subscription quotas. Names come from provider headers first, and each candidate is
 * decoded and trimmed before it is judged empty. Quota figures go through saturatingAdd, so
 * extreme values stop at the limits of the type instead of overflowing.
 */
#include "app/models/profile.h"

#include <limits>

#include "app/models/record_impl.h"
#include "platform/common/text.h"

#include <array>
#include <string_view>

namespace vostrel {

namespace {

// White space as titles may carry it: ASCII blanks and controls plus the Unicode spaces (no-break,
// ideographic, zero-width no-break and the like), as UTF-8 sequences.
constexpr std::array<std::string_view, 20> kUnicodeSpaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
};

bool isAsciiSpace(char c) {
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Returns the byte length of one leading space, or 0 when there is none, which is what ends the
// loop in trimUnicode.
std::size_t leadingSpace(std::string_view text) {
    if (!text.empty() && isAsciiSpace(text.front()))
        return 1;
    for (auto space : kUnicodeSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

std::size_t trailingSpace(std::string_view text) {
    if (!text.empty() && isAsciiSpace(text.back()))
        return 1;
    // Whole sequences are compared, so in valid UTF-8 a match cannot cut off the tail of another
    // character.
    for (auto space : kUnicodeSpaces) {
        if (text.ends_with(space))
            return space.size();
    }
    return 0;
}

// Unicode white space as well as ASCII, unlike trimAscii: provider headers are user text.
std::string trimUnicode(std::string_view text) {
    // Each round removes at least one byte, so the loop ends even when the text is all blanks.
    while (std::size_t n = leadingSpace(text))
        text.remove_prefix(n);
    while (std::size_t n = trailingSpace(text))
        text.remove_suffix(n);
    return std::string(text);
}

// A provider header, decoded and trimmed; empty when the header is missing or blank.
std::string headerName(const Profile& profile, const std::string& header,
                       const ProfileExtension::MaybeBase64Decoder& decode) {
    const std::string* value = profile.providerHeaders.find(header);
    if (value == nullptr || value->empty())
        return {};
    // Without a decoder the raw value is used. Trimming comes last, so a header that decodes to
    // blanks counts as empty and serviceName moves on.
    return trimUnicode(displayableLabel(decode ? decode(*value) : *value));
}

}  // namespace

Profile Profile::normal(std::optional<std::string> label, std::string url) {
    Profile profile;
    // The id is the creation time in milliseconds, written as decimal text.
    profile.id = std::to_string(DateTime::now().millisecondsSinceEpoch());
    profile.label = std::move(label);
    profile.url = std::move(url);
    profile.autoUpdateDuration = kDefaultAutoUpdateDuration;
    return profile;
}

// Linear search in which the first match wins. The result is a separate Profile, so changing it
// leaves the list as it was.
std::optional<Profile> ProfilesExt::getProfile(const List<Profile>& profiles,
                                               const std::optional<std::string>& id) {
    if (!id)
        return std::nullopt;
    for (const auto& profile : profiles) {
        if (profile.id == *id)
            return profile;
    }
    return std::nullopt;
}

std::string ProfileExtension::serviceName(const Profile& profile,
                                          const MaybeBase64Decoder& decodeMaybeBase64) {
    // The order sets the priority: the first header with a non-empty name wins, then the label,
    // and finally the id just as stored.
    for (const char* header : {"profile-title", "pumvale-servicename"}) {
        std::string name = headerName(profile, header, decodeMaybeBase64);
        if (!name.empty())
            return name;
    }
    if (profile.label) {
        std::string label = trimUnicode(displayableLabel(*profile.label));
        if (!label.empty())
            return label;
    }
    return profile.id;
}

// Returns a reference into the argument, so the rule must outlive its use. Any type other than
// override selects the added rules.
const List<Rule>& OverrideRuleExt::rules(const OverrideRule& rule) {
    return rule.type == OverrideRuleType::override ? rule.overrideRules : rule.addedRules;
}

std::vector<std::string> OverrideDataExt::runningRule(const OverrideData& data) {
    std::vector<std::string> texts;
    // A disabled override yields no rules, whatever lists it holds.
    if (!data.enable)
        return texts;
    const auto& rules = OverrideRuleExt::rules(data.rule);
    texts.reserve(rules.size());
    for (const auto& rule : rules)
        texts.push_back(rule.value);
    return texts;
}

VOSTREL_DEFINE_RECORD(SubscriptionInfo)

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // limit was passed: the maximum plus 1 stays at the maximum.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t quotaUsedBytes(const SubscriptionInfo& info) {
    return saturatingAdd(info.upload, info.download);
}

std::int64_t quotaRemainingBytes(const SubscriptionInfo& info) {
    const std::int64_t used = quotaUsedBytes(info);
    // The negation of the smallest figure is not a figure: it saturates to the largest one.
    const std::int64_t negated = used == std::numeric_limits<std::int64_t>::min()
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : -used;
    // Goes negative once the quota is exceeded: total 100 with upload 30 and download 90 gives
    // -20.
    return saturatingAdd(info.total, negated);
}

VOSTREL_DEFINE_RECORD(OverrideRule)
VOSTREL_DEFINE_RECORD(OverrideData)
VOSTREL_DEFINE_RECORD(Profile)

}  // namespace vostrel
