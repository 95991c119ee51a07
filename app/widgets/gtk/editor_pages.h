#pragma once
// The list and map editor pages: the items (or entries) as cards that a press edits, each with a
// delete button, reorderable by dragging a card onto another, and a floating add button; an
// empty list shows the no-data text. Adding and editing go through an AddDialog with the
// uniqueness check. Every completed change hands the whole new list (map) to onChange; the pages
// never change what they show themselves - the screen stores the change and calls setItems
// (setMap) with what it stored. A dismissed dialog changes nothing.
//
// Ownership: the views the title and subtitle builders give are taken as Gtk::make_managed
// widgets. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/gtk/add_dialog.h"
#include "app/widgets/gtk/list_view.h"
#include "app/widgets/list_model.h"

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

  protected:
    EditorPage();
    struct Card {
        Gtk::Widget* title = nullptr;
        Gtk::Widget* subtitle = nullptr;
    };
    // Shows `count` cards, each built by cardAt when it first comes near the visible part.
    void rebuild(std::size_t count, std::function<Card(std::size_t)> cardAt);

  private:
    Gtk::Widget* cardView(std::size_t index, const Card& content);

    std::unique_ptr<LazyListView> list_;
    std::size_t count_ = 0;
    Gtk::Widget* empty_ = nullptr;
    Gtk::Widget* addButton_ = nullptr;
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
