/*
 * Builds list rows, the dialog that offers options, and the headers and sections that group rows.
 * A row takes its behaviour from the run-time type of its delegate: the constructor adds a switch
 * or radio mark and decides whether the row can be tapped, and tap() sorts the same types again to
 * open a page, show a dialog or work the control. Dialog answers come back through callbacks that
 * hold the delegate and not the row, which may be gone by then. OptionsDialog is itself made of
 * such rows, with radio delegates.
 */
#include "app/widgets/gtk/list_item.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

namespace {

constexpr int kMinVerticalPadding = 12;
constexpr int kDefaultTitleGap = 16;
constexpr double kHoverAlpha = 0.08;
constexpr double kPressedAlpha = 0.10;

// Long texts end in an ellipsis (the whole text is the tooltip) after `lines` lines. A title
// keeps one line; a subtitle may wrap to two, since a translated one is often longer than the
// English it was written beside (a wrapping label is measured anew for every width, which the
// lists' height-for-width measure pays once per width).
Gtk::Widget* textView(const std::string& text, const std::string& style, ColorRole role,
                      const std::string& name, int lines) {
    auto* label = Gtk::make_managed<ThemedLabel>(text, style, role, true);
    label->set_name(name);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    // One-line labels use GTK's single-line mode, which keeps their height independent of the
    // text. For more lines the limit works only together with wrapping and the ellipsis set above.
    if (lines <= 1) {
        label->set_single_line_mode(true);
    } else {
        label->set_line_wrap(true);
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label->set_lines(lines);
    }
    return label;
}

}  // namespace

RadioMark::RadioMark(bool selected, std::function<void()> onPressed)
    : BareButton(std::move(onPressed)), selected_(selected) {
    set_name("list_radio");
    // Shrink-wrapped: the mark's own 20 px plus a small margin.
    set_size_request(24, 24);
    // Centred, so the mark keeps its requested height instead of being stretched to the height of
    // the row.
    set_valign(Gtk::ALIGN_CENTER);
}

bool RadioMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const auto& scheme = ambientTheme(*this).colorScheme;
    const double cx = get_allocated_width() / 2.0;
    const double cy = get_allocated_height() / 2.0;
    const Argb color = selected_ ? scheme.primary : scheme.onSurfaceVariant;
    cr->set_line_width(2);
    // The 2 px stroke straddles the radius of 9, so the ring reaches out to 10 and is 20 px
    // across.
    cr->arc(cx, cy, 9, 0, 2 * M_PI);
    drawing::setSource(cr->cobj(), drawing::withAlpha(color, 1));
    cr->stroke();
    // stroke() has cleared the path, so the dot starts a new one with no line joining it to the
    // ring, and it reuses the colour already set.
    if (selected_) {
        cr->arc(cx, cy, 5, 0, 2 * M_PI);
        cr->fill();
    }
    return true;
}

ListItem::ListItem(ListItemOptions options) : options_(std::move(options)) {
    set_name("list_item");
    const Delegate* delegate = options_.delegate.get();
    // A cast from a null delegate gives null, so a row without a delegate passes through the
    // checks below as neither a switch nor a radio row.
    const auto* switchDelegate = dynamic_cast<const SwitchDelegate*>(delegate);
    const auto* radioDelegate = dynamic_cast<const RadioDelegateBase*>(delegate);

    const Insets padding = options_.padding.value_or(Insets{16, 0, 16, 0});
    // GTK margins cannot be negative, so the sides stop at 0. Above and below the floor is 12: a
    // top padding of 0 becomes 12, one of 20 stays 20.
    row_.set_margin_start(std::max(0, padding.left));
    row_.set_margin_end(std::max(0, padding.right));
    row_.set_margin_top(std::max(kMinVerticalPadding, padding.top));
    row_.set_margin_bottom(std::max(kMinVerticalPadding, padding.bottom));
    row_.set_spacing(0);
    const int gap = std::max(0, options_.horizontalTitleGap.value_or(kDefaultTitleGap));

    Gtk::Widget* leading = options_.leading;
    // The mark takes the leading slot, so with a radio delegate a leading view from the options is
    // not packed. Its callback shares ownership of the delegate instead of reaching it through the
    // row.
    if (radioDelegate != nullptr) {
        std::shared_ptr<const Delegate> held = options_.delegate;
        radio_ = Gtk::make_managed<RadioMark>(radioDelegate->selected(), [held] {
            static_cast<const RadioDelegateBase&>(*held).pressRadio();
        });
        leading = radio_;
    }
    if (leading != nullptr) {
        leading->set_valign(Gtk::ALIGN_CENTER);
        leading->set_margin_end(gap);
        row_.pack_start(*leading, Gtk::PACK_SHRINK);
    }

    Gtk::Widget* title = options_.title;
    // A title widget handed in wins over titleText, and the style option then has no effect. The
    // subtitle below follows the same rule, but may also be absent.
    if (title == nullptr) {
        title = textView(options_.titleText, options_.titleStyle.value_or("body-large"),
                         &ColorScheme::onSurface, "list_title", 1);
    }
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.set_hexpand(true);
    texts_.pack_start(*title, Gtk::PACK_SHRINK);
    Gtk::Widget* subtitle = options_.subtitle;
    if (subtitle == nullptr && options_.subtitleText) {
        subtitle = textView(*options_.subtitleText, options_.subtitleStyle.value_or("body-medium"),
                            &ColorScheme::onSurfaceVariant, "list_subtitle", 2);
    }
    if (subtitle != nullptr) {
        texts_.pack_start(*subtitle, Gtk::PACK_SHRINK);
    }
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);

    Gtk::Widget* trailing = options_.trailing;
    // As with the radio mark, the switch replaces a trailing view from the options. Without
    // onChanged it is shown insensitive.
    if (switchDelegate != nullptr) {
        switch_ = Gtk::make_managed<Gtk::Switch>();
        switch_->set_name("list_switch");
        switch_->set_active(switchDelegate->value);
        switch_->set_sensitive(static_cast<bool>(switchDelegate->onChanged));
        std::shared_ptr<const Delegate> held = options_.delegate;
        // Connected after the initial set_active, so building the row does not report a change. A
        // click on the switch and a tap on the row both end in this handler, which is the one
        // place here that calls onChanged.
        switch_->property_active().signal_changed().connect([this, held] {
            if (syncingSwitch_) {
                return;
            }
            const auto& flipped = static_cast<const SwitchDelegate&>(*held);
            if (flipped.onChanged) {
                flipped.onChanged(switch_->get_active());
            }
        });
        trailing = switch_;
    }
    if (trailing != nullptr) {
        trailing->set_valign(Gtk::ALIGN_CENTER);
        trailing->set_margin_start(16);
        row_.pack_start(*trailing, Gtk::PACK_SHRINK);
    }
    add(row_);
    // Minimum heights: 72 with a subtitle of either kind, else 56. Content that needs more makes
    // the row taller.
    set_size_request(-1, subtitle != nullptr ? 72 : 56);

    // Only rows whose tap does something take input.
    const bool tappable = [&] {
        // typeid asks for exactly the base type, which a dynamic_cast could not tell from a
        // derived delegate. Such a row, like one without a delegate, depends on onTap. This
        // sorting has to agree with the one in tap().
        if (delegate == nullptr || typeid(*delegate) == typeid(Delegate)) {
            return static_cast<bool>(options_.onTap);
        }
        if (switchDelegate != nullptr) {
            return static_cast<bool>(switchDelegate->onChanged);
        }
        // The remaining delegates (open, input, options, radio) have something to do on a tap, so
        // those rows take input.
        return true;
    }();
    if (tappable) {
        setOnTap([this] { tap(); });
    }
    show_all();
}

// Revoking the lifeline makes the zoom source made in openPage() answer with nothing instead of
// touching a row that is gone.
ListItem::~ListItem() {
    lifeline_.revoke();
}

// Shows a value that comes from outside without reporting it back. set_active emits the property
// change before it returns, so raising the flag around that one call is enough to silence the
// handler. An equal value returns early.
void ListItem::setSwitchValue(bool value) {
    if (switch_ == nullptr || switch_->get_active() == value) {
        return;
    }
    syncingSwitch_ = true;
    switch_->set_active(value);
    syncingSwitch_ = false;
}

bool ListItem::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (enabled()) {
        const Gtk::StateFlags state = get_state_flags();
        double alpha = 0;
        // A pressed row is usually hovered too, so the pressed state is tested first. The veil is
        // painted before the base class draws, which puts the content on top of it.
        if ((state & Gtk::STATE_FLAG_ACTIVE) != Gtk::StateFlags(0)) {
            alpha = kPressedAlpha;
        } else if ((state & Gtk::STATE_FLAG_PRELIGHT) != Gtk::StateFlags(0)) {
            alpha = kHoverAlpha;
        }
        if (alpha > 0) {
            drawing::setSource(
                cr->cobj(), drawing::withAlpha(ambientTheme(*this).colorScheme.onSurface, alpha));
            cr->paint();
        }
    }
    return BareButton::on_draw(cr);
}

void ListItem::tap() {
    // The handlers may destroy this row (a screen rebuilding its list): hold the delegate.
    std::shared_ptr<const Delegate> held = options_.delegate;
    const Delegate* delegate = held.get();
    if (delegate == nullptr || typeid(*delegate) == typeid(Delegate)) {
        // Calls a copy, because destroying the row would also destroy the function stored in
        // options_ while it is still running.
        if (auto onTap = options_.onTap) {
            onTap();
        }
    } else if (const auto* open = dynamic_cast<const OpenDelegate*>(delegate)) {
        openPage(*open);
    } else if (const auto* input = dynamic_cast<const InputDelegate*>(delegate)) {
        askInput(*input);
    } else if (const auto* options = dynamic_cast<const OptionsDelegateBase*>(delegate)) {
        offerOptions(*options);
    } else if (dynamic_cast<const SwitchDelegate*>(delegate) != nullptr) {
        if (switch_ != nullptr && switch_->get_sensitive()) {
            // Flipping the switch is all that is needed: its change handler calls onChanged.
            // Calling it here as well would report one tap twice.
            switch_->set_active(!switch_->get_active());
        }
    } else if (const auto* radio = dynamic_cast<const RadioDelegateBase*>(delegate)) {
        radio->choose();
    }
}

void ListItem::openPage(const OpenDelegate& open) {
    // A row in a sheet or a dialog: its layer closes and the page goes onto the window's
    // navigator beneath, as the layers lie above every pushed page.
    Navigator* navigator = navigatorOf(*this);
    if (navigator == nullptr) {
        navigator = windowNavigatorOf(*this);
    }
    if (navigator == nullptr) {
        return;
    }
    ModalLayers* layers = modalLayersOf(*this);
    // From here on the row may be gone. The delegate's reference stays valid because tap() holds a
    // share of it until this method returns.
    const bool leftLayer = layers != nullptr && layers->closeLayerOf(*this);
    // A missing builder and a builder that returns null both end in an empty box, so the page has
    // a body and the close callback has a widget to start from.
    Gtk::Widget* body = open.body ? open.body() : nullptr;
    if (body == nullptr) {
        body = Gtk::make_managed<Gtk::Box>();
    }
    std::vector<Gtk::Widget*> actions;
    if (open.action) {
        if (Gtk::Widget* action = open.action()) {
            actions.push_back(action);
        }
    }
    CommonScaffold* page = CommonScaffold::open(
        body, open.title, std::move(actions), [body] { closeRouteOf(*body); }, {}, nullptr,
        open.titleBuilder);
    page->set_name("open_page");
    // The zoom starts from the row for as long as the row is on screen.
    Gtk::Widget* row = this;
    ZoomSourceFn source = [row, navigator, leftLayer,
                           life = lifeline_.watch()]() -> std::optional<animation::ZoomSource> {
        // The checks come before the row pointer is used. A row whose layer was just closed gives
        // no starting rectangle even if it is still alive, as it no longer lies on the screen the
        // page opens over.
        if (leftLayer || !life.alive()) {
            return std::nullopt;
        }
        std::optional<drawing::Rect> rect = zoomSourceRectOf(*row, *navigator);
        if (!rect) {
            return std::nullopt;
        }
        return animation::ZoomSource{*rect, 0, 0};
    };
    async::spawn(navigator->push<bool>(page, std::move(source)));
}

void ListItem::askInput(const InputDelegate& input) {
    ModalLayers* layers = modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    InputDialogOptions dialog;
    dialog.title = input.title;
    dialog.value = input.value;
    dialog.suffixText = input.suffixText;
    dialog.resetValue = input.resetValue;
    dialog.validator = input.validator;
    auto answer = layers->showDialog<std::string>(Gtk::make_managed<InputDialog>(dialog));
    std::shared_ptr<const Delegate> held = options_.delegate;
    // The callback runs when the dialog is answered, perhaps long after the row was rebuilt, so it
    // captures the shared delegate and not this.
    answer.onComplete([answer, held] {
        const auto& delegate = static_cast<const InputDelegate&>(*held);
        if (delegate.onChanged) {
            delegate.onChanged(answer.value());
        }
    });
}

void ListItem::offerOptions(const OptionsDelegateBase& options) {
    ModalLayers* layers = modalLayersOf(*this);
    if (layers == nullptr) {
        return;
    }
    auto* dialog = Gtk::make_managed<OptionsDialog>(options.title, options.titleBuilder,
                                                    options.optionTexts(), options.selectedIndex());
    // The answer is an index into optionTexts(), not the option itself; the delegate's changed()
    // receives it as it came.
    auto answer = layers->showDialog<std::size_t>(dialog);
    std::shared_ptr<const Delegate> held = options_.delegate;
    answer.onComplete(
        [answer, held] { static_cast<const OptionsDelegateBase&>(*held).changed(answer.value()); });
}

// Static, because the dialog's options, with the rows already in them, are needed before the base
// class can be constructed. It returns the rows beside the options so that the constructor can
// keep pointers to them.
OptionsDialog::Built OptionsDialog::build(std::string title,
                                          std::function<std::optional<std::string>()> titleBuilder,
                                          const std::vector<std::string>& texts,
                                          std::optional<std::size_t> selected) {
    Built built;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_name("options_rows");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The row pops the dialog it lies in; it finds it from itself once it is there.
        auto self = std::make_shared<Gtk::Widget*>(nullptr);
        // The delegate must be in the options before the row exists, so its callback reads the row
        // through the shared pointer self, which is filled in once the row is made. Until then the
        // callback does nothing.
        ListItemOptions options;
        options.titleText = texts[i];
        options.padding = Insets{12, 0, 16, 0};
        options.horizontalTitleGap = 8;
        options.delegate = std::make_shared<RadioDelegate<std::size_t>>(
            i, selected, [self](std::optional<std::size_t> chosen) {
                if (*self == nullptr) {
                    return;
                }
                // The index travels as std::size_t, the type offerOptions() asks showDialog for.
                // Choosing the third of three rows closes the dialog with 2; no choice closes it
                // with an empty value.
                closeRouteOf(**self, chosen ? std::any(*chosen) : std::any());
            });
        auto* row = Gtk::make_managed<ListItem>(std::move(options));
        row->set_name("option_" + std::to_string(i));
        *self = row;
        built.rows.push_back(row);
        column->pack_start(*row, Gtk::PACK_SHRINK);
    }
    built.dialog.title = std::move(title);
    built.dialog.titleBuilder = std::move(titleBuilder);
    built.dialog.child = column;
    built.dialog.contentPadding = 8;
    built.dialog.contentPaddingVertical = 16;
    return built;
}

OptionsDialog::OptionsDialog(std::string title,
                             std::function<std::optional<std::string>()> titleBuilder,
                             const std::vector<std::string>& texts,
                             std::optional<std::size_t> selected)
    : OptionsDialog(build(std::move(title), std::move(titleBuilder), texts, selected), selected) {}

OptionsDialog::OptionsDialog(Built built, std::optional<std::size_t> selected)
    : CommonDialog(std::move(built.dialog)), rows_(std::move(built.rows)), selected_(selected) {
    set_name("options_dialog");
    // Without a selection, or with an index past the last row, nothing is connected and the list
    // stays at its top.
    if (selected_ && *selected_ < rows_.size()) {
        // Once the selected row has its place, the list is moved to it without animation.
        rows_[*selected_]->signal_size_allocate().connect(
            [this](Gtk::Allocation&) {
                // Scrolling waits for an idle call, since the scroller may still be in the middle
                // of its layout here. Several allocations can queue several calls; scrolled_ lets
                // one of them take effect.
                if (!scrolled_) {
                    Glib::signal_idle().connect_once(
                        sigc::mem_fun(*this, &OptionsDialog::scrollToSelected));
                }
            },
            true);
    }
}

ListItem* OptionsDialog::row(std::size_t index) const {
    return index < rows_.size() ? rows_[index] : nullptr;
}

void OptionsDialog::scrollToSelected() {
    if (scrolled_ || !selected_ || *selected_ >= rows_.size()) {
        return;
    }
    ListItem& target = *rows_[*selected_];
    Gtk::Widget* content = target.get_parent();
    auto adjustment = scroller().get_vadjustment();
    // A page size of 0 means the scroller has no layout yet. scrolled_ is still false at this
    // point, so a later allocation of the row tries again.
    if (content == nullptr || !adjustment || adjustment->get_page_size() <= 0) {
        return;
    }
    scrolled_ = true;
    const Gtk::Allocation at = target.get_allocation();
    const Gtk::Allocation whole = content->get_allocation();
    // Subtracting the column's y turns the row's position into an offset within the list: a column
    // at 100 and a row at 340 give 240.
    adjustment->set_value(scrollOffsetToShow(at.get_y() - whole.get_y(), adjustment->get_upper(),
                                             adjustment->get_page_size()));
}

ListHeader::ListHeader(const std::string& title, std::vector<Gtk::Widget*> actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
    set_name("list_header");
    set_margin_start(16);
    set_margin_top(24);
    set_margin_end(8);
    set_margin_bottom(8);
    auto* label =
        Gtk::make_managed<ThemedLabel>("", "label-large", &ColorScheme::onSurfaceVariant, true);
    label->set_name("list_header_title");
    // Weight 600 over the type scale's own (markup: the colour attributes stay the label's).
    label->set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(title) + "</span>");
    label->set_opacity(0.8);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_hexpand(true);
    pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    auto* end = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    end->set_halign(Gtk::ALIGN_END);
    for (const ActionSlot& slot : genActionsLayout(actions.size(), 4)) {
        Gtk::Widget* widget = slot.control ? actions[*slot.control] : nullptr;
        // A slot without a control is a gap, made as an empty box of that width. A null entry
        // among the actions also lands here and does not reach pack_start.
        if (widget == nullptr) {
            auto* gap = Gtk::make_managed<Gtk::Box>();
            gap->set_size_request(static_cast<int>(slot.gap), -1);
            widget = gap;
        }
        end->pack_start(*widget, Gtk::PACK_SHRINK);
    }
    pack_end(*end, Gtk::PACK_SHRINK);
}

std::vector<Gtk::Widget*> generateSection(const std::vector<Gtk::Widget*>& rows,
                                          const std::optional<std::string>& title) {
    std::vector<Gtk::Widget*> views;
    // The layout decides the order and this loop turns each slot into a view. The views are
    // returned without a parent, so the caller has to put them into a container.
    for (const SectionSlot& slot : sectionLayout(rows.size(), title)) {
        switch (slot.kind) {
            case SectionSlot::Kind::header:
                // The optional is dereferenced here, so a header slot may come only when a title
                // was given.
                views.push_back(Gtk::make_managed<ListHeader>(*title));
                break;
            case SectionSlot::Kind::divider: {
                // A divider of height 0: it separates without taking room.
                auto* divider = Gtk::make_managed<Gtk::Box>();
                divider->set_name("list_divider");
                // Its height known before it is laid out (a long list counts on it).
                divider->set_size_request(-1, 0);
                views.push_back(divider);
                break;
            }
            case SectionSlot::Kind::row:
                // slot.row is an index into rows, and the caller's own widget is passed on, not a
                // copy.
                views.push_back(rows[slot.row]);
                break;
        }
    }
    return views;
}

Gtk::Widget* generateSectionV2(const std::vector<Gtk::Widget*>& rows, const std::string& title) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_name("list_section");
    // An empty section gets no header, though the card is still built. Null rows are skipped one
    // by one below, so a list of nothing but nulls does get its header.
    if (!rows.empty()) {
        column->pack_start(*Gtk::make_managed<ListHeader>(title), Gtk::PACK_SHRINK);
    }
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    for (Gtk::Widget* row : rows) {
        if (row != nullptr) {
            inner->pack_start(*row, Gtk::PACK_SHRINK);
        }
    }
    CommonCard::Options card;
    card.type = CommonCardType::filled;
    card.radius = 18;
    card.enterAnimation = false;
    auto* holder = Gtk::make_managed<CommonCard>(*inner, card);
    holder->set_name("list_section_card");
    column->pack_start(*holder, Gtk::PACK_SHRINK);
    return column;
}

LazyListView* generateListView(const std::vector<Gtk::Widget*>& views) {
    return Gtk::make_managed<LazyListView>(views);
}

// This overload takes a count and callbacks in place of finished views. Both are handed on to the
// list view, so whatever they capture must stay valid for as long as it may call them.
LazyListView* generateListView(std::size_t count, LazyListView::Builder build,
                               LazyListView::HeightHint heightOf) {
    return Gtk::make_managed<LazyListView>(count, std::move(build), std::move(heightOf));
}

}  // namespace vostrel::widgets
