/*
 * Decides which account API bases and which language the account code uses. Bases come from a
 * header of the current profile, or from the defaults while there are no profiles, and
 * `withMirrors` can widen a list with equivalent bases. The functions keep no state and signal
 * unusable input by leaving it out or falling back, not by an error of their own.
 */
#include "app/services/account/account_bases.h"

#include <algorithm>
#include <cctype>

#include "app/common/subscription_resilience.h"
#include "app/models/profile.h"

namespace vostrel {

namespace {

bool isLocalHost(const std::string& host) {
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]";
}

}  // namespace

std::vector<std::string> parseAccountApiBases(const std::optional<std::string>& text) {
    std::vector<std::string> result;
    if (!text) {
        return result;
    }
    for (std::string_view piece : splitHeaderList(*text)) {
        auto uri = UriReference::parse(piece);
        if (!uri || uri->scheme.empty() || uri->host.empty()) {
            continue;
        }
        // Plain http is accepted only for this machine; other schemes and hosts are dropped
        // without stopping the rest of the list.
        if (!(uri->scheme == "https" || (uri->scheme == "http" && isLocalHost(uri->host)))) {
            continue;
        }
        std::string kept(piece);
        // Slashes go before the duplicate check, so "x" and "x/" count as one base.
        while (!kept.empty() && kept.back() == '/') {
            kept.pop_back();
        }
        if (std::find(result.begin(), result.end(), kept) == result.end()) {
            result.push_back(std::move(kept));
        }
    }
    return result;
}

std::vector<std::string> profileAccountApiBases(const std::optional<Profile>& profile) {
    if (!profile) {
        return {};
    }
    const std::string* header = profile->providerHeaders.find("pumvale-account");
    if (header == nullptr) {
        return {};
    }
    return parseAccountApiBases(*header);
}

std::vector<std::string> resolveAccountLoginBases(const std::optional<Profile>& currentProfile,
                                                  const std::vector<std::string>& defaultBases,
                                                  const List<Profile>& profiles) {
    // Defaults apply only while no profile exists. Afterwards a current profile without the header
    // gives an empty list.
    if (profiles.empty()) {
        return defaultBases;
    }
    return profileAccountApiBases(currentProfile);
}

std::vector<std::string> withMirrors(std::vector<std::string> bases,
                                     const std::vector<std::vector<std::string>>& groups) {
    // Captures by reference, so bases added by one group count for the next: [a] with groups [a,
    // b] and [b, c] gives a, b, c. With the groups swapped it gives a, b, since earlier groups are
    // not revisited.
    auto holds = [&bases](const std::string& base) {
        return std::find(bases.begin(), bases.end(), base) != bases.end();
    };
    for (const auto& group : groups) {
        if (!std::any_of(group.begin(), group.end(), holds)) {
            continue;
        }
        for (const std::string& base : group) {
            if (!holds(base)) {
                bases.push_back(base);
            }
        }
    }
    return bases;
}

std::string accountLanguage(const std::optional<std::string>& configuredLocale,
                            const std::string& systemLocale) {
    const std::string& name =
        configuredLocale && !configuredLocale->empty() ? *configuredLocale : systemLocale;
    // "en_US" gives "en"; "C" is not two letters and falls back to "ru".
    std::string language = name.substr(0, name.find_first_of("_-"));
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (language.size() != 2 || !std::all_of(language.begin(), language.end(),
                                             [](char c) { return c >= 'a' && c <= 'z'; })) {
        return "ru";
    }
    return language;
}

}  // namespace vostrel
