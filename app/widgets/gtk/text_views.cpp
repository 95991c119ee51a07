/*
 * Draws styled text with Pango in two forms: a widget that puts emoji in a font of their own, and
 * a label that gets a tooltip when cut. Both turn their text style into Pango attributes through
 * newStyleAttributes. EmojiText keeps no layout: size requests and drawing each build a new one
 * from the same fields, so they agree for the same width. TooltipText leaves layout to Gtk::Label
 * and compares widths after each allocation.
 */
#include "app/widgets/gtk/text_views.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/bare_button.h"

namespace vostrel::widgets {

namespace {

// The range is set before the insert because the list orders attributes by start index. The list
// takes ownership, so callers do not free the attribute.
void insertWhole(PangoAttrList* list, PangoAttribute* attribute) {
    attribute->start_index = 0;
    attribute->end_index = PANGO_ATTR_INDEX_TO_TEXT_END;
    pango_attr_list_insert(list, attribute);
}

}  // namespace

PangoAttrList* newStyleAttributes(const theme::TextStyle& style, double textScale) {
    PangoAttrList* list = pango_attr_list_new();
    PangoFontDescription* font = theme::newFontDescription(style, textScale);
    insertWhole(list, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    if (style.color) {
        theme::Color c = *style.color;
        // Pango wants 16-bit channels; multiplying by 257 repeats the byte, so 0xFF becomes 0xFFFF
        // and 0x80 becomes 0x8080. Alpha is in the top byte.
        auto channel = [&](int shift) { return static_cast<guint16>(((c >> shift) & 0xFF) * 257); };
        insertWhole(list, pango_attr_foreground_new(channel(16), channel(8), channel(0)));
        insertWhole(list, pango_attr_foreground_alpha_new(channel(24)));
    }
    if (style.letterSpacing) {
        insertWhole(list, pango_attr_letter_spacing_new(
                              static_cast<int>(*style.letterSpacing * textScale * PANGO_SCALE)));
    }
    return list;
}

// A line limit below 1 becomes 1, as does a scale that is zero, negative or NaN. spans_ is built
// from text_, so text_ must stay declared before it.
EmojiText::EmojiText(std::string text, theme::TextStyle style, std::optional<int> maxLines,
                     TextOverflow overflow, double textScale)
    : text_(std::move(text)),
      style_(std::move(style)),
      maxLines_(maxLines ? std::optional<int>(std::max(*maxLines, 1)) : std::nullopt),
      overflow_(overflow),
      textScale_(textScale > 0 ? textScale : 1),
      spans_(emojiSpans(text_)) {
    set_has_window(false);
}

Glib::RefPtr<Pango::Layout> EmojiText::layoutAt(int width) const {
    auto layout = Pango::Layout::create(const_cast<EmojiText*>(this)->get_pango_context());
    layout->set_text(text_);
    PangoAttrList* attributes = newStyleAttributes(style_, textScale_);
    std::size_t offset = 0;
    // Offsets count bytes, as Pango's indices do, and plain spans advance them too: after a 3-byte
    // plain span, a 4-byte emoji gets the range 3 to 7. The family goes in after the whole-text
    // font, so it wins where they overlap.
    for (const auto& span : spans_) {
        if (span.emoji) {
            PangoAttribute* family = pango_attr_family_new(theme::kEmojiFamily);
            family->start_index = static_cast<guint>(offset);
            family->end_index = static_cast<guint>(offset + span.text.size());
            pango_attr_list_insert(attributes, family);
        }
        offset += span.text.size();
    }
    pango_layout_set_attributes(layout->gobj(), attributes);
    pango_attr_list_unref(attributes);
    if (width >= 0) {
        layout->set_width(width * PANGO_SCALE);
        layout->set_wrap(Pango::WRAP_WORD_CHAR);
        if (overflow_ == TextOverflow::ellipsis) {
            layout->set_ellipsize(Pango::ELLIPSIZE_END);
            // A negative height is Pango's limit in lines per paragraph: -3 allows three, and
            // without maxLines_ each paragraph is ellipsised to one.
            layout->set_height(maxLines_ ? -*maxLines_ : -1);
        }
    }
    return layout;
}

int EmojiText::shownHeight(int width) const {
    auto layout = layoutAt(width);
    int height = 0;
    int ignored = 0;
    layout->get_pixel_size(ignored, height);
    // Clipped text is still laid out in full, so the height is the bottom edge of the last shown
    // line: a limit of 3 takes two steps from the first line.
    if (maxLines_ && layout->get_line_count() > *maxLines_) {
        PangoLayoutIter* iter = pango_layout_get_iter(layout->gobj());
        for (int line = 1; line < *maxLines_; ++line) {
            pango_layout_iter_next_line(iter);
        }
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        pango_extents_to_pixels(nullptr, &logical);
        height = logical.y + logical.height;
        pango_layout_iter_free(iter);
    }
    return height;
}

Gtk::SizeRequestMode EmojiText::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void EmojiText::get_preferred_width_vfunc(int& minimum, int& natural) const {
    int height = 0;
    layoutAt(-1)->get_pixel_size(natural, height);
    minimum = 0;  // what does not fit is clipped or ellipsised
}

void EmojiText::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = shownHeight(std::max(width, 1));
}

void EmojiText::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = shownHeight(-1);
}

void EmojiText::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

bool EmojiText::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    int width = get_allocated_width();
    int height = get_allocated_height();
    cairo_t* cr = context->cobj();
    cairo_save(cr);
    // Lines past the limit are in the layout too; the clip keeps them from being painted.
    cairo_rectangle(cr, 0, 0, width, std::min(height, shownHeight(width)));
    cairo_clip(cr);
    // Without a colour attribute Pango paints with the cairo source, so the widget's CSS colour is
    // set there.
    if (!style_.color) {
        Gdk::RGBA color = get_style_context()->get_color(get_state_flags());
        cairo_set_source_rgba(cr, color.get_red(), color.get_green(), color.get_blue(),
                              color.get_alpha());
    }
    pango_cairo_show_layout(cr, layoutAt(width)->gobj());
    cairo_restore(cr);
    return false;
}

TooltipText::TooltipText(theme::StyleSheetInstaller& themes, theme::TextItem text)
    : themes_(themes), text_(std::move(text)) {
    set_text(text_.text);
    set_xalign(0);
    set_ellipsize(Pango::ELLIPSIZE_END);
    // GtkLabel honours set_lines only when it both wraps and ellipsises. With no limit, or a limit
    // of 1, it stays a single ellipsised line.
    if (text_.maxLines && *text_.maxLines > 1) {
        set_line_wrap(true);
        set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        set_lines(*text_.maxLines);
    }
    PangoAttrList* attributes = newStyleAttributes(text_.style, themes_.measure().textScale());
    gtk_label_set_attributes(gobj(), attributes);
    pango_attr_list_unref(attributes);
}

void TooltipText::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Label::on_size_allocate(allocation);
    double measured = themes_.measure().computeTextSize(text_).width;
    setTooltipWhenCut(*this, measured > allocation.get_width());
}

}  // namespace vostrel::widgets
