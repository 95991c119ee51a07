#pragma once
// The account API bases a subscription announces, and the small decisions built on them: which
// bases a sign-in may use, which bases count as mirrors of one another, and the language the
// account pages are asked in.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <vector>

namespace vostrel {

struct Profile;
template <class T>
class List;

// The ordered account API bases in a header value: pieces between runs of commas, semicolons and
// white space that are https URLs with a host, or plain http to the local host; without trailing
// "/", each once, in the order of first appearance. None gives the empty list.
std::vector<std::string> parseAccountApiBases(const std::optional<std::string>& text);
// The bases of a profile's "pumvale-account" header; empty without a profile or header.
std::vector<std::string> profileAccountApiBases(const std::optional<Profile>& profile);

// The bases offered for signing in: the current profile's while there are profiles, the default
// bases when there are none.
std::vector<std::string> resolveAccountLoginBases(const std::optional<Profile>& currentProfile,
                                                  const std::vector<std::string>& defaultBases,
                                                  const List<Profile>& profiles);

// `bases` extended by every group that shares a base with what the result holds so far, in the
// groups' order: bases announced together count as mirrors of one another.
std::vector<std::string> withMirrors(std::vector<std::string> bases,
                                     const std::vector<std::vector<std::string>>& groups);

// The two-letter language of the account pages: the configured locale, else the system's; the
// part before the first "_" or "-" in lower case; "ru" when that is not two letters a to z.
std::string accountLanguage(const std::optional<std::string>& configuredLocale,
                            const std::string& systemLocale);

}  // namespace vostrel
