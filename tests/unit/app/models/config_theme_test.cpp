// Theme, proxies style, window, script and hot-key settings: the theme's two sets of defaults and
// its tolerant reader, enumeration fallbacks, and the strict script and hot-key readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/hot_key_action.h"
#include "app/models/proxies_style.h"
#include "app/models/script_props.h"
#include "app/models/theme.h"
#include "app/models/value_json.h"
#include "app/models/window_props.h"

namespace vostrel {
namespace {

// Checks the text forms of each value that enumValues lists for E. The name and the wire text must
// each lead back to the same value, so two values sharing one text would fail for at least one of
// them. The printed form must be the type name, a dot and the value name. A value absent from the
// list is not visited, so completeness needs a separate check.
template <class E>
void expectTableRoundTrips() {
    for (E value : enumValues<E>()) {
        // All values run through the same three checks, so the trace is what tells a failure's
        // value.
        SCOPED_TRACE(std::string(enumName(value)));
        EXPECT_EQ(enumFromName<E>(enumName(value)), value);
        EXPECT_EQ(enumFromWire<E>(enumWire(value)), value);
        EXPECT_EQ(valueText(value),
                  std::string(enumTypeName<E>()) + "." + std::string(enumName(value)));
    }
}

TEST(ThemePropsTest, ToolkitEnumerationTablesAreComplete) {
    expectTableRoundTrips<ThemeMode>();
    expectTableRoundTrips<SchemeVariant>();
    EXPECT_EQ(enumWireList<ThemeMode>(), "system, light, dark");
    // The round trip sees only listed values; the fixed count is what notices one added or
    // dropped, and it must change together with the enumeration.
    EXPECT_EQ(enumCount<SchemeVariant>(), 9u);
}

// An empty object is a stored theme whose absent keys take the reader's own defaults, while a null
// pointer means no theme and gives ThemeProps{}. The two differ in orbBlur (5.0 against 4.0) and
// in three colours, which are empty in the first and set in the second, so neither set can replace
// the other.
TEST(ThemePropsTest, StoredObjectAndMissingThemeHaveDifferentDefaults) {
    ThemeProps stored = ThemeProps::fromJson(Json::object());
    EXPECT_EQ(stored.primaryColor, std::nullopt);
    EXPECT_EQ(stored.orbColorPrimary, std::nullopt);
    EXPECT_EQ(stored.orbColorSecondary, std::nullopt);
    EXPECT_EQ(stored.orbBlur, 5.0);
    // Compared as a vector, so the order of the colours counts as well. Values such as 0xFF15803D
    // exceed the signed 32-bit range, hence the 64-bit elements.
    EXPECT_EQ(stored.primaryColors.vector(),
              (std::vector<std::int64_t>{0xFF15803D, 0xFF38BDF8, 0xFFA78BFA, 0xFFEF4444, 0xFFF59E0B,
                                         0xFF64748B}));
    EXPECT_EQ(stored.themeMode, ThemeMode::dark);
    EXPECT_EQ(stored.schemeVariant, SchemeVariant::fidelity);
    EXPECT_TRUE(stored.pureBlack);
    EXPECT_EQ(stored.textScale, TextScale{});

    ThemeProps missing = ThemeProps::safeFromJson(nullptr);
    EXPECT_EQ(missing, ThemeProps{});
    EXPECT_EQ(missing.orbBlur, 4.0);
    EXPECT_EQ(missing.primaryColor, 0xFF15803D);
    EXPECT_EQ(missing.orbColorPrimary, 0xFF009938);
    EXPECT_EQ(missing.orbColorSecondary, 0xFF2BFF7A);
    EXPECT_NE(stored, missing);
    // 4279599165 is 0xFF15803D in decimal: the text form prints colours as plain numbers.
    EXPECT_TRUE(missing.toString().starts_with("ThemeProps(primaryColor: 4279599165, "));
}

TEST(ThemePropsTest, SafeReaderTurnsAnyFailureIntoTheDefaultObject) {
    // A good object comes first, since a reader that always gave the defaults would pass the loop
    // below. The number forms are crossed on purpose: a colour written with .0 still reads as an
    // integer, and a blur of 2 reads as 2.0.
    Json whole = Json::parse(R"({"primaryColor":4279599165.0,"orbBlur":2,"pureBlack":false})");
    ThemeProps read = ThemeProps::safeFromJson(&whole);
    EXPECT_EQ(read.primaryColor, 0xFF15803D);
    EXPECT_EQ(read.orbBlur, 2.0);
    EXPECT_FALSE(read.pureBlack);

    // Each text spoils one field. The first also holds a readable pureBlack, yet the expected
    // result is the whole default object: a failed read is not merged field by field.
    for (const char* stored :
         {R"({"primaryColor":"green","pureBlack":false})", R"({"primaryColors":[1,"2"]})",
          R"({"textScale":true})", R"({"pureBlack":1})"}) {
        SCOPED_TRACE(stored);
        Json bad = Json::parse(stored);
        EXPECT_EQ(ThemeProps::safeFromJson(&bad), ThemeProps{});
        // The strict reader must throw on the same input, which shows that the defaults above come
        // from a failed read and not from a lenient one.
        EXPECT_THROW(ThemeProps::fromJson(bad), ModelError);
    }
}

TEST(ThemePropsTest, UnknownModeAndVariantReadAsTheirDefaults) {
    ThemeProps known =
        ThemeProps::fromJson(Json::parse(R"({"themeMode":"light","schemeVariant":"rainbow"})"));
    EXPECT_EQ(known.themeMode, ThemeMode::light);
    EXPECT_EQ(known.schemeVariant, SchemeVariant::rainbow);
    EXPECT_EQ(known.toJson()["schemeVariant"], "rainbow");

    // An unknown name and a value of the wrong kind (3 instead of a text) both fall back without
    // throwing, and the fallbacks are those of a stored object with absent keys.
    ThemeProps unknown =
        ThemeProps::fromJson(Json::parse(R"({"themeMode":"dim","schemeVariant":3})"));
    EXPECT_EQ(unknown.themeMode, ThemeMode::dark);
    EXPECT_EQ(unknown.schemeVariant, SchemeVariant::fidelity);
}

TEST(TextScaleTest, KeepsStoredValuesAsTheyAreAndComparesThemByValue) {
    TextScale whole = TextScale::fromJson(Json::parse(R"({"enable":true,"scale":2})"));
    TextScale real = TextScale::fromJson(Json::parse(R"({"enable":true,"scale":2.0})"));
    // Equality treats 2 and 2.0 as the same number, but the stored form is not converted: the
    // integer stays an integer here and when written out again. Equal objects must also hash
    // alike, or hashed containers would treat them as different.
    EXPECT_TRUE(whole.scale.json().is_number_integer());
    EXPECT_EQ(whole, real);
    EXPECT_EQ(whole.hashCode(), real.hashCode());
    EXPECT_TRUE(whole.toJson()["scale"].is_number_integer());

    // No type check: a text stays a text for the screens to cope with.
    TextScale odd = TextScale::fromJson(Json::parse(R"({"enable":"yes","scale":null})"));
    EXPECT_EQ(odd.enable.json(), "yes");
    // Null is handled apart from other odd values: it takes the default scale, while the text in
    // enable is kept.
    EXPECT_EQ(odd.scale, TextScale{}.scale);
    EXPECT_EQ(TextScale{}.toString(), "TextScale(enable: false, scale: 1.0)");
}

// Three of the four fields are unreadable, one of them a number, and each falls back alone: the
// valid cardType next to them survives.
TEST(ProxiesStyleTest, UnknownNamesFallBackPerField) {
    ProxiesStyle read = ProxiesStyle::fromJson(
        Json::parse(R"({"cardType":"oneline","layout":"roomy","type":"grid","sortType":1})"));
    EXPECT_EQ(read.cardType, ProxyCardType::oneline);
    EXPECT_EQ(read.layout, ProxiesLayout::standard);
    EXPECT_EQ(read.type, ProxiesType::list);
    EXPECT_EQ(read.sortType, ProxiesSortType::none);
    EXPECT_EQ(ProxiesStyle::fromJson(Json::object()), ProxiesStyle{});
    // The leniency covers the enumerations only. A number where iconMap needs another kind of
    // value still fails the whole read.
    EXPECT_THROW(ProxiesStyle::fromJson(Json::parse(R"({"iconMap":{"a":1}})")), ModelError);
}

TEST(WindowPropsTest, DefaultsToItsSizeWithoutAPosition) {
    WindowProps read = WindowProps::fromJson(Json::object());
    EXPECT_EQ(read.width, 450.0);
    EXPECT_EQ(read.height, 650.0);
    EXPECT_EQ(read.top, std::nullopt);
    // An absent position is written as explicit nulls, not left out. The comparison is on text, so
    // key order and the .0 of whole sizes are part of the expectation.
    EXPECT_EQ(dumpJson(read.toJson()), R"({"width":450.0,"height":650.0,"top":null,"left":null})");
    // Whole and negative coordinates are both accepted, and -3.5 keeps its fraction.
    EXPECT_EQ(WindowProps::fromJson(Json::parse(R"({"top":12,"left":-3.5})")).left, -3.5);
    EXPECT_THROW(WindowProps::fromJson(Json::parse(R"({"width":"wide"})")), ModelError);
}

TEST(HotKeyActionTest, ModifiersAreASetInFirstReadOrder) {
    HotKeyAction read = HotKeyAction::fromJson(
        Json::parse(R"({"action":"proxy","key":65.7,"modifiers":["shift","shift","alt"]})"));
    EXPECT_EQ(read.action, HotAction::proxy);
    // The key code loses its fraction: 65.7 reads as 65.
    EXPECT_EQ(read.key, 65);
    // The repeated shift is dropped and the first one keeps its place, so shift, shift, alt
    // becomes shift, alt. The vector is compared because set equality would not show the order.
    EXPECT_EQ(read.modifiers.vector(),
              (std::vector<KeyboardModifier>{KeyboardModifier::shift, KeyboardModifier::alt}));
    EXPECT_EQ(read.toJson()["modifiers"], Json::parse(R"(["shift","alt"])"));

    HotKeyAction reordered = HotKeyAction::fromJson(
        Json::parse(R"({"action":"proxy","key":65,"modifiers":["alt","shift"]})"));
    // Order matters for writing but not for equality, so the hash must not depend on it either.
    EXPECT_EQ(read, reordered);
    EXPECT_EQ(read.hashCode(), reordered.hashCode());
}

// Unlike the theme and proxies style enumerations, these have no fallback: a missing or unknown
// name fails the read with a message that lists the supported values in order.
TEST(HotKeyActionTest, ActionAndModifiersAreStrict) {
    struct Row {
        const char* name;
        const char* stored;
        const char* message;
    };
    const Row rows[] = {
        {"missing action", R"({"key":1})",
         "A value must be provided. Supported values: start, view, mode, proxy, tun"},
        {"unknown action", R"({"action":"jump"})",
         "`jump` is not one of the supported values: start, view, mode, proxy, tun"},
        {"unknown modifier", R"({"action":"tun","modifiers":["hyper"]})",
         "`hyper` is not one of the supported values: alt, capsLock, control, fn, meta, shift"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            HotKeyAction::fromJson(Json::parse(row.stored));
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "read did not fail";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::argument);
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(ScriptPropsTest, CurrentScriptIsTheFirstWithTheCurrentId) {
    ScriptProps props{.currentId = std::nullopt,
                      .scripts = {Script{"a", "first", "main"}, Script{"b", "second", "main"},
                                  Script{"b", "third", "main"}}};
    // No current id and an id that matches no script both give an empty result, not an error.
    EXPECT_EQ(ScriptPropsExt::currentScript(props), std::nullopt);
    props.currentId = "c";
    EXPECT_EQ(ScriptPropsExt::currentScript(props), std::nullopt);
    props.currentId = "b";
    // Stops the test here if nothing was found, since the next line dereferences the result.
    ASSERT_TRUE(ScriptPropsExt::currentScript(props).has_value());
    // Two scripts share the id b; the earlier one in the list wins.
    EXPECT_EQ(ScriptPropsExt::currentScript(props)->label, "second");
}

TEST(ScriptPropsTest, ScriptsNeedAllThreeTexts) {
    // A null list counts as absent and reads as the default, whereas a malformed entry inside a
    // list fails the whole read in the loop below.
    EXPECT_EQ(ScriptProps::fromJson(Json::parse(R"({"scripts":null})")), ScriptProps{});
    for (const char* stored :
         {R"({"scripts":[{"id":"a","content":"x"}]})", R"({"scripts":[{"id":"a","label":"l",
            "content":1}]})",
          R"({"scripts":["a"]})", R"({"currentId":1})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(ScriptProps::fromJson(Json::parse(stored)), ModelError);
    }
}

}  // namespace
}  // namespace vostrel
