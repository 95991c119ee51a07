// Selector and view-state records: value equality where a screen needs it, identity for
// interface elements, functions and exit addresses, and the tuples' kind-aware text forms.

#include "app/models/selectors.h"
#include "app/models/value_json.h"

#include <gtest/gtest.h>

#include <concepts>
#include <memory>
#include <string>

namespace vostrel {
namespace {

// Checks when two state records count as equal: a case builds a record, compares it with a rebuilt
// or slightly altered twin, and often pins the exact text form as well. Lists, maps and nested
// records compare by content, while members held through shared pointers are equal only when they
// point at the same object. Several cases also demand equal hash codes for equal records, because
// a hash lookup would otherwise miss an equal key. The cases share no state and can run in any
// order.
TEST(SelectorsTest, ProxyStateComparesItsBypassListInOrder) {
    const ProxyState a{
        .isStart = true, .systemProxy = true, .bassDomain = {"localhost", "10.*"}, .port = 7890};
    const ProxyState same{
        .isStart = true, .systemProxy = true, .bassDomain = {"localhost", "10.*"}, .port = 7890};
    // Holds the same two entries as the first record, only swapped, so the inequality below can
    // come from nothing but list order.
    const ProxyState reordered{
        .isStart = true, .systemProxy = true, .bassDomain = {"10.*", "localhost"}, .port = 7890};
    EXPECT_EQ(a, same);
    EXPECT_EQ(a.hashCode(), same.hashCode());
    EXPECT_NE(a, reordered);
    EXPECT_EQ(
        a.toString(),
        "ProxyState(isStart: true, systemProxy: true, bassDomain: [localhost, 10.*], port: 7890)");
}

TEST(SelectorsTest, NewButEqualSelectionsAreEqual) {
    // What a deriving provider builds anew on every change of what it watches.
    auto build = [](Map<std::string, std::string> selected) {
        return TrayState{.mode = Mode::global,
                         .port = 7890,
                         .isStart = true,
                         .locale = "ru",
                         .brightness = Brightness::dark,
                         .groups = {Group{.type = GroupType::Selector,
                                          .all = {Proxy{.name = "HK", .type = "Vless"}},
                                          .name = "Proxy"}},
                         .selectedMap = std::move(selected),
                         .globalModeEnabled = true};
    };
    // The same two pairs are given in opposite order. Unlike the bypass list, a map must ignore
    // that order, both in the comparison and in the hash code.
    const TrayState a = build({{"Proxy", "HK"}, {"Auto", "JP"}});
    const TrayState b = build({{"Auto", "JP"}, {"Proxy", "HK"}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashCode(), b.hashCode());
    TrayState light = b;
    light.brightness = Brightness::light;
    EXPECT_NE(a, light);

    const DashboardState dashboard{.dashboardWidgets = {DashboardWidget::networkSpeed},
                                   .viewWidth = 450.0};
    DashboardState wider = dashboard;
    wider.viewWidth = 451.0;
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the comma between the two fields would otherwise split the macro argument.
    EXPECT_EQ(dashboard, (DashboardState{.dashboardWidgets = {DashboardWidget::networkSpeed},
                                         .viewWidth = 450.0}));
    EXPECT_NE(dashboard, wider);
}

TEST(SelectorsTest, NetworkDetectionStateComparesTheExitAddressByIdentity) {
    const Json reply = Json::parse(R"({"ip":"1.2.3.4","country_code":"DE"})");
    // Both objects come from the same reply and hold the same data, but they live at different
    // addresses. That separates comparison by pointer from comparison by content.
    const auto first = std::make_shared<const IpInfo>(IpInfo::fromCountryCodeJson(reply));
    const auto second = std::make_shared<const IpInfo>(IpInfo::fromCountryCodeJson(reply));
    const NetworkDetectionState a{.isLoading = false, .isTesting = false, .ipInfo = first};
    const NetworkDetectionState sameObject{.isLoading = false, .isTesting = false, .ipInfo = first};
    const NetworkDetectionState newCheck{.isLoading = false, .isTesting = false, .ipInfo = second};
    EXPECT_EQ(a, sameObject);
    // A new check that finds the very same address still yields a different state, because the
    // pointer is new.
    EXPECT_NE(a, newCheck);
    // The text form, unlike the comparison, follows the pointer and prints the object's contents;
    // a null pointer prints as null.
    EXPECT_EQ(
        a.toString(),
        "NetworkDetectionState(isLoading: false, isTesting: false, ipInfo: IpInfo{ip: 1.2.3.4, "
        "countryCode: DE})");
    EXPECT_EQ(NetworkDetectionState{}.toString(),
              "NetworkDetectionState(isLoading: false, isTesting: false, ipInfo: null)");
}

TEST(SelectorsTest, TuplesOfDifferentKindsNeverCompare) {
    // Checked at compile time, so giving tuples a comparison across element types or sizes breaks
    // the build instead of failing a test run.
    static_assert(!std::equality_comparable_with<VM2<std::int64_t, bool>, VM2<double, bool>>);
    static_assert(!std::equality_comparable_with<VM2<bool, bool>, VM3<bool, bool, bool>>);
    const VM2<std::optional<std::int64_t>, bool> a{.a = 1, .b = true};
    EXPECT_EQ(a, (VM2<std::optional<std::int64_t>, bool>{.a = 1, .b = true}));
    EXPECT_NE(a, (VM2<std::optional<std::int64_t>, bool>{.a = std::nullopt, .b = true}));
    // The type names in the text are not the C++ ones: a 64-bit integer prints as int, and an
    // optional adds a question mark to the name of the type it holds.
    EXPECT_EQ(a.toString(), "VM2<int?, bool>(a: 1, b: true)");
}

TEST(SelectorsTest, TupleListsCompareElementByElement) {
    using Bypass = VM2<bool, List<std::string>>;
    const Bypass a{.a = true, .b = {"a", "b"}};
    EXPECT_EQ(a, (Bypass{.a = true, .b = {"a", "b"}}));
    EXPECT_EQ(a.hashCode(), (Bypass{.a = true, .b = {"a", "b"}}).hashCode());
    EXPECT_NE(a, (Bypass{.a = true, .b = {"b", "a"}}));
    EXPECT_EQ(a.toString(), "VM2<bool, List<String>>(a: true, b: [a, b])");

    using Ports = VM5<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    // All five slots have the same type, so the labels in the text form are what tells them apart.
    // Changing only the third one must be enough to make the tuples differ.
    const Ports ports{.a = 7890, .b = 0, .c = 7891, .d = 0, .e = 0};
    Ports changed = ports;
    changed.c = 7892;
    EXPECT_NE(ports, changed);
    EXPECT_EQ(ports.toString(), "VM5<int, int, int, int, int>(a: 7890, b: 0, c: 7891, d: 0, e: 0)");

    // An empty optional prints null as its value, but its declared type still appears in the
    // header, so the kind stays readable without a value.
    const VM3<std::optional<std::string>, std::optional<std::string>, std::optional<Dns>> setup{
        .a = "p1", .b = std::nullopt, .c = std::nullopt};
    EXPECT_EQ(setup.toString(), "VM3<String?, String?, Dns?>(a: p1, b: null, c: null)");
    // The colour 0xFF15803D is 4279599165, above the signed 32-bit maximum of 2147483647, so this
    // slot needs the 64-bit integer.
    const VM4<std::optional<std::int64_t>, List<std::int64_t>, bool, bool> theme{
        .a = 0xFF15803D, .b = {1, 2}, .c = false, .d = true};
    EXPECT_EQ(theme, (VM4<std::optional<std::int64_t>, List<std::int64_t>, bool, bool>{
                         .a = 0xFF15803D, .b = {1, 2}, .c = false, .d = true}));
}

TEST(SelectorsTest, MessagesWithTheSameTextButDifferentIdsDiffer) {
    const CommonMessage a{.id = "8f1c0e4a-0000-4000-8000-000000000001", .text = "Copied"};
    const CommonMessage b{.id = "8f1c0e4a-0000-4000-8000-000000000002", .text = "Copied"};
    EXPECT_NE(a, b);
    // No duration was given above, so this pins the default of three seconds. The text form writes
    // it as hours, minutes and seconds with six decimals.
    EXPECT_EQ(a.duration, std::chrono::seconds(3));
    EXPECT_EQ(a.toString(),
              "CommonMessage(id: 8f1c0e4a-0000-4000-8000-000000000001, text: Copied, duration: "
              "00:00:03.000000)");
}

// Adds nothing to its base; the tests need it only to create distinct objects whose addresses can
// be compared.
class Page : public ViewElement {};

TEST(SelectorsTest, InterfaceElementsAndFunctionsCompareByIdentity) {
    const auto dashboard = std::make_shared<const Page>();
    const NavigationItem item{.icon = "speedometer-symbolic",
                              .label = PageLabel::dashboard,
                              .view = dashboard,
                              .modes = {NavigationItemMode::desktop, NavigationItemMode::mobile}};
    // Copying the item copies the pointer, so both items share one view and stay equal until the
    // pointer is replaced.
    NavigationItem sameView = item;
    EXPECT_EQ(item, sameView);
    NavigationItem otherView = item;
    otherView.view = std::make_shared<const Page>();
    EXPECT_NE(item, otherView);
    // The list compares its items with their own equality, so the identity rule for the view
    // carries through to the state that holds them.
    EXPECT_EQ(HomeState{.navigationItems = {item}}, HomeState{.navigationItems = {sameView}});
    EXPECT_NE(HomeState{.navigationItems = {item}}, HomeState{.navigationItems = {otherView}});

    // Lambdas have no comparison by content, so the validator sits behind a shared pointer and two
    // fields match only when they share it. The function returns an error text for bad input and
    // nothing for good input.
    const auto notEmpty = std::make_shared<const FieldValidator::element_type>(
        [](const std::string& text) -> std::optional<std::string> {
            return text.empty() ? std::optional<std::string>("required") : std::nullopt;
        });
    const Field field{.label = "Name", .value = "", .validator = notEmpty};
    EXPECT_EQ(field, (Field{.label = "Name", .value = "", .validator = notEmpty}));
    EXPECT_NE(field, (Field{.label = "Name", .value = "", .validator = nullptr}));
    EXPECT_EQ((*field.validator)(""), "required");

    const AppBarState bar{.actions = {dashboard}};
    EXPECT_EQ(bar, (AppBarState{.actions = {dashboard}}));
    EXPECT_NE(bar, AppBarState{});
    // Searches for a fragment only, so the other fields of the text form are left unpinned here.
    EXPECT_NE(AppBarState{}.toString().find("searchState: null, editState: null"),
              std::string::npos);
}

TEST(SelectorsTest, ProfilesSelectorComparesProfilesByValue) {
    const Profile profile = Profile::normal("A", "https://sub.invalid/a");
    const ProfilesSelectorState a{
        .profiles = {profile}, .currentProfileId = profile.id, .columns = 1};
    ProfilesSelectorState renamed = a;
    // The copy keeps the original id, so the current profile id still matches and the label alone
    // makes the states differ.
    Profile other = profile;
    other.label = "B";
    renamed.profiles = {other};
    EXPECT_EQ(a, (ProfilesSelectorState{
                     .profiles = {profile}, .currentProfileId = profile.id, .columns = 1}));
    EXPECT_NE(a, renamed);
}

}  // namespace
}  // namespace vostrel
