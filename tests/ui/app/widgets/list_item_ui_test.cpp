// List rows in a window with modal layers: what a tap does per delegate (plain, switch, radio,
// options, input, open), the options dialog's scroll to the selected row, the hover and pressed
// layers, and the sections.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "app/widgets/gtk/navigator.h"
#include "platform/animation/ticker.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// Each test puts rows into a column inside a shown window, clicks them and compares what the
// callbacks recorded in local variables captured by reference. The navigator wraps that column and
// the modal layers sit on the same overlay, so an opened page is reached through `navigator` and
// an opened dialog through `layers`, not through the row. Layout, closing layers and delivering a
// dialog's answer need turns of the main loop. Tests therefore wait for a condition before they
// read sizes or move on, and drain the loop before they compare a dialog's answers.
class ListItemUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        // The fonts are loaded from the source tree, so this variable must be set. The assertion
        // returns from the setup before a null pointer could reach std::string, which must not be
        // built from one.
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    // Waits for the real allocation, because a GTK widget has no useful size until the main loop
    // has laid it out. EXPECT is used since a googletest ASSERT returns from its function and
    // cannot stand in a constructor.
    ListItemUiTest() : navigator(column, &tickers), layers(overlay, &tickers) {
        tickers.setAnimationsEnabled(false);
        overlay.add(navigator);
        window.set_default_size(450, 720);
        window.add(overlay);
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return overlay.get_allocated_width() == 450; }));
    }

    // The row is managed, so the column owns it and the returned reference holds as long as the
    // row stays there. A widget not yet laid out reports a height of 1, hence the wait for more
    // than that; clicks and height checks can follow at once.
    ListItem& add(ListItemOptions options) {
        auto* row = Gtk::make_managed<ListItem>(std::move(options));
        column.pack_start(*row, Gtk::PACK_SHRINK);
        row->show_all();
        EXPECT_TRUE(
            uitest::runUntil([&] { return row->get_mapped() && row->get_allocated_height() > 1; }));
        return *row;
    }

    // The navigator is the one child the overlay keeps, so a count of 1 means that every modal
    // layer has been removed.
    bool layersGone() {
        return uitest::runUntil([&] { return overlay.get_children().size() == 1; });
    }

    // Lets the microtasks that carry a dialog's answer to the row run.
    void drain() {
        // The condition never holds, so the loop runs for the whole 30 ms, and the false result is
        // expected and ignored.
        uitest::runUntil([] { return false; }, milliseconds(30));
    }

    // Declared before the navigator and the layers because both are given its address while being
    // constructed. Members are destroyed in reverse order, so the two also go before the ticker
    // provider, the overlay and the column they refer to.
    animation::FakeTickerProvider tickers{milliseconds(10)};
    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
    Navigator navigator;
    ModalOverlayLayers layers;
};

TEST_F(ListItemUiTest, APlainRowCallsItsTapAndWithoutOneTakesNone) {
    int taps = 0;
    ListItemOptions tapped;
    tapped.titleText = "Logs";
    tapped.subtitleText = std::string("Show the core's log");
    tapped.onTap = [&taps] { ++taps; };
    ListItem& row = add(std::move(tapped));
    EXPECT_TRUE(row.tappable());
    // With a subtitle the row is 72 high; the title-only row below is 56.
    EXPECT_EQ(row.get_allocated_height(), 72);
    uitest::click(row);
    EXPECT_EQ(taps, 1);

    ListItemOptions inert;
    inert.titleText = "Version";
    ListItem& still = add(std::move(inert));
    EXPECT_FALSE(still.tappable());
    EXPECT_EQ(still.get_allocated_height(), 56);
    uitest::click(still);
    // The counter still holds the first row's tap, so an unchanged 1 shows that the second click
    // reached no handler.
    EXPECT_EQ(taps, 1);
}

TEST_F(ListItemUiTest, ASwitchRowFlipsOnATapAndIsDisabledWithoutAHandler) {
    std::vector<bool> changes;
    ListItemOptions options;
    options.titleText = "Allow LAN";
    options.padding = Insets{16, 0, 8, 0};
    options.delegate = std::make_shared<SwitchDelegate>(
        false, [&changes](bool value) { changes.push_back(value); });
    ListItem& row = add(std::move(options));
    ASSERT_NE(row.switchControl(), nullptr);
    uitest::click(row);
    uitest::click(row);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // The screen showing a stored value does not report it back.
    row.setSwitchValue(true);
    EXPECT_TRUE(row.switchControl()->get_active());
    // After two taps the switch was off, so setting it to true really changed it, yet the record
    // stays at the two taps.
    EXPECT_EQ(changes.size(), 2u);

    ListItemOptions fixed;
    fixed.titleText = "Managed";
    // Starts on, so that a click that wrongly got through would show as off in the last check.
    fixed.delegate = std::make_shared<SwitchDelegate>(true);
    ListItem& disabled = add(std::move(fixed));
    EXPECT_FALSE(disabled.switchControl()->get_sensitive());
    EXPECT_FALSE(disabled.tappable());
    uitest::click(disabled);
    EXPECT_TRUE(disabled.switchControl()->get_active());
}

TEST_F(ListItemUiTest, ARadioRowPicksItsValueAndItsRadioUntogglesTheSelectedOne) {
    std::vector<std::optional<std::string>> picks;
    auto record = [&picks](std::optional<std::string> value) { picks.push_back(value); };
    ListItemOptions selected;
    selected.titleText = "Rule";
    // The first argument is the row's own value and the second the group's current one; the radio
    // is selected when they are equal, as "rule" and "rule" are here and "global" and "rule" are
    // not.
    selected.delegate =
        std::make_shared<RadioDelegate<std::string>>("rule", std::string("rule"), record);
    ListItem& on = add(std::move(selected));
    ListItemOptions other;
    other.titleText = "Global";
    other.delegate =
        std::make_shared<RadioDelegate<std::string>>("global", std::string("rule"), record);
    ListItem& off = add(std::move(other));
    ASSERT_NE(on.radio(), nullptr);
    EXPECT_TRUE(on.radio()->selected());
    EXPECT_FALSE(off.radio()->selected());
    // Clicking the selected radio itself hands on no value, and clicking the other radio hands on
    // "global". A tap on the row outside its radio picks the row's value, even for the row that
    // was built as selected.
    uitest::click(*on.radio());
    uitest::click(*off.radio());
    uitest::click(on);
    EXPECT_EQ(picks, (std::vector<std::optional<std::string>>{std::nullopt, std::string("global"),
                                                              std::string("rule")}));
}

TEST_F(ListItemUiTest, AnOptionsRowOffersItsOptionsScrolledToTheSelectedOne) {
    std::vector<int> options;
    // Gives 0, 10 and so on up to 390, so 300 is index 30 and 350 is index 35. Nine rows follow
    // the selected one; with too few below it, the scroll range would end before it reached the
    // top.
    for (int i = 0; i < 40; ++i) {
        options.push_back(i * 10);
    }
    std::vector<std::optional<int>> changes;
    ListItemOptions item;
    item.titleText = "Interval";
    item.delegate = std::make_shared<OptionsDelegate<int>>(
        "Interval", options, std::optional<int>(300),
        [](const int& value) { return std::to_string(value) + " s"; },
        [&changes](std::optional<int> value) { changes.push_back(value); });
    ListItem& row = add(std::move(item));

    struct Step {
        const char* name;
        std::function<void(OptionsDialog&)> act;
        std::optional<int> expected;
    };
    // Un-toggling and dismissing both answer with no value. The picks are only recorded and never
    // fed back to the delegate, so each opening starts from 300 again.
    const Step steps[] = {
        {"a row picked", [](OptionsDialog& dialog) { uitest::click(*dialog.row(35)); }, 350},
        {"the selected radio un-toggled",
         [](OptionsDialog& dialog) { uitest::click(*dialog.row(30)->radio()); }, std::nullopt},
        {"dismissed", [this](OptionsDialog&) { layers.dismissTop(); }, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t before = changes.size();
        uitest::click(row);
        ASSERT_NE(layers.topContent(), nullptr);
        auto& dialog = dynamic_cast<OptionsDialog&>(*layers.topContent());
        auto adjustment = dialog.scroller().get_vadjustment();
        // Opened with the selected row (index 30) at the top of the visible area.
        ASSERT_TRUE(uitest::runUntil([&] { return adjustment->get_value() > 0; }));
        // The first row's position is subtracted so that the comparison is between offsets from
        // the start of the rows, whatever lies above them.
        const Gtk::Allocation selected = dialog.row(30)->get_allocation();
        const Gtk::Allocation first = dialog.row(0)->get_allocation();
        EXPECT_NEAR(adjustment->get_value(), selected.get_y() - first.get_y(), 1);
        EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(*dialog.row(30), "list_title")),
                  "300 s");
        step.act(dialog);
        ASSERT_TRUE(layersGone());
        drain();
        // Exactly one more answer per opening, which catches a lost answer as well as a doubled
        // one. It can arrive after the layers have gone, hence the drain before this check.
        ASSERT_EQ(changes.size(), before + 1);
        EXPECT_EQ(changes.back(), step.expected);
    }
}

TEST_F(ListItemUiTest, AnInputRowHandsOnTheTextTheResetValueOrNone) {
    std::vector<std::optional<std::string>> changes;
    auto delegate = std::make_shared<InputDelegate>(
        "Port", "7890", [&changes](std::optional<std::string> value) { changes.push_back(value); });
    delegate->resetValue = "1080";
    delegate->suffixText = "port";
    delegate->validator = [](const std::string& text) -> std::optional<std::string> {
        // The search finds no bad character in an empty text, so emptiness needs its own test. A
        // returned text is the error to show, and nullopt means the input is accepted.
        if (text.find_first_not_of("0123456789") != std::string::npos || text.empty()) {
            return std::string("Invalid port");
        }
        return std::nullopt;
    };
    ListItemOptions item;
    item.titleText = "Mixed port";
    item.delegate = delegate;
    ListItem& row = add(std::move(item));

    // The reference points into the top layer's content, so it must not be used once that dialog
    // has closed.
    auto open = [&]() -> InputDialog& {
        uitest::click(row);
        return dynamic_cast<InputDialog&>(*layers.topContent());
    };
    InputDialog& first = open();
    EXPECT_EQ(first.field().get_text(), "7890");
    first.field().set_text("abc");
    EXPECT_EQ(first.shownError(), "Invalid port");
    // A refused submit leaves the dialog open, so the same field can be corrected and submitted
    // again.
    EXPECT_FALSE(first.submit());
    first.field().set_text("8080");
    EXPECT_TRUE(first.submit());
    ASSERT_TRUE(layersGone());
    open().reset();
    ASSERT_TRUE(layersGone());
    open();
    layers.dismissTop();
    ASSERT_TRUE(layersGone());
    drain();
    // One answer per opening, in order: the submitted text, the reset value, and none for the
    // dismissal. The refused "abc" leaves no entry.
    EXPECT_EQ(changes, (std::vector<std::optional<std::string>>{
                           std::string("8080"), std::string("1080"), std::nullopt}));
}

TEST_F(ListItemUiTest, AnOpenRowPushesItsPageAndTheBackButtonPopsIt) {
    int built = 0;
    auto delegate = std::make_shared<OpenDelegate>("Network", [&built] {
        ++built;
        return Gtk::make_managed<Swatch>(0xFF00C853);
    });
    // The built title takes precedence over the "Network" given to the constructor, as the
    // scaffold's title shows below.
    delegate->titleBuilder = [] { return std::optional<std::string>("Netzwerk"); };
    ListItemOptions item;
    item.titleText = "Network";
    item.delegate = delegate;
    ListItem& row = add(std::move(item));
    uitest::click(row);
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.topPage() != nullptr; }));
    EXPECT_EQ(built, 1);
    Gtk::Widget& page = *navigator.topPage();
    EXPECT_EQ(uitest::textOf(uitest::require<Gtk::Label>(page, "common_scaffold_title")),
              "Netzwerk");
    // The back button is clicked only once the pushed route counts as shown, not while it is still
    // entering.
    ASSERT_TRUE(uitest::runUntil([&] { return navigator.routes().phase(1) == RoutePhase::shown; }));
    uitest::click(uitest::require<Gtk::Widget>(page, "common_scaffold_back"));
    EXPECT_TRUE(uitest::runUntil([&] { return navigator.topPage() == nullptr; }));
}

TEST_F(ListItemUiTest, HoverAndPressLayDarkerLayersOverATappableRow) {
    ListItemOptions item;
    // An empty title keeps glyphs away from the sampled pixel.
    item.titleText = "";
    item.onTap = [] {};
    ListItem& row = add(std::move(item));
    auto centre = [&](Gtk::StateFlags flags) {
        // Passing true clears the earlier flags first, so each sample shows only the state asked
        // for.
        row.set_state_flags(flags, true);
        auto image = uitest::renderWidget(row, 0xFF000000);
        image->flush();
        // The stride counts bytes, so the middle line is found on the byte pointer before the
        // cast; index 200 then counts whole 32-bit pixels along that line. The flush above is
        // needed before cairo's image memory is read directly.
        const unsigned pixel = reinterpret_cast<const unsigned*>(
            image->get_data() + (image->get_height() / 2) * image->get_stride())[200];
        return pixel & 0xFF;  // the blue channel of a grey layer over black
    };
    const unsigned rest = centre(Gtk::STATE_FLAG_NORMAL);
    const unsigned hover = centre(Gtk::STATE_FLAG_PRELIGHT);
    const unsigned pressed = centre(Gtk::STATE_FLAG_PRELIGHT | Gtk::STATE_FLAG_ACTIVE);
    // Over black, a stronger grey layer gives a higher value, so the readings must rise from rest
    // to hover to pressed.
    EXPECT_LT(rest, hover);
    EXPECT_LT(hover, pressed);
}

TEST_F(ListItemUiTest, SectionsHaveHeadersOnlyOverRowsAndTheListEndsWithPadding) {
    EXPECT_TRUE(generateSection({}, std::string("General")).empty());
    std::vector<Gtk::Widget*> rows;
    for (const char* title : {"A", "B"}) {
        ListItemOptions item;
        item.titleText = title;
        rows.push_back(Gtk::make_managed<ListItem>(std::move(item)));
    }
    std::vector<Gtk::Widget*> section = generateSection(rows, std::string("General"));
    // Two rows make four widgets: header, A, divider, B. Dividers stand between rows only, with
    // none after the last.
    ASSERT_EQ(section.size(), 4u);
    EXPECT_EQ(section[0]->get_name(), "list_header");
    EXPECT_EQ(section[2]->get_name(), "list_divider");
    EXPECT_EQ(section[3], rows[1]);

    Gtk::Widget* empty = generateSectionV2({}, "General");
    EXPECT_EQ(uitest::findByName(*empty, "list_header"), nullptr);
    // Unlike generateSection, which returns nothing for no rows, this one still builds its card
    // and leaves out only the header.
    EXPECT_NE(uitest::findByName(*empty, "list_section_card"), nullptr);
    Gtk::Widget* full = generateSectionV2(rows, "General");
    EXPECT_NE(uitest::findByName(*full, "list_header"), nullptr);

    Gtk::ScrolledWindow* list = generateListView({full});
    column.pack_start(*list, Gtk::PACK_EXPAND_WIDGET);
    list->show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return list->get_allocated_height() > 1; }));
    // A scrolled window wraps a child that cannot scroll itself in a viewport, so the content is
    // one level further down.
    auto* content = dynamic_cast<Gtk::Bin*>(list->get_child());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->get_child()->get_margin_bottom(), 16);
    // A 10,000-character title and emoji and right-to-left titles are laid out without growing
    // the row past the window.
    ListItemOptions hostile;
    hostile.titleText = std::string(10000, 'x');
    hostile.subtitleText = "\u05e9\u05dc\u05d5\u05dd \U0001F468\u200D\U0001F469\u200D\U0001F467";
    ListItem& row = add(std::move(hostile));
    EXPECT_LE(row.get_allocated_width(), 450);
    // The same height as an ordinary row with a subtitle, so the long title has not wrapped onto
    // more lines.
    EXPECT_EQ(row.get_allocated_height(), 72);
}

}  // namespace
}  // namespace vostrel::widgets
