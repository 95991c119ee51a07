// The add dialog and the list and map editor pages on a window's modal layers: validation
// messages, uniqueness, edits that keep places, deletes and reorders handed back whole, and the
// empty state.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/add_dialog.h"
#include "app/widgets/gtk/editor_pages.h"
#include "app/widgets/gtk/input_dialog.h"
#include "app/widgets/gtk/modal_overlay.h"
#include "platform/animation/ticker.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

class EditorPagesUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    EditorPagesUiTest() : layers(overlay, &tickers) {
        tickers.setAnimationsEnabled(false);
        window.set_default_size(450, 720);
        window.add(overlay);
    }

    void show(Gtk::Widget& page) {
        overlay.add(page);
        window.show_all();
        EXPECT_TRUE(uitest::runUntil([&] { return page.get_allocated_width() == 450; }));
    }

    AddDialog& dialog() {
        uitest::settle();
        auto* shown = dynamic_cast<AddDialog*>(layers.topContent());
        if (shown == nullptr) {
            throw std::runtime_error("no add dialog open");
        }
        return *shown;
    }

    bool layersGone() {
        return uitest::runUntil([&] { return overlay.get_children().size() == 1; });
    }

    void drain() {
        uitest::runUntil([] { return false; }, milliseconds(30));
    }

    // Where a card is in the page now.
    static int topOf(Gtk::Widget& card, EditorPage& page) {
        int x = 0;
        int y = 0;
        card.translate_coordinates(page, 0, 0, x, y);
        return y;
    }

    // The cards shown, in list order.
    static std::vector<Gtk::Widget*> cardsOf(EditorPage& page) { return page.cards(); }

    // A long press on card `from` by the real pointer, held until the card lifts, then the
    // pointer carried `dy` pixels in steps; the button is still down afterwards.
    static void liftAndCarry(EditorPage& page, std::size_t from, int dy) {
        Gtk::Widget& card = *cardsOf(page).at(from);
        int x = 0;
        int y = 0;
        card.translate_coordinates(page, card.get_allocated_width() / 2,
                                   card.get_allocated_height() / 2, x, y);
        uitest::movePointerAsUser(page, x, y);
        uitest::leftButtonAsUser(true);
        ASSERT_TRUE(uitest::runUntil([&] { return page.liftedCard() == from; }));
        EXPECT_TRUE(uitest::require<Gtk::Widget>(page, "editor_lifted_card").get_visible());
        for (int step = 1; step <= 6; ++step) {
            uitest::movePointerAsUser(page, x, y + dy * step / 6);
        }
    }

    // How long the desktop holds a press before it counts as a long one.
    static milliseconds longPressTime() {
        int ms = 500;
        g_object_get(gtk_settings_get_default(), "gtk-long-press-time", &ms, nullptr);
        return milliseconds(ms);
    }

    animation::FakeTickerProvider tickers{milliseconds(10)};
    Gtk::Window window;
    Gtk::Overlay overlay;
    ModalOverlayLayers layers;
};

TEST_F(EditorPagesUiTest, TenThousandItemsBuildOnlyTheCardsNearTheVisiblePart) {
    Strings items;
    for (int i = 0; i < 10'000; ++i) {
        items.push_back("host" + std::to_string(i) + ".example");
    }
    int titlesBuilt = 0;
    ListInputPage page(
        "Bypass domains", items,
        [&titlesBuilt](const std::string& item) {
            ++titlesBuilt;
            return Gtk::make_managed<Gtk::Label>(item);
        },
        [](Strings) {});
    show(page);
    uitest::settle();
    EXPECT_EQ(page.cardCount(), 10'000u);
    EXPECT_FALSE(page.cards().empty());
    EXPECT_LT(titlesBuilt, 200);
    // The last item is reached by scrolling, and its press edits it.
    auto& list = uitest::require<LazyListView>(page, "list_view");
    list.scrollToRow(9'999);
    uitest::settle();
    uitest::settle();
    const std::vector<std::size_t> attached = list.attachedRows();
    EXPECT_NE(std::find(attached.begin(), attached.end(), 9'999u), attached.end());
    ASSERT_NE(list.rowWidget(9'999), nullptr);
    EXPECT_TRUE(list.rowWidget(9'999)->get_mapped());
    EXPECT_LT(titlesBuilt, 400);
}

TEST_F(EditorPagesUiTest, TheListPageAddsEditsDeletesAndReordersThroughItsScreen) {
    std::vector<Strings> changes;
    ListInputPage page(
        "Bypass domains", {"a.example", "b.example", "c.example"},
        [](const std::string& item) { return Gtk::make_managed<Gtk::Label>(item); },
        [&changes](Strings items) { changes.push_back(std::move(items)); });
    show(page);
    ASSERT_EQ(page.cards().size(), 3u);

    // Add: an empty text and a text already there are refused under the field.
    page.startAdd();
    AddDialog& adding = dialog();
    EXPECT_EQ(adding.keyEntry(), nullptr);
    EXPECT_FALSE(adding.confirm());
    EXPECT_EQ(adding.valueError(), "Value cannot be empty");
    adding.valueEntry().set_text("b.example");
    EXPECT_EQ(adding.valueError(), "Current Value already exists");
    adding.valueEntry().set_text("d.example");
    EXPECT_TRUE(adding.confirm());
    ASSERT_TRUE(layersGone());
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (Strings{"a.example", "b.example", "c.example", "d.example"}));
    // The page shows what the screen passes back, not its own idea.
    EXPECT_EQ(page.cards().size(), 3u);

    // Edit unchanged is accepted and replaces the item with itself.
    page.startEdit(1);
    AddDialog& editing = dialog();
    EXPECT_EQ(editing.valueEntry().get_text(), "b.example");
    EXPECT_TRUE(editing.confirm());
    ASSERT_TRUE(layersGone());
    drain();
    EXPECT_EQ(changes.back(), (Strings{"a.example", "b.example", "c.example"}));

    // A dismissed dialog changes nothing.
    page.startAdd();
    dialog();
    layers.dismissTop();
    ASSERT_TRUE(layersGone());
    drain();
    EXPECT_EQ(changes.size(), 2u);

    page.deleteAt(0);
    EXPECT_EQ(changes.back(), (Strings{"b.example", "c.example"}));
    page.moveItem(0, 3);
    EXPECT_EQ(changes.back(), (Strings{"b.example", "c.example", "a.example"}));
    page.moveItem(9, 0);
    EXPECT_EQ(changes.size(), 4u);

    // The screen stores an empty list: the no-data text and the add button stay.
    page.setItems({});
    uitest::settle();
    EXPECT_TRUE(page.cards().empty());
    EXPECT_TRUE(uitest::require<Gtk::Label>(page, "editor_empty").get_visible());
    EXPECT_TRUE(page.addButton().get_visible());
}

TEST_F(EditorPagesUiTest, TheMapPageChecksKeysAndKeepsAnEditedEntryInPlace) {
    std::vector<MapEntries> changes;
    MapInputPage page(
        "Hosts", {{"one.example", "1.1.1.1"}, {"two.example", "2.2.2.2"}},
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.first); },
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.second); },
        [&changes](MapEntries map) { changes.push_back(std::move(map)); });
    show(page);
    ASSERT_EQ(page.cards().size(), 2u);

    page.startEdit(0);
    AddDialog& editing = dialog();
    ASSERT_NE(editing.keyEntry(), nullptr);
    EXPECT_EQ(editing.keyEntry()->get_text(), "one.example");
    editing.keyEntry()->set_text("two.example");
    EXPECT_EQ(editing.keyError(), "Current Key already exists");
    EXPECT_FALSE(editing.confirm());
    editing.keyEntry()->set_text("uno.example");
    editing.valueEntry().set_text("");
    EXPECT_FALSE(editing.confirm());
    EXPECT_EQ(editing.valueError(), "Value cannot be empty");
    editing.valueEntry().set_text("9.9.9.9");
    EXPECT_TRUE(editing.confirm());
    ASSERT_TRUE(layersGone());
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (MapEntries{{"uno.example", "9.9.9.9"}, {"two.example", "2.2.2.2"}}));

    page.deleteAt(1);
    EXPECT_EQ(changes.back(), (MapEntries{{"one.example", "1.1.1.1"}}));
    page.moveItem(1, 0);
    EXPECT_EQ(changes.back(), (MapEntries{{"two.example", "2.2.2.2"}, {"one.example", "1.1.1.1"}}));
}

// The dialogs' fields were one-line entries: a long host, address or URL ran out of sight. Typed
// into as a user types, each grows line by line with its wrapped text up to its own number of
// lines (the key 2, the value 3, the input dialog's field 5), then stays that high and scrolls.
TEST_F(EditorPagesUiTest, DialogFieldsGrowWithTheirTextUpToTheirLines) {
    MapInputPage page(
        "Hosts", {},
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.first); },
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.second); },
        [](MapEntries) {});
    show(page);
    struct Row {
        const char* name;
        std::function<void()> open;
        const char* field;
        std::size_t lines;
    };
    const std::vector<Row> rows = {
        {"add key", [&] { uitest::clickAsUser(page.addButton()); }, "add_key_field", 2},
        {"add value", [&] { uitest::clickAsUser(page.addButton()); }, "add_value_field", 3},
        {"input",
         [&] {
             InputDialogOptions options;
             options.title = "Test URL";
             (void)layers.showDialog<std::string>(Gtk::make_managed<InputDialog>(options));
         },
         "input_field", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.open();
        Gtk::Widget* field = nullptr;
        ASSERT_TRUE(uitest::runUntil([&] {
            field = uitest::findByName(window, row.field);
            return field != nullptr && field->get_mapped() && field->get_allocated_height() > 1;
        }));
        uitest::settle();
        uitest::clickAsUser(*field);
        std::set<int> heights{field->get_allocated_height()};
        // A line holds about twenty of these at the dialog's width: type a line more than fits.
        const std::size_t typed = 22 * (row.lines + 1);
        for (std::size_t i = 0; i < typed; ++i) {
            uitest::pressKeyAsUser(*field, 'm');
            heights.insert(field->get_allocated_height());
        }
        uitest::settle();
        heights.insert(field->get_allocated_height());
        // One height per line count, from one line to the most, and no more.
        EXPECT_EQ(heights.size(), row.lines)
            << "first " << *heights.begin() << ", last " << *heights.rbegin();
        const int one = *heights.begin();
        const int most = *heights.rbegin();
        EXPECT_EQ(field->get_allocated_height(), most);
        // Each line at least 12 pixels of text high.
        EXPECT_GE(most - one, static_cast<int>(row.lines - 1) * 12) << [&] {
            std::string all;
            for (int height : heights) {
                all += std::to_string(height) + " ";
            }
            return all;
        }();
        auto* textField = dynamic_cast<TextField*>(field);
        ASSERT_NE(textField, nullptr);
        EXPECT_EQ(textField->get_text(), std::string(typed, 'm'));
        uitest::pressEscapeAsUser(*field);
        ASSERT_TRUE(layersGone());
    }
}

// Reordering once began on any press moved over another card, and nothing moved until the drop.
// Now a long press lifts the card, drawn raised; the others glide aside while it is carried; the
// release hands the new order back once, without editing the card it was pressed on. A press
// moved at once reorders nothing.
TEST_F(EditorPagesUiTest, ALongPressLiftsACardThatTheOthersMakeRoomForUntilItsDrop) {
    std::vector<Strings> changes;
    ListInputPage page(
        "Bypass domains", {"a.example", "b.example", "c.example", "d.example"},
        [](const std::string& item) { return Gtk::make_managed<Gtk::Label>(item); },
        [&changes](Strings items) { changes.push_back(std::move(items)); });
    show(page);
    uitest::settle();
    std::vector<Gtk::Widget*> cards = cardsOf(page);
    ASSERT_EQ(cards.size(), 4u);
    const int row = topOf(*cards[1], page) - topOf(*cards[0], page);
    ASSERT_GT(row, 0);
    const int bTop = topOf(*cards[1], page);
    const int cTop = topOf(*cards[2], page);
    const int dTop = topOf(*cards[3], page);

    // Carried two rows down: past the middles of b and c, short of d's.
    liftAndCarry(page, 0, 2 * row);
    ASSERT_TRUE(uitest::runUntil([&] { return page.dropGap() == 2u; }));
    EXPECT_EQ(page.liftedElevation(), EditorPage::kLiftedElevation);
    EXPECT_EQ(page.liftedScale(), 1.0);
    EXPECT_EQ(cards[0]->get_opacity(), 0.0);
    // b and c moved up into the lifted card's place; d stayed.
    ASSERT_TRUE(uitest::runUntil([&] { return topOf(*cards[1], page) == bTop - row; }));
    EXPECT_EQ(topOf(*cards[2], page), cTop - row);
    EXPECT_EQ(topOf(*cards[3], page), dTop);
    EXPECT_TRUE(changes.empty());
    uitest::saveArtefact(uitest::renderWidget(page, 0xFFFFFFFF), "editor_list_card_carried");

    uitest::leftButtonAsUser(false);
    ASSERT_TRUE(uitest::runUntil([&] { return !changes.empty(); }));
    EXPECT_FALSE(page.liftedCard().has_value());
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (Strings{"b.example", "c.example", "a.example", "d.example"}));
    // The release was no press on the card: no edit dialog.
    EXPECT_EQ(layers.topContent(), nullptr);
    EXPECT_FALSE(uitest::require<Gtk::Widget>(page, "editor_lifted_card").get_visible());

    // The screen stores it; a press on b moved straight down past two cards lifts nothing, even
    // held longer than a long press, and its release changes nothing.
    page.setItems(changes.back());
    uitest::settle();
    cards = cardsOf(page);
    ASSERT_EQ(cards.size(), 4u);
    int x = 0;
    int y = 0;
    cards[0]->translate_coordinates(page, cards[0]->get_allocated_width() / 2,
                                    cards[0]->get_allocated_height() / 2, x, y);
    uitest::movePointerAsUser(page, x, y);
    uitest::leftButtonAsUser(true);
    uitest::movePointerAsUser(page, x, y + row);
    uitest::movePointerAsUser(page, x, y + 2 * row);
    EXPECT_FALSE(
        uitest::runUntil([&] { return page.liftedCard().has_value(); }, 2 * longPressTime()));
    uitest::leftButtonAsUser(false);
    drain();
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(layers.topContent(), nullptr);
    for (std::size_t i = 1; i < cards.size(); ++i) {
        EXPECT_EQ(topOf(*cards[i], page) - topOf(*cards[i - 1], page), row) << "card " << i;
    }
}

// The map page lifts its card grown by proxyDecorator's scale and drops it as a map in the new
// order; carried up from the end to the top.
TEST_F(EditorPagesUiTest, TheMapPageLiftsItsCardScaledAndDropsANewOrder) {
    std::vector<MapEntries> changes;
    MapInputPage page(
        "Hosts", {{"one.example", "1.1.1.1"}, {"two.example", "2.2.2.2"}, {"three.example", "3"}},
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.first); },
        [](const MapEntry& entry) { return Gtk::make_managed<Gtk::Label>(entry.second); },
        [&changes](MapEntries map) { changes.push_back(std::move(map)); });
    show(page);
    uitest::settle();
    const std::vector<Gtk::Widget*> cards = cardsOf(page);
    ASSERT_EQ(cards.size(), 3u);
    const int row = topOf(*cards[1], page) - topOf(*cards[0], page);
    liftAndCarry(page, 2, -2 * row - row / 4);
    ASSERT_TRUE(uitest::runUntil([&] { return page.dropGap() == 0u; }));
    EXPECT_DOUBLE_EQ(page.liftedScale(), 1.02);
    EXPECT_EQ(page.liftedElevation(), 0.0);
    uitest::saveArtefact(uitest::renderWidget(page, 0xFFFFFFFF), "editor_map_card_carried");
    uitest::leftButtonAsUser(false);
    ASSERT_TRUE(uitest::runUntil([&] { return !changes.empty(); }));
    drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(),
              (MapEntries{
                  {"three.example", "3"}, {"one.example", "1.1.1.1"}, {"two.example", "2.2.2.2"}}));
    EXPECT_EQ(layers.topContent(), nullptr);
}

// A card can be carried to a place out of view: held past the list's bottom edge it scrolls the
// list on, and the gap follows the rows that come in.
TEST_F(EditorPagesUiTest, ACardCarriedPastTheBottomEdgeScrollsTheListOn) {
    Strings items;
    for (int i = 0; i < 40; ++i) {
        items.push_back("host" + std::to_string(i) + ".example");
    }
    std::vector<Strings> changes;
    ListInputPage page(
        "Bypass domains", items,
        [](const std::string& item) { return Gtk::make_managed<Gtk::Label>(item); },
        [&changes](Strings next) { changes.push_back(std::move(next)); });
    show(page);
    uitest::settle();
    const std::size_t shown = cardsOf(page).size();
    auto& list = uitest::require<LazyListView>(page, "list_view");
    const int down = page.get_allocated_height() - 4 - topOf(*cardsOf(page).at(0), page) -
                     cardsOf(page).at(0)->get_allocated_height() / 2;
    liftAndCarry(page, 0, down);
    ASSERT_TRUE(uitest::runUntil([&] {
        return list.get_vadjustment()->get_value() > 0 && page.dropGap() > shown;
    })) << "gap "
        << page.dropGap().value_or(0) << " of " << shown << " shown";
    uitest::leftButtonAsUser(false);
    ASSERT_TRUE(uitest::runUntil([&] { return !changes.empty(); }));
    drain();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes.back().size(), items.size());
    const auto at = std::find(changes.back().begin(), changes.back().end(), "host0.example");
    EXPECT_GT(static_cast<std::size_t>(at - changes.back().begin()), shown);
    EXPECT_EQ(changes.back().front(), "host1.example");
}

}  // namespace
}  // namespace vostrel::widgets
