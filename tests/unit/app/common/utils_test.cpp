// Utils: identifiers, labels, locales, file names, the local address and display rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/common/network_interfaces.h"
#include "app/common/utils.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

// Calls the Utils helpers directly with fixed inputs and compares the results with tables of
// expected values. The identifier test sets the loop's wall time in advance, and the UUID test
// checks the format over many draws because its values are random. The address tests go from the
// pure choice over a given list, through a Utils with an injected source, to the real interfaces
// of the machine.
TEST(UtilsId, IsTheClockInMicrosecondsThenEightLowerCaseLetters) {
    // Utils is given no clock, so the loop with the chosen wall time has to exist while id() is
    // called.
    async::TestLoop loop(async::WallTime(std::chrono::microseconds(1717171717123456)));
    std::string id = Utils().id();
    ASSERT_EQ(id.size(), 16u + 8u);
    EXPECT_EQ(id.substr(0, 16), "1717171717123456");
    EXPECT_TRUE(
        std::all_of(id.begin() + 16, id.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    // The virtual clock has not moved, so both ids share their 16 digits. Eight letters give 26^8,
    // about 209 billion, endings, which makes an accidental match negligible.
    EXPECT_NE(Utils().id(), id) << "two ids in the same microsecond differ by their letters";
}

TEST(UtilsUuid, IsVersionFourWithTheVariantBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string uuid = Utils().uuidV4();
        ASSERT_EQ(uuid.size(), 36u);
        // The hyphens split the text into groups of 8, 4, 4, 4 and 12 digits, which puts the
        // version digit at index 14 and the variant digit at index 19.
        for (std::size_t at : {8u, 13u, 18u, 23u}) {
            EXPECT_EQ(uuid[at], '-');
        }
        EXPECT_EQ(uuid[14], '4');
        // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_TRUE(std::all_of(uuid.begin(), uuid.end(), [](char c) {
            return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }));
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UtilsOverwriteLabel, CountsUpTheTrailingNumber) {
    // Only digits in parentheses at the very end are counted up; anything else gets "(1)"
    // appended. Leading zeros are lost, so (007) becomes (8). The 20-digit row is beyond an
    // unsigned 64-bit integer, yet it must still carry to a 1 followed by 20 zeros.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Home", "Home(1)"},
        {"Home(1)", "Home(2)"},
        {"Home(99)", "Home(100)"},
        {"Home(123)", "Home(124)"},
        {"(5)", "(6)"},
        {"", "(1)"},
        {"Home(x)", "Home(x)(1)"},
        {"Home()", "Home()(1)"},
        {"Home (2) copy", "Home (2) copy(1)"},
        {"Home(007)", "Home(8)"},
        {"Big(99999999999999999999)", "Big(100000000000000000000)"},
    };
    for (const auto& [label, expected] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Utils().getOverwriteLabel(label), expected);
    }
}

TEST(UtilsLocale, SplitsAtUnderscores) {
    struct Row {
        std::optional<std::string> text;
        std::optional<Locale> expected;
    };
    // The number of parts decides their meaning: with two the second is the country, with three
    // the script stands between language and country. Four parts give no locale at all.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt},
        {"en", Locale{"en", std::nullopt, std::nullopt}},
        {"zh_CN", Locale{"zh", std::nullopt, "CN"}},
        {"zh_Hans_CN", Locale{"zh", "Hans", "CN"}},
        {"a_b_c_d", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.value_or("<none>"));
        EXPECT_EQ(Utils().getLocaleForString(row.text), row.expected);
    }
    EXPECT_EQ(Locale({"zh", std::nullopt, "CN"}).toString(), "zh_CN");
}

TEST(UtilsDisposition, ReadsTheFileName) {
    struct Row {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    // The extended filename* wins over a plain filename wherever it stands in the header. If it
    // lacks the quotes or has a bad escape such as %zz, the plain name is used. %FF decodes to a
    // byte that is not valid UTF-8, and with no plain name beside it the result is empty.
    // Parameter names match in any case, and a backslash in a quoted name escapes the next
    // character.
    const std::vector<Row> rows = {
        {"attachment; filename*=UTF-8''my%20file.yaml", "my file.yaml"},
        {"attachment; filename=a.yaml", "a.yaml"},
        {"attachment; FileName=\"quoted name.yaml\"", "quoted name.yaml"},
        {"attachment; filename=\"a\\\"b.yaml\"", "a\"b.yaml"},
        {"attachment; filename=plain.yaml; filename*=UTF-8''%E6%96%B0.yaml", "\xE6\x96\xB0.yaml"},
        {"attachment; filename*=no-quotes; filename=fallback.yaml", "fallback.yaml"},
        {"attachment; filename*=UTF-8''bad%zz; filename=fallback.yaml", "fallback.yaml"},
        {"attachment; filename*=UTF-8''%FF.yaml", std::nullopt},
        {"inline", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.value_or("<none>"));
        EXPECT_EQ(Utils().getFileNameForDisposition(row.value), row.expected);
    }
}

NetworkInterface iface(std::string name, std::vector<NetworkAddress> addresses) {
    return NetworkInterface{std::move(name), std::move(addresses)};
}
// The flag marks the address as IPv4. The choice below relies on it and not on the form of the
// text.
NetworkAddress v4(std::string text) {
    return NetworkAddress{std::move(text), true};
}
NetworkAddress v6(std::string text) {
    return NetworkAddress{std::move(text), false};
}

TEST(UtilsLocalIp, WifiFirstThenIPv4InterfacesThenIPv4Addresses) {
    struct Row {
        const char* name;
        std::vector<NetworkInterface> interfaces;
        std::string expected;
    };
    // Wi-Fi comes first even when it has only an IPv6 address. After that an interface with an
    // IPv4 address beats one without, and within the chosen interface IPv4 beats IPv6. Ties keep
    // the order of the list, so enp1 wins over enp2.
    const std::vector<Row> rows = {
        {"nothing", {}, ""},
        {"only interfaces without addresses", {iface("eth1", {})}, ""},
        {"Wi-Fi before wired",
         {iface("enp3s0", {v4("10.0.0.2")}), iface("wlp2s0wlan", {v4("192.168.1.5")})},
         "192.168.1.5"},
        {"IPv4 interface before IPv6-only",
         {iface("tun0", {v6("2001:db8::1")}), iface("enp3s0", {v4("10.0.0.2")})},
         "10.0.0.2"},
        {"IPv4 address first within the interface",
         {iface("enp3s0", {v6("2001:db8::2"), v4("10.0.0.3")})},
         "10.0.0.3"},
        {"Wi-Fi without IPv4 still first",
         {iface("enp3s0", {v4("10.0.0.2")}), iface("Wi-Fi 2", {v6("2001:db8::9")})},
         "2001:db8::9"},
        {"system order kept otherwise",
         {iface("enp1", {v4("10.0.0.1")}), iface("enp2", {v4("10.0.0.2")})},
         "10.0.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pickLocalIpAddress(row.interfaces), row.expected);
    }
}

TEST(UtilsLocalIp, WifiNamesAreRecognised) {
    // wlan matches in either case, but en0 and eth0 match as whole names: en01, eth1 and enp3s0
    // are not Wi-Fi.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"wlan0", true}, {"WLAN1", true}, {"Wi-Fi", true},   {"en0", true},
        {"eth0", true},  {"eth1", false}, {"enp3s0", false}, {"en01", false},
    };
    for (const auto& [name, wifi] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NetworkInterfaceExt::isWifi(NetworkInterface{name, {}}), wifi);
    }
}

// Stands in for the machine's interfaces. It returns a copy of the same list on every call, so the
// expected address does not depend on where the test runs.
class FixedInterfaces final : public NetworkInterfaceSource {
  public:
    explicit FixedInterfaces(std::vector<NetworkInterface> interfaces)
        : interfaces_(std::move(interfaces)) {}
    std::vector<NetworkInterface> list() const override { return interfaces_; }

  private:
    std::vector<NetworkInterface> interfaces_;
};

TEST(UtilsLocalIp, UtilsReadsItsInterfaceSource) {
    Utils withInterfaces(std::make_shared<FixedInterfaces>(
        std::vector<NetworkInterface>{iface("enp3s0", {v4("10.1.2.3")})}));
    EXPECT_EQ(withInterfaces.getLocalIpAddress(), "10.1.2.3");
}

TEST(UtilsLocalIp, SystemListHasNoLoopbackOrLinkLocalAddress) {
    // Reads the real machine, so no particular address can be expected, only the ones that must be
    // absent. With no usable interface the loop has nothing to check and the test passes.
    for (const auto& interface : SystemNetworkInterfaces().list()) {
        SCOPED_TRACE(interface.name);
        // An interface left without addresses once the filtered ones are gone must not be listed.
        EXPECT_FALSE(interface.addresses.empty());
        for (const auto& address : interface.addresses) {
            EXPECT_NE(address.text.rfind("127.", 0), 0u) << address.text;
            EXPECT_NE(address.text, "::1");
            EXPECT_NE(address.text.rfind("169.254.", 0), 0u) << address.text;
            EXPECT_NE(address.text.rfind("fe80:", 0), 0u) << address.text;
        }
    }
}

TEST(UtilsDelayBadge, LabelsByDelay) {
    EXPECT_EQ(Utils().delayBadgeLabel(std::nullopt), std::nullopt);
    // Zero gets no badge, just like a missing delay; a negative delay gets "n/a".
    EXPECT_EQ(Utils().delayBadgeLabel(0), std::nullopt);
    EXPECT_EQ(Utils().delayBadgeLabel(-1), "n/a");
    EXPECT_EQ(Utils().delayBadgeLabel(120), "120 ms");
}

TEST(UtilsProfilesColumns, WidthOver320RoundedDownAtLeastOne) {
    // The width is divided by 320 and rounded down, then raised to at least 1: 639 gives 1, 640
    // gives 2, 1280 gives 4. The lower bound also covers zero and negative widths.
    const std::vector<std::pair<double, int>> rows = {{0, 1},   {319.9, 1}, {320, 1}, {639, 1},
                                                      {640, 2}, {1280, 4},  {-50, 1}};
    for (const auto& [width, columns] : rows) {
        SCOPED_TRACE(width);
        EXPECT_EQ(Utils().getProfilesColumns(width), columns);
    }
}

TEST(UtilsCompareVersions, OrdersVersionTexts) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // Three parts are compared as numbers, so 1.10.0 is above 1.9.9. Missing or non-numeric parts
    // count as 0 and a fourth part is ignored. A leading v or V and everything after a plus sign
    // have no effect. A pre-release ranks below the same version without one, and two pre-releases
    // compare by their text.
    const std::vector<Row> rows = {
        {"1.2.3", "1.2.3", 0},
        {"1.2.3", "1.2.4", -1},
        {"1.10.0", "1.9.9", 1},
        {"v1.2", "1.2.0", 0},
        {"V2.0.0", "v1.9.9", 1},
        {"1.2.3+45", "1.2.3+99", 0},
        {"1.2.3-beta", "1.2.3", -1},
        {"1.2.3", "1.2.3-rc1", 1},
        {"1.2.3-alpha", "1.2.3-beta", -1},
        {"1.2.3.9", "1.2.3.1", 0},
        {"1.x.3", "1.0.3", 0},
        {"", "0.0.0", 0},
        {" 2.0 ", "1.99", 1},
        {"1.2.3-beta+7", "1.2.3-beta", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        int result = Utils().compareVersions(row.a, row.b);
        // Reduces the result to -1, 0 or 1, because only its sign is tested and not its size.
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
}

}  // namespace
}  // namespace vostrel
