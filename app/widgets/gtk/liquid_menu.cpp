/*
 * Builds the rows and the pop-up menus of glass cards. An entry's title is measured once, when the
 * entry is built; opening a LiquidMoreMenu turns those widths into the menu's width, sizes the
 * surface, places the anchor and then pops up, while LiquidPopupMenu is given its width. Both
 * menus own their entries in items_ and pack them into a surface that paints the glass and clips
 * the entries to it, and both take the entries out again before their members are destroyed. A
 * clicked entry closes the pop-up ahead of its own action.
 */
#include "app/widgets/gtk/liquid_menu.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "app/theme/gtk/measure.h"
#include "app/widgets/card_style.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/reparent.h"
#include "app/widgets/gtk/shape_clip.h"

namespace vostrel::widgets {

namespace {

using theme::ColorExtension::opacity15;

// The menu's glass is drawn inside this margin of its pop-up, which leaves room for its shadow.
constexpr int kMenuShadowMargin = 24;
constexpr double kMenuRadius = 22;
// How far GTK puts a pop-up below the point it is anchored to (its tail).
constexpr int kPopoverTailHeight = 12;

// The provider is a function-local static: the CSS is parsed on the first call and the same object
// is shared by later pop-ups. Its selector names the class that setUpGlassPopover adds, so the two
// must change together.
Glib::RefPtr<Gtk::CssProvider> clearPopoverStyle() {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(
            "popover.glass-menu { background: none; border: none; box-shadow: none; padding: 0;"
            " margin: 0; border-radius: 0; }");
        return css;
    }();
    return provider;
}

// Returns a pointer to a member of ColorScheme, not a colour, so the choice made here is not tied
// to one theme.
ColorRole entryRole(bool destructive) {
    return destructive ? &ColorScheme::error : &ColorScheme::onSurface;
}

}  // namespace

LiquidTile::LiquidTile(std::string icon, Gtk::Widget& title, Gtk::Widget* trailing,
                       std::function<void()> onTap)
    : BareButton(std::move(onTap)),
      icon_(std::move(icon), 22, &ColorScheme::onSurfaceVariant),
      title_(title),
      trailing_(trailing) {
    // A minimum, not a fixed height: the icon's 24 with 12 above and below needs 48, and the
    // request lifts that to 52. A taller title still makes the row grow.
    set_size_request(-1, 52);
    icon_.set_size_request(24, 24);
    icon_.set_valign(Gtk::ALIGN_CENTER);
    row_.set_margin_start(16);
    row_.set_margin_end(16);
    row_.set_margin_top(12);
    row_.set_margin_bottom(12);
    row_.pack_start(icon_, Gtk::PACK_SHRINK);
    title_.set_margin_start(12);
    title_.set_valign(Gtk::ALIGN_CENTER);
    row_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
    if (trailing_ != nullptr) {
        trailing_->set_margin_start(8);
        trailing_->set_valign(Gtk::ALIGN_CENTER);
        row_.pack_start(*trailing_, Gtk::PACK_SHRINK);
    }
    add(row_);
    show_all_children();
}

// The title and the trailing view belong to the caller. They leave row_ here, while it still
// exists, because members are destroyed after this body has run.
LiquidTile::~LiquidTile() {
    detachFromParent(&title_);
    detachFromParent(trailing_);
}

bool LiquidTile::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    // The ink: a light veil of onSurface while hovered, focused or pressed.
    if (interacting()) {
        // Both veils need interacting(); the pressed state then only picks the stronger alpha. The
        // veil is painted before the child so that the icon and the texts stay on top of it.
        const bool pressed = (get_state_flags() & Gtk::STATE_FLAG_ACTIVE) != Gtk::StateFlags(0);
        drawing::setSource(
            context->cobj(),
            drawing::withAlpha(ambientTheme(*this).colorScheme.onSurface, pressed ? 0.10 : 0.08));
        context->paint();
    }
    if (Gtk::Widget* child = get_child())
        propagate_draw(*child, context);
    return false;
}

LiquidChevron::LiquidChevron() : IconView("chevron-right", 18, &ColorScheme::onSurfaceVariant) {}

// options_ is declared ahead of title_, so the moved-in options are in place when the title's role
// is chosen from them. Declaring title_ first would read the flag before it is set.
LiquidMenuItem::LiquidMenuItem(std::function<void()> onTap, const std::string& title,
                               LiquidMenuItemOptions options, double titleWidth, int titleLines)
    : BareButton(std::move(onTap)),
      options_(std::move(options)),
      titleWidth_(titleWidth),
      titleLines_(titleLines),
      title_(title, "body-large", entryRole(options_.isDestructive)),
      check_("check", 20, &ColorScheme::primary) {
    set_size_request(-1, options_.subtitle ? 56 : 44);
    row_.set_margin_start(16);
    row_.set_margin_end(16);
    // GTK applies the line limit only to a label that both wraps and ellipsizes. With one line,
    // wrapping stays off and the ellipsis alone cuts the title.
    title_.set_lines(titleLines_);
    title_.set_line_wrap(titleLines_ > 1);
    title_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    if (options_.icon) {
        icon_ = std::make_unique<IconView>(*options_.icon, 20, entryRole(options_.isDestructive));
        row_.pack_start(*icon_, Gtk::PACK_SHRINK);
    }
    texts_.set_valign(Gtk::ALIGN_CENTER);
    texts_.pack_start(title_, Gtk::PACK_SHRINK);
    if (options_.subtitle) {
        subtitle_ = std::make_unique<ThemedLabel>(*options_.subtitle, "body-small",
                                                  &ColorScheme::onSurfaceVariant);
        subtitle_->set_ellipsize(Pango::ELLIPSIZE_END);
        texts_.pack_start(*subtitle_, Gtk::PACK_SHRINK);
    }
    row_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
    if (options_.trailing != nullptr) {
        options_.trailing->set_valign(Gtk::ALIGN_CENTER);
        row_.pack_start(*options_.trailing, Gtk::PACK_SHRINK);
    }
    // The check's slot is there whether or not the entry is selected, so entries line up.
    check_.set_opacity(options_.isSelected ? 1 : 0);
    row_.pack_end(check_, Gtk::PACK_SHRINK);
    // The box is created with a spacing of 12; it is set to 0 and margins make the gaps, so that
    // the parts add up to the promised width. A title 100 wide gives 100 + 32 padding + 24 for the
    // check (20 + 4) = 156, and an icon adds 20 + 12, giving 188.
    row_.set_spacing(0);
    if (icon_)
        icon_->set_margin_end(12);
    check_.set_margin_start(4);
    add(row_);
    show_all_children();
}

// Only the trailing view is the caller's and has to be taken out; the icon and the subtitle are
// owned by this entry and go with it.
LiquidMenuItem::~LiquidMenuItem() {
    detachFromParent(options_.trailing);
}

bool LiquidMenuItem::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    const ColorScheme& scheme = ambientTheme(*this).colorScheme;
    // The menu's accents: a selected entry lies on primary at alpha 38, hover on a lighter veil.
    std::optional<Argb> veil;
    // Selection is tested first, so a selected entry keeps its accent and shows no hover veil on
    // top.
    if (options_.isSelected)
        veil = opacity15(scheme.primary);
    else if (interacting())
        veil = drawing::withAlpha(scheme.onSurface, 0.08);
    if (veil) {
        drawing::setSource(context->cobj(), *veil);
        context->paint();
    }
    if (Gtk::Widget* child = get_child())
        propagate_draw(*child, context);
    return false;
}

double liquidMenuItemWidth(const LiquidMenuItem& entry) {
    return liquidMenuItemWidth(MenuEntryMetrics{entry.titleWidth(), entry.hasIcon(), true});
}

std::unique_ptr<LiquidMenuItem> liquidMenuItem(Gtk::Widget& context, std::function<void()> onTap,
                                               const std::string& title,
                                               LiquidMenuItemOptions options) {
    const theme::Theme& current = ambientTheme(context);
    // The measurement uses the context widget because the entry does not exist yet and so has no
    // place in a window of its own.
    const double titleWidth =
        ambientMeasure(context).computeTextSize({title, current.textTheme.bodyLarge, 1, {}}).width;
    // The icon is looked at here, before the options are moved into the entry below.
    const int lines =
        liquidMenuTitleLines({titleWidth, options.icon.has_value(), true}, viewWidth(context));
    return std::make_unique<LiquidMenuItem>(std::move(onTap), title, std::move(options), titleWidth,
                                            lines);
}

double liquidMenuWidth(Gtk::Widget& context, const std::vector<Gtk::Widget*>& entries) {
    std::vector<MenuEntryMetrics> metrics;
    for (Gtk::Widget* widget : entries) {
        // A view that is not an entry still adds a record, with width 0 and its last flag false,
        // so the metrics keep one record per widget.
        if (const auto* entry = dynamic_cast<const LiquidMenuItem*>(widget))
            metrics.push_back({entry->titleWidth(), entry->hasIcon(), true});
        else
            metrics.push_back({0, false, false});
    }
    return liquidMenuWidth(metrics, viewWidth(context));
}

// GTK margins lie outside a widget's allocation, so the pop-up is 48 wider and 48 higher than the
// glass.
GlassMenuSurface::GlassMenuSurface() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_margin_start(kMenuShadowMargin);
    set_margin_end(kMenuShadowMargin);
    set_margin_top(kMenuShadowMargin);
    set_margin_bottom(kMenuShadowMargin);
}

bool GlassMenuSurface::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const drawing::Rect shape = localBounds(*this);
    // A pop-up has no backdrop to blur: the glass lies on an opaque body, or the text beneath
    // would show through its rows.
    drawing::roundedSuperellipsePath(cr, shape, kMenuRadius);
    drawing::setSource(cr, drawing::withAlpha(ambientTheme(*this).colorScheme.surfaceContainer, 1));
    cairo_fill(cr);
    drawing::paintGlass(cr, shape, kMenuRadius, menuGlass());
    // The children are drawn last and clipped to the glass's shape: an entry's veil fills its
    // whole rectangle and would otherwise show square corners on the first and last rows.
    drawClipped(cr, shape, kMenuRadius, [&] { Gtk::Box::on_draw(context); });
    return false;
}

void setUpGlassPopover(Gtk::Popover& popover, Gtk::Widget& trigger, Gtk::Widget& surface,
                       Gtk::PositionType position) {
    popover.get_style_context()->add_class("glass-menu");
    // One step above application priority lets these rules win over the application's own style
    // sheet. A provider added to one style context does not reach the children, so the entries
    // keep their style.
    popover.get_style_context()->add_provider(clearPopoverStyle(),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    popover.set_relative_to(trigger);
    popover.set_position(position);
    popover.set_modal(true);
    // Without transitions popdown hides the pop-up at once. Both menus' isOpen read its
    // visibility, which would stay true during a fade.
    popover.set_transitions_enabled(false);
    popover.add(surface);
}

class LiquidMoreMenu::Surface : public GlassMenuSurface {};

LiquidMoreMenu::LiquidMoreMenu(std::vector<std::unique_ptr<Gtk::Widget>> items,
                               std::optional<std::string> semanticLabel)
    : items_(std::move(items)),
      dots_("ellipsis", 20, &ColorScheme::onSurface),
      trigger_([this] { toggle(); }, std::move(semanticLabel)),
      surface_(std::make_unique<Surface>()) {
    set_has_window(false);
    trigger_.add(dots_);
    add(trigger_);
    for (const auto& item : items_) {
        surface_->pack_start(*item, Gtk::PACK_SHRINK);
        // Views that are not buttons are shown in the menu but do not close it.
        if (auto* button = dynamic_cast<Gtk::Button*>(item.get()))
            // Runs before the entry's own action, which may tear the menu's owner down.
            button->signal_clicked().connect([this] { popover_.popdown(); }, false);
    }
    surface_->show_all();
    setUpGlassPopover(popover_, trigger_, *surface_);
    // The trigger may be laid out again while the menu is open.
    trigger_.signal_size_allocate().connect([this](Gtk::Allocation&) {
        // A closed menu needs no update here, since open() places the anchor itself.
        if (isOpen())
            updateAnchor();
    });
    show_all_children();
}

// Members are destroyed in reverse order, so surface_ goes before items_. Removing the entries
// first leaves items_ as the one place that deletes them.
LiquidMoreMenu::~LiquidMoreMenu() {
    popover_.popdown();
    for (const auto& item : items_)
        surface_->remove(*item);
}

// Asks the pop-up itself instead of keeping a flag, so a menu dismissed by a click outside also
// counts as closed.
bool LiquidMoreMenu::isOpen() const {
    return popover_.get_visible();
}

Gtk::Widget& LiquidMoreMenu::surface() {
    return *surface_;
}

void LiquidMoreMenu::toggle() {
    if (isOpen())
        popover_.popdown();
    else
        open();
}

void LiquidMoreMenu::open() {
    std::vector<Gtk::Widget*> entries;
    for (const auto& item : items_)
        entries.push_back(item.get());
    // The width is worked out anew at each opening, as the view may have changed size. It must be
    // stored before updateAnchor(), which reads it; the cast drops any fraction.
    menuWidth_ = static_cast<int>(liquidMenuWidth(*this, entries));
    surface_->set_size_request(menuWidth_, -1);
    updateAnchor();
    popover_.popup();
    layOutWindowNow(trigger_);
}

void LiquidMoreMenu::updateAnchor() {
    // The glass's top right meets the trigger's top right: GTK centres a pop-up on the point it
    // points to and puts it below by its tail.
    const int triggerWidth = trigger_.get_allocated_width();
    // Coordinates are relative to the trigger. With a trigger 40 wide and a menu 240 wide, x is 40
    // - 120 = -80, so the centred glass runs from -200 to 40, the trigger's right edge. y is -24 -
    // 12 = -36, which the tail and the upper margin use up again.
    Gdk::Rectangle anchor(triggerWidth - menuWidth_ / 2, -kMenuShadowMargin - kPopoverTailHeight, 1,
                          1);
    popover_.set_pointing_to(anchor);
}

// ---- LiquidPopupMenu ----

class LiquidPopupMenu::Surface : public GlassMenuSurface {};

LiquidPopupMenu::LiquidPopupMenu(Gtk::Widget& trigger,
                                 std::vector<std::unique_ptr<Gtk::Widget>> items, int width)
    : trigger_(trigger),
      items_(std::move(items)),
      width_(width),
      surface_(std::make_unique<Surface>()) {
    for (const auto& item : items_) {
        surface_->pack_start(*item, Gtk::PACK_SHRINK);
        if (auto* button = dynamic_cast<Gtk::Button*>(item.get()))
            // Runs before the entry's own action, which may tear the menu's owner down.
            button->signal_clicked().connect([this] { popover_.popdown(); }, false);
    }
    surface_->set_size_request(width_, -1);
    surface_->show_all();
    setUpGlassPopover(popover_, trigger_, *surface_);
}

// Same order as in LiquidMoreMenu: surface_ is destroyed before items_, so the entries must leave
// it first.
LiquidPopupMenu::~LiquidPopupMenu() {
    popover_.popdown();
    for (const auto& item : items_)
        surface_->remove(*item);
}

bool LiquidPopupMenu::isOpen() const {
    return popover_.get_visible();
}

Gtk::Widget& LiquidPopupMenu::surface() {
    return *surface_;
}

void LiquidPopupMenu::open() {
    // The glass's top left meets the trigger's top left: GTK centres a pop-up on the point it
    // points to and puts it below by its tail.
    const int total = width_ + 2 * kMenuShadowMargin;
    // With a width of 200 the total is 248 and x is 124 - 24 = 100, so the centred glass runs from
    // 0 to 200. The trigger's own width plays no part, which is why no update on its layout is
    // needed.
    Gdk::Rectangle anchor(total / 2 - kMenuShadowMargin, -kMenuShadowMargin - kPopoverTailHeight, 1,
                          1);
    popover_.set_pointing_to(anchor);
    popover_.popup();
    layOutWindowNow(trigger_);
}

void LiquidPopupMenu::close() {
    popover_.popdown();
}

}  // namespace vostrel::widgets
