// Account bases from subscription headers, mirrors among them, and the account language.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/profile.h"
#include "app/services/account/account_bases.h"

namespace vostrel {
namespace {

using Bases = std::vector<std::string>;

// Checks how account bases are read from a header, chosen for a login and widened by mirrors, and
// how the account language is picked. Tables of rows feed plain function calls, and the results
// are compared whole, so order and repeats count. This helper builds a profile whose one provider
// header is the account header, so the profile and login tests start from header text rather than
// from ready bases.
Profile withAccountHeader(std::string id, std::string header) {
    Profile profile;
    profile.id = std::move(id);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"pumvale-account", std::move(header)}};
    profile.providerHeaders = Map<std::string, std::string>(std::move(headers));
    return profile;
}

TEST(AccountBases, HeaderValuesGiveSecureOrLocalBasesOnceEachInOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> header;
        Bases expected;
    };
    const Row rows[] = {
        {"none", std::nullopt, {}},
        {"empty", "", {}},
        {"slashes, repeats, local http",
         "https://api.example/, https://api.example;http://localhost:8080//",
         {"https://api.example", "http://localhost:8080"}},
        {"remote http and junk left out",
         "http://10.0.0.1 ftp://x.example https:// nonsense https://b.example/v1/",
         {"https://b.example/v1"}},
        {"loopback addresses",
         "http://127.0.0.1:1\thttp://[::1]:2\nhttp://LOCALHOST",
         {"http://127.0.0.1:1", "http://[::1]:2", "http://LOCALHOST"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseAccountApiBases(row.header), row.expected);
    }
    EXPECT_EQ(profileAccountApiBases(withAccountHeader("p", "https://x.example/")),
              Bases{"https://x.example"});
    EXPECT_EQ(profileAccountApiBases(std::nullopt), Bases{});
}

TEST(AccountBases, LoginBasesComeFromTheCurrentProfileOrTheDefaultsWithoutProfiles) {
    const Bases defaults = {"https://default.example"};
    const Profile current = withAccountHeader("1", "https://cur.example");
    const List<Profile> profiles({current, withAccountHeader("2", "https://other.example")});
    // Other profiles count just by being there. With two profiles and none current the answer is
    // empty; the defaults come in once the list itself is empty.
    EXPECT_EQ(resolveAccountLoginBases(current, defaults, profiles), Bases{"https://cur.example"});
    EXPECT_EQ(resolveAccountLoginBases(std::nullopt, defaults, profiles), Bases{});
    EXPECT_EQ(resolveAccountLoginBases(std::nullopt, defaults, List<Profile>()), defaults);
}

TEST(AccountBases, BasesAnnouncedTogetherCountAsMirrorsOfOneAnother) {
    struct Row {
        const char* name;
        Bases bases;
        std::vector<Bases> groups;
        Bases expected;
    };
    // Groups are taken once, in order, each compared with the bases gathered so far. From A, the
    // groups {A,B} then {B,C} reach C, because B is in by then; with {B,C} first nothing matches
    // yet, so C stays out.
    const Row rows[] = {
        {"a group sharing a base adds the rest", {"A"}, {{"A", "B"}}, {"A", "B"}},
        {"unrelated groups add nothing", {"A"}, {{"C", "D"}, {}}, {"A"}},
        {"a chain is followed forwards", {"A"}, {{"A", "B"}, {"B", "C"}}, {"A", "B", "C"}},
        {"one pass: an earlier group is not looked at again",
         {"A"},
         {{"B", "C"}, {"A", "B"}, {"D", "E"}},
         {"A", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(withMirrors(row.bases, row.groups), row.expected);
    }
}

TEST(AccountBases, TheLanguageIsTwoLettersOrRussian) {
    struct Row {
        std::optional<std::string> configured;
        std::string system;
        std::string expected;
    };
    // A configured value that isn't empty decides alone: `x` gives `ru` although the system says
    // `en`. The part before `_` or `-` must be exactly two letters, so `fil` and `e1` fall to
    // `ru`, and `EN` is lowered.
    const Row rows[] = {
        {"pt_BR", "en_US.UTF-8", "pt"},
        {std::nullopt, "de-AT", "de"},
        {"", "EN", "en"},
        {"x", "en", "ru"},
        {std::nullopt, "C", "ru"},
        {"zh_Hans_CN", "", "zh"},
        {std::nullopt, "fil_PH", "ru"},
        {"e1", "", "ru"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.configured.value_or("-") + " / " + row.system);
        EXPECT_EQ(accountLanguage(row.configured, row.system), row.expected);
    }
}

}  // namespace
}  // namespace vostrel
