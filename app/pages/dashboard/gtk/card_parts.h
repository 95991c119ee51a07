#pragma once
// The pieces the dashboard's cards share: labels, the divider and badge, the announcement text,
// the status card frame, the card that measures its content, and the decoding of header images.
// Each card lives in a file of its own (dashboard_cards.h lists them).
//
// Lifetime: every builder returns a Gtk::make_managed widget. Main thread only.

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

#include "app/l10n/figure_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/screens.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::pages {

const AppLocalizations& dashTexts();

// Removes and destroys every child of `box`.
void dashClear(Gtk::Box& box);

widgets::ThemedLabel* dashLabel(const std::string& text, const std::string& style,
                                widgets::ColorRole role, bool ellipsize = true);

// Figures that keep their width from one value to the next: tabular digits and room for at least
// `widthChars` characters. A traffic tick or a memory reading then repaints the label in place
// instead of moving its neighbours (a header's title, the row beside it).
void dashSteadyFigures(Gtk::Label& label, int widthChars);

// The height of a card `rows` grid rows high.
int dashCardHeight(int rows = 1);

// The rich text of an announcement: plain spans and links; a link asks before it opens.
Gtk::Label* dashAnnounceLabel(const ScreenDeps& deps, const std::vector<AnnounceSpan>& spans);

// A one-pixel divider in outlineVariant at 30 %.
class DashDivider : public Gtk::DrawingArea {
  public:
    DashDivider() { set_size_request(-1, 1); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override;
};

// A square of `role` colour with rounded corners holding an icon in onPrimary: the support and
// swap badges.
Gtk::Widget* dashBadge(const std::string& icon, int iconSize);

// The image in `bytes` (raster or SVG, from memory: an SVG has no base file, so it can reach
// nothing outside), decoded at about `pixels` on its shorter side (headerImageDecodeSize); null
// when it does not decode or declares more pixels than an image may hold.
Glib::RefPtr<Gdk::Pixbuf> dashDecodeImage(const std::string& bytes, int pixels);

// A card whose height is its content's height at the card's width. The frames around the
// content (glass card, button, common card) do not pass the width on, so a wrapped
// announcement would otherwise be measured as one long line and cut.
class DashCardBox : public Gtk::Box {
  public:
    DashCardBox() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}

  protected:
    // The widget measured, and what the frames add around it.
    void measure(Gtk::Widget* content, int extra);
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

  private:
    Gtk::Widget* measured_ = nullptr;
    int extra_ = 0;
};

// A card of one grid row with a header and `content` under it.
widgets::CommonCard* dashStatusCard(const std::string& title, Gtk::Widget& content,
                                    std::function<void()> onPressed = {},
                                    std::vector<Gtk::Widget*> actions = {});

// The value line of a status card.
widgets::ThemedLabel* dashValueLabel(const std::string& name);

}  // namespace vostrel::pages
