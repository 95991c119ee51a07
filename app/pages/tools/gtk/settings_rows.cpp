/*
 * Builds the parts that settings pages are put together from: rows, the override banner, the
 * locked state, the reset question and the list and map editors. A row that follows state goes
 * through boundRow, which runs a build function under a binding and swaps the result into a
 * lasting holder. Values come in as arguments and changes leave through callbacks, so no settings
 * slice is written here. Between an editor and its write callback stands a check: a refused list
 * or map is logged and announced, and the callback is not called.
 */
#include "app/pages/tools/gtk/settings_rows.h"

#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include "app/l10n/l10n.h"
#include "app/ports/screen_ports.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/editor_pages.h"
#include "app/widgets/gtk/reparent.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages::settings {

namespace {

// A column painted with the highest surface container at half alpha.
class BannerBox : public Gtk::Box {
  public:
    // Tells GTK that the application paints this widget's background, which on_draw does.
    BannerBox() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) { set_app_paintable(true); }

  protected:
    // The fill goes down first and the base class then draws the children over it; the other way
    // round the tint would cover the text. The theme is looked up on each draw, so a redraw picks
    // up new colours.
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const auto& scheme = widgets::ambientTheme(*this).colorScheme;
        // A colour of 0 counts as not set: with surfaceContainerHighest at 0 the plain surface
        // colour is used.
        const drawing::Argb fill =
            scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest : scheme.surface;
        drawing::setSource(cr->cobj(), drawing::withAlpha(fill, 0.5));
        cr->paint();
        return Gtk::Box::on_draw(cr);
    }
};

// Swallows every pointer event that reaches it while it lies above its child.
class AbsorbingBox : public Gtk::EventBox {
  public:
    // The event window sits above the child, so presses reach this box before the row inside it.
    // It is an input-only window, which leaves the row visible underneath.
    AbsorbingBox() {
        set_above_child(true);
        set_visible_window(false);
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    }

  protected:
    // Returning true ends GTK's handling of the event, so it does not travel on to the parents
    // either.
    bool on_button_press_event(GdkEventButton*) override { return true; }
    bool on_button_release_event(GdkEventButton*) override { return true; }
};

}  // namespace

// Uses the localizations current at the moment of the call and returns a string, so a text fetched
// earlier does not follow a change of language; it has to be fetched again.
std::string text(std::string_view key) {
    return AppLocalizations::current().byKey(key);
}

// The conflict message takes no label. Control characters and excessive length share one message
// for the user; the log line in refuse tells them apart.
std::string fieldErrorText(FieldError error, const std::string& label) {
    const AppLocalizations& texts = AppLocalizations::current();
    switch (error) {
        case FieldError::empty:
            return texts.emptyTip(label);
        case FieldError::notNumber:
            return texts.numberTip(label);
        case FieldError::notUrl:
            return texts.urlTip(label);
        case FieldError::outOfRange:
            return texts.portTip(label);
        case FieldError::conflict:
            return texts.portConflictTip();
        case FieldError::control:
        case FieldError::tooLong:
            return texts.entryRejectedTip(label);
    }
    return {};
}

// Adapts a check that returns an error code to the widgets' form, where nullopt means valid and a
// string is the message to show. The message is looked up when validation fails, not when the
// validator is made.
widgets::Validator validatorOf(std::optional<FieldError> (*validate)(const std::string&),
                               std::string label) {
    return [validate, label](const std::string& value) -> std::optional<std::string> {
        if (std::optional<FieldError> error = validate(value)) {
            return fieldErrorText(*error, label);
        }
        return std::nullopt;
    };
}

// The holder keeps its place in the parent while its content is replaced, so a rebuild does not
// disturb the rows around it. Whatever `build` watches through the ref decides when it runs again.
Gtk::Widget* boundRow(const ScreenDeps& deps, const std::string& name,
                      std::function<Gtk::Widget*(reactive::Ref&)> build) {
    auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    holder->set_name(name);
    reactive::bindWidget(*holder, deps.ref, [holder, build](reactive::Ref& ref) {
        // Building comes before clearing because clearChildren must be told which widget to spare.
        Gtk::Widget* built = build(ref);
        // The row built before goes with its watches, unless the build gave it again.
        widgets::clearChildren(*holder, {built});
        // A null result is allowed and leaves the holder empty.
        if (built != nullptr) {
            // The parent sees the holder and not the row, so the row's wish to expand is copied to
            // it on each build; otherwise a growing row would stay at its natural height.
            const bool fill = built->get_vexpand();
            holder->set_vexpand(fill);
            holder->pack_start(*built, fill ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
            // A rebuild happens after the holder's own show_all below, so new content has to be
            // shown here.
            built->show_all();
        }
    });
    holder->show_all();
    return holder;
}

// The suffix keeps the row distinct from its holder: boundRow names the box "TUNItem", and the row
// within becomes "TUNItem_row".
widgets::ListItem* makeRow(const std::string& name, widgets::ListItemOptions options) {
    auto* row = Gtk::make_managed<widgets::ListItem>(std::move(options));
    row->set_name(name + "_row");
    return row;
}

Gtk::Widget* rowIcon(const std::string& name) {
    return Gtk::make_managed<widgets::IconView>(name, 24, &widgets::ColorScheme::onSurfaceVariant);
}

// `value` is fixed for the life of the row. A caller shows a changed state by building the row
// again, usually inside boundRow.
widgets::ListItem* switchRow(const std::string& name, std::string title,
                             std::optional<std::string> subtitle, bool value,
                             std::function<void(bool)> changed, std::optional<std::string> icon) {
    widgets::ListItemOptions options;
    options.titleText = std::move(title);
    options.subtitleText = std::move(subtitle);
    options.padding = widgets::Insets{16, 0, 8, 0};
    if (icon) {
        options.leading = rowIcon(*icon);
    }
    options.delegate = std::make_shared<widgets::SwitchDelegate>(value, std::move(changed));
    return makeRow(name, std::move(options));
}

// Returns the row itself when unlocked and a covering layer when locked, so callers must pack the
// returned widget and not the row they passed in.
Gtk::Widget* lockable(widgets::ListItem* row, bool locked) {
    if (!locked) {
        return row;
    }
    // The tap handler is emptied as well as covered, so the lock does not rest on the layer alone.
    row->setOnTap({});
    row->set_opacity(0.5);
    auto* layer = Gtk::make_managed<AbsorbingBox>();
    layer->set_name("locked_layer");
    layer->add(*row);
    return layer;
}

// Two nested boxes are needed because GTK margins lie outside the area a widget paints: the outer
// box fills edge to edge, and the inner one carries the spacing.
Gtk::Widget* managedBanner() {
    auto* banner = Gtk::make_managed<BannerBox>();
    banner->set_name("managed_banner");
    banner->property_margin() = 0;
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    inner->set_margin_start(16);
    inner->set_margin_end(16);
    inner->set_margin_top(8);
    inner->set_margin_bottom(8);
    auto* icon = Gtk::make_managed<widgets::IconView>("info", 16, &widgets::ColorScheme::primary);
    // Keeps the icon beside the first line when the label wraps onto more.
    icon->set_valign(Gtk::ALIGN_START);
    inner->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(text("managedByProvider"), "label-medium",
                                                          &widgets::ColorScheme::primary);
    label->set_line_wrap(true);
    label->set_xalign(0);
    inner->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    banner->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
    return banner;
}

// The banner exists only while the override is off. It is decided at build time, so the caller
// must rebuild the row when the flag changes, as networkOverrideItem does.
Gtk::Widget* overrideRow(const std::string& name, std::string title, std::string subtitle,
                         bool value, std::function<void(bool)> changed) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->pack_start(
        *switchRow(name, std::move(title), std::move(subtitle), value, std::move(changed)),
        Gtk::PACK_SHRINK);
    if (!value) {
        column->pack_start(*managedBanner(), Gtk::PACK_SHRINK);
    }
    return column;
}

Gtk::Widget* resetButton(std::function<void()> onPressed) {
    auto* button = Gtk::make_managed<widgets::BareButton>(std::move(onPressed));
    button->set_name("settings_reset");
    button->set_tooltip_text(text("reset"));
    // A minimum size: the 24-unit icon gets (48 - 24) / 2 = 12 units of pressable space on each
    // side.
    button->set_size_request(48, 48);
    button->add(
        *Gtk::make_managed<widgets::IconView>("rotate-ccw", 24, &widgets::ColorScheme::onSurface));
    button->show_all();
    return button;
}

// Returns at once; `confirmed` runs later, when the answer arrives, so it must own what it uses.
// The future is captured by value to be readable in its own callback.
void confirmReset(const ScreenDeps& deps, std::function<void()> confirmed) {
    MessageRequest request;
    request.title = text("reset");
    request.text = text("resetTip");
    async::Future<std::optional<bool>> answer = deps.ports.showMessage(std::move(request));
    answer.onComplete([answer, confirmed] {
        // The error test comes first because a failed future has no value to read. A dialog closed
        // without an answer (nullopt) and a plain no both leave everything unchanged.
        if (!answer.hasError() && answer.value() == std::optional<bool>(true)) {
            confirmed();
        }
    });
}

namespace {

// Expects one of two errors, control or tooLong: whatever is not control is logged as too long.
// The log gets the offending text, while the user sees only the message for the field.
void refuse(const ScreenDeps& deps, const std::string& label, const EntryProblem& problem) {
    deps.ports.log("Settings: refused a change of " + label + " (" +
                   (problem.error == FieldError::control ? "control character" : "too long") +
                   "): " + problem.text);
    deps.ports.showNotifier(fieldErrorText(problem.error, label));
}

}  // namespace

// One bad entry refuses the whole change. The refusal has been reported by the time false is
// returned, so the caller only has to drop the items.
bool acceptListChange(const ScreenDeps& deps, const std::string& label,
                      const std::vector<std::string>& items) {
    if (std::optional<EntryProblem> problem = checkListEntries(items)) {
        refuse(deps, label, *problem);
        return false;
    }
    return true;
}

bool acceptMapChange(const ScreenDeps& deps, const std::string& label,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    if (std::optional<EntryProblem> problem = checkMapEntries(entries)) {
        refuse(deps, label, *problem);
        return false;
    }
    return true;
}

// The page starts empty and is filled by the binding. Later changes go into the same page through
// setItems, where boundRow would build a new widget.
Gtk::Widget* listEditor(const ScreenDeps& deps, const std::string& name, std::string title,
                        std::function<std::vector<std::string>(reactive::Ref&)> read,
                        std::function<void(std::vector<std::string>)> write) {
    // The callback outlives this call, so it holds a copy and not the caller's reference.
    ScreenDeps held = deps;
    auto* page = Gtk::make_managed<widgets::ListInputPage>(
        title, std::vector<std::string>{}, nullptr,
        [held, title, write](std::vector<std::string> items) {
            // The check reads the items by reference, and they are moved into `write` only after
            // it has passed.
            if (acceptListChange(held, title, items)) {
                write(std::move(items));
            }
        });
    page->set_name(name);
    reactive::bindWidget(*page, deps.ref,
                         [page, read](reactive::Ref& ref) { page->setItems(read(ref)); });
    return page;
}

// Works as listEditor does, with key and value pairs; the extra function draws the value half of
// an entry.
Gtk::Widget* mapEditor(
    const ScreenDeps& deps, const std::string& name, std::string title,
    std::function<std::vector<std::pair<std::string, std::string>>(reactive::Ref&)> read,
    std::function<void(std::vector<std::pair<std::string, std::string>>)> write) {
    ScreenDeps held = deps;
    auto* page = Gtk::make_managed<widgets::MapInputPage>(
        title, widgets::MapEntries{}, nullptr,
        [](const widgets::MapEntry& entry) -> Gtk::Widget* {
            return Gtk::make_managed<Gtk::Label>(entry.second);
        },
        [held, title, write](widgets::MapEntries entries) {
            if (acceptMapChange(held, title, entries)) {
                write(std::move(entries));
            }
        });
    page->set_name(name);
    reactive::bindWidget(*page, deps.ref,
                         [page, read](reactive::Ref& ref) { page->setMap(read(ref)); });
    return page;
}

// Gives the section as one widget, for a caller that needs a single child and not the separate
// views that buildNetworkView collects.
Gtk::Widget* section(const std::vector<Gtk::Widget*>& rows,
                     const std::optional<std::string>& title) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    for (Gtk::Widget* view : widgets::generateSection(rows, title)) {
        column->pack_start(*view, Gtk::PACK_SHRINK);
    }
    column->show_all();
    return column;
}

}  // namespace vostrel::pages::settings
