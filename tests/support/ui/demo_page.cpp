/*
 * Shows the current theme on one scrolling page: labels in the type scale, two views that paint
 * the colour roles and the icons themselves, and a row each of controls and buttons. The two views
 * keep a reference to the style sheet installer, read its theme afresh in each draw and queue a
 * redraw when it signals a change, so a switch of theme needs no other call. The installer
 * therefore has to outlive them.
 */
#include "tests/support/ui/demo_page.h"

#include <pango/pangocairo.h>

#include <filesystem>

#include "app/theme/gtk/measure.h"

namespace vostrel::uitest {

namespace {

// Cairo takes channels from 0 to 1, so 128 becomes 128 / 255.0, about 0.502; an integer divisor
// would cut it to 0.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, theme::Color color) {
    cr->set_source_rgba(color::redOf(color) / 255.0, color::greenOf(color) / 255.0,
                        color::blueOf(color) / 255.0, color::alphaOf(color) / 255.0);
}

// Falls back to the working directory when the variable is unset. A missing icon folder makes the
// iterator throw.
std::vector<std::string> iconNames() {
    std::vector<std::string> names;
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(source ? source : ".") + "/assets/icons"))
        if (entry.path().extension() == ".svg")
            names.push_back(entry.path().stem().string());
    // Directory order is unspecified; sorting keeps each icon in the same cell from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

ColorRolesView::ColorRolesView(theme::StyleSheetInstaller& themes, bool withNames)
    : themes_(themes), withNames_(withNames) {
    // Rounds up so that a part-filled last row counts: 45 roles would give (45 + 6) / 7 = 7 rows.
    const int rows = (static_cast<int>(color::kColorRoleCount) + kColumns - 1) / kColumns;
    // 70 pixels with names and 52 without, computed again in on_draw; the two must change together
    // or the last rows fall outside the requested height.
    const int rowHeight = kSwatch + (withNames ? 26 : 8);
    set_size_request(kColumns * (kSwatch + 8) + 8, rows * rowHeight + 8);
    set_name("pv_demo_roles");
    themes_.signalChanged().connect([this] { queue_draw(); });
}

bool ColorRolesView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const theme::Theme& current = themes_.theme();
    const int rowHeight = kSwatch + (withNames_ ? 26 : 8);
    theme::TextStyle small = current.textTheme.labelSmall;
    small.fontSize = 8.0;
    PangoFontDescription* font = theme::newFontDescription(small, 1.0);
    int index = 0;
    for (const color::ColorRoleField& role : color::colorRoleFields()) {
        // With names, index 9 is column 2 of row 1: x = 8 + 2 * 52 = 112 and y = 8 + 70 = 78.
        const double x = 8 + (index % kColumns) * (kSwatch + 8);
        const double y = 8 + (index / kColumns) * rowHeight;
        setSource(cr, current.colorScheme.*role.member);
        cr->rectangle(x, y, kSwatch, kSwatch);
        cr->fill();
        setSource(cr, current.colorScheme.outlineVariant);
        cr->set_line_width(1);
        // The half-pixel inset centres the one-wide line on whole pixels, so the outline is sharp
        // and stays inside the swatch.
        cr->rectangle(x + 0.5, y + 0.5, kSwatch - 1, kSwatch - 1);
        cr->stroke();
        if (withNames_) {
            auto layout = pango_cairo_create_layout(cr->cobj());
            pango_layout_set_font_description(layout, font);
            // Pango counts in units of 1 / PANGO_SCALE pixel. The 50 pixels are two less than the
            // column step, so a long name is cut before it meets its neighbour.
            pango_layout_set_width(layout, (kSwatch + 6) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_text(layout, std::string(role.name).c_str(), -1);
            setSource(cr, current.colorScheme.onSurfaceVariant);
            cr->move_to(x, y + kSwatch + 2);
            pango_cairo_show_layout(cr->cobj(), layout);
            g_object_unref(layout);
        }
        ++index;
    }
    pango_font_description_free(font);
    return true;
}

IconGridView::IconGridView(theme::StyleSheetInstaller& themes) : themes_(themes) {
    // One row more than the icons fill, for the samples under the grid: 23 icons give (23 + 9) /
    // 10 + 1 = 4 rows.
    const int rows = (static_cast<int>(iconNames().size()) + kColumns - 1) / kColumns + 1;
    set_size_request(kColumns * kCell, rows * kCell);
    set_name("pv_demo_icons");
    themes_.signalChanged().connect([this] { queue_draw(); });
}

bool IconGridView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const theme::ColorScheme& scheme = themes_.theme().colorScheme;
    const std::vector<std::string> names = iconNames();
    int index = 0;
    for (const std::string& name : names) {
        themes_.icons().draw(cr, name, (index % kColumns) * kCell + 8,
                             (index / kColumns) * kCell + 7, 24, scheme.onSurface);
        ++index;
    }
    // One row in other colours and sizes, and the placeholder of a missing icon.
    const double y = ((index + kColumns - 1) / kColumns) * kCell;
    themes_.icons().draw(cr, "settings", 4, y + 4, 32, scheme.primary);
    themes_.icons().draw(cr, "trash-2", kCell + 8, y + 8, 24, scheme.error);
    themes_.icons().draw(cr, "palette", 2 * kCell + 8, y + 8, 24,
                         theme::ColorExtension::opacity50(scheme.tertiary));
    themes_.icons().draw(cr, "check", 3 * kCell + 12, y + 12, 16, scheme.onSurfaceVariant);
    themes_.icons().draw(cr, "no-such-icon", 4 * kCell + 8, y + 8, 24, scheme.onSurface);
    return true;
}

DemoPage::DemoPage(theme::StyleSheetInstaller& themes) : roles_(themes, true), icons_(themes) {
    set_name("pv_demo_page");
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    content_.set_border_width(16);

    const std::pair<const char*, const char*> typeScale[] = {
        {"display-small", "Display small"}, {"headline-medium", "Headline medium"},
        {"title-large", "Title large"},     {"title-medium", "Title medium"},
        {"body-large", "Body large"},       {"body-medium", "Body medium — emoji 🇯🇵 ✨"},
        {"label-small", "LABEL SMALL"},     {"monospace", "JetBrainsMono 0123456789"}};
    // The style class also ends the widget's name, as in pv_demo_title-large. These labels are
    // managed, so the box owns them, unlike the member widgets.
    for (const auto& [styleClass, text] : typeScale) {
        auto* label = Gtk::make_managed<Gtk::Label>(text);
        label->set_xalign(0);
        label->get_style_context()->add_class(styleClass);
        label->set_name(std::string("pv_demo_") + styleClass);
        content_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    content_.pack_start(roles_, Gtk::PACK_SHRINK);
    content_.pack_start(icons_, Gtk::PACK_SHRINK);

    switch_.set_name("pv_demo_switch");
    switchState_.set_name("pv_demo_switch_state");
    // The signal below fires only on a change, so the starting text is set by hand.
    switchState_.set_text("off");
    switch_.property_active().signal_changed().connect(
        [this] { switchState_.set_text(switch_.get_active() ? "on" : "off"); });
    controls_.pack_start(switch_, Gtk::PACK_SHRINK);
    controls_.pack_start(switchState_, Gtk::PACK_SHRINK);
    entry_.set_name("pv_demo_entry");
    entry_.set_placeholder_text("Subscription URL");
    controls_.pack_start(entry_, Gtk::PACK_EXPAND_WIDGET);
    content_.pack_start(controls_, Gtk::PACK_SHRINK);

    filled_.set_name("pv_demo_button");
    filled_.get_style_context()->add_class("suggested-action");
    filled_.signal_clicked().connect([this] { count_.set_text(std::to_string(++presses_)); });
    flat_.get_style_context()->add_class("flat");
    count_.set_name("pv_demo_count");
    buttons_.pack_start(filled_, Gtk::PACK_SHRINK);
    buttons_.pack_start(tonal_, Gtk::PACK_SHRINK);
    buttons_.pack_start(flat_, Gtk::PACK_SHRINK);
    buttons_.pack_start(count_, Gtk::PACK_SHRINK);
    content_.pack_start(buttons_, Gtk::PACK_SHRINK);

    // A box cannot scroll by itself; GTK puts it in a viewport here.
    add(content_);
    show_all();
}

}  // namespace vostrel::uitest
