#pragma once
// The list and map editor pages: the items (or entries) as cards that a press edits, each with a
// delete button, and a floating add button; an empty list shows the no-data text. A long press
// lifts a card: it follows the pointer drawn raised (the list page's row on a plate of the surface
// colour rising on a shadow, the map page's card grown to 102 %), the other cards glide aside to
// open the gap where it would land, and the release drops it there as one reorder. Carried past
// the list's top or bottom edge, the card scrolls the list, the faster the further it is out. A
// press moved before the long press has passed lifts nothing. Adding and editing go through an
// AddDialog with the uniqueness check. Every completed change hands the whole new list (map) to
// onChange; the pages never change what they show themselves - the screen stores the change and
// calls setItems (setMap) with what it stored. A dismissed dialog changes nothing.
//
// Ownership: the views the title and subtitle builders give are taken as Gtk::make_managed
// widgets. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/gtk/add_dialog.h"
#include "app/widgets/gtk/list_view.h"
#include "app/widgets/gtk/page_snapshot.h"
#include "app/widgets/list_model.h"
#include "platform/animation/controller.h"

namespace vostrel::widgets {

// What both pages share: the cards, the add button, the empty state and the drag to reorder.
class EditorPage : public Gtk::Overlay {
  public:
    ~EditorPage() override;
    // The cards built and attached now, in order (for tests); a long list builds only the cards
    // near the visible part.
    std::vector<Gtk::Widget*> cards() const;
    // How many cards the list holds.
    std::size_t cardCount() const { return count_; }
    Gtk::Widget& addButton() { return *addButton_; }

    // What the add button, a card's press, its delete button and a drop do.
    virtual void startAdd() = 0;
    virtual void startEdit(std::size_t index) = 0;
    virtual void deleteAt(std::size_t index) = 0;
    virtual void moveItem(std::size_t from, std::size_t to) = 0;

    // While a card is carried: the card lifted, and the gap it would be dropped into.
    std::optional<std::size_t> liftedCard() const;
    std::optional<std::size_t> dropGap() const;
    // How the lifted card is drawn now: its scale and the elevation of its shadow.
    double liftedScale() const;
    double liftedElevation() const;

    // The lift and the other cards' glide aside.
    static constexpr std::chrono::milliseconds kLiftDuration{250};
    static constexpr std::chrono::milliseconds kGlideDuration{250};
    // The raised look of the toolkit's own drag: a shadow of this elevation at the full lift.
    static constexpr double kLiftedElevation = 6;

  protected:
    // How the lifted card is decorated: a shadow (the toolkit's default), or proxyDecorator's
    // scale.
    enum class LiftLook { shadow, scale };
    explicit EditorPage(LiftLook look);
    struct Card {
        Gtk::Widget* title = nullptr;
        Gtk::Widget* subtitle = nullptr;
    };
    // Shows `count` cards, each built by cardAt when it first comes near the visible part.
    void rebuild(std::size_t count, std::function<Card(std::size_t)> cardAt);

  private:
    // The card being carried.
    struct Carry {
        std::size_t from = 0;
        std::size_t gap = 0;
        double height = 0;   // the card's row, margins included
        double cardTop = 0;  // the card's top in the page when lifted
        double cardLeft = 0;
        double rowInset = 0;  // the card's top within its row
        double rowLeftInset = 0;
        double pressY = 0;    // where the press began, in the page
        double pointerY = 0;  // where the pointer is, in the page
        Snapshot image;       // the card as drawn when lifted
        double imageWidth = 0;
        double imageHeight = 0;
    };
    // How far each card stands aside: from where it stood when the gap last moved to where the
    // gap puts it, along the glide.
    struct Glide {
        double from = 0;
        double to = 0;
    };

    Gtk::Widget* cardView(std::size_t index, const Card& content);
    void lift(double x, double y);
    void carryTo(double pointerY);
    void follow();
    void drop(bool commit);
    void onEdgeTick(animation::Elapsed elapsed);
    double shiftOf(std::size_t index) const;
    std::optional<std::size_t> cardAt(double x, double y) const;
    void drawLifted(const Cairo::RefPtr<Cairo::Context>& cr);

    LiftLook look_;
    std::unique_ptr<LazyListView> list_;
    std::size_t count_ = 0;
    Gtk::Widget* empty_ = nullptr;
    Gtk::Widget* addButton_ = nullptr;
    Gtk::DrawingArea* proxy_ = nullptr;
    std::optional<Carry> carry_;
    std::map<std::size_t, Glide> glides_;
    sigc::connection scrolled_;
    Glib::RefPtr<Gtk::GestureLongPress> longPress_;
    Glib::RefPtr<Gtk::GestureDrag> pointer_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController lift_;
    animation::AnimationController glide_;
    // Scrolls the list while the carried card stands past its top or bottom edge.
    std::unique_ptr<animation::Ticker> edgeTicker_;
    animation::Elapsed lastEdgeTick_{0};
};

class ListInputPage : public EditorPage {
  public:
    ListInputPage(std::string title, std::vector<std::string> items,
                  std::function<Gtk::Widget*(const std::string&)> titleBuilder,
                  std::function<void(std::vector<std::string>)> onChange);
    void setItems(std::vector<std::string> items);

    void startAdd() override;
    void startEdit(std::size_t index) override;
    void deleteAt(std::size_t index) override;
    void moveItem(std::size_t from, std::size_t to) override;

  private:
    void ask(std::optional<std::string> edited);
    std::string title_;
    std::vector<std::string> items_;
    std::function<Gtk::Widget*(const std::string&)> titleBuilder_;
    std::function<void(std::vector<std::string>)> onChange_;
};

class MapInputPage : public EditorPage {
  public:
    MapInputPage(std::string title, MapEntries map,
                 std::function<Gtk::Widget*(const MapEntry&)> titleBuilder,
                 std::function<Gtk::Widget*(const MapEntry&)> subtitleBuilder,
                 std::function<void(MapEntries)> onChange);
    void setMap(MapEntries map);

    void startAdd() override;
    void startEdit(std::size_t index) override;
    void deleteAt(std::size_t index) override;
    void moveItem(std::size_t from, std::size_t to) override;

  private:
    void ask(std::optional<MapEntry> edited);
    std::string title_;
    MapEntries map_;
    std::function<Gtk::Widget*(const MapEntry&)> titleBuilder_;
    std::function<Gtk::Widget*(const MapEntry&)> subtitleBuilder_;
    std::function<void(MapEntries)> onChange_;
};

}  // namespace vostrel::widgets
