#pragma once
// Text views of the UI kit:
// - EmojiText: a text drawn as one paragraph in its style, each emoji sequence in it drawn in the
//   application's emoji font ("Twemoji"); wraps at its width, shows at most `maxLines` lines and
//   clips (or ellipsises) what does not fit.
// - TooltipText: a one-paragraph label that carries its own text as a tooltip exactly when the
//   text, measured at unlimited width by the application's measurer, is wider than the label's
//   allocation (that is, when it is ellipsised).
// Main thread only.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <optional>
#include <string>
#include <vector>

#include "app/theme/gtk/measure.h"
#include "app/widgets/emoji_spans.h"

namespace vostrel::theme {
class StyleSheetInstaller;
}

namespace vostrel::widgets {

enum class TextOverflow { clip, ellipsis };

// Pango attributes drawing a whole text in `style` at `textScale`: font, colour, letter spacing.
// The caller unrefs the list.
PangoAttrList* newStyleAttributes(const theme::TextStyle& style, double textScale);

class EmojiText : public Gtk::Widget {
  public:
    EmojiText(std::string text, theme::TextStyle style, std::optional<int> maxLines = {},
              TextOverflow overflow = TextOverflow::clip, double textScale = 1);

    const std::vector<TextSpan>& spans() const { return spans_; }
    // The paragraph as laid out at `width` pixels (unlimited when negative).
    Glib::RefPtr<Pango::Layout> layoutAt(int width) const;

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    // The height of the lines shown at `width`.
    int shownHeight(int width) const;

    std::string text_;
    theme::TextStyle style_;
    std::optional<int> maxLines_;
    TextOverflow overflow_;
    double textScale_;
    std::vector<TextSpan> spans_;
};

class TooltipText : public Gtk::Label {
  public:
    // `themes` gives the current measurer and text scale; it must outlive the view.
    TooltipText(theme::StyleSheetInstaller& themes, theme::TextItem text);
    bool showsTooltip() const { return get_has_tooltip(); }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    theme::StyleSheetInstaller& themes_;
    theme::TextItem text_;
};

}  // namespace vostrel::widgets
