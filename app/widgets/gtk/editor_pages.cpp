#include "app/widgets/gtk/editor_pages.h"

#include <glibmm/main.h>
#include <gtkmm/selectiondata.h>

#include <memory>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"
#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

constexpr char kRowTarget[] = "application/x-vostrel-editor-row";

// The floating add button: a 56 px rounded square in the primary container colour.
class AddButton : public BareButton {
  public:
    explicit AddButton(std::function<void()> onTap) : BareButton(std::move(onTap)) {
        set_name("editor_add");
        set_size_request(56, 56);
        set_halign(Gtk::ALIGN_END);
        set_valign(Gtk::ALIGN_END);
        set_margin_end(16);
        set_margin_bottom(16);
        add(*Gtk::make_managed<IconView>("plus", 24, &ColorScheme::onPrimaryContainer));
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        drawing::roundedSuperellipsePath(cr->cobj(), {0, 0, 56, 56}, 16);
        drawing::setSource(cr->cobj(), ambientTheme(*this).colorScheme.primaryContainer);
        cr->fill();
        return BareButton::on_draw(cr);
    }
};

}  // namespace

EditorPage::EditorPage() {
    set_name("editor_page");
    auto* empty = Gtk::make_managed<ThemedLabel>(kitTexts().noData(), "body-large",
                                                 &ColorScheme::onSurfaceVariant);
    empty->set_name("editor_empty");
    empty->set_halign(Gtk::ALIGN_CENTER);
    empty->set_valign(Gtk::ALIGN_CENTER);
    empty->set_no_show_all(true);
    add_overlay(*empty);
    empty_ = empty;
    addButton_ = Gtk::make_managed<AddButton>([this] { startAdd(); });
    add_overlay(*addButton_);
    show_all();
}

EditorPage::~EditorPage() {
    // The list is not managed: it leaves the page before it is deleted. When GTK destroyed the
    // page first (its route closed), the page's object is gone and has let the list go already.
    if (list_ && gobj() != nullptr && list_->get_parent() == this) {
        remove();
    }
}

std::vector<Gtk::Widget*> EditorPage::cards() const {
    std::vector<Gtk::Widget*> shown;
    if (list_) {
        for (std::size_t index : list_->attachedRows()) {
            if (index < count_) {
                shown.push_back(list_->rowWidget(index));
            }
        }
    }
    return shown;
}

void EditorPage::rebuild(std::size_t count, std::function<Card(std::size_t)> cardAt) {
    // The old list goes after this round: one of its cards may be running the handler that
    // brought the new list.
    if (list_) {
        remove();
        Glib::signal_idle().connect_once(
            [old = std::shared_ptr<LazyListView>(std::move(list_))] {});
    }
    count_ = count;
    empty_->set_visible(count == 0);
    // One row more than the cards: room below the last card so that the add button does not
    // cover it.
    list_ = std::make_unique<LazyListView>(
        count + 1, [this, count, cardAt = std::move(cardAt)](std::size_t index) -> Gtk::Widget* {
            if (index == count) {
                auto* room = Gtk::make_managed<Gtk::Box>();
                room->set_name("editor_room");
                room->set_size_request(-1, 64);
                return room;
            }
            return cardView(index, cardAt(index));
        });
    add(*list_);
    list_->show_all();
}

Gtk::Widget* EditorPage::cardView(std::size_t i, const Card& content) {
    const std::vector<Gtk::TargetEntry> targets = {
        Gtk::TargetEntry(kRowTarget, Gtk::TARGET_SAME_APP)};
    ListItemOptions item;
    item.title = content.title;
    item.subtitle = content.subtitle;
    item.padding = Insets{16, 0, 16, 0};
    auto* remove = Gtk::make_managed<BareButton>([this, i] { deleteAt(i); });
    remove->set_name("editor_delete");
    remove->set_size_request(40, 40);
    remove->add(*Gtk::make_managed<IconView>("trash-2", 24, &ColorScheme::onSurfaceVariant));
    item.trailing = remove;
    auto* row = new ListItem(std::move(item));
    CommonCard::Options options;
    options.radius = 12;
    options.onPressed = [this, i] { startEdit(i); };
    auto* card = Gtk::make_managed<CommonCard>(*Gtk::manage(row), options);
    auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    holder->set_name("editor_card");
    holder->set_margin_start(16);
    holder->set_margin_end(16);
    holder->set_margin_top(8);
    holder->set_margin_bottom(8);
    holder->pack_start(*card, Gtk::PACK_SHRINK);
    // A card dragged onto another takes its place.
    Gtk::Button& handle = card->button();
    handle.drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
    handle.signal_drag_data_get().connect([i](const Glib::RefPtr<Gdk::DragContext>&,
                                              Gtk::SelectionData& data, guint,
                                              guint) { data.set(kRowTarget, std::to_string(i)); });
    holder->drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_MOVE);
    holder->signal_drag_data_received().connect(
        [this, i, holder](const Glib::RefPtr<Gdk::DragContext>& context, int, int y,
                          const Gtk::SelectionData& data, guint, guint time) {
            std::size_t from = 0;
            try {
                from = std::stoul(data.get_data_as_string());
            } catch (...) {
                context->drag_finish(false, false, time);
                return;
            }
            // Dropped on the lower half: below that card.
            const std::size_t to = y > holder->get_allocated_height() / 2 ? i + 1 : i;
            context->drag_finish(true, false, time);
            moveItem(from, to);
        });
    holder->show_all();
    return holder;
}

ListInputPage::ListInputPage(std::string title, std::vector<std::string> items,
                             std::function<Gtk::Widget*(const std::string&)> titleBuilder,
                             std::function<void(std::vector<std::string>)> onChange)
    : title_(std::move(title)),
      titleBuilder_(std::move(titleBuilder)),
      onChange_(std::move(onChange)) {
    set_name("list_input_page");
    setItems(std::move(items));
}

void ListInputPage::setItems(std::vector<std::string> items) {
    items_ = std::move(items);
    rebuild(items_.size(), [this](std::size_t index) {
        const std::string& item = items_[index];
        Gtk::Widget* title = titleBuilder_ ? titleBuilder_(item) : nullptr;
        return Card{title != nullptr ? title : Gtk::make_managed<Gtk::Label>(item), nullptr};
    });
}

void ListInputPage::ask(std::optional<std::string> edited) {
    ModalLayers* layers = modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    Field value;
    value.label = kitTexts().value();
    value.value = edited.value_or("");
    std::vector<std::string> items = items_;
    value.validator =
        std::make_shared<const std::function<std::optional<std::string>(const std::string&)>>(
            [items, edited](const std::string& text) -> std::optional<std::string> {
                if (!listAccepts(items, text, edited)) {
                    return kitTexts().existsTip(kitTexts().value());
                }
                return std::nullopt;
            });
    auto answer = layers->showDialog<std::string>(
        Gtk::make_managed<AddDialog>(AddDialogOptions{title_, {}, value}));
    // The page may be gone when the answer comes: the change goes to the screen all the same.
    auto onChange = onChange_;
    answer.onComplete([answer, items, edited, onChange] {
        const std::optional<std::string> text = answer.value();
        if (!text || !onChange) {
            return;
        }
        onChange(edited ? listWithEdited(items, *edited, *text) : listWithAdded(items, *text));
    });
}

void ListInputPage::startAdd() {
    ask(std::nullopt);
}

void ListInputPage::startEdit(std::size_t index) {
    if (index < items_.size()) {
        ask(items_[index]);
    }
}

void ListInputPage::deleteAt(std::size_t index) {
    if (index < items_.size() && onChange_) {
        onChange_(listWithDeleted(items_, items_[index]));
    }
}

void ListInputPage::moveItem(std::size_t from, std::size_t to) {
    if (from < items_.size() && to <= items_.size() && onChange_) {
        onChange_(reorderedItems(items_, from, to));
    }
}

MapInputPage::MapInputPage(std::string title, MapEntries map,
                           std::function<Gtk::Widget*(const MapEntry&)> titleBuilder,
                           std::function<Gtk::Widget*(const MapEntry&)> subtitleBuilder,
                           std::function<void(MapEntries)> onChange)
    : title_(std::move(title)),
      titleBuilder_(std::move(titleBuilder)),
      subtitleBuilder_(std::move(subtitleBuilder)),
      onChange_(std::move(onChange)) {
    set_name("map_input_page");
    setMap(std::move(map));
}

void MapInputPage::setMap(MapEntries map) {
    map_ = mapFromEntries(map);
    rebuild(map_.size(), [this](std::size_t index) {
        const MapEntry& entry = map_[index];
        Gtk::Widget* title = titleBuilder_ ? titleBuilder_(entry) : nullptr;
        Gtk::Widget* subtitle = subtitleBuilder_ ? subtitleBuilder_(entry) : nullptr;
        return Card{title != nullptr ? title : Gtk::make_managed<Gtk::Label>(entry.first),
                    subtitle};
    });
}

void MapInputPage::ask(std::optional<MapEntry> edited) {
    ModalLayers* layers = modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    MapEntries entries = map_;
    std::optional<std::string> editedKey;
    if (edited) {
        editedKey = edited->first;
    }
    Field key;
    key.label = kitTexts().key();
    key.value = edited ? edited->first : std::string();
    key.validator =
        std::make_shared<const std::function<std::optional<std::string>(const std::string&)>>(
            [entries, editedKey](const std::string& text) -> std::optional<std::string> {
                if (!mapAcceptsKey(entries, text, editedKey)) {
                    return kitTexts().existsTip(kitTexts().key());
                }
                return std::nullopt;
            });
    Field value;
    value.label = kitTexts().value();
    value.value = edited ? edited->second : std::string();
    auto answer = layers->showDialog<MapEntry>(
        Gtk::make_managed<AddDialog>(AddDialogOptions{title_, key, value}));
    auto onChange = onChange_;
    answer.onComplete([answer, entries, editedKey, onChange] {
        const std::optional<MapEntry> entry = answer.value();
        if (!entry || !onChange) {
            return;
        }
        onChange(editedKey ? mapWithEdited(entries, *editedKey, *entry)
                           : mapWithAdded(entries, *entry));
    });
}

void MapInputPage::startAdd() {
    ask(std::nullopt);
}

void MapInputPage::startEdit(std::size_t index) {
    if (index < map_.size()) {
        ask(map_[index]);
    }
}

void MapInputPage::deleteAt(std::size_t index) {
    if (index < map_.size() && onChange_) {
        onChange_(mapWithDeleted(map_, map_[index]));
    }
}

void MapInputPage::moveItem(std::size_t from, std::size_t to) {
    if (from < map_.size() && to <= map_.size() && onChange_) {
        onChange_(reorderedItems(map_, from, to));
    }
}

}  // namespace vostrel::widgets
