#pragma once
// What the settings hub and the settings pages decide, without GTK: which rows the hub shows,
// the language options, the validation of the input rows and of the port dialog, the lock rule of
// the provider-managed rows, the nested copies each row writes, the resets, and the check that an
// editor's new list or map may be stored. Pure functions; thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/locale.h"
#include "app/models/clash_config.h"
#include "app/models/dns.h"
#include "app/models/network.h"

namespace vostrel::pages {

// ---- the hub ----

enum class HubRow { locale, theme, config, setting, update, disclaimer, developer, info };

struct HubRows {
    std::vector<HubRow> settings;
    std::vector<HubRow> other;
};
// The rows of the settings section and of the section "other" for the developer-mode flag.
HubRows hubRows(bool developerMode);

// The language options in their order: none (the default), en, ja, ru, zh_CN.
std::vector<std::optional<Locale>> localeOptions();
// The option that shows `current` (a parsed stored locale) as selected: the default option for
// none; nothing for a locale that is not offered.
std::optional<std::size_t> selectedLocaleOption(const std::optional<Locale>& current);
// The text stored for a chosen option: language, then "_" and the country when there is one;
// none for the default (and for a dismissed dialog).
std::optional<std::string> storedLocaleText(const std::optional<Locale>& chosen);
// The message key that labels an option; none for the default option (its label is defaultText).
std::optional<std::string> localeLabelKey(const std::optional<Locale>& option);

// ---- validation of the input rows ----

// What is wrong with a text; the screen turns it into the localised message for the field's
// label.
enum class FieldError { empty, notNumber, notUrl, outOfRange, conflict, control, tooLong };

// A whole integer in the 64-bit range, digits with an optional leading minus, nothing around
// them ("8080 " and "+1" are not integers).
std::optional<std::int64_t> parseInteger(const std::string& text);
// "^(http|https|ftp)://", case-sensitive.
bool isUrl(const std::string& text);

std::optional<FieldError> validateKeepAlive(const std::string& text);
std::optional<FieldError> validateTestUrl(const std::string& text);
// The DNS page's text rows: any non-empty text.
std::optional<FieldError> validateNonEmpty(const std::string& text);

// ---- the port dialog ----

inline constexpr std::size_t kPortFieldCount = 5;
// In the dialog's order: mixed, plain, SOCKS, redirect, transparent proxy.
using PortTexts = std::array<std::string, kPortFieldCount>;
inline constexpr std::int64_t kMinPort = 1024;
inline constexpr std::int64_t kMaxPort = 49151;

PortTexts portTexts(const ClashConfig& config);
// The field at `index` against all five texts (also those of hidden fields): empty, not an
// integer, 0 (valid, except for the mixed port), outside 1024..49151, the same trimmed text as
// another field.
std::optional<FieldError> validatePortField(const PortTexts& texts, std::size_t index);
// Every field's result, in order.
std::array<std::optional<FieldError>, kPortFieldCount> validatePorts(const PortTexts& texts);
// The configuration with the five ports when all five are valid; none otherwise (nothing is
// written half).
std::optional<ClashConfig> withPorts(const ClashConfig& config, const PortTexts& texts);
// Mixed port 7890, the other four 0.
ClashConfig withDefaultPorts(const ClashConfig& config);

// ---- locks ----

// A provider-managed row is locked while its override flag is off.
inline bool rowLocked(bool overrideFlag) {
    return !overrideFlag;
}

// ---- resets ----

// The DNS section replaced by the built-in default; every other member kept.
ClashConfig withDefaultDns(const ClashConfig& config);
// The TUN section replaced by the built-in default; every other member kept.
ClashConfig withDefaultTun(const ClashConfig& config);
// The four VPN flags on; the access control kept.
VpnProps withDefaultVpnFlags(const VpnProps& vpn);
// The bypass list replaced by the built-in default; the other network fields kept.
NetworkProps withDefaultBypass(const NetworkProps& network);

// ---- nested copies ----

ClashConfig withDns(const ClashConfig& config, Dns dns);
ClashConfig withFallbackFilter(const ClashConfig& config, FallbackFilter filter);
ClashConfig withTunEnable(const ClashConfig& config, bool enable);
ClashConfig withTunStack(const ClashConfig& config, TunStack stack);

// ---- editor content ----

// Limits on what the list and map editors store: entries are host names, addresses, server URLs
// or domain rules, never longer than this, never holding control characters.
inline constexpr std::size_t kMaxEntryLength = 4096;
inline constexpr std::size_t kMaxEntries = 20000;

struct EntryProblem {
    FieldError error;
    // The offending text (cut to 64 characters for a message).
    std::string text;
};
// The first problem of a new list (too many entries, an over-long entry, a control character),
// or none: the list may be stored as it is.
std::optional<EntryProblem> checkListEntries(const std::vector<std::string>& items);
std::optional<EntryProblem> checkMapEntries(
    const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace vostrel::pages
