// The cards, the glass rows and the glass menu on a real style-sheet installer: states and colours,
// selection, taps through the pointer, scoped colour schemes, and a page of them as a PNG.

#include <gdkmm/screen.h>
#include <gtest/gtest.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <memory>

#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/color_scheme_box.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/mesh_background.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using uitest::click;
using uitest::renderWidget;
using uitest::runUntil;
using uitest::saveArtefact;
using uitest::settle;

// Read by the fixture for both the font configuration and the icon directory; without the variable
// both are looked for under the working directory.
std::string sourceDir() {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    return source ? source : ".";
}

// One pixel of an ARGB32 image, premultiplied as stored.
Argb pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
    // Direct access to the pixels needs cairo's pending drawing written out first.
    image->flush();
    // The row offset is in bytes, so it is added before the cast; after it, x counts whole pixels.
    // Reading a native 32-bit word gives ARGB whatever the byte order of the machine.
    return reinterpret_cast<const Argb*>(image->get_data() + y * image->get_stride())[x];
}

// A colour as cairo stores it once painted over transparency.
Argb premultiplied(Argb c) {
    const unsigned a = c >> 24;
    auto channel = [&](int shift) {
        // Adding 127 before the division rounds to the nearest value. For alpha 64 a channel of
        // 255 gives (255 * 64 + 127) / 255 = 64, so 0x4000FF00 becomes 0x40004000.
        return static_cast<Argb>((((c >> shift) & 0xFF) * a + 127) / 255) << shift;
    };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

// The largest difference in a single channel, alpha included. 0x40004000 and 0x40014100 are 1
// apart, although two channels differ. The channels are subtracted as signed ints, since unsigned
// ones would wrap below zero.
int channelDistance(Argb a, Argb b) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                         static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// A transparent block of a fixed size standing in for any content.
class Block : public Gtk::DrawingArea {
  public:
    // Nothing is drawn here, so the pixels read over it in the tests are those of the card behind
    // it.
    Block(int width, int height) { set_size_request(width, height); }
};

// Registers the fonts once for the suite and gives each test a new installer with the default
// theme, so a theme applied in one test does not reach the next.
class CardsUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        theme::registerApplicationFonts(sourceDir() + "/assets/fonts/fonts.conf");
    }

    void SetUp() override {
        themes_ = std::make_unique<theme::StyleSheetInstaller>(Gdk::Screen::get_default(),
                                                               sourceDir() + "/assets/icons");
        themes_->update(ThemeProps{}, theme::kFallbackAccentColor);
    }

    // Puts the child in a window of the given size and returns once it is laid out. The child is
    // not owned and must outlive the window, so tests declare it first.
    std::unique_ptr<Gtk::Window> show(Gtk::Widget& child, int width, int height) {
        auto window = std::make_unique<Gtk::Window>();
        window->set_default_size(width, height);
        window->add(child);
        window->show_all();
        // The width is waited for and not the height, because the hairline test shows a child one
        // pixel high, whose height would never pass 1.
        EXPECT_TRUE(
            runUntil([&] { return window->get_mapped() && child.get_allocated_width() > 1; }));
        settle();
        return window;
    }

    // A reference into the installer's theme, so it is asked for again after an update and not
    // kept across one.
    const ColorScheme& scheme() const { return themes_->theme().colorScheme; }

    std::unique_ptr<theme::StyleSheetInstaller> themes_;
};

TEST_F(CardsUiTest, CardColoursFollowSelectionHoverAndKindAndIgnoreHoverWithoutAnAction) {
    // Taken once, since the theme does not change during this test.
    CardPalette palette = cardPalette(scheme());
    // What is set on the card and the state that must result. The expected state also yields the
    // expected colours, through the same palette functions.
    struct Row {
        const char* name;
        CommonCardType type;
        bool hasAction;
        bool selected;
        bool hovered;
        CardState expected;
    };
    // The last row is the exception: it is hovered like the second, but without an action it must
    // neither count as interacting nor change colour.
    const Row rows[] = {
        {"plain idle",
         CommonCardType::plain,
         true,
         false,
         false,
         {true, CommonCardType::plain, false, false}},
        {"plain hovered",
         CommonCardType::plain,
         true,
         false,
         true,
         {true, CommonCardType::plain, false, true}},
        {"plain selected",
         CommonCardType::plain,
         true,
         true,
         false,
         {true, CommonCardType::plain, true, false}},
        {"filled hovered",
         CommonCardType::filled,
         true,
         false,
         true,
         {true, CommonCardType::filled, false, true}},
        {"no action hovered stays idle",
         CommonCardType::plain,
         false,
         false,
         true,
         {true, CommonCardType::plain, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Block content(120, 60);
        CommonCard::Options options;
        options.type = row.type;
        options.isSelected = row.selected;
        if (row.hasAction)
            options.onPressed = [] {};
        CommonCard card(content, options);
        // An off-screen window keeps the real pointer away, so a card is hovered only where the
        // row sets it below.
        Gtk::OffscreenWindow window;
        window.add(card);
        window.show_all();
        settle();
        // Hover is set as a state flag after the layout has settled. The false adds it to the
        // flags already there instead of replacing them.
        if (row.hovered)
            card.button().set_state_flags(Gtk::STATE_FLAG_PRELIGHT, false);
        const CardState state = card.button().state();
        EXPECT_EQ(state.selected, row.expected.selected);
        EXPECT_EQ(state.interacting, row.expected.interacting);
        const auto image = renderWidget(card);
        // Inside: the background alone; on the middle of the left edge: the border over it.
        const Argb background = commonCardBackground(row.expected, palette);
        // (60, 30) is the middle of the 120 by 60 content, away from the border. A difference of 1
        // allows for rounding when the colour is premultiplied.
        EXPECT_LE(channelDistance(pixelAt(image, 60, 30), premultiplied(background)), 1);
        // Half-way down the left edge, clear of the rounded corners.
        const Argb edge = pixelAt(image, 0, 30);
        if (auto border = commonCardBorder(row.expected, palette)) {
            // A translucent border over a translucent background is more opaque than the
            // background alone. The alpha is enough to show that the border was drawn.
            EXPECT_GT(edge >> 24, background >> 24) << std::hex << edge;
        } else {
            EXPECT_LE(channelDistance(edge, premultiplied(background)), 1) << std::hex << edge;
        }
    }
}

// Follows the parents of the content and the overlay through selecting and deselecting. The stack
// between button and content exists just while there is something to lay on top, and the content
// widget itself is moved, not rebuilt.
TEST_F(CardsUiTest, OverlayIsStackedOnlyWhileSelectedAndTheContentStaysTheSameWidget) {
    Block content(80, 80);
    SelectIcon check;
    CommonCard::Options options;
    options.onPressed = [] {};
    // A plain pointer to a local, so the overlay is declared before the card that refers to it.
    options.selectedOverlay = &check;
    CommonCard card(content, options);
    auto window = show(card, 120, 120);
    // Not selected: no overlay anywhere, the content directly in the card.
    EXPECT_EQ(card.button().get_child(), &content);
    EXPECT_EQ(check.get_parent(), nullptr);
    card.setSelected(true);
    // The parent is now a stack inside the button, shared by content and overlay. An assertion,
    // because the next checks walk up from that parent.
    ASSERT_NE(content.get_parent(), &card.button());
    EXPECT_EQ(check.get_parent(), content.get_parent());
    EXPECT_EQ(content.get_parent()->get_parent(), &card.button());
    // Taking the selection back must remove the stack again and leave the overlay without a
    // parent, ready for the next selection.
    card.setSelected(false);
    EXPECT_EQ(card.button().get_child(), &content);
    EXPECT_EQ(check.get_parent(), nullptr);

    // Selected without an overlay: the content alone, no stack.
    Block plainContent(80, 80);
    CommonCard::Options selectedOnly;
    selectedOnly.isSelected = true;
    CommonCard plainCard(plainContent, selectedOnly);
    EXPECT_EQ(plainCard.button().get_child(), &plainContent);
    EXPECT_TRUE(plainCard.button().state().selected);
}

// Each kind of widget with an action has its own counter, so a tap that reaches the wrong one
// shows up as two wrong counts.
TEST_F(CardsUiTest, TapsReachTheActionAndACardWithoutOneIgnoresThem) {
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
    int cardTaps = 0;
    int circleTaps = 0;
    int tileTaps = 0;
    Block content(200, 60);
    Block idleContent(200, 60);
    CommonCard::Options withAction;
    withAction.onPressed = [&] { ++cardTaps; };
    CommonCard card(content, withAction);
    CommonCard idle(idleContent, {});
    LiquidCircleButton circle([&] { ++circleTaps; }, std::string("More"));
    circle.set_halign(Gtk::ALIGN_START);
    Gtk::Label tileTitle("Tile");
    LiquidTile tile("settings", tileTitle, nullptr, [&] { ++tileTaps; });
    Gtk::Label idleTitle("Idle tile");
    LiquidTile idleTile("settings", idleTitle);
    // The list type is written out because the pointers are to different classes and have no
    // common type to deduce.
    for (Gtk::Widget* widget :
         std::initializer_list<Gtk::Widget*>{&card, &idle, &circle, &tile, &idleTile})
        column.pack_start(*widget, Gtk::PACK_SHRINK);
    auto window = show(column, 300, 400);

    click(card.button());
    // The idle card and the idle tile are clicked between the others; no counter may move for
    // them.
    click(idle.button());
    click(circle);
    click(tile);
    click(idleTile);
    EXPECT_EQ(cardTaps, 1);
    EXPECT_EQ(circleTaps, 1);
    EXPECT_EQ(tileTaps, 1);
    // A card without an action is disabled and left out of the focus chain, so the keyboard cannot
    // stop on it either.
    EXPECT_FALSE(idle.button().enabled());
    EXPECT_FALSE(idle.button().get_can_focus());
    EXPECT_GE(tile.get_allocated_height(), 52);
    // The action can be given later.
    idle.setOnPressed([&] { ++cardTaps; });
    // The same card that ignored the first click now counts, which takes the shared counter from 1
    // to 2.
    click(idle.button());
    EXPECT_EQ(cardTaps, 2);
}

// Shows the same card narrow and then wide, since whether the title is cut depends on the
// allocated width and has to be worked out again when that changes.
TEST_F(CardsUiTest, InfoHeaderShowsTheTitleAndATooltipOnlyWhenTheTitleIsCut) {
    Block content(10, 40);
    CommonCard::Options options;
    options.info = Info{"Outbound mode and a rather long section title", nullptr};
    CommonCard card(content, options);
    Gtk::Box holder;
    holder.pack_start(card, Gtk::PACK_EXPAND_WIDGET);
    auto window = show(holder, 150, 120);
    // Guards the uses of the header below, which is a pointer and may be null.
    ASSERT_NE(card.header(), nullptr);
    ThemedLabel& title = card.header()->title();
    EXPECT_EQ(uitest::textOf(title), "Outbound mode and a rather long section title");
    EXPECT_TRUE(title.get_style_context()->has_class("title-small"));
    EXPECT_EQ(card.header()->get_margin_bottom(), 0);
    EXPECT_EQ(card.header()->get_margin_start(), 16);
    // A precondition for the tooltip check: if the card had claimed more room than the window was
    // asked for, the title might fit and the next line would test nothing.
    ASSERT_LT(card.get_allocated_width(), 200);
    EXPECT_EQ(title.get_tooltip_text(), title.get_text());

    window->resize(700, 120);
    // Resizing goes through the window system and the main loop, so the new width has to be waited
    // for before the tooltip is looked at.
    ASSERT_TRUE(runUntil([&] { return card.get_allocated_width() > 600; }));
    settle();
    EXPECT_FALSE(title.get_has_tooltip());
}

TEST_F(CardsUiTest, PrimaryColorBoxGivesItsSubtreeTheSchemeOfItsColour) {
    const theme::Color seed = 0xFF2196F3;
    ColorSchemeBox box(seed, false, [] {});
    // No colour is given, so this box takes its scheme from the desktop accent; the one above has
    // a fixed seed.
    ColorSchemeBox accent(std::nullopt, true, [] {});
    Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 8);
    row.pack_start(box, Gtk::PACK_SHRINK);
    row.pack_start(accent, Gtk::PACK_SHRINK);
    auto window = show(row, 300, 200);

    const SchemeVariant variant = themes_->props().schemeVariant;
    // The expected schemes are generated here from the same inputs, so the test follows the
    // generator if its colours change.
    const ColorScheme seeded =
        theme::genColorScheme(theme::Brightness::dark, seed, true, std::nullopt, variant, 0);
    const ColorScheme accentScheme =
        theme::genColorScheme(theme::Brightness::dark, std::nullopt, true, std::nullopt, variant,
                              theme::kFallbackAccentColor);
    EXPECT_EQ(ambientTheme(box.card()).colorScheme, seeded);
    EXPECT_EQ(ambientTheme(accent.card()).colorScheme, accentScheme);
    // Outside the box the application's scheme holds.
    EXPECT_EQ(ambientTheme(row).colorScheme, scheme());
    // A new desktop accent reaches the accent box though the application theme, seeded by the
    // configured colour, stays the same.
    const theme::Theme appTheme = themes_->theme();
    // The properties stay the same and only the accent differs. The theme kept above is a copy, so
    // comparing it with the installer's current one is a real check.
    themes_->update(ThemeProps{}, 0xFFFF5722);
    EXPECT_EQ(themes_->theme(), appTheme);
    EXPECT_EQ(ambientTheme(accent.card()).colorScheme,
              theme::genColorScheme(theme::Brightness::dark, std::nullopt, true, std::nullopt,
                                    variant, 0xFFFF5722));
    // The accent goes back to the fallback before anything is drawn, as the golden comparison at
    // the end renders the accent box.
    themes_->update(ThemeProps{}, theme::kFallbackAccentColor);

    // A square; the disc's left half primary, right half secondary over tertiary.
    EXPECT_EQ(box.schemeBox().get_allocated_width(), box.get_allocated_width());
    EXPECT_EQ(box.schemeBox().get_allocated_height(), box.get_allocated_width());
    // The seeded box, not selected, has no pipette, while the selected accent box has one and
    // shows it.
    EXPECT_EQ(box.pipette(), nullptr);
    ASSERT_NE(accent.pipette(), nullptr);
    EXPECT_TRUE(accent.pipette()->get_mapped());
    const auto image = renderWidget(box);
    // The box is square, so half its width is the centre in both directions.
    const int c = box.get_allocated_width() / 2;
    EXPECT_EQ(pixelAt(image, c - 20, c), seeded.primary);
    // 15 px above and below the middle keeps both samples off the line where the two right-hand
    // colours meet; 20 px to the side keeps them off the vertical one.
    EXPECT_EQ(pixelAt(image, c + 20, c - 15), seeded.secondary);
    EXPECT_EQ(pixelAt(image, c + 20, c + 15), seeded.tertiary);
    EXPECT_TRUE(uitest::compareWithGolden(renderWidget(accent.schemeBox()),
                                          "cards_color_scheme_box_selected", 3, 0.002)
                    .matches);
}

// Steps through one colour change with a hand-driven clock and looks at the start, the middle and
// the end of the animation.
TEST_F(CardsUiTest, SelectIconMovesToTheNewSchemesColourOver200Milliseconds) {
    // Time moves just when advance() is called, in steps of 10 ms, so the outcome does not depend
    // on the speed of the machine.
    animation::FakeTickerProvider tickers(std::chrono::milliseconds(10));
    PrimaryColorBox scope(0xFF2196F3);
    SelectIcon icon(&tickers);
    scope.add(icon);
    auto window = show(scope, 60, 60);
    // The icon picks up its colour when drawn, so it is drawn once to have a colour to start from.
    renderWidget(icon);
    const Argb before = icon.fillColor();
    EXPECT_EQ(before, ambientTheme(icon).colorScheme.inversePrimary);

    scope.setPrimaryColor(0xFFE91E63);
    const Argb after = ambientTheme(icon).colorScheme.inversePrimary;
    // With equal colours the checks for an in-between value could not succeed, so the test stops
    // here if the two seeds give the same one.
    ASSERT_NE(after, before);
    renderWidget(icon);  // the new colour is seen when drawn
    EXPECT_EQ(icon.fillColor(), before);
    // Half of the 200 ms: the colour must have left the old value without having reached the new
    // one.
    tickers.advance(std::chrono::milliseconds(100));
    EXPECT_NE(icon.fillColor(), before);
    EXPECT_NE(icon.fillColor(), after);
    // That makes 210 ms, one 10 ms step past the end.
    tickers.advance(std::chrono::milliseconds(110));
    EXPECT_EQ(icon.fillColor(), after);
}

TEST_F(CardsUiTest, GlassViewsTakeTheirColoursFromTheCurrentTheme) {
    LiquidHairline line(0);
    line.set_size_request(40, 1);
    auto window = show(line, 40, 1);
    // A copy with one colour replaced is applied directly, so the hairline is tested against a
    // colour that no seed had to produce.
    theme::Theme changed = themes_->theme();
    // Two colours in turn on the same widget, so a value kept from the first drawing would fail in
    // the second round.
    for (const Argb outline : {0xFF00FF00u, 0xFFFF0000u}) {
        SCOPED_TRACE(outline);
        changed.colorScheme.outlineVariant = outline;
        themes_->apply(changed);
        settle();
        // A half-pixel line at alpha 128 covers the row by half: alpha 64 of the colour.
        const Argb drawn = pixelAt(renderWidget(line), 20, 0);
        // For the green outline the expected pixel is 0x40004000: alpha 64, with the full channel
        // premultiplied to 64.
        EXPECT_LE(channelDistance(drawn, premultiplied(drawing::withAlpha255(outline, 64))), 1)
            << std::hex << drawn;
    }
}

TEST_F(CardsUiTest, MenuEntriesAreMeasuredInTheThemeAndWrapPastTheView) {
    Block anchor(10, 10);
    auto window = show(anchor, 450, 300);
    const std::string shortTitle = "Copy link";
    // Measured by the installer's own measure in the style of the entry titles, so the expected
    // widths hold whichever font is in use.
    const double titleWidth =
        themes_->measure()
            .computeTextSize({shortTitle, themes_->theme().textTheme.bodyLarge, 1, {}})
            .width;
    auto plain = liquidMenuItem(
        anchor, [] {}, shortTitle);
    Gtk::Label trailing("x");
    LiquidMenuItemOptions withIcon;
    withIcon.icon = "copy";
    withIcon.trailing = &trailing;
    auto iconed = liquidMenuItem(
        anchor, [] {}, shortTitle, withIcon);
    // A bare entry is its title plus 56, rounded up to a whole pixel.
    EXPECT_DOUBLE_EQ(liquidMenuItemWidth(*plain), std::ceil(titleWidth + 56));
    // The second entry has both an icon and a trailing widget, and together they add 32.
    EXPECT_DOUBLE_EQ(liquidMenuItemWidth(*iconed) - liquidMenuItemWidth(*plain), 32);
    EXPECT_EQ(plain->titleLines(), 1);

    // Eighty wide letters are far more than the 450 px view can take on one line, which forces the
    // title to wrap.
    const std::string longTitle(80, 'W');
    auto wide = liquidMenuItem(
        anchor, [] {}, longTitle);
    EXPECT_EQ(wide->titleLines(), 2);
    EXPECT_EQ(wide->title().get_lines(), 2);
    // The menu is capped at the view minus 32; other views in the list are skipped.
    Gtk::Label stray("not an entry");
    // The short entry needs less than 240, so the minimum width decides; the label is not a menu
    // entry and does not count.
    EXPECT_DOUBLE_EQ(liquidMenuWidth(anchor, {plain.get(), &stray}), 240);
    // The long title would ask for more, so the cap decides: 450 - 32 = 418.
    EXPECT_DOUBLE_EQ(liquidMenuWidth(anchor, {plain.get(), wide.get()}), 450 - 32);
    // An empty list still gives the minimum width.
    EXPECT_DOUBLE_EQ(liquidMenuWidth(anchor, {}), 240);

    LiquidMenuItemOptions destructive;
    destructive.isDestructive = true;
    destructive.subtitle = "Cannot be undone";
    auto danger = liquidMenuItem(
        anchor, [] {}, "Delete", destructive);
    int width = 0;
    int height = 0;
    danger->get_size_request(width, height);
    // 56 with a subtitle, against 44 for the single-line entry below.
    EXPECT_EQ(height, 56);
    plain->get_size_request(width, height);
    EXPECT_EQ(height, 44);
}

TEST_F(CardsUiTest, MoreMenuOpensOnTheTriggerAndATappedEntryClosesItAndRuns) {
    Block anchor(10, 10);
    // The entries are built against a widget that is already in a window, so the anchor is shown
    // first and swapped for the menu later.
    auto window = show(anchor, 450, 400);
    int copied = 0;
    std::vector<std::unique_ptr<Gtk::Widget>> items;
    LiquidMenuItemOptions selected;
    selected.isSelected = true;
    selected.icon = "copy";
    items.push_back(liquidMenuItem(
        anchor, [&] { ++copied; }, "Copy link", selected));
    LiquidMenuItemOptions destructive;
    destructive.isDestructive = true;
    destructive.icon = "trash-2";
    items.push_back(liquidMenuItem(
        anchor, [] {}, "Delete", destructive));
    // Taken before the list is moved into the menu. Moving the unique pointers does not move the
    // widgets, so this address stays valid for as long as the menu keeps them.
    auto* first = items.front().get();
    // A window holds a single child, so the anchor has to leave before the menu can be added.
    window->remove();

    LiquidMoreMenu menu(std::move(items), std::string("More actions"));
    menu.set_halign(Gtk::ALIGN_END);
    menu.set_valign(Gtk::ALIGN_START);
    // Far enough from the window's edge for the menu's shadow (GTK keeps pop-ups inside).
    menu.set_margin_top(16);
    menu.set_margin_end(60);
    window->add(menu);
    window->show_all();
    settle();
    EXPECT_FALSE(menu.isOpen());
    click(menu.trigger());
    // The size and position checks below need an open menu, so there is no point in going on
    // without one.
    ASSERT_TRUE(menu.isOpen());
    // The pop-up gets its size from the main loop some time after the click.
    ASSERT_TRUE(runUntil([&] { return menu.surface().get_allocated_width() > 1; }));
    settle();
    EXPECT_EQ(menu.surface().get_allocated_width(), 240);
    // Anchored at the trigger's top right.
    int x = 0;
    int y = 0;
    // Converts the top right corner of the menu into the trigger's coordinates. If the two corners
    // coincide, the result is the trigger's width and 0; 2 px of slack are allowed.
    menu.surface().translate_coordinates(menu.trigger(), menu.surface().get_allocated_width(), 0, x,
                                         y);
    EXPECT_NEAR(x, menu.trigger().get_allocated_width(), 2);
    EXPECT_NEAR(y, 0, 2);
    saveArtefact(renderWidget(*window), "cards_more_menu_open");

    click(*first);
    // A tap on an entry does two things, closing the menu and running the action once.
    EXPECT_FALSE(menu.isOpen());
    EXPECT_EQ(copied, 1);
    click(menu.trigger());
    EXPECT_TRUE(menu.isOpen());
    // On an open menu the trigger closes it; the click must not close it and open it again.
    click(menu.trigger());
    EXPECT_FALSE(menu.isOpen());
}

// A page of every card and glass view at the window's fixed size, kept as an artefact to look at.
TEST_F(CardsUiTest, PageOfCardsAndGlassViewsRendersAsAnArtefact) {
    Gtk::Overlay page;
    MeshBackground mesh(MeshTheme{true, {0xFF7C4DFF, 0xFF00BFA5}, 4.0, std::nullopt});
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 16);
    column.set_border_width(16);

    Gtk::Box cards(Gtk::ORIENTATION_HORIZONTAL, 12);
    // Equal widths for the three cards, whatever the length of their texts.
    cards.set_homogeneous(true);
    Gtk::Label generalText("Idle plain card");
    Gtk::Label selectedText("Selected");
    Gtk::Label filledText("Filled section");
    for (Gtk::Label* label : {&generalText, &selectedText, &filledText}) {
        label->set_margin_start(16);
        label->set_margin_end(16);
        label->set_margin_top(12);
        label->set_margin_bottom(16);
        label->set_xalign(0);
    }
    CommonCard::Options general;
    general.info = Info{"General", nullptr};
    general.onPressed = [] {};
    CommonCard generalCard(generalText, general);
    CommonCard::Options selected;
    selected.isSelected = true;
    selected.onPressed = [] {};
    CommonCard selectedCard(selectedText, selected);
    CommonCard::Options filled;
    filled.type = CommonCardType::filled;
    filled.radius = 18;
    filled.info = Info{"Network", nullptr};
    CommonCard filledCard(filledText, filled);
    cards.pack_start(generalCard);
    cards.pack_start(selectedCard);
    cards.pack_start(filledCard);

    Gtk::Box schemes(Gtk::ORIENTATION_HORIZONTAL, 8);
    schemes.set_homogeneous(true);
    ColorSchemeBox accent(std::nullopt, false, [] {});
    ColorSchemeBox blue(0xFF2196F3, true, [] {});
    ColorSchemeBox pink(0xFFE91E63, false, [] {});
    ColorSchemeBox amber(0xFFFFC107, false, [] {});
    for (ColorSchemeBox* box : {&accent, &blue, &pink, &amber})
        schemes.pack_start(*box);

    LiquidCard glass;
    Gtk::Box rows(Gtk::ORIENTATION_VERTICAL);
    Gtk::Label proxyTitle("Proxy groups");
    // Trailing widgets such as this one are handed to the tiles by pointer, so they are declared
    // before the tile that shows them.
    LiquidChevron chevron;
    LiquidTile proxies("layers", proxyTitle, &chevron, [] {});
    LiquidHairline line1;
    Gtk::Label updateTitle("Update subscription");
    LiquidUpdatingIndicator updating;
    LiquidTile update("refresh-cw", updateTitle, &updating, [] {});
    LiquidHairline line2;
    Gtk::Label moreTitle("More");
    for (Gtk::Label* title : {&proxyTitle, &updateTitle, &moreTitle})
        title->set_xalign(0);
    std::vector<std::unique_ptr<Gtk::Widget>> items;
    LiquidMenuItemOptions copy;
    copy.icon = "copy";
    items.push_back(liquidMenuItem(
        column, [] {}, "Copy link", copy));
    // The menu button serves as the trailing widget of a tile that has no action of its own.
    LiquidMoreMenu more(std::move(items));
    LiquidTile moreTile("settings", moreTitle, &more);
    for (Gtk::Widget* row :
         std::initializer_list<Gtk::Widget*>{&proxies, &line1, &update, &line2, &moreTile})
        rows.pack_start(*row, Gtk::PACK_SHRINK);
    glass.add(rows);

    LiquidCard flat(true);
    Gtk::Label flatText("A flat liquid card");
    flatText.set_margin_top(16);
    flatText.set_margin_bottom(16);
    flat.add(flatText);

    column.pack_start(cards, Gtk::PACK_SHRINK);
    column.pack_start(schemes, Gtk::PACK_SHRINK);
    column.pack_start(glass, Gtk::PACK_SHRINK);
    column.pack_start(flat, Gtk::PACK_SHRINK);
    // The mesh is the overlay's main child and the column is laid over it, so the glass views have
    // something behind them.
    page.add(mesh);
    page.add_overlay(column);
    auto window = show(page, 450, 720);
    // Just the mapping of these widgets and the size of the picture are checked; how the page
    // looks is left to the saved image.
    for (Gtk::Widget* widget :
         std::initializer_list<Gtk::Widget*>{&generalCard, &selectedCard, &filledCard, &accent,
                                             &amber, &proxies, &chevron, &updating, &more, &flat})
        EXPECT_TRUE(widget->get_mapped());
    const auto image = renderWidget(*window);
    EXPECT_EQ(image->get_width(), 450);
    EXPECT_EQ(image->get_height(), 720);
    saveArtefact(image, "cards_page");
}

}  // namespace
}  // namespace vostrel::widgets
