#pragma once
// The rows and the menu of glass cards:
// - LiquidTile: a tappable row at least 52 high (icon 22 in a 24 box, 12 gap, title, and an 8
//   gap before an optional trailing view), padded 16 across and 12 down.
// - LiquidChevron: a right-pointing chevron, 18, in onSurfaceVariant.
// - LiquidMenuItem (built by liquidMenuItem): one entry of the glass menu; its colour is the
//   error colour when destructive, else onSurface; title in bodyLarge (one line, two when one
//   line would not fit the view), optional icon (20), subtitle in bodySmall and onSurfaceVariant
//   (the entry is then at least 56 high, else 44), optional trailing view, a check in primary
//   when selected. Laid out so its one-line width is the title's + 24 + 32 (+ 32 with an icon).
// - LiquidMoreMenu: a disc with three dots that opens and closes a glass menu of entries,
//   anchored at the disc's top right and as wide as liquidMenuWidth says. A tapped entry closes
//   the menu, then runs its action.
// - LiquidPopupMenu: the same glass menu opened from a trigger of the caller's, at its top left.
// - GlassMenuSurface and setUpGlassPopover: the menu's glass body and its clear pop-up, for a
//   menu that lays out its own entries.
// Widgets handed in (titles, trailing views) are shown in place; the caller keeps owning them
// and they must outlive the row. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/popover.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/widgets/gtk/glass_views.h"

namespace vostrel::widgets {

class LiquidTile : public BareButton {
  public:
    LiquidTile(std::string icon, Gtk::Widget& title, Gtk::Widget* trailing = nullptr,
               std::function<void()> onTap = {});
    ~LiquidTile() override;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    IconView icon_;
    Gtk::Widget& title_;
    Gtk::Widget* trailing_;
};

class LiquidChevron : public IconView {
  public:
    LiquidChevron();
};

struct LiquidMenuItemOptions {
    std::optional<std::string> icon;
    bool isDestructive = false;
    bool isSelected = false;
    std::optional<std::string> subtitle;
    Gtk::Widget* trailing = nullptr;
};

class LiquidMenuItem : public BareButton {
  public:
    LiquidMenuItem(std::function<void()> onTap, const std::string& title,
                   LiquidMenuItemOptions options, double titleWidth, int titleLines);
    ~LiquidMenuItem() override;

    // The title's one-line width in the title style, as measured when the entry was built.
    double titleWidth() const { return titleWidth_; }
    bool hasIcon() const { return options_.icon.has_value(); }
    int titleLines() const { return titleLines_; }
    const LiquidMenuItemOptions& options() const { return options_; }
    ThemedLabel& title() { return title_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    LiquidMenuItemOptions options_;
    double titleWidth_;
    int titleLines_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel title_;
    std::unique_ptr<IconView> icon_;
    std::unique_ptr<ThemedLabel> subtitle_;
    IconView check_;
};

// One entry of the glass menu, measured in `context`'s theme and sized for its view.
std::unique_ptr<LiquidMenuItem> liquidMenuItem(Gtk::Widget& context, std::function<void()> onTap,
                                               const std::string& title,
                                               LiquidMenuItemOptions options = {});
// The entry's one-line width.
double liquidMenuItemWidth(const LiquidMenuItem& entry);
// The width of a glass menu holding `entries` in `context`'s view; views that are not entries
// are skipped.
double liquidMenuWidth(Gtk::Widget& context, const std::vector<Gtk::Widget*>& entries);

// The glass body of a menu, holding its entries in a column; the glass is drawn inside a margin
// that leaves room for its shadow.
class GlassMenuSurface : public Gtk::Box {
  public:
    GlassMenuSurface();

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override;
};

// Makes `popover` a clear pop-up (no frame, background or shadow of its own) holding `surface`,
// pointing at `trigger` from the `position` side, modal, without transitions.
void setUpGlassPopover(Gtk::Popover& popover, Gtk::Widget& trigger, Gtk::Widget& surface,
                       Gtk::PositionType position = Gtk::POS_BOTTOM);

class LiquidMoreMenu : public Gtk::Bin {
  public:
    explicit LiquidMoreMenu(std::vector<std::unique_ptr<Gtk::Widget>> items,
                            std::optional<std::string> semanticLabel = std::nullopt);
    ~LiquidMoreMenu() override;

    LiquidCircleButton& trigger() { return trigger_; }
    bool isOpen() const;
    void toggle();
    // The menu's glass surface (holds the entries); valid for the menu's life.
    Gtk::Widget& surface();

  private:
    class Surface;
    void open();
    void updateAnchor();

    std::vector<std::unique_ptr<Gtk::Widget>> items_;
    IconView dots_;
    LiquidCircleButton trigger_;
    std::unique_ptr<Surface> surface_;
    int menuWidth_ = 240;
    Gtk::Popover popover_;
};

// A glass menu of entries opened from any trigger widget (which must outlive it): the glass's
// top-left corner lies on the trigger's top-left corner and it is `width` wide. A tapped entry
// closes the menu, then runs its action.
class LiquidPopupMenu {
  public:
    LiquidPopupMenu(Gtk::Widget& trigger, std::vector<std::unique_ptr<Gtk::Widget>> items,
                    int width);
    ~LiquidPopupMenu();
    LiquidPopupMenu(const LiquidPopupMenu&) = delete;
    LiquidPopupMenu& operator=(const LiquidPopupMenu&) = delete;

    void open();
    void close();
    bool isOpen() const;
    // The menu's glass surface (holds the entries); valid for the menu's life.
    Gtk::Widget& surface();

  private:
    class Surface;
    Gtk::Widget& trigger_;
    std::vector<std::unique_ptr<Gtk::Widget>> items_;
    int width_;
    std::unique_ptr<Surface> surface_;
    Gtk::Popover popover_;
};

}  // namespace vostrel::widgets
