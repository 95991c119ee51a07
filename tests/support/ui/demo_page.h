#pragma once
// The theme demo page: the scheme's colour roles, the type scale, the icon set and the standard
// widgets in the theme. The first user of the UI harness; also rendered to PNG in CI.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include "app/theme/gtk/style_sheet_installer.h"

namespace vostrel::uitest {

// Swatches of every colour role, 7 to a row; with names under them when `withNames`.
class ColorRolesView : public Gtk::DrawingArea {
  public:
    ColorRolesView(theme::StyleSheetInstaller& themes, bool withNames);
    static constexpr int kColumns = 7;
    static constexpr int kSwatch = 44;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    theme::StyleSheetInstaller& themes_;
    bool withNames_;
};

// Every icon of the set in onSurface, then a row in primary, error and a half-transparent tint.
class IconGridView : public Gtk::DrawingArea {
  public:
    explicit IconGridView(theme::StyleSheetInstaller& themes);
    static constexpr int kColumns = 10;
    static constexpr int kCell = 38;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    theme::StyleSheetInstaller& themes_;
};

class DemoPage : public Gtk::ScrolledWindow {
  public:
    explicit DemoPage(theme::StyleSheetInstaller& themes);

    Gtk::Box& content() { return content_; }

  private:
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
    ColorRolesView roles_;
    IconGridView icons_;
    Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Switch switch_;
    Gtk::Label switchState_;
    Gtk::Entry entry_;
    Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button filled_{"Connect"};
    Gtk::Button tonal_{"Tonal"};
    Gtk::Button flat_{"Text"};
    Gtk::Label count_{"0"};
    int presses_ = 0;
};

}  // namespace vostrel::uitest
