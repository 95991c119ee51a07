/*
 * Makes the decisions behind the settings pages in free functions that keep no state between
 * calls. The locale functions share one option table and one text format, so selecting, storing
 * and labelling a language agree. The input checks answer nothing for a valid text and a
 * FieldError otherwise; the port checks build up from one field to all five, and the texts become
 * numbers in a configuration only after all have passed. The copying functions change a copy of
 * their argument, so the caller has to store the result. The editor checks stop at the first
 * problem they meet.
 */
#include "app/pages/tools/settings_model.h"

#include <charconv>

namespace vostrel::pages {

HubRows hubRows(bool developerMode) {
    HubRows rows;
    rows.settings = {HubRow::locale, HubRow::theme};
    if (developerMode) {
        rows.settings.push_back(HubRow::config);
        rows.settings.push_back(HubRow::setting);
    }
    rows.other = {HubRow::update, HubRow::disclaimer};
    if (developerMode) {
        rows.other.push_back(HubRow::developer);
    }
    // Added after the developer-mode test so that this row stays last in both modes: update,
    // disclaimer, developer, info when the flag is on.
    rows.other.push_back(HubRow::info);
    return rows;
}

std::vector<std::optional<Locale>> localeOptions() {
    // The order is a contract: the language dialog passes positions in this table, and the default
    // option must be present for an unset locale to show as selected.
    return {std::nullopt, Locale{"en", std::nullopt, std::nullopt},
            Locale{"ja", std::nullopt, std::nullopt}, Locale{"ru", std::nullopt, std::nullopt},
            Locale{"zh", std::nullopt, std::string("CN")}};
}

std::optional<std::size_t> selectedLocaleOption(const std::optional<Locale>& current) {
    const std::vector<std::optional<Locale>> options = localeOptions();
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::optional<Locale>& option = options[i];
        // Two empty values match each other. When just one side is empty, neither this test nor
        // the next holds and the search goes on.
        if (!option.has_value() && !current.has_value()) {
            return i;
        }
        // Language, script and country must all agree, so a current "zh" without a country does
        // not select the zh_CN option and ends as nothing.
        if (option && current && option->languageCode == current->languageCode &&
            option->scriptCode == current->scriptCode &&
            option->countryCode == current->countryCode) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> storedLocaleText(const std::optional<Locale>& chosen) {
    if (!chosen) {
        return std::nullopt;
    }
    std::string text = chosen->languageCode;
    // The script code is not written; the offered locales have none, so nothing is lost for them.
    // "zh" with "CN" becomes "zh_CN", and "en" stays "en".
    if (chosen->countryCode) {
        text += "_" + *chosen->countryCode;
    }
    return text;
}

std::optional<std::string> localeLabelKey(const std::optional<Locale>& option) {
    // The stored text doubles as the message key, so changing its format also changes which
    // messages are looked up.
    return storedLocaleText(option);
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars skips no leading blanks and takes no plus sign. It stops at the first character
    // that does not fit, so "8080 " parses as 8080 with `stop` on the blank, and the comparison
    // with `end` refuses it. A number beyond 64 bits comes back as an error, not as a wrapped
    // value.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

bool isUrl(const std::string& text) {
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        // Starting rfind at position 0 makes this a prefix test that does not search the rest of
        // the text.
        if (text.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<FieldError> validateKeepAlive(const std::string& text) {
    // Tested first because parseInteger also refuses an empty text, which would then be reported
    // as notNumber.
    if (text.empty()) {
        return FieldError::empty;
    }
    if (!parseInteger(text)) {
        return FieldError::notNumber;
    }
    return std::nullopt;
}

std::optional<FieldError> validateTestUrl(const std::string& text) {
    if (text.empty()) {
        return FieldError::empty;
    }
    if (!isUrl(text)) {
        return FieldError::notUrl;
    }
    return std::nullopt;
}

std::optional<FieldError> validateNonEmpty(const std::string& text) {
    if (text.empty()) {
        return FieldError::empty;
    }
    return std::nullopt;
}

namespace {

std::string trimmed(const std::string& text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && blank(text[from])) {
        ++from;
    }
    // The `to > from` guard matters for a text of blanks only: the first loop has already moved
    // `from` to the end, so this one does not run and the result is empty.
    while (to > from && blank(text[to - 1])) {
        --to;
    }
    return text.substr(from, to - from);
}

}  // namespace

PortTexts portTexts(const ClashConfig& config) {
    // This order is the meaning of each index; withPorts reads the texts back by the same
    // positions.
    return {std::to_string(config.mixedPort), std::to_string(config.port),
            std::to_string(config.socksPort), std::to_string(config.redirPort),
            std::to_string(config.tproxyPort)};
}

std::optional<FieldError> validatePortField(const PortTexts& texts, std::size_t index) {
    if (index >= kPortFieldCount) {
        return std::nullopt;
    }
    const std::string& text = texts[index];
    if (text.empty()) {
        return FieldError::empty;
    }
    const std::optional<std::int64_t> value = parseInteger(text);
    if (!value) {
        return FieldError::notNumber;
    }
    // Accepted before the range and conflict tests, so several ports can be 0 at once, as in the
    // defaults. A mixed port of 0 goes on and fails as outOfRange.
    if (index != 0 && *value == 0) {
        return std::nullopt;
    }
    if (*value < kMinPort || *value > kMaxPort) {
        return FieldError::outOfRange;
    }
    // This field holds no blanks by now, since parseInteger accepted it, but the others may be
    // unchecked: "7890" here conflicts with "7890 " there. Two fields with the same text each
    // report the conflict when validated.
    const std::string own = trimmed(text);
    for (std::size_t other = 0; other < kPortFieldCount; ++other) {
        if (other != index && trimmed(texts[other]) == own) {
            return FieldError::conflict;
        }
    }
    return std::nullopt;
}

std::array<std::optional<FieldError>, kPortFieldCount> validatePorts(const PortTexts& texts) {
    std::array<std::optional<FieldError>, kPortFieldCount> results;
    for (std::size_t i = 0; i < kPortFieldCount; ++i) {
        results[i] = validatePortField(texts, i);
    }
    return results;
}

std::optional<ClashConfig> withPorts(const ClashConfig& config, const PortTexts& texts) {
    for (const std::optional<FieldError>& result : validatePorts(texts)) {
        if (result) {
            return std::nullopt;
        }
    }
    ClashConfig next = config;
    // The dereferences here and below rely on the loop above: a field passes only after
    // parseInteger has given a value for it.
    next.mixedPort = *parseInteger(texts[0]);
    next.port = *parseInteger(texts[1]);
    next.socksPort = *parseInteger(texts[2]);
    next.redirPort = *parseInteger(texts[3]);
    next.tproxyPort = *parseInteger(texts[4]);
    return next;
}

ClashConfig withDefaultPorts(const ClashConfig& config) {
    ClashConfig next = config;
    next.mixedPort = 7890;
    next.port = 0;
    next.socksPort = 0;
    next.redirPort = 0;
    next.tproxyPort = 0;
    return next;
}

ClashConfig withDefaultDns(const ClashConfig& config) {
    return withDns(config, Dns{});
}

ClashConfig withDefaultTun(const ClashConfig& config) {
    ClashConfig next = config;
    next.tun = Tun{};
    return next;
}

VpnProps withDefaultVpnFlags(const VpnProps& vpn) {
    VpnProps next = vpn;
    // The flags are set one by one, not by a fresh VpnProps, so that the remaining members keep
    // the user's values.
    next.enable = true;
    next.systemProxy = true;
    next.ipv6 = true;
    next.allowBypass = true;
    return next;
}

NetworkProps withDefaultBypass(const NetworkProps& network) {
    NetworkProps next = network;
    next.bypassDomain = defaultBypassDomain();
    return next;
}

ClashConfig withDns(const ClashConfig& config, Dns dns) {
    ClashConfig next = config;
    next.dns = std::move(dns);
    return next;
}

ClashConfig withFallbackFilter(const ClashConfig& config, FallbackFilter filter) {
    // Starts from the current DNS section so that replacing the filter leaves its other members as
    // they were.
    Dns dns = config.dns;
    dns.fallbackFilter = std::move(filter);
    return withDns(config, std::move(dns));
}

ClashConfig withTunEnable(const ClashConfig& config, bool enable) {
    ClashConfig next = config;
    next.tun.enable = enable;
    return next;
}

ClashConfig withTunStack(const ClashConfig& config, TunStack stack) {
    ClashConfig next = config;
    next.tun.stack = stack;
    return next;
}

namespace {

std::string cut(const std::string& text) {
    return text.size() > 64 ? text.substr(0, 64) + "…" : text;
}

std::optional<EntryProblem> checkEntry(const std::string& text) {
    if (text.size() > kMaxEntryLength) {
        return EntryProblem{FieldError::tooLong, cut(text)};
    }
    for (const char c : text) {
        // Plain char may be signed. Without the cast, the bytes of non-ASCII UTF-8 text would be
        // negative, fall below 0x20 and be refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return EntryProblem{FieldError::control, cut(text)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<EntryProblem> checkListEntries(const std::vector<std::string>& items) {
    if (items.size() > kMaxEntries) {
        // The problem text is the number of items here, such as "20001", not an entry.
        return EntryProblem{FieldError::tooLong, std::to_string(items.size())};
    }
    for (const std::string& item : items) {
        if (std::optional<EntryProblem> problem = checkEntry(item)) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<EntryProblem> checkMapEntries(
    const std::vector<std::pair<std::string, std::string>>& entries) {
    if (entries.size() > kMaxEntries) {
        return EntryProblem{FieldError::tooLong, std::to_string(entries.size())};
    }
    for (const auto& [key, value] : entries) {
        // The key is checked before its value, so when both are bad the key is the one reported.
        if (std::optional<EntryProblem> problem = checkEntry(key)) {
            return problem;
        }
        if (std::optional<EntryProblem> problem = checkEntry(value)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace vostrel::pages
