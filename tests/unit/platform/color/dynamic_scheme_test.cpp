// Every colour role of the dynamic schemes against the reference values in
// tests/fixtures/color/dynamic_schemes.txt (written by tools/color-fixtures/generate.mjs).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/color/dynamic_scheme.h"

namespace vostrel::color {
namespace {

// One data line of the fixture: the seed, the variant, the brightness, then one colour for each
// name on the "roles" line, in the same order.
struct FixtureRow {
    Argb seed = 0;
    std::string variant;
    bool dark = true;
    std::map<std::string, Argb> roles;
};

std::vector<FixtureRow> readFixture() {
    // Without the variable the path is taken from the working directory, so the test then has to
    // run from the source root. A file that cannot be opened gives no lines and hence no rows; the
    // row count check in the test turns that into a failure.
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") +
                     "/tests/fixtures/color/dynamic_schemes.txt");
    std::vector<std::string> roleNames;
    std::vector<FixtureRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        // This line names the columns and has to come before the data: a row read earlier would
        // get an empty role map.
        if (first == "roles") {
            for (std::string name; words >> name;)
                roleNames.push_back(name);
            continue;
        }
        FixtureRow row;
        row.seed = static_cast<Argb>(std::stoul(first, nullptr, 16));
        std::string brightness;
        words >> row.variant >> brightness;
        // Any word other than "dark", even a missing one, makes the row a light one.
        row.dark = brightness == "dark";
        for (const std::string& name : roleNames) {
            std::string hex;
            // On a row with too few columns the word stays empty and std::stoul throws, so a
            // cut-off row fails the test instead of reading as colour 0.
            words >> hex;
            row.roles[name] = static_cast<Argb>(std::stoul(hex, nullptr, 16));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Variant variantNamed(const std::string& name) {
    static const std::map<std::string, Variant> variants{
        {"tonalSpot", Variant::tonalSpot},   {"fidelity", Variant::fidelity},
        {"monochrome", Variant::monochrome}, {"neutral", Variant::neutral},
        {"vibrant", Variant::vibrant},       {"expressive", Variant::expressive},
        {"content", Variant::content},       {"rainbow", Variant::rainbow},
        {"fruitSalad", Variant::fruitSalad}};
    // A variant name that is not in the map throws std::out_of_range, so a fixture with an unknown
    // variant cannot be skipped unnoticed.
    return variants.at(name);
}

std::string hex(Argb argb) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", argb);
    return text;
}

TEST(DynamicScheme, EveryRoleMatchesTheReferenceForEverySeedAndVariant) {
    const std::vector<FixtureRow> rows = readFixture();
    // At least 270 rows: 30 for each of nine variants. This must stop the test, since the loop
    // below would check nothing on an empty list.
    ASSERT_GE(rows.size(), 30u * 9u) << "fixture missing or short";
    std::map<std::string, int> seedsPerVariant;
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(hex(row.seed) + " " + row.variant + (row.dark ? " dark" : " light"));
        DynamicScheme scheme(Hct::fromArgb(row.seed), variantNamed(row.variant), row.dark);
        const ColorScheme colors = scheme.colorScheme();
        for (const ColorRoleField& field : colorRoleFields()) {
            const auto expected = row.roles.find(std::string(field.name));
            // Has to be an ASSERT, as the next line dereferences the iterator.
            ASSERT_NE(expected, row.roles.end()) << field.name;
            // Both sides are compared as text so that a failure shows eight hex digits, such as
            // FF15803D, and not a decimal number.
            EXPECT_EQ(hex(colors.*field.member), hex(expected->second)) << field.name;
        }
        // The palettes' key colours, read as the reference reads them: each palette at its key
        // colour's tone.
        const std::pair<const char*, const TonalPalette*> palettes[] = {
            {"primaryPaletteKeyColor", &scheme.primaryPalette()},
            {"secondaryPaletteKeyColor", &scheme.secondaryPalette()},
            {"tertiaryPaletteKeyColor", &scheme.tertiaryPalette()},
            {"neutralPaletteKeyColor", &scheme.neutralPalette()},
            {"neutralVariantPaletteKeyColor", &scheme.neutralVariantPalette()},
            {"errorPaletteKeyColor", &scheme.errorPalette()}};
        // These names are columns of the same row, and at() throws if the fixture lacks one of
        // them.
        for (const auto& [name, palette] : palettes)
            EXPECT_EQ(hex(palette->tone(palette->keyColor().tone())), hex(row.roles.at(name)))
                << name;
        // Only dark rows count, so a seed listed both dark and light adds one to its variant, not
        // two.
        if (row.dark)
            ++seedsPerVariant[row.variant];
    }
    EXPECT_EQ(seedsPerVariant.size(), 9u);
    for (const auto& [variant, seeds] : seedsPerVariant)
        EXPECT_GE(seeds, 30) << variant;
}

}  // namespace
}  // namespace vostrel::color
