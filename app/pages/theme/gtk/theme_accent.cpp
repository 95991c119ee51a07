// The theme page's accent colours: the grid of saved colours, the scheme variant, the reset,
// and the delete mode a long press starts.
#include "app/pages/theme/gtk/theme_sections.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <tuple>

#include "app/l10n/l10n.h"
#include "app/models/json.h"
#include "app/pages/theme/gtk/palette_dialog.h"
#include "app/pages/theme/gtk/theme_page.h"
#include "app/pages/theme/gtk/theme_paint.h"
#include "app/pages/theme/gtk/theme_slider.h"
#include "app/pages/theme/theme_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/theme/color_ext.h"
#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/color_scheme_box.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/reparent.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/controller.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages::theme_page {

namespace {

using widgets::Argb;
using widgets::ColorScheme;

// A filled-tonal button holding an icon: the secondary container behind the icon, rounded.
class TonalIconButton : public widgets::BareButton {
  public:
    // The padding goes on the icon as margins, so the button's content asks for the icon plus
    // twice the padding: an icon of 20 with padding 4 takes 28 by 28, one of 32 with 14 takes 60
    // by 60.
    TonalIconButton(const std::string& icon, int iconSize, int padding, widgets::ColorRole role,
                    std::function<void()> onTap)
        : BareButton(std::move(onTap)), icon_(icon, iconSize, role) {
        icon_.set_margin_start(padding);
        icon_.set_margin_end(padding);
        icon_.set_margin_top(padding);
        icon_.set_margin_bottom(padding);
        icon_.set_size_request(iconSize, iconSize);
        add(icon_);
        // Centred on both axes, because on_draw() fills the whole allocation: stretched over a
        // grid cell or an overlay, the background would grow with it.
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_CENTER);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        // The fill is picked at draw time from the ambient theme, so the button stores no colour
        // that could go stale when the scheme changes.
        setArgb(cr, interacting() ? theme::ColorExtension::blendDarken(
                                        scheme.secondaryContainer, theme::Brightness::dark, 0.08)
                                  : scheme.secondaryContainer);
        // Half of the shorter side as radius: a 60 by 60 button becomes a circle, an oblong one
        // gets round ends.
        roundedRect(cr, 0, 0, w, h, std::min(w, h) / 2);
        cr->fill();
        // The base class draws the icon, so it must run after the fill or the background would
        // cover it.
        return Gtk::Button::on_draw(cr);
    }

  private:
    widgets::IconView icon_;
};

// A compact filled button with a text: primary behind the text in onPrimary.
class FilledTextButton : public widgets::BareButton {
  public:
    FilledTextButton(const std::string& text, std::function<void()> onTap)
        : BareButton(std::move(onTap)), label_(text, "label-large", &ColorScheme::onPrimary) {
        label_.set_margin_start(12);
        label_.set_margin_end(12);
        label_.set_margin_top(6);
        label_.set_margin_bottom(6);
        add(label_);
        set_valign(Gtk::ALIGN_CENTER);
    }
    std::string text() const { return label_.get_text(); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        setArgb(cr, scheme.primary, interacting() ? 0.88 : 1);
        roundedRect(cr, 0, 0, w, h, h / 2);
        cr->fill();
        // As above, the label is drawn by the base class and has to come after the fill.
        return Gtk::Button::on_draw(cr);
    }

  private:
    widgets::ThemedLabel label_;
};

// A grid of square cells whose column count follows its width (at least three columns of at
// most the cell pitch); the cells make themselves square.
class AccentGridBox : public Gtk::Grid {
  public:
    AccentGridBox() {
        // Equal column widths let the first cell stand for all of them when on_size_allocate()
        // works out how many fit.
        set_column_homogeneous(true);
        set_column_spacing(static_cast<int>(kAccentGap));
        set_row_spacing(static_cast<int>(kAccentGap));
    }
    void setCells(std::vector<Gtk::Widget*> cells) {
        // Cells that are not given again go.
        widgets::clearChildren(*this, cells);
        // Moved only now, since clearChildren() above still had to read the list to know which
        // cells stay.
        cells_ = std::move(cells);
        place();
    }
    int columns() const { return columns_; }

  protected:
    // Derives the column count from the width just given. The children are not moved here but in
    // an idle callback, because taking them out and attaching them during an allocation would ask
    // for a new layout in the middle of this one.
    void on_size_allocate(Gtk::Allocation& allocation) override {
        Gtk::Grid::on_size_allocate(allocation);
        int wanted = accentGrid(allocation.get_width()).columns;
        // The colour boxes cannot shrink below their own minimum: fewer columns then (never
        // fewer than three).
        if (!cells_.empty()) {
            int minimum = 0;
            int natural = 0;
            cells_.front()->get_preferred_width(minimum, natural);
            // n cells need n minimums and n - 1 gaps, so one gap is added to the width before
            // dividing by minimum plus gap. If the gap were 10 and the minimum 100, a width of 430
            // would give 440 / 110 = 4 columns, which fill it exactly.
            const int fitting =
                static_cast<int>((allocation.get_width() + kAccentGap) / (minimum + kAccentGap));
            // The lower of the two counts wins, but the floor is applied last: 6 wanted and 4
            // fitting gives 4, while 2 fitting still gives the minimum count.
            wanted = std::max(kAccentMinColumns, std::min(wanted, fitting));
        }
        // One relayout at a time. Widths that arrive while one is queued are passed over; placing
        // the cells again brings another allocation, which compares the count anew.
        if (wanted != columns_ && !pending_) {
            pending_ = true;
            Glib::signal_idle().connect_once(lifeline_.guard([this, wanted] {
                pending_ = false;
                columns_ = wanted;
                // The same cells, only placed again: taken out alive.
                for (Gtk::Widget* child : get_children()) {
                    // get_children() returns a list of its own, so removing from the grid does not
                    // disturb the loop.
                    remove(*child);
                }
                place();
            }));
        }
    }

  private:
    // Fills row by row from the cell's index: with 3 columns, index 4 lands in column 4 % 3 = 1
    // and row 4 / 3 = 1. It divides by columns_, which must therefore never be zero.
    void place() {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            attach(*cells_[i], static_cast<int>(i % columns_), static_cast<int>(i / columns_));
        }
        show_all_children();
    }
    // The cells in display order. A relayout takes the order from here and not from
    // get_children().
    std::vector<Gtk::Widget*> cells_;
    // Starts at the minimum, so setCells() can place the cells before any width is known.
    int columns_ = kAccentMinColumns;
    // True from the moment a relayout is queued until it runs.
    bool pending_ = false;
    // The relayout queued for the next idle goes with the grid.
    async::Lifeline lifeline_;
};

// Draws the whole section from two pieces of state: props_, the last values taken from the theme
// settings, and deleteTarget_, the marked colour, which lives only here. User actions write to the
// settings through updateTheme(), and the binding in the constructor brings the result back and
// rebuilds. Delete mode has no flag of its own: it is on exactly while deleteTarget_ holds a
// value.
class AccentSection : public Gtk::Box {
  public:
    explicit AccentSection(const ScreenDeps& deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(deps) {
        set_name("theme_accent");
        set_spacing(16);
        // The constructor adds no children itself; they come from the rebuild() inside this
        // binding.
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            // The order of the tuple must match Watched, because the rest of the class reads it by
            // position with std::get.
            props_ = ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.primaryColor, p.primaryColors, p.schemeVariant,
                                       accentIsDefault(p));
            }));
            rebuild();
        });
    }
    // Revoked before the members and the base widget are torn down, so a guarded callback cannot
    // reach a half destroyed section.
    ~AccentSection() override { lifeline_.revoke(); }

    // A back request: consumed while a colour is marked (the mark goes), else let through.
    async::Future<bool> handlePop() {
        if (!deleteTarget_) {
            return async::Future<bool>::ready(true);
        }
        // The mark goes first, since rebuild() reads it to choose between the normal and the
        // delete layout.
        deleteTarget_.reset();
        rebuild();
        return async::Future<bool>::ready(false);
    }

  private:
    using Watched =
        std::tuple<std::optional<std::int64_t>, List<std::int64_t>, SchemeVariant, bool>;

    std::optional<std::int64_t> accent() const { return std::get<0>(props_); }
    const List<std::int64_t>& colors() const { return std::get<1>(props_); }

    // Throws away every child and builds the header and the grid again from props_ and
    // deleteTarget_. No pointer to a child may be kept across this call.
    void rebuild() {
        for (Gtk::Widget* child : get_children()) {
            remove(*child);
            // remove() only detaches the child; the delete frees it together with the managed
            // widgets inside it.
            delete child;
        }
        const bool deleting = deleteTarget_.has_value();
        std::vector<Gtk::Widget*> actions;
        if (!deleting) {
            auto* scheme = Gtk::make_managed<FilledTextButton>(
                texts().byKey(schemeLabelKey(std::get<2>(props_))), [this] { changeScheme(); });
            scheme->set_name("accent_scheme");
            actions.push_back(scheme);
            // The reset is offered only while the accent settings differ from their default.
            if (!std::get<3>(props_)) {
                auto* reset = Gtk::make_managed<TonalIconButton>("arrow-left-right", 20, 4,
                                                                 &ColorScheme::onSecondaryContainer,
                                                                 [this] { handleReset(); });
                reset->set_name("accent_reset");
                actions.push_back(reset);
            }
        } else {
            auto* cancel = Gtk::make_managed<FilledTextButton>(texts().cancel(), [this] {
                deleteTarget_.reset();
                rebuild();
            });
            cancel->set_name("accent_cancel");
            actions.push_back(cancel);
        }
        auto* actionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        actionRow->set_spacing(8);
        for (Gtk::Widget* action : actions) {
            actionRow->pack_start(*action, Gtk::PACK_SHRINK);
        }
        auto* iconView =
            Gtk::make_managed<widgets::IconView>("palette", 24, &ColorScheme::onSurfaceVariant);
        auto* header = Gtk::make_managed<widgets::InfoHeader>(
            widgets::Info{texts().themeColor(), iconView}, std::vector<Gtk::Widget*>{actionRow});
        pack_start(*header, Gtk::PACK_SHRINK);

        std::vector<Gtk::Widget*> cells;
        // The first entry stands for no accent colour at all, so the saved colours begin at index
        // 1: two saved colours give accent_cell_0 to accent_cell_2, with the add button in fourth
        // place.
        std::vector<std::optional<std::int64_t>> entries{std::nullopt};
        for (std::int64_t color : colors()) {
            entries.emplace_back(color);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cells.push_back(cellFor(entries[i], i));
        }
        // In delete mode the add button is left out, as the scheme and reset buttons are above.
        if (!deleting) {
            auto* add = Gtk::make_managed<TonalIconButton>("plus", 32, 14, &ColorScheme::primary,
                                                           [this] { handleAdd(); });
            add->set_name("accent_add");
            add->set_margin_start(4);
            add->set_margin_end(4);
            add->set_margin_top(4);
            add->set_margin_bottom(4);
            cells.push_back(add);
        }
        auto* grid = Gtk::make_managed<AccentGridBox>();
        grid->set_name("accent_grid");
        grid->set_margin_start(16);
        grid->set_margin_end(16);
        grid->setCells(std::move(cells));
        pack_start(*grid, Gtk::PACK_SHRINK);
        show_all_children();
    }

    // Builds one cell: a gesture detector around an overlay that holds the colour box and, for the
    // marked colour, the delete button.
    Gtk::Widget* cellFor(const std::optional<std::int64_t>& entry, std::size_t index) {
        // Two empty optionals compare equal, so the first cell is the selected one when no accent
        // colour is set.
        const bool selected = entry == accent();
        std::optional<theme::Color> shown;
        if (entry) {
            shown = static_cast<theme::Color>(*entry);
        }
        auto* detector =
            Gtk::make_managed<widgets::EffectGestureDetector>([this, entry] { handleEdit(entry); },
                                                              [this, entry] {
                                                                  // On the first cell the entry is empty, so this
                                                                  // assignment starts no delete mode and clears a mark
                                                                  // set elsewhere.
                                                                  deleteTarget_ = entry;
                                                                  rebuild();
                                                              });
        // The name follows the position, not the colour, so the cells after a deleted colour are
        // renumbered.
        detector->set_name("accent_cell_" + std::to_string(index));
        auto* stack = Gtk::make_managed<Gtk::Overlay>();
        // The box gets no tap handler of its own, because the detector around it handles the
        // gestures.
        auto* box = Gtk::make_managed<widgets::ColorSchemeBox>(shown, selected, nullptr);
        stack->add(*box);
        // The mark is compared by value. The first cell has no value and so cannot get a delete
        // button.
        if (entry && deleteTarget_ && *deleteTarget_ == *entry) {
            auto* del = Gtk::make_managed<TonalIconButton>(
                "trash-2", 30, 12, &ColorScheme::onSecondaryContainer, [this] { handleDel(); });
            del->set_name("accent_delete");
            stack->add_overlay(*del);
        }
        detector->setContent(*stack);
        return detector;
    }

    void changeScheme() {
        widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
        if (layers == nullptr) {
            return;
        }
        const std::vector<SchemeVariant> options = schemeOptions();
        std::vector<std::string> labels;
        // Stays empty when the current variant is not among the options; the dialog then opens
        // with nothing selected.
        std::optional<std::size_t> selected;
        for (std::size_t i = 0; i < options.size(); ++i) {
            labels.push_back(texts().byKey(schemeLabelKey(options[i])));
            if (options[i] == std::get<2>(props_)) {
                selected = i;
            }
        }
        auto* dialog = Gtk::make_managed<widgets::OptionsDialog>(texts().colorSchemes(), nullptr,
                                                                 labels, selected);
        auto answer = layers->showDialog<std::size_t>(dialog);
        const ScreenDeps deps = deps_;
        // The answer is an index, so the callback keeps its own copy of the very list the labels
        // were made from. It captures deps and not this, and so works even if the section has gone
        // by then.
        answer.onComplete([answer, options, deps] {
            const std::optional<std::size_t> chosen = answer.value();
            // An empty answer leaves the variant as it is, and the range check protects the lookup
            // below.
            if (!chosen || *chosen >= options.size()) {
                return;
            }
            const SchemeVariant variant = options[*chosen];
            updateTheme(deps, [variant](ThemeProps props) {
                props.schemeVariant = variant;
                return props;
            });
        });
    }

    void handleAdd() {
        auto answer = showPaletteDialog(*this, std::nullopt);
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, deps] {
            const std::optional<std::int64_t> color = answer.value();
            if (!color) {
                return;
            }
            // Read afresh when the dialog closes, since the settings may have changed while it was
            // open. addAccent() returns nothing when the colour cannot be added, and the user is
            // then told it exists.
            const ThemeProps current = deps.ref.read(providers::themeSettingProvider);
            if (!addAccent(current, *color)) {
                deps.ports.showNotifier(texts().existsTip(texts().colorSchemes()));
                return;
            }
            // addAccent() runs again on the props handed to the update; should it refuse them now,
            // value_or() returns them unchanged.
            updateTheme(deps, [color](ThemeProps props) {
                return addAccent(props, *color).value_or(props);
            });
        });
    }

    // A tap also ends the delete mode. The tapped entry serves only as the dialog's starting
    // colour; editAccent() later gets the current props and the chosen colour.
    void handleEdit(const std::optional<std::int64_t>& entry) {
        deleteTarget_.reset();
        // The tapped cell's dialog must not be destroyed by the rebuild: the dialog is shown
        // first, the section rebuilt after.
        std::optional<Argb32> initial;
        if (entry) {
            initial = *entry;
        }
        auto answer = showPaletteDialog(*this, initial);
        Glib::signal_idle().connect_once(lifeline_.guard([this] { rebuild(); }));
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, deps] {
            const std::optional<std::int64_t> color = answer.value();
            if (!color) {
                return;
            }
            updateTheme(deps, [color](ThemeProps props) { return editAccent(props, *color); });
        });
    }

    void handleDel() {
        if (!deleteTarget_) {
            return;
        }
        // Copied before the question is asked, so the answer applies to the colour that was marked
        // then, even if the mark has changed since.
        const std::int64_t target = *deleteTarget_;
        auto answer = deps_.ports.showMessage(MessageRequest{
            .text = texts().deleteTip(texts().colorSchemes()), .title = texts().tip()});
        const ScreenDeps deps = deps_;
        answer.onComplete([this, answer, deps, target, life = lifeline_.watch()] {
            // Only a clear yes goes on: an error, an empty answer and a no all leave the colour in
            // place.
            if (answer.hasError() || answer.value() != true) {
                return;
            }
            // The settings are changed through the copied deps whether or not the section still
            // exists; only the mark and the rebuild below need it alive.
            updateTheme(deps, [target](ThemeProps props) { return deleteAccent(props, target); });
            if (life.alive()) {
                deleteTarget_.reset();
                rebuild();
            }
        });
    }

    void handleReset() {
        auto answer = deps_.ports.showMessage(
            MessageRequest{.text = texts().resetTip(), .title = texts().tip()});
        const ScreenDeps deps = deps_;
        // Needs neither this nor a rebuild: the changed settings come back through the binding in
        // the constructor.
        answer.onComplete([answer, deps] {
            if (answer.hasError() || answer.value() != true) {
                return;
            }
            updateTheme(deps, [](ThemeProps props) { return resetAccent(props); });
        });
    }

    ScreenDeps deps_;
    Watched props_;
    // Holds the colour itself and not its index, so a change in the list does not move the mark to
    // another colour.
    std::optional<std::int64_t> deleteTarget_;
    // An answer to the delete question that comes after the section went touches nothing of it.
    async::Lifeline lifeline_;
};
}  // namespace

Gtk::Widget* accentSection(const ScreenDeps& deps) {
    // Back while a colour is marked only leaves the delete mode.
    auto* accent = Gtk::make_managed<AccentSection>(deps);
    // The handler keeps a plain pointer to the section, which is also the widget the scope wraps.
    return Gtk::make_managed<widgets::CommonPopScope>(accent,
                                                      [accent] { return accent->handlePop(); });
}

}  // namespace vostrel::pages::theme_page
