/*
 * Shows lazily built cards, of which one at a time can be lifted, carried and dropped. rebuild
 * makes the list, and lift fills carry_, which marks a carry as running. Pointer moves and
 * scrolling then lead to follow, which picks the gap and starts the other cards' glides. drop
 * clears that state and hands a changed order to moveItem. The list and map pages supply the cards
 * and turn edits into a new collection for onChange_; the cards change when setItems or setMap is
 * called with it.
 */
#include "app/widgets/gtk/editor_pages.h"

#include <glibmm/main.h>

#include <algorithm>
#include <memory>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"
#include "app/widgets/wrapper_motion.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/effects.h"
#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

constexpr double kCardRadius = 12;
// A carried card past the list's edge scrolls it by as far as it is out every this long.
constexpr double kEdgeScrollStepSeconds = 1.0 / 40;

// The card as drawn now, on nothing: its rounded corners stay clear.
Snapshot cardImage(Gtk::Widget& card) {
    // An empty allocation still gives a 1 by 1 surface. With the device scale set, a 300 by 60
    // card at scale 2 fills 600 by 120 pixels but is drawn in the page's units.
    const int width = std::max(card.get_allocated_width(), 1);
    const int height = std::max(card.get_allocated_height(), 1);
    const int scale = std::max(card.get_scale_factor(), 1);
    Snapshot image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale));
    cairo_surface_set_device_scale(image.get(), scale, scale);
    if (card.get_is_drawable()) {
        cairo_t* cr = cairo_create(image.get());
        gtk_widget_draw(card.gobj(), cr);
        cairo_destroy(cr);
    }
    return image;
}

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
        // The background goes down before the base class draws, so that the icon lies on top of
        // it. Its size repeats the size request above, and the two have to change together.
        drawing::roundedSuperellipsePath(cr->cobj(), {0, 0, 56, 56}, 16);
        drawing::setSource(cr->cobj(), ambientTheme(*this).colorScheme.primaryContainer);
        cr->fill();
        return BareButton::on_draw(cr);
    }
};

}  // namespace

// The initialisers depend on the member order: the one for lift_ fills ownTickers_, which glide_
// dereferences next and lift later uses for the edge ticker. With glide_ declared before lift_, an
// empty pointer would be read.
EditorPage::EditorPage(LiftLook look)
    : look_(look),
      lift_(animation::frameTickersOr(GTK_WIDGET(gobj()), nullptr, ownTickers_),
            animation::AnimationController::Options::of(kLiftDuration)),
      glide_(*ownTickers_, animation::AnimationController::Options::of(kGlideDuration)) {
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
    // The lifted card, over everything and letting every press through.
    proxy_ = Gtk::make_managed<Gtk::DrawingArea>();
    proxy_->set_name("editor_lifted_card");
    proxy_->set_no_show_all(true);
    proxy_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        drawLifted(cr);
        return true;
    });
    add_overlay(*proxy_);
    set_overlay_pass_through(*proxy_, true);
    show_all();

    lift_.addListener([this] { proxy_->queue_draw(); });
    glide_.addListener([this] {
        if (list_) {
            list_->shiftChanged();
        }
    });

    // A long press lifts the card under it; the press's moves then carry it and its release
    // drops it. Both watch the press before the cards do, so a lift takes it from the card (no
    // edit on the release); a press moved before the long press has passed stays the card's.
    longPress_ = Gtk::GestureLongPress::create(*this);
    longPress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    longPress_->signal_pressed().connect([this](double x, double y) { lift(x, y); });
    pointer_ = Gtk::GestureDrag::create(*this);
    pointer_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    // In one group the two gestures share the state of a press, so when lift claims it for the
    // long press, the drag gesture keeps receiving its moves and its release.
    pointer_->group(longPress_);
    // The offset counts from the point where the press began, so adding it to pressY gives the
    // pointer's place without summing up steps. Before a lift carry_ is empty and moves are
    // ignored.
    pointer_->signal_drag_update().connect([this](double, double dy) {
        if (carry_) {
            carry_->pointerY = carry_->pressY + dy;
            follow();
        }
    });
    pointer_->signal_drag_end().connect([this](double, double) {
        if (carry_) {
            drop(true);
        }
    });
    pointer_->signal_cancel().connect([this](GdkEventSequence*) {
        if (carry_) {
            drop(false);
        }
    });
}

EditorPage::~EditorPage() {
    scrolled_.disconnect();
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

std::optional<std::size_t> EditorPage::liftedCard() const {
    return carry_ ? std::optional<std::size_t>(carry_->from) : std::nullopt;
}

std::optional<std::size_t> EditorPage::dropGap() const {
    return carry_ ? std::optional<std::size_t>(carry_->gap) : std::nullopt;
}

double EditorPage::liftedScale() const {
    return look_ == LiftLook::scale ? proxyDecoratorScale(lift_.value()) : 1;
}

double EditorPage::liftedElevation() const {
    return look_ == LiftLook::shadow
               ? kLiftedElevation * animation::curves::easeInOut.transform(lift_.value())
               : 0;
}

void EditorPage::rebuild(std::size_t count, std::function<Card(std::size_t)> cardAt) {
    // What the screen passes in replaces what was being carried.
    if (carry_) {
        drop(false);
    }
    // The old list goes after this round: one of its cards may be running the handler that
    // brought the new list.
    if (list_) {
        remove();
        // The slot has to be copyable, which a unique_ptr capture is not, so the list moves into a
        // shared_ptr whose last copy deletes it once the idle call is over.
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
    list_->setRowShift([this](std::size_t index) { return shiftOf(index); });
    add(*list_);
    list_->show_all();
}

// Translates the page point into each attached card in turn. Margins lie outside a card's
// allocation, so a press between two cards finds none. The far edges are exclusive: in a card 60
// high, 59 is inside and 60 is not.
std::optional<std::size_t> EditorPage::cardAt(double x, double y) const {
    if (!list_) {
        return std::nullopt;
    }
    for (std::size_t index : list_->attachedRows()) {
        Gtk::Widget* card = list_->rowWidget(index);
        int cx = 0;
        int cy = 0;
        if (index >= count_ || card == nullptr || !card->get_mapped() ||
            !const_cast<EditorPage*>(this)->translate_coordinates(*card, static_cast<int>(x),
                                                                  static_cast<int>(y), cx, cy)) {
            continue;
        }
        if (cx >= 0 && cy >= 0 && cx < card->get_allocated_width() &&
            cy < card->get_allocated_height()) {
            return index;
        }
    }
    return std::nullopt;
}

void EditorPage::lift(double x, double y) {
    const std::optional<std::size_t> index = carry_ ? std::nullopt : cardAt(x, y);
    if (!index) {
        return;
    }
    Gtk::Widget* card = list_->rowWidget(*index);
    int left = 0;
    int top = 0;
    card->translate_coordinates(*this, 0, 0, left, top);
    Carry carry;
    carry.from = *index;
    carry.gap = *index;
    // The whole row's height, from which the other cards' displacement is worked out: a card 60
    // high with margins of 8 above and below takes 76.
    carry.height = list_->extents().height(*index);
    carry.cardTop = top;
    carry.cardLeft = left;
    carry.rowInset = card->get_margin_top();
    carry.rowLeftInset = card->get_margin_start();
    // The drag's offsets count from where the press began, which can be a little away from where
    // the long press fired, so the start point is taken; the long press's own point is the
    // fallback.
    double startX = x;
    double startY = y;
    pointer_->get_start_point(startX, startY);
    carry.pressY = startY;
    carry.pointerY = startY;
    carry.imageWidth = card->get_allocated_width();
    carry.imageHeight = card->get_allocated_height();
    // The image is taken while the card is still opaque. Opacity then hides the card without
    // giving up its space; hiding the widget would close the row and shift those below.
    carry.image = cardImage(*card);
    card->set_opacity(0);
    carry_ = std::move(carry);
    glides_.clear();
    glide_.setValue(1);
    // The press is the carry's now: the card under it lets it go.
    longPress_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
    scrolled_ = list_->get_vadjustment()->signal_value_changed().connect([this] { follow(); });
    proxy_->show();
    lift_.forward(0);
    if (!edgeTicker_) {
        edgeTicker_ = ownTickers_->createTicker([this](animation::Elapsed e) { onEdgeTick(e); });
    }
    lastEdgeTick_ = animation::Elapsed{0};
    edgeTicker_->start();
    follow();
}

// Scrolls by the distance the card is out of the list times the time passed, so the speed does not
// depend on the frame rate. Setting the adjustment signals the change, which runs follow through
// scrolled_, and so the gap keeps up while the pointer rests.
void EditorPage::onEdgeTick(animation::Elapsed elapsed) {
    if (!carry_ || !list_) {
        edgeTicker_->stop();
        return;
    }
    const double dt = std::chrono::duration<double>(elapsed - lastEdgeTick_).count();
    lastEdgeTick_ = elapsed;
    int listLeft = 0;
    int listTop = 0;
    if (dt <= 0 || !list_->translate_coordinates(*this, 0, 0, listLeft, listTop)) {
        return;
    }
    // The card's top in the list's own coordinates. In a list 400 high, a card 60 high at 360
    // gives an out of 20, and one at -15 gives -15. A card taller than the list can be out at both
    // ends, and then the bottom counts.
    const double top = carry_->cardTop + (carry_->pointerY - carry_->pressY) - listTop;
    const double above = std::max(-top, 0.0);
    const double below = std::max(top + carry_->imageHeight - list_->get_allocated_height(), 0.0);
    const double out = below > 0 ? below : -above;
    if (out == 0) {
        return;
    }
    auto adjustment = list_->get_vadjustment();
    const double lower = adjustment->get_lower();
    // With content shorter than the page the upper bound would fall below lower, which std::clamp
    // does not allow, so it is raised to lower.
    const double furthest = std::max(adjustment->get_upper() - adjustment->get_page_size(), lower);
    // For example, 30 px out over a step of 0.016 s scrolls 30 * 0.016 / 0.025 = 19.2 px.
    adjustment->set_value(
        std::clamp(adjustment->get_value() + out * dt / kEdgeScrollStepSeconds, lower, furthest));
}

// Redraws the lifted card at the pointer and moves the gap when the card's place calls for
// another. Runs for pointer moves and for scrolling, since either changes that place within the
// content.
void EditorPage::follow() {
    if (!carry_ || !list_) {
        return;
    }
    proxy_->queue_draw();
    // Where the carried card's row would stand in the list: its card's top as drawn, less the
    // card's margin, in the list's content (which the scroll moves).
    int contentLeft = 0;
    int contentTop = 0;
    if (!list_->content().translate_coordinates(*this, 0, 0, contentLeft, contentTop)) {
        return;
    }
    // With the card drawn at 208, an inset of 8 and the content's top scrolled up to -100, the row
    // would stand at 208 - 8 + 100 = 300.
    const double drawnTop = carry_->cardTop + (carry_->pointerY - carry_->pressY);
    const double rowTop = drawnTop - carry_->rowInset - contentTop;
    const std::size_t gap = reorderGap(list_->extents(), count_, carry_->from, rowTop);
    if (gap == carry_->gap) {
        return;
    }
    // Every card moving or to move glides on from where it stands now.
    std::map<std::size_t, Glide> next;
    // Shifts are read through glides_ and the running glide, so the new set is built apart, and
    // both are replaced only after the last read. A card that stands at 0 and stays there needs no
    // entry.
    auto plan = [&](std::size_t index) {
        if (index == carry_->from || index >= count_ || next.count(index) != 0) {
            return;
        }
        const double now = shiftOf(index);
        const double to = reorderDisplacement(index, carry_->from, gap, carry_->height);
        if (now != 0 || to != 0) {
            next[index] = {now, to};
        }
    };
    // Cards still gliding from an earlier gap may lie outside the range below, so they are planned
    // too. With from 2, the old gap 4 and the new gap 1, that range is 1 to 4, and plan skips the
    // carried card 2.
    for (const auto& entry : glides_) {
        plan(entry.first);
    }
    const std::size_t low = std::min({carry_->from, carry_->gap, gap});
    const std::size_t high = std::max({carry_->from, carry_->gap, gap});
    for (std::size_t index = low; index <= high; ++index) {
        plan(index);
    }
    glides_ = std::move(next);
    carry_->gap = gap;
    glide_.forward(0);
}

// A card without a glide stands at its own place. Otherwise its shift is blended: from 0 to 76 at
// an eased value of 0.5 gives 38. The entry outlives the glide and then holds the card aside.
double EditorPage::shiftOf(std::size_t index) const {
    auto found = glides_.find(index);
    if (found == glides_.end()) {
        return 0;
    }
    const double t = animation::curves::easeInOut.transform(glide_.value());
    return found->second.from + (found->second.to - found->second.from) * t;
}

void EditorPage::drop(bool commit) {
    if (!carry_) {
        return;
    }
    const std::size_t from = carry_->from;
    const std::size_t gap = carry_->gap;
    carry_.reset();
    scrolled_.disconnect();
    if (edgeTicker_) {
        edgeTicker_->stop();
    }
    proxy_->hide();
    lift_.setValue(0);
    glides_.clear();
    glide_.setValue(1);
    if (list_) {
        if (Gtk::Widget* card = list_->rowWidget(from)) {
            card->set_opacity(1);
        }
        list_->shiftChanged();
    }
    // This comes last since moveItem may bring a new list at once: rebuild then finds no carry to
    // drop, and nothing here touches the page afterwards. A card dropped back into its own gap
    // reports no change.
    if (commit && gap != from) {
        moveItem(from, reorderTarget(from, gap));
    }
}

void EditorPage::drawLifted(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (!carry_ || !carry_->image) {
        return;
    }
    const double width = carry_->imageWidth;
    const double height = carry_->imageHeight;
    const double left = carry_->cardLeft;
    const double top = carry_->cardTop + (carry_->pointerY - carry_->pressY);
    cairo_t* c = cr->cobj();
    cairo_save(c);
    const double scale = liftedScale();
    // Scaling goes about the card's centre: at 1.02 a card 300 wide grows by 3 on each side. The
    // card follows the pointer vertically only, as cardLeft stays what it was at the lift.
    cairo_translate(c, left + width / 2, top + height / 2);
    cairo_scale(c, scale, scale);
    cairo_translate(c, -width / 2, -height / 2);
    // A card 300 wide with insets of 16 and 8 gets a plate that starts at -16, -8 and is 332 wide.
    // Doubling the left inset relies on cardView giving both sides the same margin.
    if (look_ == LiftLook::shadow) {
        // The toolkit's own lift: the whole row, margins included, on a plate of the page's
        // surface colour that rises on a shadow (a key light from above and a soft ambient one).
        const drawing::Rect plate{-carry_->rowLeftInset, -carry_->rowInset,
                                  width + 2 * carry_->rowLeftInset, carry_->height};
        if (const double elevation = liftedElevation(); elevation > 0) {
            drawing::drawBoxShadow(c, plate, 0,
                                   drawing::BoxShadow{0x33000000, 0, elevation / 2, elevation / 2});
            drawing::drawBoxShadow(
                c, plate, 0, drawing::BoxShadow{0x1F000000, 0, elevation / 6, elevation * 1.5});
        }
        cairo_rectangle(c, plate.x, plate.y, plate.width, plate.height);
        drawing::setSource(c, ambientTheme(*this).colorScheme.surface);
        cairo_fill(c);
    }
    cairo_set_source_surface(c, carry_->image.get(), 0, 0);
    cairo_paint(c);
    cairo_restore(c);
}

// Builds one row's widget. The handlers keep the index by value, which stays right because a
// changed list is shown through rebuild, which replaces all the cards.
Gtk::Widget* EditorPage::cardView(std::size_t i, const Card& content) {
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
    options.radius = kCardRadius;
    options.onPressed = [this, i] { startEdit(i); };
    auto* card = Gtk::make_managed<CommonCard>(*Gtk::manage(row), options);
    auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    holder->set_name("editor_card");
    holder->set_margin_start(16);
    holder->set_margin_end(16);
    holder->set_margin_top(8);
    holder->set_margin_bottom(8);
    holder->pack_start(*card, Gtk::PACK_SHRINK);
    // Built again while it is carried (scrolled away and back): it stays hidden under its lift.
    if (carry_ && carry_->from == i) {
        holder->set_opacity(0);
    }
    holder->show_all();
    return holder;
}

ListInputPage::ListInputPage(std::string title, std::vector<std::string> items,
                             std::function<Gtk::Widget*(const std::string&)> titleBuilder,
                             std::function<void(std::vector<std::string>)> onChange)
    : EditorPage(LiftLook::shadow),
      title_(std::move(title)),
      titleBuilder_(std::move(titleBuilder)),
      onChange_(std::move(onChange)) {
    set_name("list_input_page");
    setItems(std::move(items));
}

// The cards are built later, as they come near the visible part, and each reads items_ by index at
// that time, so items_ may only change together with a rebuild.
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
    // The check and the answer both work on this copy, so they agree on the list even if the page
    // gets another one or goes away while the dialog is open.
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

// The item is handed over by value, not by index. The new list is complete before onChange_ runs,
// so the screen may call setItems from inside it.
void ListInputPage::deleteAt(std::size_t index) {
    if (index < items_.size() && onChange_) {
        onChange_(listWithDeleted(items_, items_[index]));
    }
}

// The first index has to name an item, while the second may also be items_.size(), one past the
// last.
void ListInputPage::moveItem(std::size_t from, std::size_t to) {
    if (from < items_.size() && to <= items_.size() && onChange_) {
        onChange_(reorderedItems(items_, from, to));
    }
}

MapInputPage::MapInputPage(std::string title, MapEntries map,
                           std::function<Gtk::Widget*(const MapEntry&)> titleBuilder,
                           std::function<Gtk::Widget*(const MapEntry&)> subtitleBuilder,
                           std::function<void(MapEntries)> onChange)
    : EditorPage(LiftLook::scale),
      title_(std::move(title)),
      titleBuilder_(std::move(titleBuilder)),
      subtitleBuilder_(std::move(subtitleBuilder)),
      onChange_(std::move(onChange)) {
    set_name("map_input_page");
    setMap(std::move(map));
}

// The count is taken from map_ and not from the argument, so that it matches the entries the card
// builder reads.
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

// Works like the list page's dialog, but with two fields. Only the key gets a validator here, so
// entries with different keys may hold the same value.
void MapInputPage::ask(std::optional<MapEntry> edited) {
    ModalLayers* layers = modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    MapEntries entries = map_;
    // The key alone identifies the entry being changed. The check receives it as well, and when it
    // is absent the answer becomes an added entry.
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
