// What the settings hub and pages decide without a display: the hub's rows, the language
// options, the input and port validation, the resets and nested copies, and the editors' limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pages/tools/settings_model.h"

namespace vostrel::pages {
namespace {

// Developer mode appends two rows to the settings list but inserts its own row before info in the
// other list, so info stays last. The vectors are compared whole, which makes the order part of
// the rule.
TEST(SettingsHub, RowsFollowDeveloperMode) {
    const HubRows off = hubRows(false);
    EXPECT_EQ(off.settings, (std::vector<HubRow>{HubRow::locale, HubRow::theme}));
    EXPECT_EQ(off.other, (std::vector<HubRow>{HubRow::update, HubRow::disclaimer, HubRow::info}));
    const HubRows on = hubRows(true);
    EXPECT_EQ(on.settings, (std::vector<HubRow>{HubRow::locale, HubRow::theme, HubRow::config,
                                                HubRow::setting}));
    EXPECT_EQ(on.other, (std::vector<HubRow>{HubRow::update, HubRow::disclaimer, HubRow::developer,
                                             HubRow::info}));
}

TEST(SettingsHub, LocaleOptionsRoundTripThroughTheStoredText) {
    const std::vector<std::optional<Locale>> options = localeOptions();
    ASSERT_EQ(options.size(), 5u);
    // Matched to the options by index. The first option is no locale at all and is stored as an
    // absent text, not as an empty one. Chinese is stored with its country, joined by an
    // underscore.
    const std::vector<std::optional<std::string>> stored = {std::nullopt, "en", "ja", "ru",
                                                            "zh_CN"};
    for (std::size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(storedLocaleText(options[i]), stored[i]);
        // The label key equals the stored text for each option, so a change to the stored form has
        // to keep the label lookup in step.
        EXPECT_EQ(localeLabelKey(options[i]), stored[i]);
        // The answer is a position, so the option without a locale gives index 0. That differs
        // from an absent answer, which means that no option matches.
        EXPECT_EQ(selectedLocaleOption(options[i]), std::optional<std::size_t>(i));
    }
    // A language that is not offered selects nothing; Chinese without its country is not zh_CN.
    EXPECT_EQ(selectedLocaleOption(Locale{"de", std::nullopt, std::nullopt}), std::nullopt);
    EXPECT_EQ(selectedLocaleOption(Locale{"zh", std::nullopt, std::nullopt}), std::nullopt);
    // The script takes part in the comparison as well: language and country both match zh_CN here,
    // yet the added "Hans" is enough to select nothing.
    EXPECT_EQ(selectedLocaleOption(Locale{"zh", std::string("Hans"), std::string("CN")}),
              std::nullopt);
}

TEST(SettingsValidation, IntegersAndUrls) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // The whole text has to be digits with at most a leading minus; blanks, a plus sign, an
    // exponent or trailing letters make it absent. The largest 64-bit value still parses, while
    // 10^20 gives no value instead of being clamped.
    const std::vector<Case> cases = {
        {"0", 0},
        {"-1", -1},
        {"30", 30},
        {"8080 ", {}},
        {" 8080", {}},
        {"+1", {}},
        {"", {}},
        {"1e3", {}},
        {"100000000000000000000", {}},
        {"9223372036854775807", 9223372036854775807},
        {"12a", {}},
        {"-", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger(c.text), c.value);
    }
    EXPECT_EQ(validateKeepAlive(""), FieldError::empty);
    EXPECT_EQ(validateKeepAlive("abc"), FieldError::notNumber);
    // Only the form of the number is checked for this field, so negative values and zero pass,
    // unlike in the port fields, where -1 is out of range.
    EXPECT_EQ(validateKeepAlive("-5"), std::nullopt);
    EXPECT_EQ(validateKeepAlive("0"), std::nullopt);

    EXPECT_EQ(validateTestUrl(""), FieldError::empty);
    for (const char* bad :
         {"cp.example/generate_204", "HTTP://a", "Https://a", "ws://a", " http://a"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(validateTestUrl(bad), FieldError::notUrl);
    }
    for (const char* good : {"http://a", "https://a/b", "ftp://x"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(validateTestUrl(good), std::nullopt);
    }
    EXPECT_EQ(validateNonEmpty(""), FieldError::empty);
    // The text is not trimmed, so a single blank counts as content.
    EXPECT_EQ(validateNonEmpty(" "), std::nullopt);
}

// One row of the port table. Texts and expected errors follow the same field order, and an absent
// error means that the field is valid. The description also becomes the test's name, so it has to
// be unique and made of letters, digits and blanks.
struct PortCase {
    const char* what;
    PortTexts texts;
    std::array<std::optional<FieldError>, kPortFieldCount> expected;
};

class PortValidation : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortValidation, EachFieldInTheDialogsOrder) {
    const PortCase& c = GetParam();
    EXPECT_EQ(validatePorts(c.texts), c.expected);
    const std::optional<ClashConfig> written = withPorts(ClashConfig{}, c.texts);
    // Derived from the row: one error in any field must make withPorts return nothing. In "hidden
    // letters" four fields are valid, but the "x" in the fifth refuses the whole write.
    bool allValid = true;
    for (const auto& e : c.expected) {
        allValid = allValid && !e.has_value();
    }
    EXPECT_EQ(written.has_value(), allValid);
}

// Names the absence of an error, so the expected columns in the table line up with the five texts.
constexpr std::optional<FieldError> ok = std::nullopt;  // NOLINT
const auto kEmpty = FieldError::empty;
const auto kNumber = FieldError::notNumber;
const auto kRange = FieldError::outOfRange;
const auto kConflict = FieldError::conflict;

// The first field refuses 0, while the others accept it, and repeated zeros are no conflict. Other
// values must lie in 1024 to 49151, both ends included. A conflict marks both fields that share
// the port. In "huge", 10^20 does not parse and is not a number, whereas 65536 parses and is out
// of range.
INSTANTIATE_TEST_SUITE_P(
    Table, PortValidation,
    ::testing::Values(
        PortCase{"defaults", {"7890", "0", "0", "0", "0"}, {ok, ok, ok, ok, ok}},
        PortCase{"bounds", {"1024", "49151", "0", "0", "0"}, {ok, ok, ok, ok, ok}},
        PortCase{"below", {"1023", "49152", "0", "0", "0"}, {kRange, kRange, ok, ok, ok}},
        PortCase{"mixed zero", {"0", "0", "0", "0", "0"}, {kRange, ok, ok, ok, ok}},
        PortCase{"empty", {"", "", "0", "0", "0"}, {kEmpty, kEmpty, ok, ok, ok}},
        PortCase{"minus one", {"-1", "-1", "0", "0", "0"}, {kRange, kRange, ok, ok, ok}},
        PortCase{"trailing blank", {"8080 ", "0", "0", "0", "0"}, {kNumber, ok, ok, ok, ok}},
        PortCase{"huge",
                 {"100000000000000000000", "65536", "0", "0", "0"},
                 {kNumber, kRange, ok, ok, ok}},
        PortCase{"conflict", {"7890", "7890", "0", "0", "0"}, {kConflict, kConflict, ok, ok, ok}},
        PortCase{"hidden conflict",
                 {"7890", "0", "2000", "2000", "0"},
                 {ok, ok, kConflict, kConflict, ok}},
        PortCase{"hidden letters", {"7890", "0", "0", "0", "x"}, {ok, ok, ok, ok, kNumber}},
        PortCase{"all set", {"7890", "7891", "7892", "7893", "7894"}, {ok, ok, ok, ok, ok}}),
    [](const ::testing::TestParamInfo<PortCase>& param) {
        // GoogleTest allows only letters, digits and underscores in these names, so "mixed zero"
        // becomes "mixed_zero".
        std::string name = param.param.what;
        for (char& c : name) {
            if (c == ' ') {
                c = '_';
            }
        }
        return name;
    });

TEST(PortWrites, WritesAllFiveOrNothingAndResets) {
    ClashConfig config;
    // Not a port, so it must come through both the write and the reset unchanged.
    config.allowLan = true;
    config.mixedPort = 2000;
    // The order is the dialog's, not one of rising port numbers: the second text goes to port and
    // the third to socksPort, so a swap of the two would show up as 7892 in port.
    const std::optional<ClashConfig> written =
        withPorts(config, {"7891", "0", "7892", "0", "7893"});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->mixedPort, 7891);
    EXPECT_EQ(written->socksPort, 7892);
    EXPECT_EQ(written->tproxyPort, 7893);
    EXPECT_EQ(written->port, 0);
    EXPECT_TRUE(written->allowLan);
    // Reading the ports back is the inverse of writing them, and a port of 0 comes back as "0",
    // not as an empty text, which validation would refuse in any field.
    const PortTexts back = portTexts(*written);
    EXPECT_EQ(back, (PortTexts{"7891", "0", "7892", "0", "7893"}));

    // Starts from ports that are mostly set, so the reset has to bring all five back: the first to
    // 7890 and the rest to 0.
    ClashConfig busy = *written;
    busy.port = 3000;
    const ClashConfig reset = withDefaultPorts(busy);
    EXPECT_EQ(portTexts(reset), (PortTexts{"7890", "0", "0", "0", "0"}));
    EXPECT_TRUE(reset.allowLan);
}

TEST(SettingsResets, KeepEveryOtherMember) {
    ClashConfig config;
    config.mixedPort = 4000;
    config.globalUa = "agent";
    config.hosts = Map<std::string, std::string>({{"a.test", "127.0.0.1"}});
    // Both the tun and the dns members are moved off their defaults, so one config can show that
    // each reset restores its own section and leaves the other alone.
    config.tun.enable = false;
    config.tun.stack = TunStack::gvisor;
    config.tun.device = "other";
    config.dns.listen = "127.0.0.1:53";
    config.dns.fallbackFilter.geoipCode = "RU";
    config.dns.enhancedMode = DnsMode::redirHost;

    const ClashConfig dnsReset = withDefaultDns(config);
    EXPECT_EQ(dnsReset.dns, Dns{});
    // The filter nested in the dns section is reset along with it: "RU" goes back to "CN".
    EXPECT_EQ(dnsReset.dns.fallbackFilter.geoipCode, "CN");
    EXPECT_EQ(dnsReset.mixedPort, 4000);
    EXPECT_EQ(dnsReset.globalUa, std::optional<std::string>("agent"));
    EXPECT_EQ(dnsReset.hosts, config.hosts);
    EXPECT_EQ(dnsReset.tun, config.tun);

    // Starts from config again, not from dnsReset, so the dns section still holds the changed
    // values that must survive this reset.
    const ClashConfig tunReset = withDefaultTun(config);
    EXPECT_TRUE(tunReset.tun.enable);
    EXPECT_EQ(tunReset.tun.stack, TunStack::mixed);
    EXPECT_EQ(tunReset.tun.device, "Vostrel");
    EXPECT_EQ(tunReset.dns, config.dns);

    VpnProps vpn;
    vpn.enable = false;
    vpn.systemProxy = false;
    vpn.ipv6 = false;
    vpn.allowBypass = false;
    vpn.accessControl.enable = true;
    vpn.accessControl.acceptList = List<std::string>({"app"});
    // Only the four flags are switched back on. The access control lives in the same props but is
    // the user's own list, so it is kept with its entries.
    const VpnProps vpnReset = withDefaultVpnFlags(vpn);
    EXPECT_TRUE(vpnReset.enable && vpnReset.systemProxy && vpnReset.ipv6 && vpnReset.allowBypass);
    EXPECT_EQ(vpnReset.accessControl, vpn.accessControl);

    NetworkProps network;
    network.systemProxy = true;
    network.bypassDomain = List<std::string>({"only.test"});
    // The default list replaces the old one and is not merged into it, so the result equals the
    // default exactly.
    const NetworkProps bypassReset = withDefaultBypass(network);
    EXPECT_EQ(bypassReset.bypassDomain, defaultBypassDomain());
    EXPECT_TRUE(bypassReset.systemProxy);
}

TEST(SettingsCopies, NestedWritesChangeOneField) {
    ClashConfig config;
    config.mixedPort = 4321;
    FallbackFilter filter = config.dns.fallbackFilter;
    // The filter is a copy, so config keeps its own values and can serve as the reference for the
    // checks below.
    filter.geoip = false;
    const ClashConfig filtered = withFallbackFilter(config, filter);
    EXPECT_FALSE(filtered.dns.fallbackFilter.geoip);
    EXPECT_EQ(filtered.dns.fallbackFilter.geoipCode, config.dns.fallbackFilter.geoipCode);
    EXPECT_EQ(filtered.dns.listen, config.dns.listen);
    EXPECT_EQ(filtered.mixedPort, 4321);

    // Each call returns a changed config, so the second must be given the first one's result.
    // Passing config to both would lose the enable flag.
    const ClashConfig stacked = withTunStack(withTunEnable(config, false), TunStack::system);
    EXPECT_FALSE(stacked.tun.enable);
    EXPECT_EQ(stacked.tun.stack, TunStack::system);
    EXPECT_EQ(stacked.tun.dnsHijack, config.tun.dnsHijack);
    EXPECT_EQ(stacked.tun.device, config.tun.device);
}

TEST(SettingsEditors, RefuseControlCharactersLongTextsAndHugeLists) {
    EXPECT_EQ(checkListEntries({}), std::nullopt);
    // Blanks are fine: a hosts value may list several addresses separated by them.
    EXPECT_EQ(checkListEntries({"a.test", "+.lan", "1.1.1.1 8.8.8.8"}), std::nullopt);
    const std::optional<EntryProblem> control = checkListEntries({"ok", "bad\tname"});
    // The problem is dereferenced below, so the test has to stop here if none was reported.
    ASSERT_TRUE(control);
    EXPECT_EQ(control->error, FieldError::control);
    EXPECT_EQ(control->text, "bad\tname");
    // 0x7f is a control character too, although it lies above the printable range and not below
    // the blank like the tab.
    EXPECT_EQ(checkListEntries({std::string("x\x7f")})->error, FieldError::control);

    // The limit is inclusive: a text of exactly kMaxEntryLength characters still passes.
    EXPECT_EQ(checkListEntries({std::string(kMaxEntryLength, 'a')}), std::nullopt);
    const std::optional<EntryProblem> longText = checkListEntries({std::string(100 * 1024, 'a')});
    ASSERT_TRUE(longText);
    EXPECT_EQ(longText->error, FieldError::tooLong);
    // The reported text is a shortened form of the 102,400 characters, so a message quoting it
    // stays readable. A short entry, like the one with the tab above, is reported whole.
    EXPECT_LT(longText->text.size(), 100u);

    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i) {
        many.push_back("host" + std::to_string(i) + ".test");
    }
    EXPECT_EQ(checkListEntries(many), std::nullopt);
    // Grows the list from 10,000 entries to one past the limit by appending short ones, so the
    // count alone causes the error. It is the same error that an overlong entry gives.
    many.resize(kMaxEntries + 1, "x");
    EXPECT_EQ(checkListEntries(many)->error, FieldError::tooLong);

    EXPECT_EQ(checkMapEntries({{"a.test", "10.0.0.1, 10.0.0.2"}}), std::nullopt);
    // Keys and values are both checked: here the newline is in the key, and in the next case the
    // excess length is in the value.
    EXPECT_EQ(checkMapEntries({{"a\nb", "1"}})->error, FieldError::control);
    EXPECT_EQ(checkMapEntries({{"a", std::string(100 * 1024, '1')}})->error, FieldError::tooLong);
}

}  // namespace
}  // namespace vostrel::pages
