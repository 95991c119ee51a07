/*
 * Finds the theme, measurer, icons and view width for a widget from its place in the widget tree
 * and its screen. Scopes above the widget are applied to the theme of the screen's installer, or
 * to a shared default when there is no installer. IconView looks its colour up this way at each
 * draw and stores only the role.
 */
#include "app/widgets/gtk/theme_scope.h"

#include <gdkmm/screen.h>
#include <gtkmm/window.h>

namespace vostrel::widgets {

namespace {

const theme::Theme& defaultTheme() {
    static const theme::Theme theme =
        theme::applicationTheme(ThemeProps{}, theme::kFallbackAccentColor, 1.0);
    return theme;
}

}  // namespace

theme::StyleSheetInstaller* styleSheetInstallerOf(Gtk::Widget& widget) {
    return theme::StyleSheetInstaller::forScreen(gtk_widget_get_screen(widget.gobj()));
}

// The recursion resolves the theme around a scope first, so nested scopes apply from the outermost
// in: the inner scope receives what the outer one returned. The walk must start at the parent, or
// a scope would find itself and recurse forever.
const theme::Theme& ambientTheme(Gtk::Widget& widget) {
    for (Gtk::Widget* ancestor = widget.get_parent(); ancestor != nullptr;
         ancestor = ancestor->get_parent()) {
        if (auto* scope = dynamic_cast<ThemeScope*>(ancestor))
            return scope->scopedTheme(ambientTheme(*ancestor));
    }
    theme::StyleSheetInstaller* installer = styleSheetInstallerOf(widget);
    return installer != nullptr ? installer->theme() : defaultTheme();
}

theme::Measure& ambientMeasure(Gtk::Widget& widget) {
    if (theme::StyleSheetInstaller* installer = styleSheetInstallerOf(widget))
        return installer->measure();
    static theme::Measure fallback = theme::Measure::of(defaultTheme(), 1.0);
    return fallback;
}

double viewWidth(Gtk::Widget& widget) {
    Gtk::Widget* toplevel = widget.get_toplevel();
    // A widget not yet allocated reports a width of 1, and get_toplevel returns the topmost
    // ancestor even when it is no window.
    if (toplevel != nullptr && toplevel->get_is_toplevel() && toplevel->get_allocated_width() > 1)
        return toplevel->get_allocated_width();
    return widget.get_screen()->get_width();
}

void drawIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name,
              double x, double y, int size, Argb color) {
    if (theme::StyleSheetInstaller* installer = styleSheetInstallerOf(widget))
        installer->icons().draw(cr, name, x, y, size, color);
}

GlassPalette glassPalette(const ColorScheme& scheme) {
    return {scheme.onSurface, scheme.onSurfaceVariant, scheme.outlineVariant, scheme.primary};
}

CardPalette cardPalette(const ColorScheme& scheme) {
    return {scheme.primary, scheme.secondaryContainer, scheme.surfaceContainer,
            scheme.surfaceContainerLow, scheme.surfaceContainerHighest};
}

IconView::IconView(std::string name, int size, ColorRole role)
    : name_(std::move(name)), size_(size), role_(role) {
    set_size_request(size, size);
}

void IconView::setRole(ColorRole role) {
    role_ = role;
    queue_draw();
}

bool IconView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // Dividing by 2.0 keeps half pixels: a 24-pixel icon in a width of 31 starts at 3.5.
    drawIcon(*this, cr, name_, (get_allocated_width() - size_) / 2.0,
             (get_allocated_height() - size_) / 2.0, size_, ambientTheme(*this).colorScheme.*role_);
    return false;
}

}  // namespace vostrel::widgets
