/*
 * Shows what a colour scheme generated from one colour looks like, as a selectable square.
 * ColorSchemeBox nests the card and its disc inside a PrimaryColorBox, and the disc paints from
 * its ambient theme, so it gets the generated scheme without being handed it. PrimaryColorBox
 * caches that theme and rebuilds it when one of its inputs differs from the last call.
 */
#include "app/widgets/gtk/color_scheme_box.h"

#include <numbers>

namespace vostrel::widgets {

PrimaryColorBox::PrimaryColorBox(std::optional<theme::Color> primaryColor)
    : primaryColor_(primaryColor) {
    set_has_window(false);
}

void PrimaryColorBox::setPrimaryColor(std::optional<theme::Color> primaryColor) {
    if (primaryColor == primaryColor_)
        return;
    primaryColor_ = primaryColor;
    // The key does not hold the primary colour, so it has to be dropped here; otherwise
    // scopedTheme would go on returning the scheme of the old colour.
    key_.reset();
    queue_draw();
}

void PrimaryColorBox::on_realize() {
    Gtk::Bin::on_realize();
    if (theme::StyleSheetInstaller* installer = styleSheetInstallerOf(*this))
        themeChanged_ = installer->signalChanged().connect([this] { queue_draw(); });
}

void PrimaryColorBox::on_unrealize() {
    // The handler captures this box, so it is disconnected on unrealize; the next realize connects
    // it again.
    themeChanged_.disconnect();
    Gtk::Bin::on_unrealize();
}

// Returns a reference to the cached theme_, whose contents change when a later call arrives with
// another outer theme, variant or accent.
const theme::Theme& PrimaryColorBox::scopedTheme(const theme::Theme& outer) {
    const theme::StyleSheetInstaller* installer = styleSheetInstallerOf(*this);
    Key key{outer, installer ? installer->props().schemeVariant : ThemeProps{}.schemeVariant,
            installer ? installer->accentColor() : theme::kFallbackAccentColor};
    if (key_ != key) {
        // Everything but the colour scheme is taken over from the outer theme, such as its
        // brightness.
        theme_ = outer;
        theme_.colorScheme = theme::genColorScheme(outer.brightness, primaryColor_, true,
                                                   std::nullopt, key.variant, key.accent);
        key_ = std::move(key);
    }
    return theme_;
}

SchemePreviewDisc::SchemePreviewDisc() {
    set_size_request(72, 72);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    set_margin_start(8);
    set_margin_end(8);
    set_margin_top(8);
    set_margin_bottom(8);
}

bool SchemePreviewDisc::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    const ColorScheme& scheme = ambientTheme(*this).colorScheme;
    cairo_t* cr = context->cobj();
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    cairo_save(cr);
    // The clip makes a circle of the square cells: at 72 x 72 the left cell is 36 x 72 and the two
    // right ones are 36 x 36.
    cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2, 0, 2 * std::numbers::pi);
    cairo_clip(cr);
    // A tertiary of 0 counts as not set; the secondary then fills the whole right half.
    const Argb tertiary = scheme.tertiary != 0 ? scheme.tertiary : scheme.secondary;
    const std::pair<Argb, drawing::Rect> cells[] = {{scheme.primary, {0, 0, w / 2, h}},
                                                    {scheme.secondary, {w / 2, 0, w / 2, h / 2}},
                                                    {tertiary, {w / 2, h / 2, w / 2, h / 2}}};
    for (const auto& [color, rect] : cells) {
        drawing::setSource(cr, color);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    return false;
}

namespace {

CommonCard::Options cardOptions(std::function<void()> onPressed, bool isSelected,
                                Gtk::Widget& check) {
    CommonCard::Options options;
    options.type = CommonCardType::plain;
    options.onPressed = std::move(onPressed);
    options.isSelected = isSelected;
    // Only the address is kept. ColorSchemeBox declares check_ and disc_ before card_, so both
    // outlive the card that points at them.
    options.selectedOverlay = &check;
    options.radius = 12;
    return options;
}

}  // namespace

ColorSchemeBox::ColorSchemeBox(std::optional<theme::Color> primaryColor, bool isSelected,
                               std::function<void()> onPressed)
    : card_(disc_, cardOptions(std::move(onPressed), isSelected, check_)), scheme_(primaryColor) {
    set_has_window(false);
    stack_.add(card_);
    if (!primaryColor) {
        pipette_ = std::make_unique<IconView>("pipette", 20, &ColorScheme::onSurface);
        pipette_->set_halign(Gtk::ALIGN_END);
        pipette_->set_valign(Gtk::ALIGN_END);
        pipette_->set_margin_end(4);
        pipette_->set_margin_bottom(4);
        // The icon does not take the card's taps.
        stack_.add_overlay(*pipette_);
        stack_.set_overlay_pass_through(*pipette_, true);
    }
    scheme_.add(stack_);
    add(scheme_);
    show_all_children();
}

Gtk::SizeRequestMode ColorSchemeBox::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void ColorSchemeBox::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                          int& natural) const {
    minimum = natural = width;
}

void ColorSchemeBox::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const int side = std::min(allocation.get_width(), allocation.get_height());
    // Given 100 x 80, the content gets 80 x 80 at the left edge and the other 20 px stay empty.
    Gtk::Allocation square(allocation.get_x(), allocation.get_y(), side, side);
    scheme_.size_allocate(square);
}

}  // namespace vostrel::widgets
