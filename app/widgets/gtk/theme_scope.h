#pragma once
// Where custom widgets find their theme. A widget draws with its ambient theme: that of the
// nearest enclosing ThemeScope (a PrimaryColorBox), else that of the style-sheet installer of its
// screen, else the default application theme (a widget shown before any style-sheet installer
// exists). The theme is read at draw time: a new theme reloads the style sheet, which restyles and
// redraws every widget. Also the slices of the colour scheme the cards and glass views read,
// and a small icon view. Main thread only.

#include <gtkmm/drawingarea.h>

#include <string>

#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/card_style.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

using theme::ColorScheme;

// The scheme colours the glass views read.
struct GlassPalette {
    Argb onSurface = 0;
    Argb onSurfaceVariant = 0;
    Argb outlineVariant = 0;
    Argb primary = 0;
};

// A container that gives its subtree a theme of its own, derived from the theme around it.
class ThemeScope {
  public:
    virtual ~ThemeScope() = default;
    virtual const theme::Theme& scopedTheme(const theme::Theme& outer) = 0;
};

// The style-sheet installer of the widget's screen; nullptr when none was made.
theme::StyleSheetInstaller* styleSheetInstallerOf(Gtk::Widget& widget);
const theme::Theme& ambientTheme(Gtk::Widget& widget);
// The style-sheet installer's measurer, or one for the default theme.
theme::Measure& ambientMeasure(Gtk::Widget& widget);
// The width of the view the widget is shown in: its toplevel window's, or the screen's while
// the widget has no allocated toplevel.
double viewWidth(Gtk::Widget& widget);
// Paints an icon of the style-sheet installer's icon set; without one nothing is painted.
void drawIcon(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& name,
              double x, double y, int size, Argb color);

GlassPalette glassPalette(const ColorScheme& scheme);
CardPalette cardPalette(const ColorScheme& scheme);
inline GlassPalette ambientGlassPalette(Gtk::Widget& widget) {
    return glassPalette(ambientTheme(widget).colorScheme);
}

// A colour role of the ambient scheme, such as &ColorScheme::onSurfaceVariant.
using ColorRole = Argb ColorScheme::*;

// An icon of the icon set at a fixed size, centred, in a colour role of the ambient scheme.
class IconView : public Gtk::DrawingArea {
  public:
    IconView(std::string name, int size, ColorRole role);
    void setRole(ColorRole role);
    const std::string& iconName() const { return name_; }
    ColorRole role() const { return role_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::string name_;
    int size_;
    ColorRole role_;
};

}  // namespace vostrel::widgets
