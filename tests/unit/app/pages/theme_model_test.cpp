// The theme page's and the accent section's decisions: presets, accent edits, the grid, the
// sliders and the palette's colour model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/models/json.h"
#include "app/pages/theme/theme_model.h"

namespace vostrel::pages::theme_page {
namespace {

// Checks functions that take a ThemeProps and return a changed copy, so edits are chained here by
// feeding one result into the next. A default ThemeProps holds six saved colours, and the sizes
// expected below (five after a deletion, seven after an addition) count from there. The remaining
// tests cover plain calculations: the grid, the slider positions, and colours converted between
// ARGB, HSV and hex text.
std::vector<std::int64_t> colorsOf(const ThemeProps& props) {
    return props.primaryColors.vector();
}

TEST(ThemePresets, FreshConfigurationSelectsNoTileAndTheFirstPresetSelectsItsOwn) {
    // No tile is selected before a preset has been applied, not even the one whose accent is among
    // the saved colours.
    const ThemeProps fresh;
    for (const ThemePreset& preset : kThemePresets) {
        SCOPED_TRACE(std::string(preset.titleKey));
        EXPECT_FALSE(presetSelected(fresh, preset));
    }
    const ThemeProps applied = applyPreset(fresh, kThemePresets[0]);
    EXPECT_EQ(applied.primaryColor, 0xFF15803D);
    EXPECT_EQ(applied.orbColorPrimary, 0xFF15803D);
    EXPECT_EQ(applied.orbColorSecondary, 0xFF22C55E);
    // The accent of the first preset is already in the saved list, so applying it adds no entry.
    EXPECT_EQ(colorsOf(applied), colorsOf(fresh));
    // Exactly one tile is selected, so no two presets may share all of their colours.
    for (std::size_t i = 0; i < kThemePresets.size(); ++i) {
        EXPECT_EQ(presetSelected(applied, kThemePresets[i]), i == 0) << i;
    }
}

TEST(ThemePresets, ApplyingKeepsTheOtherMembersAndAppendsADeletedAccent) {
    ThemeProps props;
    props.orbBlur = 2;
    props.pureBlack = false;
    props.schemeVariant = SchemeVariant::neutral;
    // The accent of the preset applied next is removed first, leaving five saved colours.
    props = deleteAccent(props, 0xFFEF4444);
    const ThemeProps applied = applyPreset(props, kThemePresets[3]);
    EXPECT_EQ(applied.orbBlur, 2);
    EXPECT_FALSE(applied.pureBlack);
    EXPECT_EQ(applied.schemeVariant, SchemeVariant::neutral);
    // Five plus the one that was missing. It returns at the end of the list and not at its old
    // place.
    ASSERT_EQ(applied.primaryColors.size(), 6u);
    EXPECT_EQ(applied.primaryColors.back(), 0xFFEF4444);
    EXPECT_TRUE(presetSelected(applied, kThemePresets[3]));
    // A later change of one of the three colours deselects the tile.
    EXPECT_FALSE(presetSelected(editAccent(applied, 0xFF123456), kThemePresets[3]));
}

TEST(ThemePresets, TitlesOfUnknownKeysAreTheKeyItself) {
    EXPECT_EQ(presetTitleKey("presetMagma"), "presetMagma");
    EXPECT_EQ(presetTitleKey("presetStealth"), "presetStealth");
    // A key that is not known gives nullopt, so the caller has to decide what to show for it.
    EXPECT_EQ(presetTitleKey("somethingElse"), std::nullopt);
    EXPECT_DOUBLE_EQ(presetTileWidth(392), 120);
}

TEST(AccentSection, ResetButtonFollowsTheDefaults) {
    ThemeProps props;
    EXPECT_TRUE(accentIsDefault(props));
    // Dereferenced without a check because this colour is not among the saved ones, which is when
    // addAccent returns a value.
    const ThemeProps added = *addAccent(props, 0xFF010203);
    EXPECT_FALSE(accentIsDefault(added));
    // This colour is already saved, so the list stays the same and the accent alone makes the
    // section differ from the defaults.
    EXPECT_FALSE(accentIsDefault(editAccent(props, 0xFF38BDF8)));
    // Going back to the default accent restores the default state, since neither edit added an
    // entry.
    EXPECT_TRUE(accentIsDefault(editAccent(editAccent(props, 0xFF38BDF8), kDefaultAccent)));
    ThemeProps reset = added;
    // Blur, black and scheme are all moved off their defaults to show which of them the reset
    // touches: the scheme goes back, the other two stay.
    reset.orbBlur = 3;
    reset.pureBlack = false;
    reset.schemeVariant = SchemeVariant::vibrant;
    reset = resetAccent(reset);
    EXPECT_TRUE(accentIsDefault(reset));
    EXPECT_EQ(reset.schemeVariant, SchemeVariant::fidelity);
    EXPECT_EQ(reset.orbColorPrimary, std::nullopt);
    EXPECT_EQ(reset.orbColorSecondary, std::nullopt);
    EXPECT_EQ(reset.orbBlur, 3);
    EXPECT_FALSE(reset.pureBlack);
}

TEST(AccentSection, AddingASavedColourWritesNothing) {
    const ThemeProps props;
    // An empty result tells the caller that there is nothing to store. The accent is not switched
    // to the saved colour either.
    EXPECT_FALSE(addAccent(props, 0xFFA78BFA).has_value());
    const std::optional<ThemeProps> added = addAccent(props, 0xFF102030);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->primaryColor, 0xFF102030);
    EXPECT_EQ(added->primaryColors.back(), 0xFF102030);
    EXPECT_EQ(added->primaryColors.size(), 7u);
}

TEST(AccentSection, EditingMakesTheColourTheAccentAndKeepsTheTappedEntry) {
    const ThemeProps props;
    // A saved colour only becomes the accent, and the list is not touched.
    const ThemeProps same = editAccent(props, 0xFF64748B);
    EXPECT_EQ(same.primaryColor, 0xFF64748B);
    EXPECT_EQ(colorsOf(same), colorsOf(props));
    // One step away from the sixth entry. The new colour is added as a seventh and the entry at
    // index 5 keeps its value.
    const ThemeProps moved = editAccent(props, 0xFF64748C);
    EXPECT_EQ(moved.primaryColors.size(), 7u);
    EXPECT_EQ(moved.primaryColors[5], 0xFF64748B);
}

TEST(AccentSection, DeletingFallsBackAsTheListAllows) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> accent;
        std::int64_t deleted;
        std::optional<std::int64_t> expectedAccent;
    };
    // An absent accent stands for the desktop's own. Deleting the accent in use falls back to
    // 0xFF15803D while that is still saved, and to absent when that is the one deleted. Deleting
    // another colour leaves the accent alone.
    const Row rows[] = {
        {"the default accent itself", 0xFF15803D, 0xFF15803D, std::nullopt},
        {"another accent while the default is saved", 0xFFEF4444, 0xFFEF4444, 0xFF15803D},
        {"a colour that is not the accent", 0xFFEF4444, 0xFF38BDF8, 0xFFEF4444},
        {"with the desktop accent chosen", std::nullopt, 0xFF38BDF8, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ThemeProps props;
        props.primaryColor = row.accent;
        const ThemeProps next = deleteAccent(props, row.deleted);
        EXPECT_EQ(next.primaryColor, row.expectedAccent);
        // Every deleted colour is one of the six defaults, so five remain in each row.
        EXPECT_EQ(next.primaryColors.size(), 5u);
        EXPECT_EQ(std::count(next.primaryColors.begin(), next.primaryColors.end(), row.deleted), 0);
    }
    // Only the first occurrence goes.
    ThemeProps twice;
    // The same colour at both ends: the first goes, the last stays.
    twice.primaryColors = List<std::int64_t>{0xFF000001, 0xFF000002, 0xFF000001};
    EXPECT_EQ(colorsOf(deleteAccent(twice, 0xFF000001)),
              (std::vector<std::int64_t>{0xFF000002, 0xFF000001}));
}

TEST(AccentSection, ThousandSavedColoursStayEditable) {
    ThemeProps props;
    for (std::int64_t i = 0; i < 1000; ++i) {
        // None of these colours is among the defaults, so each edit adds one entry: 6 + 1000 =
        // 1006.
        props = editAccent(props, 0xFF000000 + i * 7);
    }
    EXPECT_EQ(props.primaryColors.size(), 1006u);
    // The last colour added is also the accent, so deleting it makes the accent fall back to the
    // default, which is still saved.
    props = deleteAccent(props, 0xFF000000 + 999 * 7);
    EXPECT_EQ(props.primaryColors.size(), 1005u);
    EXPECT_EQ(props.primaryColor, kDefaultAccent);
}

TEST(AccentSection, SchemeLabels) {
    struct Row {
        SchemeVariant variant;
        std::string_view key;
    };
    // Four variants have a label of their own and the other five share "schemeCalm".
    const Row rows[] = {
        {SchemeVariant::vibrant, "schemeBright"},  {SchemeVariant::expressive, "schemeExpressive"},
        {SchemeVariant::neutral, "schemeNeutral"}, {SchemeVariant::monochrome, "schemeMono"},
        {SchemeVariant::fidelity, "schemeCalm"},   {SchemeVariant::tonalSpot, "schemeCalm"},
        {SchemeVariant::content, "schemeCalm"},    {SchemeVariant::rainbow, "schemeCalm"},
        {SchemeVariant::fruitSalad, "schemeCalm"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(schemeLabelKey(row.variant), row.key) << static_cast<int>(row.variant);
    }
    EXPECT_EQ(schemeOptions().front(), SchemeVariant::fidelity);
    // One option for each distinct label, with fidelity standing for the calm ones.
    EXPECT_EQ(schemeOptions().size(), 5u);
}

TEST(AccentSection, GridHasAtLeastThreeColumns) {
    struct Row {
        double width;
        int columns;
        double cell;
    };
    // Cells share the width left after gaps of 16: (400 - 4 * 16) / 5 = 67.2. A width of 100 still
    // gets three columns of (100 - 32) / 3. At 0 the gaps alone exceed the width, and the cell is
    // 0 instead of negative.
    const Row rows[] = {
        {400, 5, 67.2}, {100, 3, (100 - 32) / 3.0}, {0, 3, 0}, {288, 3, 85.33333333333333}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        const AccentGrid grid = accentGrid(row.width);
        EXPECT_EQ(grid.columns, row.columns);
        EXPECT_NEAR(grid.cellSize, row.cell, 1e-9);
    }
}

TEST(PaletteDialog, ResultNeverTranslucent) {
    // The alpha byte is replaced by FF whatever it was, and the colour bytes stay as they are.
    EXPECT_EQ(toArgb(0x00123456), 0xFF123456);
    EXPECT_EQ(toArgb(0x80ABCDEF), 0xFFABCDEF);
    EXPECT_EQ(toArgb(0xFFABCDEF), 0xFFABCDEF);
}

TEST(Sliders, BlurClampsLabelsAndSnaps) {
    struct Row {
        double stored;
        double thumb;
        int label;
        double snapped;
    };
    // The range is 1 to 5. The thumb keeps a fraction such as 4.6, while the label and the snapped
    // value round it to 5. NaN needs its own handling, since it compares false with both bounds
    // and would pass an ordinary clamp.
    const Row rows[] = {
        {4.6, 4.6, 5, 5}, {0, 1, 1, 1}, {9, 5, 5, 5}, {2.4, 2.4, 2, 2}, {NAN, 1, 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_DOUBLE_EQ(blurSliderValue(row.stored), row.thumb);
        EXPECT_EQ(blurLabel(row.stored), row.label);
        EXPECT_DOUBLE_EQ(snapBlur(row.stored), row.snapped);
    }
}

TEST(Sliders, ScaleClampsAndLabels) {
    EXPECT_DOUBLE_EQ(clampScale(0.5), 0.8);
    EXPECT_DOUBLE_EQ(clampScale(2), 1.4);
    EXPECT_DOUBLE_EQ(clampScale(1.1), 1.1);
    EXPECT_EQ(scalePercentLabel(1.25), "125%");
    EXPECT_EQ(scalePercentLabel(0.8), "80%");
    // Stored values of the wrong type: a string as scale reads as 1.0, and the number 1 as switch
    // reads as off.
    TextScale odd;
    odd.scale = AnyValue(Json("big"));
    odd.enable = AnyValue(Json(1));
    EXPECT_DOUBLE_EQ(storedScale(odd), 1.0);
    EXPECT_FALSE(storedScaleEnabled(odd));
}

TEST(Sliders, TrackPositionsRoundTripAndSnapToDivisions) {
    // Positions outside the track give the nearest end of the range.
    EXPECT_DOUBLE_EQ(sliderValueAt(-20, 200, 0.8, 1.4), 0.8);
    EXPECT_DOUBLE_EQ(sliderValueAt(500, 200, 0.8, 1.4), 1.4);
    EXPECT_NEAR(sliderValueAt(sliderXOf(1.1, 200, 0.8, 1.4), 200, 0.8, 1.4), 1.1, 1e-12);
    EXPECT_DOUBLE_EQ(sliderValueAt(60, 200, 1, 5, 4), 2);
    EXPECT_DOUBLE_EQ(sliderValueAt(140, 200, 1, 5, 4), 4);
    // A track without width gives the minimum and does not divide by zero.
    EXPECT_DOUBLE_EQ(sliderValueAt(10, 0, 1, 5, 4), 1);
}

TEST(PaletteDialog, WheelAndSquareRoundTripColours) {
    const std::int64_t colors[] = {0xFF22C55E, 0xFF15803D, 0xFFEF4444, 0xFF38BDF8, 0xFFA78BFA,
                                   0xFFF59E0B, 0xFF64748B, 0xFFFFFFFF, 0xFF000000, 0xFFFF0000,
                                   0xFF00FF00, 0xFF0000FF, 0xFF808080, 0xFF123456};
    const PickerGeometry geometry{240};
    for (std::int64_t color : colors) {
        SCOPED_TRACE(hexText(color));
        // The conversion has to be exact for every colour here, including white, black and the
        // grey, which have no hue of their own.
        EXPECT_EQ(fromHsv(toHsv(color)), color);
        // Through the picker: the hue ring's point and the square's point give the colour back.
        const Hsv hsv = toHsv(color);
        double hx = 0, hy = 0, sx = 0, sy = 0;
        huePoint(geometry, hsv.h, hx, hy);
        // Asserted before the point is read back, because hueAt is meant for points on the ring
        // and svAt for points in the square.
        ASSERT_EQ(pickerPartAt(geometry, hx, hy), PickerPart::ring);
        svPoint(geometry, hsv.s, hsv.v, sx, sy);
        ASSERT_EQ(pickerPartAt(geometry, sx, sy), PickerPart::square);
        Hsv picked;
        picked.h = hueAt(geometry, hx, hy);
        svAt(geometry, sx, sy, picked.s, picked.v);
        EXPECT_EQ(fromHsv(picked), color);
        // And through the hex field.
        EXPECT_EQ(parseHexField(hexText(color)).color, color);
    }
    EXPECT_EQ(pickerPartAt(geometry, 1, 1), PickerPart::none);
}

TEST(PaletteDialog, HexFieldRejectsWhatIsNotSixDigits) {
    struct Row {
        std::string text;
        std::optional<std::int64_t> color;
        std::optional<HexError> error;
    };
    // Spaces around the text and the leading # are dropped, and either case is accepted. "#12 456"
    // has the right length but fails on the space inside it. The row of a million characters gets
    // an error of its own, apart from the ordinary wrong length.
    const std::vector<Row> rows = {
        {"#22c55e", 0xFF22C55E, std::nullopt},
        {"  22C55E ", 0xFF22C55E, std::nullopt},
        {"#abc", std::nullopt, HexError::wrongLength},
        {"#1234567", std::nullopt, HexError::wrongLength},
        {"#123456789", std::nullopt, HexError::wrongLength},
        {"#zzzzzz", std::nullopt, HexError::notHex},
        {"#12 456", std::nullopt, HexError::notHex},
        {"", std::nullopt, HexError::empty},
        {"#", std::nullopt, HexError::empty},
        {std::string(1 << 20, 'a'), std::nullopt, HexError::tooLong},
    };
    for (const Row& row : rows) {
        // Cut to 20 characters, so that a failure does not print the whole of the longest row.
        SCOPED_TRACE(row.text.substr(0, 20));
        const HexResult result = parseHexField(row.text);
        EXPECT_EQ(result.color, row.color);
        EXPECT_EQ(result.error, row.error);
    }
    // The alpha byte is left out of the text and the digits are upper case.
    EXPECT_EQ(hexText(0x80abcdef), "#ABCDEF");
}

}  // namespace
}  // namespace vostrel::pages::theme_page
